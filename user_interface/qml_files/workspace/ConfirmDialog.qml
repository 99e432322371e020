import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../theme"
import "../DialogKeys.js" as DialogKeys

// A question before a destructive change: what goes and what stays, and a
// button that names the change. Nothing happens unless it is pressed.
Popup {
    id: dialog
    objectName: "confirmDialog"
    modal: true
    Overlay.modal: Rectangle { color: AppTheme.shade }
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 16
    width: Math.min(520, parent ? parent.width - 40 : 520)
    palette.windowText: AppTheme.text
    background: Rectangle { color: AppTheme.surface; border.color: AppTheme.border; radius: 6 }

    property string title: ""
    property string text: ""
    property string confirmText: ""
    property var action: null

    // Shows the question; action runs when the user confirms.
    function ask(questionTitle, questionText, buttonText, onConfirmed) {
        title = questionTitle
        text = questionText
        confirmText = buttonText
        action = onConfirmed
        open()
    }

    // A destructive change is never one key away: Cancel has the keyboard
    // first, and Enter presses the button that has it.
    onOpened: cancelButton.forceActiveFocus(Qt.TabFocusReason)

    contentItem: ColumnLayout {
        spacing: 10
        Keys.onPressed: event => DialogKeys.enter(event, Window.activeFocusItem, null)
        Label {
            objectName: "confirmTitle"
            text: dialog.title
            textFormat: Text.PlainText
            font.pixelSize: 17
            color: AppTheme.text
        }
        Label {
            objectName: "confirmText"
            text: dialog.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: AppTheme.text
            Layout.fillWidth: true
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Button {
                id: cancelButton
                objectName: "confirmCancelButton"
                text: qsTr("Cancel")
                Accessible.name: text
                onClicked: dialog.close()
            }
            Button {
                objectName: "confirmButton"
                text: dialog.confirmText
                Accessible.name: text
                palette.buttonText: AppTheme.danger
                onClicked: {
                    const action = dialog.action
                    dialog.action = null
                    dialog.close()
                    if (action)
                        action()
                }
            }
        }
    }
}
