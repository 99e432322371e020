import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "DialogKeys.js" as DialogKeys
import "theme"

// "Manage Links": one editing session of the links editor, from opening to
// Save or Cancel. Every user action is one call of the view model's
// tagsLink… forwarders, and every answer is copied into the fields below as
// it is: the page computes nothing about tags or links of its own. Leaving
// without Save discards the session.
Popup {
    id: page
    objectName: "tagLinksDialog"
    modal: true
    Overlay.modal: Rectangle { color: AppTheme.shade }
    focus: true
    closePolicy: dashboardSaving || linksSaving ? Popup.NoAutoClose : Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 14
    palette.windowText: AppTheme.text
    background: Rectangle { color: AppTheme.background; border.color: AppTheme.border; radius: 6 }

    // Copies of the last editor state.
    property string senderProtocol: ""
    property string senderTag: ""
    property string destinationProtocol: ""
    property string destinationTagFilter: ""
    property string tagManagementProtocol: ""
    property string managedTag: ""
    property var protocols: []
    property var senderTags: []
    property var destinationTagRows: []
    property var tagManagementTags: []
    property string mqttDashboardEnabledProtocol: ""
    property bool senderProtocolIsMqtt: false
    property bool tagManagementProtocolIsMqtt: false
    property bool tagManagementMqttDashboardEnabled: false
    property bool dashboardSaving: false
    // Save was pressed and the service has not answered yet: the session
    // stays as it is until the answer closes the page or says why not.
    property bool linksSaving: false
    property var dashboardTagRows: []
    property int dashboardSelectedCount: 0
    property int dashboardIncompleteCount: 0
    property bool dashboardCanSave: false
    property string tagManagementError: ""
    property string dashboardMessage: ""
    property string loadError: ""
    // What the service did with a save the window gave up waiting for, once
    // it answered after all.
    property string outcomeText: ""

    property int selectedDestinationTagIndex: -1
    property bool aiReportEnabled: false
    // No session of this page is open (also before the first opening).
    property bool sessionFinished: true
    property bool returnToDashboardSelection: false

    property bool tagFormVisible: false
    property string tagFormTitle: ""
    property string tagFormProtocol: ""
    property string tagFormOriginalTag: ""
    property string tagFormHint: ""
    property var tagFormFields: []
    property var tagFormValues: ({})
    property string tagFormError: ""
    property bool tagFormHasScript: false

    property bool scriptFormVisible: false
    property string scriptFormTitle: ""
    property string scriptFormContext: ""
    property string scriptFormDestinationTag: ""
    property var scriptFormValues: manager.scriptFormEmptyValues()
    property string scriptFormError: ""

    // The last Save was refused: its reason shows, and the edits stay to be
    // saved again.
    property bool saveRefused: false
    readonly property bool editable: protocols.length > 0 && (loadError === "" || saveRefused)
    readonly property bool narrow: width < 620

    signal saved(string senderProtocol, string senderTag)

    function applyControllerState(state) {
        if (!state) {
            loadError = qsTr("Could not load links data.")
            return
        }
        const text = key => state[key] === undefined || state[key] === null ? "" : String(state[key])
        const list = key => state[key] || []
        saveRefused = false
        loadError = text("error")
        tagManagementError = text("tagManagementError")
        dashboardMessage = text("dashboardMessage")
        dashboardSaving = state.dashboardSaving === true
        dashboardTagRows = list("dashboardTagRows")
        dashboardSelectedCount = Number(state.dashboardSelectedCount || 0)
        dashboardIncompleteCount = Number(state.dashboardIncompleteCount || 0)
        dashboardCanSave = state.dashboardCanSave === true
        protocols = list("protocols")
        senderProtocol = text("senderProtocol")
        senderTags = list("senderTags")
        senderTag = text("senderTag")
        destinationProtocol = text("destinationProtocol")
        destinationTagFilter = text("destinationFilter")
        destinationTagRows = list("destinationRows")
        tagManagementProtocol = text("tagManagementProtocol")
        tagManagementTags = list("tagManagementTags")
        mqttDashboardEnabledProtocol = text("mqttDashboardEnabledProtocol")
        senderProtocolIsMqtt = state.senderProtocolIsMqtt === true
        tagManagementProtocolIsMqtt = state.tagManagementProtocolIsMqtt === true
        tagManagementMqttDashboardEnabled = state.tagManagementMqttDashboardEnabled === true
        if (text("managedTag") !== "")
            managedTag = text("managedTag")
        if (selectedDestinationTagIndex >= destinationTagRows.length)
            selectedDestinationTagIndex = destinationTagRows.length - 1
        aiReportEnabled = senderProtocol !== "" && manager.isProtocolAiReportEnabled(senderProtocol)
    }

    // Applies the answer and tells whether the call succeeded.
    function call(state) {
        applyControllerState(state)
        return !!state && state.ok === true
    }

    function openForProtocol(protocolName, action, tag) {
        senderProtocol = protocolName || ""
        senderTag = ""; destinationProtocol = ""; destinationTagFilter = ""; tagManagementProtocol = ""
        managedTag = ""; protocols = []; senderTags = []; destinationTagRows = []; tagManagementTags = []
        mqttDashboardEnabledProtocol = ""; dashboardTagRows = []
        selectedDestinationTagIndex = -1
        loadError = ""; tagManagementError = ""; dashboardMessage = ""; tagFormError = ""; outcomeText = ""
        dashboardSaving = false
        returnToDashboardSelection = false
        aiReportEnabled = false
        scriptFormVisible = false
        scriptFormError = ""
        sessionFinished = false
        applyControllerState(manager.tagsLinkOpen(senderProtocol))
        open()
        if (action === "add") {
            openTagForm(false)
        } else if (action === "edit" && tag) {
            managedTag = tag
            openTagForm(true)
        }
    }

    function closeDialog(saveChanges) {
        if (dashboardSaving)
            return
        if (sessionFinished) {
            close()
            return
        }
        const answer = manager.tagsLinkClose(saveChanges)
        if (saveChanges && answer && answer.saving === true) {
            linksSaving = true
            return
        }
        closeAnswered(saveChanges, answer)
    }

    function closeAnswered(saveChanges, answer) {
        if (saveChanges && (!answer || answer.ok !== true)) {
            applyControllerState(answer)
            saveRefused = !!answer && answer.active === true
            return
        }
        finishSession()
        close()
        if (saveChanges)
            saved(senderProtocol, senderTag)
    }

    function finishSession() {
        sessionFinished = true
        returnToDashboardSelection = false
        dashboardSelection.close()
        scriptForm.close()
        tagForm.close()
    }

    // The keys start in the first field, unless a tag form opened over the page.
    onOpened: if (!tagForm.visible) senderProtocolBox.forceActiveFocus(Qt.TabFocusReason)

    // Escape, a click outside or a host closing the page: nothing is saved.
    onClosed: {
        if (sessionFinished)
            return
        manager.tagsLinkClose(false)
        finishSession()
    }

    // The tag form of the managed tag (edit) or of a new tag.
    function openTagForm(edit) {
        if (edit && (tagManagementProtocol === "" || managedTag === ""))
            return
        showTagForm(manager.tagsLinkOpenTagForm(tagManagementProtocol, edit ? managedTag : ""),
                    edit ? managedTag : "", tagManagementProtocol)
    }

    function showTagForm(answer, tag, protocol) {
        if (!answer || answer.ok !== true) {
            tagFormError = (answer && answer.error) || qsTr("Could not open tag form.")
            return false
        }
        tagFormTitle = answer.title || (tag === "" ? qsTr("Create Tag") : qsTr("Edit Tag"))
        tagFormProtocol = answer.protocol || protocol
        tagFormOriginalTag = answer.originalTag !== undefined ? answer.originalTag : tag
        tagFormHint = answer.hint || ""
        tagFormFields = answer.fields || []
        tagFormValues = answer.values || {}
        tagFormHasScript = answer.hasScript === true
        tagFormError = ""
        tagFormVisible = true
        tagForm.open()
        return true
    }

    function submitTagForm() {
        const answer = manager.tagsLinkSubmitTagForm(tagFormProtocol, tagFormOriginalTag, tagFormValues)
        if (!answer) {
            tagFormError = qsTr("Could not save tag.")
        } else if (answer.ok !== true && answer.formError) {
            tagFormError = String(answer.formError)
        } else if (answer.ok !== true) {
            applyControllerState(answer)
        } else {
            tagForm.close()
            applyControllerState(answer)
        }
    }

    function tagFormClosed() {
        tagFormVisible = false
        tagFormHint = ""
        tagFormError = ""
        tagFormHasScript = false
        if (returnToDashboardSelection && !sessionFinished) {
            returnToDashboardSelection = false
            dashboardSelection.open()
        }
    }

    function openTagScriptForm() {
        scriptFormContext = "tag"
        scriptFormTitle = qsTr("Configure Tag Script")
        scriptFormDestinationTag = ""
        scriptFormValues = manager.scriptFormValuesOf(tagFormValues)
        showScriptForm()
    }

    function openLinkScriptForm(tag) {
        const answer = manager.tagsLinkOpenLinkScriptForm(tag)
        if (!answer || answer.ok !== true) {
            loadError = (answer && answer.formError) || qsTr("Could not open link script form.")
            return
        }
        scriptFormContext = "link"
        scriptFormTitle = answer.title || qsTr("Configure Link Script")
        scriptFormDestinationTag = answer.destinationTag || tag
        scriptFormValues = manager.scriptFormValuesOf(answer.values)
        showScriptForm()
    }

    function showScriptForm() {
        scriptFormError = ""
        scriptFormVisible = true
        scriptForm.open()
    }

    function saveScriptForm(values) {
        if (!manager.scriptFormTimeoutValid(values)) {
            scriptFormError = qsTr("Timeout must be a positive number.")
            return
        }
        if (scriptFormContext === "tag") {
            tagFormValues = Object.assign({}, tagFormValues, values)
            tagFormHasScript = manager.scriptFormHasScript(values)
            scriptForm.close()
            return
        }
        const answer = manager.tagsLinkSubmitLinkScriptForm(scriptFormDestinationTag, values)
        if (!answer) {
            scriptFormError = qsTr("Could not save link script.")
        } else if (answer.ok !== true && answer.formError) {
            scriptFormError = String(answer.formError)
        } else if (answer.ok !== true) {
            applyControllerState(answer)
        } else {
            scriptForm.close()
            applyControllerState(answer)
        }
    }

    function configureReport() {
        if (senderProtocol === "")
            return
        const answer = manager.tagsLinkSelectTagManagementProtocol(senderProtocol)
        const selected = !!answer && answer.ok === true
        if (selected)
            applyControllerState(answer)
        reportWizard.openForProtocol(senderProtocol, selected ? answer.tagManagementTags : senderTags)
    }

    function openDashboardSelection() {
        if (dashboardSaving || mqttDashboardEnabledProtocol === "")
            return
        applyControllerState(manager.tagsLinkState())
        dashboardSelection.open()
    }

    function configureDashboardTag(tag, kind) {
        const protocol = mqttDashboardEnabledProtocol
        if (kind === "link") {
            if (!call(manager.tagsLinkSelectSenderProtocol(protocol)) || !call(manager.tagsLinkSelectSenderTag(tag)))
                return
            dashboardMessage = qsTr("Select a SQL destination and enable a link for '%1', then reopen Save Dashboard.").arg(tag)
            dashboardSelection.close()
            return
        }
        const answer = manager.tagsLinkOpenTagForm(protocol, tag)
        if (!answer || answer.ok !== true) {
            loadError = (answer && answer.error) || qsTr("Could not open tag settings.")
            return
        }
        returnToDashboardSelection = true
        dashboardSelection.close()
        showTagForm(answer, tag, protocol)
    }

    Connections {
        target: manager
        ignoreUnknownSignals: true
        function onTagsLinkSaveFinished(answer) {
            if (!page.linksSaving)
                return
            page.linksSaving = false
            page.closeAnswered(true, answer)
        }
        // A save refused because the window gave up waiting is made true by
        // the service's late answer about one of the page's protocols.
        function onChangeAnsweredAfterAll(text, made, protocol) {
            if (!page.visible || !page.saveRefused || page.protocols.indexOf(protocol) < 0)
                return
            page.loadError = made ? "" : text
            page.outcomeText = made ? text : ""
        }
        function onMqttDashboardSaveFinished(result) {
            if (!page.visible)
                return
            page.dashboardSaving = false
            if (result && result.ok === true) {
                page.loadError = ""
                page.dashboardMessage = qsTr("Dashboard saved.")
                dashboardSelection.close()
            } else {
                page.dashboardMessage = ""
                page.loadError = (result && result.error) || qsTr("Could not save dashboard.")
            }
        }
    }

    contentItem: ColumnLayout {
        spacing: 8
        enabled: !page.linksSaving
        // Enter presses the focused button, or else Save, the page's default.
        Keys.onPressed: event => DialogKeys.enter(event, page.contentItem.Window.activeFocusItem, saveButton)

        Label {
            text: qsTr("Manage Links")
            font.pixelSize: 18
            color: AppTheme.text
        }
        Label {
            objectName: "linksSavingMessage"
            visible: page.linksSaving
            text: qsTr("Saving…")
            color: AppTheme.text
        }
        Label {
            objectName: "linksOutcome"
            visible: page.outcomeText !== ""
            text: page.outcomeText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: AppTheme.success
            Layout.fillWidth: true
        }
        Label {
            objectName: "linksLoadError"
            visible: page.loadError !== ""
            text: page.loadError
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: AppTheme.danger
            Layout.fillWidth: true
        }
        Label {
            objectName: "dashboardMessage"
            visible: page.dashboardMessage !== ""
            text: page.dashboardMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: AppTheme.success
            Layout.fillWidth: true
        }

        GridLayout {
            columns: 4
            columnSpacing: 8
            Layout.fillWidth: true
            Label { text: qsTr("Sender Protocol"); color: AppTheme.text }
            ComboBox {
                id: senderProtocolBox
                objectName: "senderProtocolBox"
                Layout.fillWidth: true
                Accessible.name: qsTr("Sender protocol")
                model: page.protocols
                currentIndex: Math.max(0, page.protocols.indexOf(page.senderProtocol))
                onActivated: index => page.applyControllerState(manager.tagsLinkSelectSenderProtocol(page.protocols[index]))
            }
            Label { text: qsTr("Sender Tag"); color: AppTheme.text }
            ComboBox {
                objectName: "senderTagBox"
                Layout.fillWidth: true
                Accessible.name: qsTr("Sender tag")
                model: page.senderTags
                enabled: page.senderTags.length > 0
                currentIndex: page.senderTags.indexOf(page.senderTag)
                onActivated: index => page.applyControllerState(manager.tagsLinkSelectSenderTag(page.senderTags[index]))
            }
            Label { text: qsTr("Destination Protocol"); color: AppTheme.text }
            ComboBox {
                objectName: "destinationProtocolBox"
                Layout.fillWidth: true
                Accessible.name: qsTr("Destination protocol")
                model: page.protocols
                currentIndex: Math.max(0, page.protocols.indexOf(page.destinationProtocol))
                onActivated: index => {
                    page.selectedDestinationTagIndex = -1
                    page.applyControllerState(manager.tagsLinkSelectDestinationProtocol(page.protocols[index]))
                }
            }
            Item { width: 1; height: 1 }
            TextField {
                objectName: "destinationFilterField"
                Layout.fillWidth: true
                placeholderText: qsTr("Search tag")
                Accessible.name: qsTr("Search destination tags")
                text: page.destinationTagFilter
                onTextEdited: {
                    page.selectedDestinationTagIndex = -1
                    page.applyControllerState(manager.tagsLinkSetDestinationTagFilter(text))
                }
            }
        }

        Label { text: qsTr("Destination Tags"); font.bold: true; color: AppTheme.text }
        DestinationTagList {
            editor: page
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        TagManagementSection {
            editor: page
            Layout.fillWidth: true
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            Button {
                objectName: "configureReportButton"
                visible: page.aiReportEnabled
                enabled: page.editable
                text: qsTr("Configure report")
                Accessible.name: qsTr("Configure the report of the sender protocol")
                onClicked: page.configureReport()
            }
            Button {
                objectName: "saveDashboardButton"
                visible: page.mqttDashboardEnabledProtocol !== ""
                enabled: page.editable && !page.dashboardSaving
                text: qsTr("Save Dashboard")
                Accessible.name: qsTr("Save the dashboard")
                onClicked: page.openDashboardSelection()
            }
            Button {
                id: saveButton
                objectName: "linksSaveButton"
                enabled: page.editable && !page.dashboardSaving
                text: qsTr("Save")
                highlighted: true
                Accessible.name: qsTr("Save the links and tags")
                onClicked: page.closeDialog(true)
            }
            Button {
                objectName: "linksCancelButton"
                enabled: !page.dashboardSaving
                text: qsTr("Cancel")
                Accessible.name: qsTr("Cancel without saving")
                onClicked: page.closeDialog(false)
            }
        }
    }

    TagFormPopup {
        id: tagForm
        parent: Overlay.overlay
        title: page.tagFormTitle
        hint: page.tagFormHint
        fields: page.tagFormFields
        values: page.tagFormValues
        errorText: page.tagFormError
        hasScript: page.tagFormHasScript
        onValuesEdited: values => page.tagFormValues = values
        onSaveRequested: page.submitTagForm()
        onScriptRequested: page.openTagScriptForm()
        onClosed: page.tagFormClosed()
    }

    ScriptFormPopup {
        id: scriptForm
        parent: Overlay.overlay
        title: page.scriptFormTitle
        values: page.scriptFormValues
        errorText: page.scriptFormError
        onValuesEdited: values => page.scriptFormValues = values
        onSaveRequested: page.saveScriptForm(page.scriptFormValues)
        onRemoveRequested: {
            page.scriptFormValues = manager.scriptFormEmptyValues()
            page.saveScriptForm(page.scriptFormValues)
        }
        onClosed: {
            page.scriptFormVisible = false
            page.scriptFormError = ""
        }
    }

    DashboardTagSelectionForm {
        id: dashboardSelection
        parent: Overlay.overlay
        tagRows: page.dashboardTagRows
        selectedCount: page.dashboardSelectedCount
        incompleteCount: page.dashboardIncompleteCount
        canSave: page.dashboardCanSave
        saving: page.dashboardSaving
        errorText: page.loadError
        onTagSelectionChanged: (tag, selected) =>
            page.applyControllerState(manager.tagsLinkSetDashboardTagSelected(tag, selected))
        onHistorySourceChanged: (tag, historySource) =>
            page.applyControllerState(manager.tagsLinkSetDashboardTagHistorySource(tag, historySource))
        onConfigureTagRequested: (tag, kind) => page.configureDashboardTag(tag, kind)
        onSaveRequested: {
            if (!page.dashboardSaving)
                page.applyControllerState(manager.tagsLinkSaveMqttDashboard())
        }
    }

    AiReportConfigWizardDialog {
        id: reportWizard
        parent: Overlay.overlay
    }
}
