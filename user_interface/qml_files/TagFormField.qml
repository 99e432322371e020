import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "theme"

// One field of a tag form as the editor describes it: its label and an
// input by type. Shown only while its condition holds for the values.
ColumnLayout {
    id: cell
    required property var modelData
    required property int index
    property var values: ({})
    // Whether the field's condition holds for the values.
    property bool shown: true
    readonly property var field: modelData
    readonly property var value: values[field.key]

    signal edited(string key, var value)

    // Answers whether the field took the keyboard.
    function focusInput() {
        if (!input.item)
            return false
        input.item.forceActiveFocus(Qt.TabFocusReason)
        return true
    }

    visible: shown
    spacing: 2

    Label {
        text: cell.field.label + (cell.field.required ? " *" : "")
        textFormat: Text.PlainText
        color: AppTheme.text
    }
    Loader {
        id: input
        Layout.fillWidth: true
        sourceComponent: cell.field.type === "combo" ? comboInput : textInput
    }

    Component {
        id: textInput
        TextField {
            objectName: "tagField_" + cell.field.key
            text: cell.value === undefined || cell.value === null ? "" : String(cell.value)
            placeholderText: cell.field.placeholder || ""
            Accessible.name: cell.field.label
            validator: cell.field.type === "number" ? wholeNumbers : cell.field.type === "decimal" ? decimals : null
            inputMethodHints: cell.field.type === "text" ? Qt.ImhNone : Qt.ImhFormattedNumbersOnly
            onTextEdited: cell.edited(cell.field.key, cell.field.type === "number" ? manager.tagFormTypedNumber(text)
                                                                                  : text)
            IntValidator {
                id: wholeNumbers
                readonly property var limits: manager.formNumberLimits(cell.field)
                bottom: limits.min
                top: limits.max
            }
            DoubleValidator {
                id: decimals
                notation: DoubleValidator.StandardNotation
                locale: "C"
            }
        }
    }
    Component {
        id: comboInput
        ComboBox {
            objectName: "tagField_" + cell.field.key
            model: cell.field.options || []
            textRole: "label"
            Accessible.name: cell.field.label
            currentIndex: manager.tagFormOptionIndex(cell.field.options || [], cell.value)
            onActivated: index => cell.edited(cell.field.key, cell.field.options[index].value)
        }
    }
}
