import QtQuick
import QtQuick.Controls
import QtTest

// The links editor dialog over the real editor: what opens with it, how the
// destination list and the managed tag follow the editor's answers, the
// script forms of a link and of a tag, and leaving without Save.
Item {
    id: root
    width: 900
    height: 640

    TestCase {
        name: "TagLinksDialog"
        when: windowShown

        property var dialog: null

        function init() {
            fixture.fresh()
            const component = Qt.createComponent("qrc:/user_interface/qml_files/TagLinksDialog.qml")
            verify(component.status === Component.Ready, component.errorString())
            dialog = component.createObject(root, { width: 860, height: 560 })
            verify(dialog !== null)
        }

        function cleanup() {
            dialog.closeDialog(false)
            dialog.destroy()
            dialog = null
        }

        // Items of the dialog and of the popups it hosts.
        function item(name) {
            const found = findChild(root.Window.window.contentItem, name)
            verify(found !== null, name)
            return found
        }

        function rows() {
            return dialog.destinationTagRows.map(row => row.tag)
        }

        function typeInto(name, text) {
            const field = item(name)
            // The popup it sits in may still be opening.
            tryVerify(() => field.visible)
            waitForRendering(field)
            mouseClick(field)
            tryVerify(() => field.activeFocus)
            for (const c of text)
                keyClick(c)
        }

        function linkCloudTemp() {
            item("destinationProtocolBox").activated(0)
            compare(dialog.destinationProtocol, "Cloud")
            mouseClick(item("linkCheck_temp"))
            tryVerify(() => dialog.destinationTagRows.find(row => row.tag === "temp").linked)
        }

        function test_opening_to_add_shows_a_new_tag_form() {
            dialog.openForProtocol("Plc", "add")
            tryCompare(dialog, "opened", true)
            tryCompare(dialog, "tagFormVisible", true)
            compare(item("tagFormTitle").text, "Create Tag")
            compare(dialog.tagFormFields.map(f => f.key), ["name", "address", "registerType"])
            compare(dialog.tagFormProtocol, "Plc")
            compare(dialog.tagFormOriginalTag, "")
        }

        function test_opening_to_edit_shows_that_tag() {
            dialog.openForProtocol("Plc", "edit", "temp")
            tryCompare(dialog, "tagFormVisible", true)
            compare(item("tagFormTitle").text, "Edit Tag")
            compare(dialog.managedTag, "temp")
            compare(item("tagField_name").text, "temp")
            compare(item("tagField_address").text, "5")
            compare(item("tagField_registerType").currentText, "Holding registers")
        }

        function test_the_filter_narrows_at_each_keystroke() {
            dialog.openForProtocol("Plc")
            tryCompare(dialog, "opened", true)
            item("destinationProtocolBox").activated(0)
            compare(rows(), ["humidity", "pressure", "temp"])
            mouseClick(item("destinationRow_pressure"))
            compare(dialog.selectedDestinationTagIndex, 1)
            typeInto("destinationFilterField", " R")
            compare(rows(), ["pressure"])
            compare(dialog.selectedDestinationTagIndex, -1)
            compare(dialog.destinationTagFilter, " R")
            typeInto("destinationFilterField", "x")
            compare(rows(), [])
            verify(item("destinationEmptyText").visible)
        }

        function test_a_link_answer_puts_back_the_editors_managed_tag() {
            dialog.openForProtocol("Plc")
            tryCompare(dialog, "opened", true)
            compare(dialog.managedTag, "spare")
            item("managedTagBox").activated(1)
            compare(dialog.managedTag, "temp")
            item("senderTagBox").activated(1)
            linkCloudTemp()
            compare(dialog.managedTag, "spare")
        }

        function test_a_link_script_is_saved_and_removed() {
            dialog.openForProtocol("Plc")
            tryCompare(dialog, "opened", true)
            linkCloudTemp()
            mouseClick(item("linkScriptButton_temp"))
            tryCompare(dialog, "scriptFormVisible", true)
            compare(item("scriptFormTitle").text, "Configure Link Script")
            typeInto("scriptPathField", "/opt/scale.py")
            typeInto("scriptCommandField", "python3")
            mouseClick(item("scriptFormSaveButton"))
            tryCompare(dialog, "scriptFormVisible", false)
            compare(item("linkScriptButton_temp").text, "Script*")

            mouseClick(item("linkScriptButton_temp"))
            tryCompare(dialog, "scriptFormVisible", true)
            compare(item("scriptPathField").text, "/opt/scale.py")
            mouseClick(item("removeScriptButton"))
            tryCompare(dialog, "scriptFormVisible", false)
            compare(item("linkScriptButton_temp").text, "Script")
            verify(item("linkCheck_temp").checked)
        }

        function test_a_link_script_the_editor_refuses_keeps_the_form() {
            dialog.openForProtocol("Plc")
            tryCompare(dialog, "opened", true)
            linkCloudTemp()
            mouseClick(item("linkScriptButton_temp"))
            tryCompare(dialog, "scriptFormVisible", true)
            typeInto("scriptCommandField", "python3")
            mouseClick(item("scriptFormSaveButton"))
            compare(item("scriptFormError").text, "Script folder/path is required.")
            verify(dialog.scriptFormVisible)
            compare(item("linkScriptButton_temp").text, "Script")
        }

        function test_a_tag_script_stays_in_the_tag_form_until_it_is_saved() {
            dialog.openForProtocol("Plc", "edit", "temp")
            tryCompare(dialog, "tagFormVisible", true)
            compare(item("configureTagScriptButton").text, "Configure Script")
            mouseClick(item("configureTagScriptButton"))
            tryCompare(dialog, "scriptFormVisible", true)
            compare(item("scriptFormTitle").text, "Configure Tag Script")
            typeInto("scriptPathField", "/opt/scale.py")
            mouseClick(item("scriptFormSaveButton"))
            tryCompare(dialog, "scriptFormVisible", false)
            compare(item("configureTagScriptButton").text, "Configure Script*")
            compare(dialog.tagFormValues.scriptPath, "/opt/scale.py")
            verify(dialog.tagFormVisible)

            mouseClick(item("configureTagScriptButton"))
            tryCompare(dialog, "scriptFormVisible", true)
            mouseClick(item("removeScriptButton"))
            tryCompare(dialog, "scriptFormVisible", false)
            compare(item("configureTagScriptButton").text, "Configure Script")
            compare(dialog.tagFormValues.scriptPath, "")
            compare(dialog.tagFormValues.scriptTimeout, 3000)
        }

        function test_escape_discards_the_session() {
            dialog.openForProtocol("Plc", "add")
            tryCompare(dialog, "tagFormVisible", true)
            typeInto("tagField_name", "extra")
            item("tagField_registerType").activated(0)
            mouseClick(item("tagFormSaveButton"))
            tryCompare(dialog, "tagFormVisible", false)
            compare(dialog.tagManagementTags, ["extra", "spare", "temp"])
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
            verify(dialog.sessionFinished)
            compare(manager.workspaceSummary().connections.find(c => c.name === "Plc").tags.map(t => t.name),
                    ["spare", "temp"])
            dialog.openForProtocol("Plc")
            tryCompare(dialog, "opened", true)
            compare(dialog.tagManagementTags, ["spare", "temp"])
        }
    }
}
