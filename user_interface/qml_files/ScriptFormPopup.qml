import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import "theme"
import "DialogKeys.js" as DialogKeys

// The script of a tag or of a link: path, command, inputs, time-out, output
// type and whether it runs. It shows the values the links editor hands it
// and reports edits and button presses back.
Popup {
    id: form
    objectName: "scriptForm"
    modal: true
    Overlay.modal: Rectangle { color: AppTheme.shade }
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 14
    width: Math.min(480, parent ? parent.width - 32 : 480)
    height: Math.min(420, parent ? parent.height - 32 : 420)
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    palette.windowText: AppTheme.text
    background: Rectangle { color: AppTheme.surface; border.color: AppTheme.border; radius: 6 }

    property string title: ""
    property var values: manager.scriptFormEmptyValues()
    property string errorText: ""
    readonly property bool timeoutValid: manager.scriptFormTimeoutValid(values)
    readonly property var outputTypes: manager.scriptFormOutputTypes()

    signal valuesEdited(var values)
    signal saveRequested()
    signal removeRequested()

    function edit(key, value) { valuesEdited(Object.assign({}, values, { [key]: value })) }

    // A chosen file as a local path: without "file://", percent-decoded.
    function localPath(url) {
        let text = String(url)
        if (text.startsWith("file://"))
            text = text.substring("file://".length)
        try {
            return decodeURIComponent(text)
        } catch (error) {
            return text
        }
    }

    onOpened: pathField.forceActiveFocus(Qt.TabFocusReason)

    FileDialog {
        id: chooser
        title: qsTr("Select Script File")
        nameFilters: [qsTr("Script files (*)")]
        onAccepted: form.edit("scriptPath", form.localPath(selectedFile))
    }

    contentItem: ColumnLayout {
        spacing: 6
        Keys.onPressed: event => DialogKeys.enter(event, Window.activeFocusItem, saveButton)
        Label {
            objectName: "scriptFormTitle"
            text: form.title
            textFormat: Text.PlainText
            font.pixelSize: 17
            color: AppTheme.text
        }
        GridLayout {
            columns: 2
            columnSpacing: 8
            Layout.fillWidth: true
            Label { text: qsTr("Script folder/path"); color: AppTheme.text }
            RowLayout {
                Layout.fillWidth: true
                TextField {
                    id: pathField
                    objectName: "scriptPathField"
                    Accessible.name: qsTr("Script folder/path")
                    Layout.fillWidth: true
                    placeholderText: qsTr("Script path")
                    text: String(form.values.scriptPath)
                    onTextEdited: form.edit("scriptPath", text)
                }
                Button {
                    text: qsTr("Browse")
                    Accessible.name: qsTr("Browse for the script")
                    onClicked: chooser.open()
                }
            }
            Label { text: qsTr("Command"); color: AppTheme.text }
            TextField {
                objectName: "scriptCommandField"
                Accessible.name: qsTr("Command")
                Layout.fillWidth: true
                placeholderText: qsTr("python / ./script.sh / node")
                text: String(form.values.scriptCommand)
                onTextEdited: form.edit("scriptCommand", text)
            }
            Label { text: qsTr("Extra inputs"); color: AppTheme.text }
            TextField {
                objectName: "scriptInputsField"
                Accessible.name: qsTr("Extra inputs")
                Layout.fillWidth: true
                placeholderText: qsTr("--flag value")
                text: String(form.values.scriptInputs)
                onTextEdited: form.edit("scriptInputs", text)
            }
            Label { text: qsTr("Timeout (ms)"); color: AppTheme.text }
            SpinBox {
                objectName: "scriptTimeoutField"
                Accessible.name: qsTr("Timeout (ms)")
                editable: true
                from: 1
                to: 2147483647
                value: Number(form.values.scriptTimeout)
                textFromValue: value => String(value)
                valueFromText: text => manager.scriptFormTypedTimeout(text)
                onValueModified: form.edit("scriptTimeout", value)
            }
            Label { text: qsTr("Output type"); color: AppTheme.text }
            ComboBox {
                objectName: "scriptOutputTypeBox"
                Accessible.name: qsTr("Output type")
                model: form.outputTypes
                textRole: "label"
                currentIndex: manager.scriptFormOutputTypeIndex(form.values.scriptReturnType)
                onActivated: index => form.edit("scriptReturnType", form.outputTypes[index].value)
            }
            Item { width: 1; height: 1 }
            CheckBox {
                objectName: "scriptEnabledCheck"
                text: qsTr("Enable script")
                Accessible.name: text
                checked: form.values.scriptEnabled !== false
                onToggled: form.edit("scriptEnabled", checked)
            }
        }
        Item { Layout.fillHeight: true }
        Label {
            objectName: "scriptFormError"
            readonly property string shownError: form.errorText !== "" ? form.errorText
                                                 : form.timeoutValid ? "" : qsTr("Timeout must be a positive number.")
            visible: shownError !== ""
            text: shownError
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: AppTheme.danger
            Layout.fillWidth: true
        }
        RowLayout {
            Button {
                objectName: "removeScriptButton"
                text: qsTr("Remove Script")
                Accessible.name: text
                onClicked: form.removeRequested()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "scriptFormCancelButton"
                text: qsTr("Cancel")
                Accessible.name: text
                onClicked: form.close()
            }
            Button {
                id: saveButton
                objectName: "scriptFormSaveButton"
                text: qsTr("Save")
                Accessible.name: text
                enabled: form.timeoutValid
                onClicked: form.saveRequested()
            }
        }
    }
}
