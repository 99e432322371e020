import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The settings of one protocol, built from its type's form schema: what to
// show, check and hand back lives in the schema and the form rules the
// manager answers with.
ColumnLayout {
    id: form
    objectName: "protocolConfigForm"

    property string protocolType: ""
    // The protocol being edited; empty for a new one.
    property string protocolName: ""
    property var fields: []
    property var values: ({})
    property var touched: ({})
    property bool attemptedSave: false
    property string loadError: ""
    readonly property bool hasSections: fields.some(f => f.section === "connection" || f.section === "advanced")
    // What the values make of each field (shown, required, its message) and
    // whether they may be saved, asked once per change of the values.
    readonly property var formState: manager.formState(fields, values)
    readonly property bool saveAllowed: loadError === "" && formState.canSave

    signal saveRequested(var values)

    onProtocolTypeChanged: load({})

    function load(stored) {
        attemptedSave = false
        touched = ({})
        fields = []
        loadError = ""
        if (protocolType === "")
            return
        const answer = manager.getProtocolFormConfig(protocolType)
        if (!answer.ok) {
            loadError = answer.error || qsTr("Could not load form configuration.")
            return
        }
        if (answer.fields.some(f => !f.key)) {
            loadError = qsTr("Invalid form configuration: each field must define a non-empty 'key'.")
            return
        }
        values = manager.formInitialValues(answer.fields, stored)
        fields = answer.fields
    }

    function setValue(key, value) {
        values = Object.assign({}, values, { [key]: value })
        markTouched(key)
    }

    function pick(field, value) {
        values = manager.formValuesAfterPick(field, values, value)
        markTouched(field.key)
    }

    function markTouched(key) {
        touched = Object.assign({}, touched, { [key]: true })
    }

    function sectionTitle(section) {
        if (section === "connection") return qsTr("Connection settings")
        if (section === "advanced") return qsTr("Advanced settings")
        return qsTr("Additional settings")
    }

    function headingBefore(index) {
        if (!hasSections || !shown(index))
            return ""
        for (let i = index - 1; i >= 0; --i) {
            if (shown(i))
                return sectionOf(fields[i]) === sectionOf(fields[index]) ? "" : sectionTitle(sectionOf(fields[index]))
        }
        return sectionTitle(sectionOf(fields[index]))
    }

    function shown(index) {
        return formState.shown[index] === true
    }

    function sectionOf(field) {
        return field.section === "connection" || field.section === "advanced" ? field.section : "additional"
    }

    // The first field shown that takes input (a note does not).
    function focusFirstField() {
        for (let i = 0; i < fields.length; ++i) {
            const input = repeater.itemAt(i)
            if (input && input.visible && input.focusInput())
                return
        }
    }

    function save() {
        attemptedSave = true
        if (!saveAllowed) {
            for (let i = 0; i < fields.length; ++i) {
                if (formState.errors[i]) {
                    const input = repeater.itemAt(i)
                    if (input)
                        input.focusInput()
                    break
                }
            }
            return
        }
        saveRequested(manager.formReturnedValues(fields, values))
    }

    Label {
        objectName: "formLoadError"
        visible: form.loadError !== ""
        text: form.loadError
        color: "#ff7875"
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    FormScrollView {
        id: scroll
        objectName: "protocolFormScroll"
        Layout.fillWidth: true
        Layout.fillHeight: true

        ColumnLayout {
            width: parent.width
            spacing: 4

            Repeater {
                id: repeater
                model: form.fields
                delegate: ProtocolFormField {
                    Layout.fillWidth: true
                    owner: form
                }
            }
        }
    }

    FocusInView { flickable: scroll.contentItem }
}
