import QtQuick
import QtQuick.Controls
import QtTest

// The report wizard's two pages as a person uses them, against the view
// model's protocol "hist" (tags a and b).
Item {
    id: root
    width: 800
    height: 700

    TestCase {
        name: "AiReportWizard"
        when: windowShown

        property var wizard: null

        function init() {
            // Each test starts from a protocol without configurations.
            const stored = manager.getProtocolReportConfig("hist").reportConfigs
            for (const config of stored)
                manager.deleteProtocolReportConfig("hist", config.reportName)
            const component = Qt.createComponent("qrc:/user_interface/qml_files/AiReportConfigWizardDialog.qml")
            verify(component.status === Component.Ready, component.errorString())
            wizard = component.createObject(root)
            verify(wizard !== null)
        }

        function cleanup() {
            wizard.destroy()
            wizard = null
        }

        function item(name) {
            const found = findChild(wizard.contentItem, name)
            verify(found !== null, name)
            return found
        }

        function click(name) {
            const button = item(name)
            verify(button.visible && button.enabled, name + " is not clickable")
            mouseClick(button)
        }

        function typeInto(name, text) {
            const field = item(name)
            mouseClick(field)
            field.selectAll()
            keyClick(Qt.Key_Delete)
            for (const c of text)
                keyClick(c)
        }

        function addAndStage(name) {
            typeInto("newReportNameField", name)
            click("addReportButton")
            tryCompare(wizard, "showPreForm", false)
            click("saveReportButton")
            tryCompare(wizard, "showPreForm", true)
        }

        function test_opening_errors_data() {
            return [
                { tag: "no name", name: "  ", error: "Protocol name is required." },
                { tag: "unknown protocol", name: "other", error: "Protocol does not exist." }
            ]
        }

        function test_opening_errors(data) {
            wizard.openForProtocol(data.name)
            tryCompare(wizard, "opened", true)
            compare(item("aiReportLoadError").text, data.error)
            verify(!item("aiReportSaveButton").enabled)
        }

        function test_an_empty_protocol_opens_on_no_selection() {
            wizard.openForProtocol("hist")
            tryCompare(wizard, "opened", true)
            compare(wizard.selectedReportName, "")
            verify(!item("aiReportSaveButton").enabled)
            verify(!item("deleteSelectedButton").enabled)
            click("addReportButton")
            compare(item("aiReportSaveError").text, "Enter a name for the new report.")
            addAndStage("daily")
            typeInto("newReportNameField", "daily")
            click("addReportButton")
            compare(item("aiReportSaveError").text, "A report with this name already exists.")
        }

        function test_the_form_lists_the_tags_and_the_switch() {
            wizard.openForProtocol("hist", ["b", "new"])
            tryCompare(wizard, "opened", true)
            typeInto("newReportNameField", "r")
            click("addReportButton")
            tryCompare(wizard, "showPreForm", false)
            compare(wizard.tagRows.map(r => r.tag), ["b", "new"])
            compare(findChild(wizard.contentItem, "isolationForestSwitch").text, "Enable anomaly detection algorithm")
            tryVerify(() => findChild(wizard.contentItem, "tagCheck_new") !== null)
            mouseClick(findChild(wizard.contentItem, "tagCheck_new"))
            compare(wizard.tagRows[1].enabled, true)
        }

        function focused() {
            return root.Window.activeFocusItem ? root.Window.activeFocusItem.objectName : ""
        }

        // Each page opens with the keyboard on its first field; Enter in the
        // new name adds the report, Enter in the report form stages it, a
        // text area passes Tab on, and Escape leaves with nothing saved.
        function test_a_visit_by_keys() {
            wizard.openForProtocol("hist")
            tryVerify(() => focused() === "newReportNameField")
            for (const c of "daily")
                keyClick(c)
            keyClick(Qt.Key_Return)
            tryCompare(wizard, "showPreForm", false)
            tryVerify(() => focused() === "reportNameField")
            // The tag list takes its height at the window's next layout pass;
            // until then only its first row is made, and Tab passes the rest.
            tryVerify(() => findChild(wizard.contentItem, "tagCheck_b") !== null)
            // A tick or an observation makes the rows anew: the keyboard stays on its control.
            item("tagCheck_a").forceActiveFocus(Qt.TabFocusReason)
            const ticked = wizard.tagRows[0].enabled
            keyClick(Qt.Key_Space)
            compare(wizard.tagRows[0].enabled, !ticked)
            tryVerify(() => focused() === "tagCheck_a")
            keyClick(Qt.Key_Tab)
            compare(focused(), "tagObservation_a")
            keyClick(Qt.Key_W)
            keyClick(Qt.Key_Tab)
            compare(wizard.tagRows[0].observation, "w")
            tryVerify(() => focused() === "tagCheck_b")
            item("recipientsField").forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Tab)
            compare(focused(), "frequencyBox")
            compare(wizard.recipientEmails, "")
            item("reportNameField").forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            tryCompare(wizard, "showPreForm", true)
            compare(wizard.configNames(), ["daily"])
            tryVerify(() => focused() === "configuredReportsBox")
            keyClick(Qt.Key_Escape)
            tryCompare(wizard, "opened", false)
            compare(manager.getProtocolReportConfig("hist").reportConfigs, [])
        }

        // Both reports staged in one visit reach the protocol; the selected
        // one is saved last and stays active.
        function test_every_staged_report_is_saved() {
            wizard.openForProtocol("hist")
            tryCompare(wizard, "opened", true)
            addAndStage("daily")
            addAndStage("weekly")
            typeInto("senderEmailField", "sender@example.com")
            typeInto("senderPasswordField", "pw-1")
            typeInto("smtpHostField", "smtp.example.com")
            click("aiReportSaveButton")
            tryCompare(wizard, "opened", false)
            const answer = manager.getProtocolReportConfig("hist")
            compare(answer.reportConfigs.map(c => c.reportName), ["daily", "weekly"])
            compare(answer.activeReportName, "weekly")
            compare(answer.email, "sender@example.com")

            // Reopened, the active one is selected; deleting it activates
            // the next one the view model names.
            wizard.openForProtocol("hist")
            tryCompare(wizard, "opened", true)
            compare(wizard.selectedReportName, "weekly")
            click("deleteSelectedButton")
            compare(wizard.selectedReportName, "daily")
            compare(manager.getProtocolReportConfig("hist").activeReportName, "daily")
        }

        // The wizard opens on the list of stored reports alone and reads a
        // report's items when it shows or sends that report: a save made
        // without showing them keeps them, and each report shows its own.
        function test_stored_items_are_read_when_shown_or_sent() {
            const account = { email: "s@example.com", password: "pw", smtpHost: "smtp.example.com",
                              recipientEmails: "r@example.com" }
            for (const [name, tag] of [["first", "a"], ["second", "b"]]) {
                const items = [{ tag: "a", enabled: tag === "a", observation: name + " a" },
                               { tag: "b", enabled: tag === "b", observation: name + " b" }]
                verify(manager.saveProtocolReportConfig("hist", Object.assign({ reportName: name,
                                                                                reportItems: items }, account)).ok)
            }
            wizard.openForProtocol("hist")
            tryCompare(wizard, "opened", true)
            compare(wizard.selectedReportName, "second")
            verify(wizard.reportConfigs.every(c => c.reportItems === undefined))

            typeInto("smtpHostField", "mail.example.com")
            click("aiReportSaveButton")
            tryCompare(wizard, "opened", false)
            const saved = manager.getProtocolReportConfig("hist")
            compare(saved.smtpHost, "mail.example.com")
            for (const config of saved.reportConfigs)
                compare(config.reportItems.filter(i => i.enabled).map(i => i.observation),
                        [config.reportName + (config.reportName === "first" ? " a" : " b")])

            wizard.openForProtocol("hist")
            tryCompare(wizard, "opened", true)
            wizard.selectReport("first")
            wizard.configureSelected()
            compare(wizard.tagRows.map(r => [r.tag, r.enabled, r.observation]),
                    [["a", true, "first a"], ["b", false, "first b"]])
            compare(wizard.reportConfigs.filter(c => c.reportItems !== undefined).map(c => c.reportName), ["first"])
        }

        function test_account_refusals_save_nothing_data() {
            return [
                { tag: "port 0", field: "smtpPortField", text: "0",
                  error: "SMTP port must be between 1 and 65535." },
                { tag: "sender with a line break", field: "senderEmailField", text: "a@example.com\nRCPT TO:<x@y>",
                  error: "Sender email must not contain line breaks." }
            ]
        }

        function test_account_refusals_save_nothing(data) {
            wizard.openForProtocol("hist")
            tryCompare(wizard, "opened", true)
            addAndStage("daily")
            // Typed or pasted: the field holds what the person gave.
            item(data.field).text = data.text
            item(data.field).textEdited()
            click("aiReportSaveButton")
            compare(item("aiReportSaveError").text, data.error)
            verify(wizard.opened)
            compare(manager.getProtocolReportConfig("hist").reportConfigs.length, 0)
        }

        function test_an_empty_port_saves_as_587() {
            wizard.openForProtocol("hist")
            tryCompare(wizard, "opened", true)
            addAndStage("daily")
            typeInto("smtpPortField", "")
            click("aiReportSaveButton")
            tryCompare(wizard, "opened", false)
            compare(manager.getProtocolReportConfig("hist").smtpPort, 587)
        }

        function test_save_report_checks_the_form_data() {
            return [
                { tag: "no name", name: "", frequency: "Daily", days: "1", error: "Report name is required." },
                { tag: "custom without days", name: "r", frequency: "Custom", days: "0",
                  error: "Custom frequency must be a positive number of days." }
            ]
        }

        function test_save_report_checks_the_form(data) {
            wizard.openForProtocol("hist")
            tryCompare(wizard, "opened", true)
            typeInto("newReportNameField", "r")
            click("addReportButton")
            wizard.reportName = data.name
            wizard.frequency = data.frequency
            wizard.customDays = data.days
            click("saveReportButton")
            compare(item("aiReportSaveError").text, data.error)
            verify(!wizard.showPreForm)
        }
    }
}
