import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The report form: shows one configuration's values and reports each edit
// back; the dialog owns the state.
FormScrollView {
    id: form
    objectName: "aiReportLinksForm"

    property string reportName: ""
    property var tagRows: []
    property var frequencyOptions: []
    property string frequency: "Daily"
    property string customDays: "1"
    property int pastDataDays: 30
    property bool isolationForestEnabled: false
    property string promptExtra: ""
    property string emailMessageExtra: ""
    property string reportLanguage: "English"
    property var reportLanguageOptions: []
    property string recipientEmails: ""

    signal reportNameEdited(string value)
    signal tagEnabledEdited(int index, bool enabled)
    signal tagObservationEdited(int index, string value)
    signal frequencyEdited(string value)
    signal customDaysEdited(string value)
    signal pastDataDaysEdited(int value)
    signal isolationForestEnabledEdited(bool enabled)
    signal promptExtraEdited(string value)
    signal emailMessageExtraEdited(string value)
    signal reportLanguageEdited(string value)
    signal recipientEmailsEdited(string value)

    function focusFirstField() { nameField.forceActiveFocus(Qt.TabFocusReason) }

    // An option outside the list shows as the first entry.
    function optionIndex(options, value) {
        const index = options.indexOf(value)
        return index >= 0 ? index : 0
    }

    ColumnLayout {
        width: form.availableWidth
        spacing: 6

        FocusInView { flickable: form.contentItem }

        Label { text: qsTr("Report name") }
        TextField {
            id: nameField
            objectName: "reportNameField"
            Accessible.name: qsTr("Report name")
            Layout.fillWidth: true
            placeholderText: qsTr("Report name")
            text: form.reportName
            onTextEdited: form.reportNameEdited(text)
        }
        Label { text: qsTr("Report language") }
        ComboBox {
            objectName: "reportLanguageBox"
            Accessible.name: qsTr("Report language")
            model: form.reportLanguageOptions
            currentIndex: form.optionIndex(form.reportLanguageOptions, form.reportLanguage)
            onActivated: form.reportLanguageEdited(currentText)
        }
        Label { text: qsTr("Tags included in report") }
        // Only the rows in view are made: a protocol may have thousands of tags.
        ListView {
            id: tagRowsView
            objectName: "tagRowsView"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight, 240)
            clip: true
            ScrollBar.vertical: ScrollBar {
                objectName: "tagRowsViewBar"
                policy: tagRowsView.contentHeight > tagRowsView.height + 1 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            }
            model: form.tagRows
            delegate: RowLayout {
                required property var modelData
                required property int index
                width: ListView.view.width
                CheckBox {
                    objectName: "tagCheck_" + modelData.tag
                    Accessible.name: qsTr("Include %1").arg(modelData.tag)
                    checked: modelData.enabled === true
                    onToggled: form.tagEnabledEdited(index, checked)
                }
                Label { text: modelData.tag; textFormat: Text.PlainText }
                TextField {
                    objectName: "tagObservation_" + modelData.tag
                    Accessible.name: qsTr("Observations for %1").arg(modelData.tag)
                    Layout.fillWidth: true
                    placeholderText: qsTr("Observations for this tag")
                    text: modelData.observation || ""
                    onEditingFinished: form.tagObservationEdited(index, text)
                }
            }
        }
        Label { text: qsTr("Recipients") }
        Label { text: qsTr("Separate recipient emails with semicolon (;)"); font.italic: true }
        FramedTextArea {
            objectName: "recipientsField"
            Accessible.name: qsTr("Recipients")
            Layout.fillWidth: true
            placeholderText: "first@example.com; second@example.com"
            text: form.recipientEmails
            onTextChanged: if (activeFocus) form.recipientEmailsEdited(text)
        }
        Label { text: qsTr("Run frequency") }
        ComboBox {
            objectName: "frequencyBox"
            Accessible.name: qsTr("Run frequency")
            model: form.frequencyOptions
            currentIndex: form.optionIndex(form.frequencyOptions, form.frequency)
            onActivated: form.frequencyEdited(currentText)
        }
        RowLayout {
            visible: form.frequency === "Custom"
            Label { text: qsTr("Custom days") }
            TextField {
                objectName: "customDaysField"
                Accessible.name: qsTr("Custom days")
                text: form.customDays
                validator: IntValidator { bottom: 1; top: 3650 }
                inputMethodHints: Qt.ImhDigitsOnly
                onTextEdited: form.customDaysEdited(text)
            }
            Label { text: qsTr("Custom value is in days") }
        }
        Label { text: qsTr("Include past data (days)") }
        SpinBox {
            objectName: "pastDataDaysBox"
            Accessible.name: qsTr("Include past data (days)")
            from: 1
            to: 365
            editable: true
            value: form.pastDataDays
            onValueModified: form.pastDataDaysEdited(value)
        }
        Switch {
            objectName: "isolationForestSwitch"
            text: qsTr("Enable anomaly detection algorithm")
            Accessible.name: text
            checked: form.isolationForestEnabled
            onToggled: form.isolationForestEnabledEdited(checked)
        }
        Label {
            text: qsTr("Benefits:\n- Detects unusual behavior and outliers before LLM summarization\n- Improves report quality with anomaly-focused context\n- Runs locally, keeping your model and data private")
        }
        Label { text: qsTr("Extra prompt text") }
        FramedTextArea {
            objectName: "promptExtraField"
            Accessible.name: qsTr("Extra prompt text")
            Layout.fillWidth: true
            text: form.promptExtra
            onTextChanged: if (activeFocus) form.promptExtraEdited(text)
        }
        Label { text: qsTr("Extra email message text") }
        FramedTextArea {
            objectName: "emailMessageExtraField"
            Accessible.name: qsTr("Extra email message text")
            Layout.fillWidth: true
            text: form.emailMessageExtra
            onTextChanged: if (activeFocus) form.emailMessageExtraEdited(text)
        }
    }
}
