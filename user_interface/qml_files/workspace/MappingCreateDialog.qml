import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../theme"
import "../DialogKeys.js" as DialogKeys

// "Add mapping": one tag of a connection sent to a tag of another (or the
// same) connection, optionally with the way back. Apply only reports the
// choice; the main page applies it and closes the dialog when it took.
Popup {
    id: dialog
    objectName: "mappingCreateDialog"
    modal: true
    Overlay.modal: Rectangle { color: AppTheme.shade }
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 14
    palette.windowText: AppTheme.text
    background: Rectangle { color: AppTheme.surface; border.color: AppTheme.border; radius: 6 }

    // Connection maps of the workspace summary (name and tags).
    property var connections: []
    property string errorText: ""
    property string fromConnection: ""
    property string toConnection: ""
    property string fromTag: ""
    property string toTag: ""

    readonly property var names: connections.map(c => c.name)
    readonly property var fromTags: tagsOf(fromConnection)
    readonly property var toTags: tagsOf(toConnection)
    readonly property bool toItself: fromConnection === toConnection && fromTag === toTag
    readonly property bool valid: fromTag !== "" && toTag !== "" && !toItself

    signal accepted(string fromConnection, string fromTag, string toConnection, string toTag, bool alsoReverse)

    function tagsOf(name) {
        const connection = connections.find(c => c.name === name)
        return connection ? connection.tags.map(t => t.name) : []
    }

    function chooseFrom(name) {
        fromConnection = name
        fromTag = fromTags[0] || ""
    }

    function chooseTo(name) {
        toConnection = name
        toTag = toTags[0] || ""
    }

    function openFor(connectionName) {
        errorText = ""
        const name = names.indexOf(connectionName) >= 0 ? connectionName : (names[0] || "")
        chooseFrom(name)
        chooseTo(name)
        reverse.checked = false
        open()
    }

    onOpened: fromConnectionBox.forceActiveFocus(Qt.TabFocusReason)

    contentItem: ColumnLayout {
        spacing: 6
        Keys.onPressed: event => DialogKeys.enter(event, Window.activeFocusItem, applyButton)
        Label { text: qsTr("Add mapping"); font.pixelSize: 17; color: AppTheme.text }
        GridLayout {
            columns: 2
            columnSpacing: 10
            Label { text: qsTr("Source connection"); color: AppTheme.text }
            ComboBox {
                id: fromConnectionBox
                objectName: "mappingFromConnectionBox"
                Accessible.name: qsTr("Source connection")
                Layout.preferredWidth: 240
                model: dialog.names
                currentIndex: dialog.names.indexOf(dialog.fromConnection)
                onActivated: index => dialog.chooseFrom(dialog.names[index])
            }
            Label { text: qsTr("Source tag"); color: AppTheme.text }
            ComboBox {
                objectName: "mappingFromTagBox"
                Accessible.name: qsTr("Source tag")
                Layout.preferredWidth: 240
                model: dialog.fromTags
                currentIndex: dialog.fromTags.indexOf(dialog.fromTag)
                onActivated: index => dialog.fromTag = dialog.fromTags[index]
            }
            Label { text: qsTr("Destination connection"); color: AppTheme.text }
            ComboBox {
                objectName: "mappingToConnectionBox"
                Accessible.name: qsTr("Destination connection")
                Layout.preferredWidth: 240
                model: dialog.names
                currentIndex: dialog.names.indexOf(dialog.toConnection)
                onActivated: index => dialog.chooseTo(dialog.names[index])
            }
            Label { text: qsTr("Destination tag"); color: AppTheme.text }
            ComboBox {
                objectName: "mappingToTagBox"
                Accessible.name: qsTr("Destination tag")
                Layout.preferredWidth: 240
                model: dialog.toTags
                currentIndex: dialog.toTags.indexOf(dialog.toTag)
                onActivated: index => dialog.toTag = dialog.toTags[index]
            }
        }
        CheckBox {
            id: reverse
            objectName: "alsoReverseCheck"
            text: qsTr("Also add reverse direction")
            Accessible.name: text
        }
        Label {
            objectName: "mappingError"
            readonly property string shownError: dialog.fromTag !== "" && dialog.toTag !== "" && dialog.toItself
                                                 ? qsTr("A tag cannot be mapped to itself.") : dialog.errorText
            visible: shownError !== ""
            text: shownError
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: AppTheme.danger
            Layout.fillWidth: true
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Button {
                objectName: "mappingCancelButton"
                text: qsTr("Cancel")
                Accessible.name: text
                onClicked: dialog.close()
            }
            Button {
                id: applyButton
                objectName: "applyMappingButton"
                text: qsTr("Apply mapping")
                Accessible.name: text
                enabled: dialog.valid
                onClicked: dialog.accepted(dialog.fromConnection, dialog.fromTag, dialog.toConnection, dialog.toTag,
                                           reverse.checked)
            }
        }
    }
}
