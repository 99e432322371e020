import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "theme"
import "workspace"

// The destination tags of the links editor, one row per tag the editor
// listed: whether the sender tag links to it, whether it sends back, and the
// link's script. Each toggle is one call; the answer is applied by the page.
ColumnLayout {
    id: list
    required property var editor
    readonly property bool senderChosen: editor.senderTag !== ""
    readonly property var selectedRow: editor.destinationTagRows[editor.selectedDestinationTagIndex] || null
    spacing: 2

    function setLink(tag, linked) {
        list.editor.applyControllerState(manager.tagsLinkSetLink(tag, linked))
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 6
        Label { text: qsTr("Link"); color: AppTheme.mutedText; Layout.preferredWidth: 60 }
        Label { text: qsTr("Tag"); color: AppTheme.mutedText; Layout.fillWidth: true }
        Label { text: qsTr("Send Back"); color: AppTheme.mutedText; Layout.preferredWidth: 90 }
        Label { text: qsTr("Script"); color: AppTheme.mutedText; Layout.preferredWidth: 90 }
    }
    KeyedListView {
        id: rows
        objectName: "destinationTagList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        model: list.editor.destinationTagRows
        ScrollBar.vertical: ScrollBar {}
        Accessible.name: qsTr("Destination tags")
        selectedIndex: list.editor.selectedDestinationTagIndex
        onSelectRequested: index => list.editor.selectedDestinationTagIndex = index
        // Space ticks or unticks Link, Enter opens the link's script as the
        // Script button does, and Delete unlinks as unticking Link does.
        Keys.onSpacePressed: {
            if (list.selectedRow && list.senderChosen)
                list.setLink(list.selectedRow.tag, list.selectedRow.linked !== true)
        }
        onOpenRequested: {
            if (list.selectedRow && list.selectedRow.linked === true && list.senderChosen)
                list.editor.openLinkScriptForm(list.selectedRow.tag)
        }
        onRemoveRequested: {
            if (list.selectedRow && list.selectedRow.linked === true && list.senderChosen)
                list.setLink(list.selectedRow.tag, false)
        }
        delegate: Rectangle {
            id: row
            required property var modelData
            required property int index
            objectName: "destinationRow_" + modelData.tag
            width: rows.width
            height: 40
            readonly property bool chosen: index === list.editor.selectedDestinationTagIndex
            color: chosen ? "#1d3a5c" : index % 2 === 0 ? AppTheme.surface : AppTheme.background
            border.color: AppTheme.accent
            border.width: rows.keyFocusOn(chosen) ? 2 : 0
            Accessible.role: Accessible.ListItem
            Accessible.name: [modelData.label,
                              modelData.linked === true ? qsTr("linked") : qsTr("not linked"),
                              modelData.bidirectional === true ? qsTr("sends back") : "",
                              modelData.hasScript === true ? qsTr("with script") : ""].filter(part => part !== "").join(", ")
            Accessible.selected: chosen

            function highlight() { list.editor.selectedDestinationTagIndex = index }

            TapHandler {
                onTapped: {
                    row.highlight()
                    rows.forceActiveFocus()
                }
            }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 6
                CheckBox {
                    objectName: "linkCheck_" + row.modelData.tag
                    Layout.preferredWidth: 60
                    checked: row.modelData.linked === true
                    enabled: list.senderChosen
                    Accessible.name: qsTr("Link to %1").arg(row.modelData.label)
                    onToggled: {
                        row.highlight()
                        list.setLink(row.modelData.tag, checked)
                    }
                }
                Label {
                    Layout.fillWidth: true
                    text: row.modelData.label
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: AppTheme.text
                }
                CheckBox {
                    objectName: "sendBackCheck_" + row.modelData.tag
                    Layout.preferredWidth: 90
                    checked: row.modelData.bidirectional === true
                    enabled: list.senderChosen
                    Accessible.name: qsTr("Send back from %1").arg(row.modelData.label)
                    onToggled: {
                        row.highlight()
                        list.editor.applyControllerState(manager.tagsLinkSetBidirectional(row.modelData.tag, checked))
                    }
                }
                Button {
                    objectName: "linkScriptButton_" + row.modelData.tag
                    Layout.preferredWidth: 90
                    text: row.modelData.hasScript === true ? qsTr("Script*") : qsTr("Script")
                    enabled: row.modelData.linked === true && list.senderChosen
                    Accessible.name: qsTr("Script of the link to %1").arg(row.modelData.label)
                    onClicked: list.editor.openLinkScriptForm(row.modelData.tag)
                }
            }
        }
        Label {
            objectName: "destinationEmptyText"
            // Over the view, not inside its moving content.
            parent: rows
            anchors.centerIn: parent
            visible: rows.count === 0
            // Why the list is empty: the search, the sender tag being the
            // only tag of its own protocol, or a protocol without tags.
            text: list.editor.destinationTagFilter.trim() !== "" ? qsTr("No tag matches the search.")
                  : list.editor.destinationProtocol === list.editor.senderProtocol
                    ? qsTr("This protocol has no tag other than the sender tag.")
                    : qsTr("No tags in selected destination protocol.")
            color: AppTheme.mutedText
        }
    }
}
