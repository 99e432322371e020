import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../theme"

// The tags of the selected connection, from the workspace summary. Add,
// edit and remove are requests the main page answers.
Rectangle {
    id: panel
    objectName: "tagsPanel"
    property string connectionName: ""
    property var tags: []
    property string selectedTag: ""
    readonly property bool selectionListed: tags.some(tag => tag.name === selectedTag)
    readonly property int selectedIndex: tags.findIndex(tag => tag.name === selectedTag)

    signal addRequested(string connectionName)
    signal editRequested(string connectionName, string tagName)
    signal removeRequested(string connectionName, string tagName)

    color: AppTheme.surface
    border.color: AppTheme.border
    onConnectionNameChanged: selectedTag = ""
    onTagsChanged: if (!selectionListed) selectedTag = ""

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 6

        Label {
            objectName: "tagsPanelTitle"
            text: panel.connectionName !== "" ? qsTr("%1 / Tags").arg(panel.connectionName) : qsTr("Tags")
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 15
            color: AppTheme.text
            Layout.fillWidth: true
        }
        RowLayout {
            Button {
                objectName: "addTagPanelButton"
                text: qsTr("＋ Add tag")
                Accessible.name: qsTr("Add a tag to %1").arg(panel.connectionName)
                enabled: panel.connectionName !== ""
                onClicked: panel.addRequested(panel.connectionName)
            }
            Button {
                objectName: "editTagPanelButton"
                text: qsTr("Edit selected")
                Accessible.name: qsTr("Edit the selected tag")
                enabled: panel.selectionListed
                onClicked: panel.editRequested(panel.connectionName, panel.selectedTag)
            }
            Button {
                objectName: "removeTagPanelButton"
                text: qsTr("Remove tag")
                Accessible.name: qsTr("Remove the selected tag")
                enabled: panel.selectionListed
                // Only while it can be pressed: disabled, it greys as its
                // neighbours do.
                palette.active.buttonText: AppTheme.danger
                palette.inactive.buttonText: AppTheme.danger
                onClicked: panel.removeRequested(panel.connectionName, panel.selectedTag)
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Label { text: qsTr("Name"); color: AppTheme.mutedText; Layout.preferredWidth: 2; Layout.fillWidth: true }
            Label { text: qsTr("Address / topic"); color: AppTheme.mutedText; Layout.preferredWidth: 3; Layout.fillWidth: true }
            Label { text: qsTr("Script"); color: AppTheme.mutedText; Layout.preferredWidth: 60 }
        }
        KeyedListView {
            id: rows
            objectName: "tagsPanelList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            model: panel.tags
            ScrollBar.vertical: ScrollBar {}
            Accessible.name: qsTr("Tags of %1").arg(panel.connectionName)
            selectedIndex: panel.selectedIndex
            onSelectRequested: index => panel.selectedTag = panel.tags[index].name
            // As the Edit selected and Remove tag buttons.
            onOpenRequested: panel.editRequested(panel.connectionName, panel.selectedTag)
            onRemoveRequested: panel.removeRequested(panel.connectionName, panel.selectedTag)
            delegate: Rectangle {
                id: row
                required property var modelData
                required property int index
                objectName: "tagRow_" + modelData.name
                width: rows.width
                height: 30
                readonly property bool chosen: modelData.name === panel.selectedTag
                color: chosen ? "#1d3a5c" : index % 2 === 0 ? AppTheme.background : AppTheme.surface
                border.color: AppTheme.accent
                border.width: rows.keyFocusOn(chosen) ? 2 : 0
                Accessible.role: Accessible.ListItem
                Accessible.name: modelData.hasScript ? qsTr("%1, %2, with script").arg(modelData.name).arg(modelData.address)
                                                     : qsTr("%1, %2").arg(modelData.name).arg(modelData.address)
                Accessible.selected: chosen
                TapHandler {
                    onTapped: {
                        panel.selectedTag = row.modelData.name
                        rows.forceActiveFocus()
                    }
                }
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 6
                    Label {
                        text: row.modelData.name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: AppTheme.text
                        Layout.preferredWidth: 2
                        Layout.fillWidth: true
                    }
                    Label {
                        text: row.modelData.address
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: AppTheme.mutedText
                        Layout.preferredWidth: 3
                        Layout.fillWidth: true
                    }
                    Label {
                        text: row.modelData.hasScript ? qsTr("Script") : ""
                        color: AppTheme.accent
                        Layout.preferredWidth: 60
                    }
                }
            }
            Label {
                objectName: "tagsEmptyText"
                // Over the view, not inside its moving content.
                parent: rows
                anchors.centerIn: parent
                width: parent.width - 20
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                visible: rows.count === 0
                text: panel.connectionName === "" ? qsTr("Select a connection to see its tags.")
                                                  : qsTr("This connection has no tags yet. Add a tag to map its data.")
                color: AppTheme.mutedText
            }
        }
        Label {
            text: qsTr("Removing a tag also removes its incoming and outgoing mappings. You confirm the impact before it is applied.")
            wrapMode: Text.Wrap
            color: AppTheme.mutedText
            font.pixelSize: 11
            Layout.fillWidth: true
        }
    }
}
