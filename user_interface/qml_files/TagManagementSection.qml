import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "theme"

// The links editor's tag management: the tags of one protocol added,
// edited and removed in the session, and an MQTT protocol's dashboard
// switch. Choosing a tag here only marks it for Edit and Remove.
ColumnLayout {
    id: section
    required property var editor
    readonly property bool mqttDashboardElsewhere: editor.mqttDashboardEnabledProtocol !== ""
                                                   && editor.mqttDashboardEnabledProtocol !== editor.tagManagementProtocol
    spacing: 4

    Label { text: qsTr("Tag Management"); font.bold: true; color: AppTheme.text }
    RowLayout {
        Layout.fillWidth: true
        Label { visible: !section.editor.narrow; text: qsTr("Protocol"); color: AppTheme.text }
        ComboBox {
            objectName: "tagManagementProtocolBox"
            Layout.fillWidth: true
            Layout.maximumWidth: section.editor.narrow ? 130 : 220
            model: section.editor.protocols
            currentIndex: Math.max(0, section.editor.protocols.indexOf(section.editor.tagManagementProtocol))
            Accessible.name: qsTr("Protocol whose tags are managed")
            onActivated: index => section.editor.applyControllerState(
                             manager.tagsLinkSelectTagManagementProtocol(section.editor.protocols[index]))
        }
        Label { visible: !section.editor.narrow; text: qsTr("Tag"); color: AppTheme.text }
        ComboBox {
            objectName: "managedTagBox"
            Layout.fillWidth: true
            Layout.maximumWidth: section.editor.narrow ? 110 : 200
            model: section.editor.tagManagementTags
            enabled: section.editor.tagManagementProtocol !== ""
            currentIndex: section.editor.tagManagementTags.indexOf(section.editor.managedTag)
            Accessible.name: qsTr("Managed tag")
            onActivated: index => section.editor.managedTag = section.editor.tagManagementTags[index]
            // With the list closed, Enter edits the tag and Delete removes
            // it, as the Edit and Remove buttons do.
            Keys.onPressed: event => {
                if (popup.visible)
                    return
                if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && editTagButton.enabled)
                    editTagButton.clicked()
                else if (event.key === Qt.Key_Delete && removeTagButton.enabled)
                    removeTagButton.clicked()
                else
                    return
                event.accepted = true
            }
        }
        Button {
            objectName: "addTagButton"
            text: qsTr("Add")
            Accessible.name: qsTr("Add a tag")
            enabled: section.editor.tagManagementProtocol !== ""
            onClicked: section.editor.openTagForm(false)
        }
        Button {
            id: editTagButton
            objectName: "editTagButton"
            text: qsTr("Edit")
            Accessible.name: qsTr("Edit the managed tag")
            enabled: section.editor.tagManagementProtocol !== "" && section.editor.managedTag !== ""
            onClicked: section.editor.openTagForm(true)
        }
        Button {
            id: removeTagButton
            objectName: "removeTagButton"
            text: qsTr("Remove")
            Accessible.name: qsTr("Remove the managed tag")
            enabled: section.editor.tagManagementTags.length > 0
            onClicked: section.editor.applyControllerState(manager.tagsLinkRemoveManagedTag(section.editor.managedTag))
        }
    }
    RowLayout {
        visible: section.editor.tagManagementProtocolIsMqtt
        CheckBox {
            objectName: "generateDashboardCheck"
            text: qsTr("Generate dashboard")
            Accessible.name: qsTr("Generate a dashboard for this protocol")
            checked: section.editor.tagManagementMqttDashboardEnabled
            enabled: !section.mqttDashboardElsewhere && !section.editor.dashboardSaving
            onToggled: {
                if (section.editor.tagManagementProtocolIsMqtt && !section.editor.dashboardSaving)
                    section.editor.applyControllerState(
                        manager.tagsLinkSetMqttDashboardEnabled(section.editor.tagManagementProtocol, checked))
            }
        }
        Label {
            visible: section.mqttDashboardElsewhere
            text: qsTr("Enabled on ") + section.editor.mqttDashboardEnabledProtocol
            textFormat: Text.PlainText
            color: AppTheme.mutedText
        }
    }
    Label {
        objectName: "tagManagementError"
        readonly property string shownError: section.editor.tagManagementError !== "" ? section.editor.tagManagementError
                                             : section.editor.tagFormVisible ? "" : section.editor.tagFormError
        visible: shownError !== ""
        text: shownError
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: AppTheme.danger
        Layout.fillWidth: true
    }
}
