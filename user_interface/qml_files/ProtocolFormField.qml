import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One field of the protocol form: its heading, label, input, message and hint.
ColumnLayout {
    id: cell
    required property var modelData
    required property int index
    required property var owner
    readonly property var field: modelData

    readonly property var value: owner.values[field.key]
    readonly property bool shown: owner.shown(index)
    readonly property bool required: owner.formState.required[index] === true
    readonly property string error: (owner.attemptedSave || owner.touched[field.key])
                                    ? (owner.formState.errors[index] || "") : ""
    readonly property string inputName: "field_" + field.key
    // The schema's own words; a switch carries them beside itself.
    readonly property string labelText: (field.label || field.key) + (required ? " *" : "")

    visible: shown
    spacing: 2

    // The words an option is shown by: its label, else its value.
    function optionLabel(option) {
        if (option !== null && typeof option === "object")
            return String(option.hasOwnProperty("label") ? option.label : option.value)
        return String(option)
    }

    // Answers whether the field took the keyboard: a note takes none.
    function focusInput() {
        const input = loader.item
        if (!input || cell.field.type === "note")
            return false
        input.forceActiveFocus(Qt.TabFocusReason)
        return true
    }

    Label {
        readonly property string heading: cell.owner.headingBefore(cell.index)
        visible: heading !== ""
        text: heading
        font.bold: true
        font.pixelSize: 15
        color: "white"
        Layout.topMargin: 8
    }
    Label {
        visible: cell.field.type !== "note" && cell.field.type !== "switch"
        text: cell.labelText
        textFormat: Text.PlainText
        color: "#d9d9d9"
    }
    Loader {
        id: loader
        Layout.fillWidth: true
        sourceComponent: {
            switch (cell.field.type) {
            case "note": return noteInput
            case "combobox": return comboInput
            case "switch": return switchInput
            case "multiselect": return listInput
            default: return textInput
            }
        }
    }
    Label {
        objectName: "fieldError_" + cell.field.key
        visible: cell.error !== ""
        text: cell.error
        color: "#ff7875"
    }
    Label {
        visible: !!cell.field.hint && cell.field.hint.trim() !== ""
        text: cell.field.hint || ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: "#8c8c8c"
        Layout.fillWidth: true
    }

    Component {
        id: noteInput
        Label {
            text: cell.field.label || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "#ffd591"
        }
    }
    Component {
        id: textInput
        RowLayout {
            function forceActiveFocus() { input.forceActiveFocus(Qt.TabFocusReason) }
            TextField {
                id: input
                objectName: cell.inputName
                Layout.fillWidth: true
                readonly property bool secret: cell.field.echo === "password"
                property bool revealed: false
                // A stored secret arrives masked: only what the user typed
                // can be shown.
                property bool typed: false
                text: cell.value === undefined || cell.value === null ? "" : String(cell.value)
                placeholderText: cell.field.placeholder || ""
                readOnly: cell.field.readonly === true
                echoMode: secret && !revealed ? TextInput.Password : TextInput.Normal
                inputMethodHints: cell.field.type === "number" ? Qt.ImhFormattedNumbersOnly : Qt.ImhNone
                Accessible.name: cell.labelText
                Accessible.description: cell.field.hint || ""
                onTextEdited: { typed = true; cell.owner.setValue(cell.field.key, text) }
            }
            Button {
                objectName: "showHide_" + cell.field.key
                visible: input.secret && input.typed
                text: input.revealed ? qsTr("Hide") : qsTr("Show")
                Accessible.name: input.revealed ? qsTr("Hide %1").arg(cell.labelText) : qsTr("Show %1").arg(cell.labelText)
                onClicked: input.revealed = !input.revealed
            }
        }
    }
    Component {
        id: comboInput
        ComboBox {
            objectName: cell.inputName
            readonly property var options: cell.field.optionsSource === "protocol_tags"
                                           ? manager.getProtocolTags(cell.owner.protocolName || cell.owner.values["name"] || "")
                                           : (cell.field.options || [])
            model: options.map(cell.optionLabel)
            currentIndex: manager.formOptionIndex(options, cell.value)
            enabled: cell.field.readonly !== true
            Accessible.name: cell.labelText
            onActivated: index => cell.owner.pick(cell.field, manager.formOptionValue(options[index]))
        }
    }
    Component {
        id: switchInput
        Switch {
            objectName: cell.inputName
            text: cell.labelText
            checked: manager.formSwitchValue(cell.value)
            Accessible.name: text
            enabled: cell.field.readonly !== true
            onToggled: cell.owner.setValue(cell.field.key, checked)
        }
    }
    Component {
        id: listInput
        TextField {
            objectName: cell.inputName
            text: manager.formListValue(cell.value).join(", ")
            placeholderText: cell.field.placeholder || ""
            Accessible.name: cell.labelText
            onTextEdited: cell.owner.setValue(cell.field.key, text)
        }
    }
}
