import QtQuick
import QtQuick.Controls
import QtTest

// The links editor's tag form and script form: when Save may be pressed,
// what a field shows and stores, and a chosen script file's path. The rules
// they ask for are checked without a window (form_rules_test).
Item {
    id: root
    width: 600
    height: 600

    TestCase {
        name: "TagFormPopup"
        when: windowShown

        property var form: null
        property var edits: []

        readonly property var fields: [
            { key: "name", label: "Tag name", type: "text", required: true, placeholder: "Tag name" },
            { key: "address", label: "Register address", type: "number", required: true, min: 0, max: 65535 },
            { key: "registerType", label: "Register type", type: "combo", required: true,
              options: [{ label: "Coils", value: 2 }, { label: "HoldingRegisters", value: 4 }] },
            { key: "dashboardMode", label: "Show on dashboard", type: "combo", required: true,
              options: [{ label: "Don't show", value: "Ignore" }, { label: "Show with history", value: "Include" }] },
            { key: "historySource", label: "SQL history link", type: "combo", required: true, options: [],
              visibleWhen: { key: "dashboardMode", equals: "Include" } },
            { key: "min", label: "Min value", type: "decimal", required: true }
        ]

        function init() {
            const component = Qt.createComponent("qrc:/user_interface/qml_files/TagFormPopup.qml")
            verify(component.status === Component.Ready, component.errorString())
            form = component.createObject(root, { fields: fields, title: "Edit Tag",
                                                  values: { name: "temp", address: 5, dashboardMode: "Ignore",
                                                            min: "" } })
            edits = []
            form.valuesEdited.connect(values => { edits.push(values); form.values = values })
            form.open()
            tryCompare(form, "opened", true)
        }

        function cleanup() {
            form.destroy()
            form = null
        }

        function item(name) {
            const found = findChild(form.contentItem, name)
            verify(found !== null, name)
            return found
        }

        function test_a_combo_shows_its_first_option_but_must_be_chosen() {
            const registerType = item("tagField_registerType")
            compare(registerType.currentText, "Coils")
            // The blank required decimal does not hold Save back; the
            // combo nobody chose does.
            verify(!item("tagFormSaveButton").enabled)
            registerType.activated(1)
            compare(edits[0].registerType, 4)
            compare(edits[0].name, "temp")
            verify(item("tagFormSaveButton").enabled)
        }

        function test_a_field_shows_while_its_condition_holds() {
            form.values = Object.assign({}, form.values, { registerType: 4 })
            verify(!findChild(form.contentItem, "tagField_historySource").visible)
            verify(item("tagFormSaveButton").enabled)
            item("tagField_dashboardMode").activated(1)
            verify(item("tagField_historySource").visible)
            // Shown, required and without any link to choose: no saving.
            verify(!item("tagFormSaveButton").enabled)
        }

        // Where Tab takes the keyboard from the field that has it, each step.
        function tabOrder(steps) {
            const names = []
            for (let i = 0; i < steps; ++i) {
                keyClick(Qt.Key_Tab)
                names.push(root.Window.activeFocusItem ? root.Window.activeFocusItem.objectName : "")
            }
            return names
        }

        function test_the_keyboard_starts_on_the_first_field_and_tabs_as_laid_out() {
            tryVerify(() => item("tagField_name").activeFocus)
            compare(tabOrder(7), ["tagField_address", "tagField_registerType", "tagField_dashboardMode",
                                  "tagField_min", "configureTagScriptButton", "tagFormCancelButton",
                                  "tagField_name"])
        }

        function test_enter_saves_only_when_save_may_be_pressed() {
            const saved = []
            form.saveRequested.connect(() => saved.push(true))
            tryVerify(() => item("tagField_name").activeFocus)
            keyClick(Qt.Key_Return)
            compare(saved.length, 0)
            form.values = Object.assign({}, form.values, { registerType: 4 })
            keyClick(Qt.Key_Return)
            compare(saved.length, 1)
            keyClick(Qt.Key_Enter)
            compare(saved.length, 2)
            // A focused button is the one Enter presses.
            item("tagFormCancelButton").forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            compare(saved.length, 2)
            verify(!form.visible)
        }

        function test_escape_closes_as_cancel_does() {
            const saved = []
            form.saveRequested.connect(() => saved.push(true))
            tryVerify(() => item("tagField_name").activeFocus)
            keyClick(Qt.Key_X)
            compare(edits.length, 1)
            keyClick(Qt.Key_Escape)
            tryCompare(form, "visible", false)
            compare(saved.length, 0)
        }

        function test_an_emptied_number_stores_zero_and_typing_keeps_the_rest() {
            const address = item("tagField_address")
            mouseClick(address)
            address.selectAll()
            keyClick(Qt.Key_Delete)
            compare(edits[edits.length - 1].address, 0)
            keyClick(Qt.Key_7)
            compare(edits[edits.length - 1].address, 7)
            compare(edits[edits.length - 1].name, "temp")
        }
    }

    TestCase {
        name: "ScriptFormPopup"
        when: windowShown

        property var form: null
        property int saves: 0

        function init() {
            const component = Qt.createComponent("qrc:/user_interface/qml_files/ScriptFormPopup.qml")
            verify(component.status === Component.Ready, component.errorString())
            form = component.createObject(root, { title: "Script", values: manager.scriptFormEmptyValues() })
            saves = 0
            form.valuesEdited.connect(values => form.values = values)
            form.saveRequested.connect(() => ++saves)
            form.open()
            tryCompare(form, "opened", true)
        }

        function cleanup() {
            form.destroy()
            form = null
        }

        function focused() {
            return root.Window.activeFocusItem ? root.Window.activeFocusItem.objectName : ""
        }

        function test_keys_from_opening_to_saving() {
            tryVerify(() => focused() === "scriptPathField", 5000, "the first field has the keyboard")
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_Tab)
            // Browse sits beside the path, then the fields in the order shown.
            keyClick(Qt.Key_Tab)
            compare(focused(), "scriptCommandField")
            keyClick(Qt.Key_Return)
            compare(saves, 1)
            compare(form.values.scriptPath, "a")
        }

        function test_a_chosen_file_becomes_a_local_path_data() {
            return [
                { tag: "file url with a blank", url: "file:///home/op/my%20scripts/scale.py",
                  path: "/home/op/my scripts/scale.py" },
                { tag: "plain path kept", url: "/opt/run.sh", path: "/opt/run.sh" },
                { tag: "a lone percent kept", url: "file:///tmp/100%.py", path: "/tmp/100%.py" }
            ]
        }

        function test_a_chosen_file_becomes_a_local_path(data) {
            compare(form.localPath(data.url), data.path)
        }

        function test_enter_waits_for_a_valid_time_out_and_escape_cancels() {
            form.values = Object.assign({}, form.values, { scriptTimeout: 0 })
            tryVerify(() => focused() === "scriptPathField")
            keyClick(Qt.Key_Return)
            compare(saves, 0)
            keyClick(Qt.Key_Escape)
            tryCompare(form, "visible", false)
            compare(saves, 0)
        }
    }

    TestCase {
        name: "DashboardTagSelection"
        when: windowShown

        property var form: null

        function rows(selected) {
            return ["t1", "t2"].map(tag => ({ tag: tag, topic: "plant/" + tag, selected: selected.includes(tag) }))
        }

        function init() {
            const component = Qt.createComponent("qrc:/user_interface/qml_files/DashboardTagSelectionForm.qml")
            verify(component.status === Component.Ready, component.errorString())
            form = component.createObject(root, { tagRows: rows([]) })
            // As the links editor does: each tick is answered with new rows.
            form.tagSelectionChanged.connect((tag, selected) => form.tagRows = rows(selected ? [tag] : []))
            form.open()
            tryCompare(form, "opened", true)
        }

        function cleanup() {
            form.destroy()
            form = null
        }

        function focused() {
            return root.Window.activeFocusItem ? root.Window.activeFocusItem.objectName : ""
        }

        function test_the_keyboard_stays_on_a_tick_answered_with_new_rows() {
            tryVerify(() => focused() === "dashboardSelect_t1", 5000, "the first row has the keyboard")
            keyClick(Qt.Key_Space)
            compare(form.tagRows[0].selected, true)
            tryVerify(() => focused() === "dashboardSelect_t1")
            verify(root.Window.activeFocusItem.checked)
            keyClick(Qt.Key_Escape)
            tryCompare(form, "visible", false)
        }
    }
}
