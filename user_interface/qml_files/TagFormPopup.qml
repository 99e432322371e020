import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "theme"
import "DialogKeys.js" as DialogKeys

// The tag form of the links editor: the fields the editor described for one
// tag, rendered in order. It only shows what the links editor hands it and
// reports edits and button presses back.
Popup {
    id: form
    objectName: "tagForm"
    modal: true
    Overlay.modal: Rectangle { color: AppTheme.shade }
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 14
    width: Math.min(460, parent ? parent.width - 32 : 460)
    height: Math.min(420, parent ? parent.height - 32 : 420)
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    palette.windowText: AppTheme.text
    background: Rectangle { color: AppTheme.surface; border.color: AppTheme.border; radius: 6 }

    property string title: ""
    property string hint: ""
    property var fields: []
    property var values: ({})
    property string errorText: ""
    property bool hasScript: false
    // Which fields the values show and whether they may be saved.
    readonly property var rules: manager.tagFormState(fields, values)

    signal valuesEdited(var values)
    signal saveRequested()
    signal scriptRequested()

    onOpened: fieldsColumn.focusFirstField()

    contentItem: ColumnLayout {
        spacing: 8
        Keys.onPressed: event => DialogKeys.enter(event, Window.activeFocusItem, saveButton)
        Label {
            objectName: "tagFormTitle"
            text: form.title
            textFormat: Text.PlainText
            font.pixelSize: 17
            color: AppTheme.text
        }
        Label {
            objectName: "tagFormHint"
            visible: form.hint !== ""
            text: form.hint
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: AppTheme.mutedText
            Layout.fillWidth: true
        }
        FormScrollView {
            id: scroll
            objectName: "tagFormScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            ColumnLayout {
                id: fieldsColumn
                width: scroll.availableWidth
                spacing: 8

                function focusFirstField() {
                    for (let i = 0; i < fieldRepeater.count; ++i) {
                        const field = fieldRepeater.itemAt(i)
                        if (field && field.visible && field.focusInput())
                            return
                    }
                }

                Repeater {
                    id: fieldRepeater
                    model: form.fields
                    delegate: TagFormField {
                        Layout.fillWidth: true
                        values: form.values
                        shown: form.rules.shown[index] === true
                        onEdited: (key, value) => form.valuesEdited(Object.assign({}, form.values, { [key]: value }))
                    }
                }
            }
        }
        FocusInView { flickable: scroll.contentItem }
        Label {
            objectName: "tagFormError"
            visible: form.errorText !== ""
            text: form.errorText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: AppTheme.danger
            Layout.fillWidth: true
        }
        RowLayout {
            Button {
                objectName: "configureTagScriptButton"
                text: form.hasScript ? qsTr("Configure Script*") : qsTr("Configure Script")
                Accessible.name: qsTr("Configure Script")
                onClicked: form.scriptRequested()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "tagFormCancelButton"
                text: qsTr("Cancel")
                Accessible.name: text
                onClicked: form.close()
            }
            Button {
                id: saveButton
                objectName: "tagFormSaveButton"
                text: qsTr("Save")
                Accessible.name: text
                enabled: form.rules.canSave
                onClicked: form.saveRequested()
            }
        }
    }
}
