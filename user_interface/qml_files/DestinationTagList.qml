import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "theme"

// The destination tags of the links editor, one row per tag the editor
// listed: whether the sender tag links to it, whether it sends back, and the
// link's script. Each toggle is one call; the answer is applied by the page.
ColumnLayout {
    id: list
    required property var editor
    readonly property bool senderChosen: editor.senderTag !== ""
    spacing: 2

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 6
        Label { text: qsTr("Link"); color: AppTheme.mutedText; Layout.preferredWidth: 60 }
        Label { text: qsTr("Tag"); color: AppTheme.mutedText; Layout.fillWidth: true }
        Label { text: qsTr("Send Back"); color: AppTheme.mutedText; Layout.preferredWidth: 90 }
        Label { text: qsTr("Script"); color: AppTheme.mutedText; Layout.preferredWidth: 90 }
    }
    ListView {
        id: rows
        objectName: "destinationTagList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        model: list.editor.destinationTagRows
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        delegate: Rectangle {
            id: row
            required property var modelData
            required property int index
            objectName: "destinationRow_" + modelData.tag
            width: rows.width
            height: 40
            color: index === list.editor.selectedDestinationTagIndex ? "#1d3a5c"
                   : index % 2 === 0 ? AppTheme.surface : AppTheme.background

            function highlight() { list.editor.selectedDestinationTagIndex = index }

            TapHandler { onTapped: row.highlight() }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 6
                CheckBox {
                    objectName: "linkCheck_" + row.modelData.tag
                    Layout.preferredWidth: 60
                    checked: row.modelData.linked === true
                    enabled: list.senderChosen
                    onToggled: {
                        row.highlight()
                        list.editor.applyControllerState(manager.tagsLinkSetLink(row.modelData.tag, checked))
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
