import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "theme"
import "DialogKeys.js" as DialogKeys

// "Configure AI Report": the named report configurations of one SQL
// protocol. Edits stay in a local copy until "Save" writes them through the
// view model; "Delete selected" deletes at once. While an attached service
// has still to answer either, the dialog says so and stays as it is.
Dialog {
    id: dialog
    objectName: "aiReportWizard"
    title: qsTr("Configure AI Report")
    modal: true
    Overlay.modal: Rectangle { color: AppTheme.shade }
    closePolicy: saving ? Popup.NoAutoClose : Popup.CloseOnEscape
    focus: true
    anchors.centerIn: parent
    padding: 16
    background: Rectangle {
        objectName: "aiReportWizardPanel"
        color: AppTheme.surface
        border.color: AppTheme.border
        radius: 6
    }
    width: Math.min(parent ? parent.width - 40 : 720, 720)
    height: Math.min(parent ? parent.height - 40 : 640, 640)

    property string protocolName: ""
    property var reportConfigs: []
    // The configurations as read at opening, to tell staged changes apart.
    property var storedConfigs: []
    // Names staged by "Add" or "Save report" during this visit.
    property var stagedNames: []
    property string activeReportName: ""
    property string selectedReportName: ""
    property string newReportName: ""
    property bool showPreForm: true
    property var availableTags: []
    property var tagRows: []
    property string reportName: ""
    property string frequency: "Daily"
    property string customDays: "1"
    property int pastDataDays: 30
    property string recipientEmails: ""
    property bool isolationForestEnabled: false
    property string promptExtra: ""
    property string emailMessageExtra: ""
    property string reportLanguage: "English"
    property string senderEmail: ""
    property string senderPassword: ""
    property string smtpHost: ""
    property string smtpPort: "587"
    property string draftSenderEmail: ""
    property string draftSenderPassword: ""
    property string draftSmtpHost: ""
    property string draftSmtpPort: "587"
    property bool preFormDirty: false
    property bool senderPasswordVisible: false
    // A stored password arrives masked: only a typed one can be shown.
    property bool senderPasswordTyped: false
    property string loadError: ""
    property string saveError: ""
    property bool saving: false
    // The configuration whose deletion is being saved.
    property string deleting: ""
    readonly property var frequencyOptions: ["Daily", "Weekly", "Monthly", "Custom"]
    readonly property var reportLanguageOptions: ["English", "Portuguese", "Spanish"]

    signal saved(string protocolName)

    // Each page opens with the keyboard on its first field that can be used.
    function focusPage() {
        if (loadError !== "")
            cancelButton.forceActiveFocus(Qt.TabFocusReason)
        else if (!showPreForm)
            linksForm.focusFirstField()
        else if (reportConfigs.length > 0)
            reportsBox.forceActiveFocus(Qt.TabFocusReason)
        else
            newNameField.forceActiveFocus(Qt.TabFocusReason)
    }

    onOpened: focusPage()
    onShowPreFormChanged: if (opened) Qt.callLater(() => {
        if (DialogKeys.onNoControl(contentItem.Window.activeFocusItem))
            focusPage()
    })

    function configNames() { return reportConfigs.map(c => c.reportName) }
    function findConfig(list, name) { return list.find(c => c.reportName === name) }
    // A stored configuration comes without its items; they are read when it
    // is first shown or sent.
    function itemsOf(config) {
        if (config.reportItems === undefined)
            config.reportItems = manager.getProtocolReportItems(protocolName, config.reportName)
        return config.reportItems
    }

    function resetForm() {
        reportName = ""; frequency = "Daily"; customDays = "1"; pastDataDays = 30; recipientEmails = ""
        isolationForestEnabled = false; promptExtra = ""; emailMessageExtra = ""; reportLanguage = "English"
        tagRows = []
    }

    function openForProtocol(name, availableTagsOverride) {
        protocolName = ""; reportConfigs = []; storedConfigs = []; stagedNames = []; activeReportName = ""
        selectedReportName = ""; newReportName = ""; showPreForm = true; availableTags = []; resetForm()
        senderEmail = ""; senderPassword = ""; smtpHost = ""; smtpPort = "587"; senderPasswordVisible = false
        senderPasswordTyped = false
        loadError = ""; saveError = ""
        const trimmed = String(name || "").trim()
        if (trimmed === "") {
            loadError = qsTr("Protocol name is required.")
            open()
            return
        }
        protocolName = trimmed
        const answer = manager.getProtocolReportOutline(protocolName)
        if (!answer || answer.ok !== true) {
            loadError = (answer && answer.error) || qsTr("Could not load report configuration.")
            open()
            return
        }
        availableTags = (availableTagsOverride && availableTagsOverride.length > 0)
            ? availableTagsOverride.slice()
            : (answer.tagRows || []).filter(r => r.tag).map(r => r.tag)
        reportConfigs = (answer.reportConfigs || []).slice()
        storedConfigs = reportConfigs.slice()
        activeReportName = answer.activeReportName || ""
        senderEmail = answer.email || ""; senderPassword = answer.password || ""
        smtpHost = answer.smtpHost || ""; smtpPort = answer.smtpPort ? String(answer.smtpPort) : "587"
        selectedReportName = activeReportName || (reportConfigs.length > 0 ? reportConfigs[0].reportName : "")
        loadSelection()
        showPreForm = true
        open()
    }

    function loadSelection() {
        const config = findConfig(reportConfigs, selectedReportName)
        if (config) {
            if (senderEmail === "") senderEmail = config.email || ""
            if (senderPassword === "") senderPassword = config.password || ""
            if (smtpHost === "") smtpHost = config.smtpHost || ""
            if (smtpPort === "") smtpPort = config.smtpPort ? String(config.smtpPort) : ""
        }
        draftSenderEmail = senderEmail; draftSenderPassword = senderPassword
        draftSmtpHost = smtpHost; draftSmtpPort = smtpPort
        preFormDirty = false
    }

    // The pending account values into every local configuration; an error
    // text, or empty.
    function applyAccount() {
        if (selectedReportName === "")
            return qsTr("Select a report before saving the selection form.")
        const portText = draftSmtpPort.trim()
        const port = portText === "" ? 587 : Number(portText)
        if (!/^[0-9]*$/.test(portText) || port < 1 || port > 65535)
            return qsTr("SMTP port must be between 1 and 65535.")
        const account = { email: draftSenderEmail.trim(), password: draftSenderPassword,
                          smtpHost: draftSmtpHost.trim(), smtpPort: port }
        if (reportConfigs.length > 0)
            reportConfigs = reportConfigs.filter(c => c.reportName).map(c => Object.assign({}, c, account))
        senderEmail = account.email; senderPassword = account.password
        smtpHost = account.smtpHost; smtpPort = String(port)
        loadSelection()
        saveError = ""
        return ""
    }

    function applyEditedAccount() { return preFormDirty ? applyAccount() : "" }

    function fillForm(config) {
        reportName = config.reportName || ""
        frequency = config.frequency || "Daily"
        customDays = String(config.customDays || 1)
        const past = Number(config.pastDataDays)
        pastDataDays = isNaN(past) || config.pastDataDays === undefined ? 30 : Math.max(1, Math.min(365, past))
        recipientEmails = config.recipientEmails || ""
        isolationForestEnabled = config.isolationForestEnabled === true
        promptExtra = config.promptExtra || ""
        emailMessageExtra = config.emailMessageExtra || ""
        reportLanguage = config.reportLanguage || "English"
        const byTag = {}
        for (const item of itemsOf(config)) {
            if (item.tag)
                byTag[item.tag] = { tag: item.tag, enabled: item.enabled === true, observation: item.observation || "" }
        }
        tagRows = availableTags.length > 0
            ? availableTags.map(t => byTag[t] || { tag: t, enabled: false, observation: "" })
            : Object.keys(byTag).map(t => byTag[t])
    }

    function selectReport(name) {
        const error = applyEditedAccount()
        if (error !== "") { saveError = error; return }
        selectedReportName = name
        loadSelection()
    }

    function configureSelected() {
        if (selectedReportName === "") { saveError = qsTr("Select a report to configure."); return }
        const error = applyEditedAccount()
        if (error !== "") { saveError = error; return }
        const config = findConfig(reportConfigs, selectedReportName)
        if (!config) { saveError = qsTr("Could not find selected report configuration."); return }
        fillForm(config)
        showPreForm = false
    }

    function addReport() {
        const name = newReportName.trim()
        if (name === "") { saveError = qsTr("Enter a name for the new report."); return }
        if (configNames().indexOf(name) >= 0) { saveError = qsTr("A report with this name already exists."); return }
        const config = { reportName: name, reportItems: [], frequency: "Daily", customDays: 1, pastDataDays: 30,
                         availableTags: availableTags, email: senderEmail, password: senderPassword,
                         smtpHost: smtpHost, smtpPort: Number(smtpPort) || 587, recipientEmails: "",
                         promptExtra: "", emailMessageExtra: "", isolationForestEnabled: false,
                         reportLanguage: "English" }
        reportConfigs = reportConfigs.concat([config])
        stagedNames = stagedNames.concat([name])
        selectedReportName = name
        newReportName = ""
        saveError = ""
        loadSelection()
        fillForm(config)
        showPreForm = false
    }

    function saveReport() {
        const name = reportName.trim()
        if (name === "") { saveError = qsTr("Report name is required."); return }
        const days = Number(customDays)
        if (frequency === "Custom" && !(days > 0)) {
            saveError = qsTr("Custom frequency must be a positive number of days."); return
        }
        if (!(pastDataDays >= 1 && pastDataDays <= 365)) {
            saveError = qsTr("Past data days must be between 1 and 365."); return
        }
        const staged = { reportName: name, reportItems: tagRows.slice(), frequency: frequency,
                         customDays: isNaN(days) ? 0 : days, pastDataDays: pastDataDays,
                         recipientEmails: recipientEmails, isolationForestEnabled: isolationForestEnabled,
                         promptExtra: promptExtra, emailMessageExtra: emailMessageExtra,
                         reportLanguage: reportLanguage, availableTags: availableTags, email: senderEmail,
                         password: senderPassword, smtpHost: smtpHost, smtpPort: accountPort() }
        const previous = selectedReportName !== "" ? selectedReportName : name
        let placed = false
        const list = []
        for (const config of reportConfigs) {
            if (!placed && (config.reportName === previous || config.reportName === name)) {
                list.push(staged); placed = true
            } else if (config.reportName && config.reportName !== name) {
                list.push(config)
            }
        }
        if (!placed) list.push(staged)
        reportConfigs = list
        stagedNames = stagedNames.filter(n => n !== previous).concat([name])
        selectedReportName = name
        saveError = ""
        loadSelection()
        showPreForm = true
    }

    function back() {
        saveError = ""
        if (findConfig(reportConfigs, reportName.trim()))
            selectedReportName = reportName.trim()
        loadSelection()
        showPreForm = true
    }

    // The account's port as a number, for the view model to refuse when out
    // of range; an empty port is the default.
    function accountPort() {
        return smtpPort.trim() === "" ? 587 : Number(smtpPort)
    }

    function payloadFor(config) {
        return { reportName: String(config.reportName || "").trim(), reportItems: itemsOf(config),
                 availableTags: availableTags, frequency: config.frequency || "Daily",
                 customDays: config.customDays === undefined ? 1 : config.customDays,
                 pastDataDays: config.pastDataDays === undefined ? 30 : config.pastDataDays,
                 email: senderEmail.trim(), password: senderPassword, smtpHost: smtpHost.trim(),
                 smtpPort: accountPort(),
                 recipientEmails: String(config.recipientEmails || "").trim(),
                 isolationForestEnabled: config.isolationForestEnabled === true,
                 promptExtra: config.promptExtra || "", emailMessageExtra: config.emailMessageExtra || "",
                 reportLanguage: config.reportLanguage || "English" }
    }

    function save() {
        saveError = ""
        if (selectedReportName === "") {
            if (reportName.trim() === "") { saveError = qsTr("Select a report before saving."); return }
            selectedReportName = reportName.trim()
        }
        const error = applyAccount()
        if (error !== "") { saveError = error; return }
        const selected = findConfig(reportConfigs, selectedReportName)
        if (!selected) { saveError = qsTr("Could not find selected report configuration."); return }
        // Every other configuration staged in this visit first, so that the
        // selected one is saved last and stays the active one; all in one
        // change.
        const payloads = []
        for (const config of reportConfigs) {
            if (config.reportName === selectedReportName || stagedNames.indexOf(config.reportName) < 0)
                continue
            const stored = findConfig(storedConfigs, config.reportName)
            if (stored && JSON.stringify(payloadFor(stored)) === JSON.stringify(payloadFor(config)))
                continue
            payloads.push(payloadFor(config))
        }
        payloads.push(payloadFor(selected))
        if (payloads.some(p => p.reportName === "")) { saveError = qsTr("Report name is required."); return }
        saveAnswered(manager.saveProtocolReportConfigs(protocolName, payloads))
    }

    // A refused save leaves every edit of this visit in place.
    function saveAnswered(answer) {
        if (answer && answer.saving === true) { saving = true; return }
        if (!answer || answer.ok !== true) {
            saveError = (answer && answer.error) || qsTr("Could not save report configuration.")
            return
        }
        close()
        saved(protocolName)
    }

    function deleteSelected() {
        if (selectedReportName === "") { saveError = qsTr("Select a report to delete."); return }
        deleting = selectedReportName
        deleteAnswered(manager.deleteProtocolReportConfig(protocolName, selectedReportName))
    }

    function deleteAnswered(answer) {
        if (answer && answer.saving === true) { saving = true; return }
        const deleted = deleting
        deleting = ""
        if (!answer || answer.ok !== true) {
            saveError = (answer && answer.error) || qsTr("Could not delete report configuration.")
            return
        }
        reportConfigs = reportConfigs.filter(c => c.reportName !== deleted)
        storedConfigs = storedConfigs.filter(c => c.reportName !== deleted)
        stagedNames = stagedNames.filter(n => n !== deleted)
        selectedReportName = answer.activeReportName || (reportConfigs.length > 0 ? reportConfigs[0].reportName : "")
        const config = findConfig(reportConfigs, selectedReportName)
        if (config) fillForm(config); else resetForm()
        saveError = ""
        loadSelection()
        showPreForm = true
    }

    Connections {
        target: manager
        function onReportSettingsSaveFinished(name, answer) {
            if (!dialog.saving || name !== dialog.protocolName)
                return
            dialog.saving = false
            if (dialog.deleting !== "")
                dialog.deleteAnswered(answer)
            else
                dialog.saveAnswered(answer)
        }
    }

    contentItem: ColumnLayout {
        spacing: 8
        Keys.onPressed: event => DialogKeys.enter(event, Window.activeFocusItem,
                                                  dialog.showPreForm ? saveButton : saveReportButton)
        Label {
            objectName: "aiReportLoadError"
            visible: dialog.loadError !== ""
            text: dialog.loadError
            color: "#f5222d"
            textFormat: Text.PlainText
        }

        ColumnLayout {
            visible: dialog.showPreForm
            enabled: !dialog.saving
            Layout.fillWidth: true
            Label { text: qsTr("Configured reports") }
            ComboBox {
                id: reportsBox
                objectName: "configuredReportsBox"
                Accessible.name: qsTr("Configured reports")
                Layout.fillWidth: true
                model: dialog.configNames()
                currentIndex: dialog.configNames().indexOf(dialog.selectedReportName)
                onActivated: dialog.selectReport(currentText)
            }
            RowLayout {
                Button {
                    objectName: "configureSelectedButton"
                    text: qsTr("Configure selected")
                    Accessible.name: text
                    enabled: dialog.reportConfigs.length > 0
                    onClicked: dialog.configureSelected()
                }
                Button {
                    objectName: "deleteSelectedButton"
                    text: qsTr("Delete selected")
                    Accessible.name: text
                    enabled: dialog.reportConfigs.length > 0
                    onClicked: dialog.deleteSelected()
                }
            }
            Label { text: qsTr("Add new report") }
            RowLayout {
                TextField {
                    id: newNameField
                    objectName: "newReportNameField"
                    Accessible.name: qsTr("New report name")
                    // Enter here adds the report typed, not the dialog's Save.
                    Keys.onReturnPressed: addButton.clicked()
                    Keys.onEnterPressed: addButton.clicked()
                    Layout.fillWidth: true
                    placeholderText: qsTr("Report name")
                    text: dialog.newReportName
                    onTextEdited: dialog.newReportName = text
                }
                Button {
                    id: addButton
                    objectName: "addReportButton"
                    text: qsTr("Add")
                    Accessible.name: qsTr("Add report")
                    onClicked: dialog.addReport()
                }
            }
            GroupBox {
                title: qsTr("Email configuration")
                Layout.fillWidth: true
                enabled: dialog.selectedReportName !== ""
                GridLayout {
                    anchors.fill: parent
                    columns: 2
                    Label { text: qsTr("Sender email") }
                    TextField {
                        objectName: "senderEmailField"
                        Accessible.name: qsTr("Sender email")
                        Layout.fillWidth: true
                        placeholderText: "reports@example.com"
                        text: dialog.draftSenderEmail
                        onTextEdited: { dialog.draftSenderEmail = text; dialog.preFormDirty = true }
                    }
                    Label { text: qsTr("Sender password") }
                    RowLayout {
                        TextField {
                            objectName: "senderPasswordField"
                            Accessible.name: qsTr("Sender password")
                            Layout.fillWidth: true
                            placeholderText: qsTr("Email password")
                            echoMode: dialog.senderPasswordVisible ? TextInput.Normal : TextInput.Password
                            text: dialog.draftSenderPassword
                            onTextEdited: {
                                dialog.draftSenderPassword = text
                                dialog.preFormDirty = true
                                dialog.senderPasswordTyped = true
                            }
                        }
                        Button {
                            objectName: "senderPasswordShowButton"
                            visible: dialog.senderPasswordTyped
                            text: dialog.senderPasswordVisible ? qsTr("Hide") : qsTr("Show")
                            Accessible.name: dialog.senderPasswordVisible ? qsTr("Hide sender password")
                                                                          : qsTr("Show sender password")
                            onClicked: dialog.senderPasswordVisible = !dialog.senderPasswordVisible
                        }
                    }
                    Label { text: qsTr("SMTP host") }
                    TextField {
                        objectName: "smtpHostField"
                        Accessible.name: qsTr("SMTP host")
                        Layout.fillWidth: true
                        placeholderText: "smtp.example.com"
                        text: dialog.draftSmtpHost
                        onTextEdited: { dialog.draftSmtpHost = text; dialog.preFormDirty = true }
                    }
                    Label { text: qsTr("SMTP port") }
                    TextField {
                        objectName: "smtpPortField"
                        Accessible.name: qsTr("SMTP port")
                        placeholderText: "587"
                        validator: IntValidator { bottom: 0; top: 65535 }
                        inputMethodHints: Qt.ImhDigitsOnly
                        text: dialog.draftSmtpPort
                        onTextEdited: { dialog.draftSmtpPort = text; dialog.preFormDirty = true }
                    }
                }
            }
        }

        AiReportLinksForm {
            id: linksForm
            objectName: "aiReportLinksForm"
            visible: !dialog.showPreForm
            enabled: !dialog.saving
            Layout.fillWidth: true
            Layout.fillHeight: true
            reportName: dialog.reportName
            tagRows: dialog.tagRows
            frequencyOptions: dialog.frequencyOptions
            frequency: dialog.frequency
            customDays: dialog.customDays
            pastDataDays: dialog.pastDataDays
            isolationForestEnabled: dialog.isolationForestEnabled
            promptExtra: dialog.promptExtra
            emailMessageExtra: dialog.emailMessageExtra
            reportLanguage: dialog.reportLanguage
            reportLanguageOptions: dialog.reportLanguageOptions
            recipientEmails: dialog.recipientEmails
            onReportNameEdited: value => dialog.reportName = value
            onTagEnabledEdited: (index, enabled) => dialog.editRow(index, "enabled", enabled)
            onTagObservationEdited: (index, value) => dialog.editRow(index, "observation", value)
            onFrequencyEdited: value => dialog.frequency = value
            onCustomDaysEdited: value => dialog.customDays = value
            onPastDataDaysEdited: value => dialog.pastDataDays = value
            onIsolationForestEnabledEdited: enabled => dialog.isolationForestEnabled = enabled
            onPromptExtraEdited: value => dialog.promptExtra = value
            onEmailMessageExtraEdited: value => dialog.emailMessageExtra = value
            onReportLanguageEdited: value => dialog.reportLanguage = value
            onRecipientEmailsEdited: value => dialog.recipientEmails = value
        }

        Item { Layout.fillHeight: true; visible: dialog.showPreForm }

        Label {
            objectName: "aiReportSaveError"
            visible: dialog.saveError !== ""
            text: dialog.saveError
            color: "#f5222d"
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            Layout.fillWidth: true
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Label {
                objectName: "aiReportSavingMessage"
                visible: dialog.saving
                text: qsTr("Saving…")
            }
            Button {
                objectName: "aiReportBackButton"
                visible: !dialog.showPreForm
                text: qsTr("Back")
                Accessible.name: text
                onClicked: dialog.back()
            }
            Button {
                id: saveReportButton
                objectName: "saveReportButton"
                visible: !dialog.showPreForm
                text: qsTr("Save report")
                Accessible.name: text
                enabled: dialog.loadError === ""
                onClicked: dialog.saveReport()
            }
            Button {
                id: saveButton
                objectName: "aiReportSaveButton"
                visible: dialog.showPreForm
                text: qsTr("Save")
                Accessible.name: text
                enabled: dialog.loadError === "" && dialog.selectedReportName !== "" && !dialog.saving
                onClicked: dialog.save()
            }
            Button {
                id: cancelButton
                objectName: "aiReportCancelButton"
                text: qsTr("Cancel")
                Accessible.name: text
                enabled: !dialog.saving
                onClicked: { dialog.saveError = ""; dialog.close() }
            }
        }
    }

    // A tag edit replaces its row with a copy (a report staged before keeps
    // its own); an index outside is ignored. The list itself is changed in
    // place: made anew, its rows would be too, and the keyboard lost with
    // the control that had it (a Tab out of an observation included).
    function editRow(index, key, value) {
        if (index < 0 || index >= tagRows.length)
            return
        tagRows[index] = Object.assign({}, tagRows[index], { [key]: value })
    }
}
