import QtQuick
import QtTest
import "qrc:/user_interface/qml_files"

// The protocol form as a person meets it: the keyboard through a tall form,
// choices that fill and reveal other fields, secrets and unknown types. Its
// rules themselves are checked without a window (form_rules_test).
TestCase {
    id: testCase
    name: "ProtocolForm"
    when: windowShown
    width: 800
    height: 2400

    Component {
        id: formComponent
        ProtocolConfigForm { width: 800; height: 2000 }
    }

    Component {
        id: shortFormComponent
        ProtocolConfigForm { width: 600; height: 240 }
    }

    // Tab through a form taller than its window: each control the keyboard
    // reaches is scrolled into sight.
    function test_tab_keeps_the_focused_field_in_view() {
        // Shown over the window: the test case itself is never visible.
        const form = createTemporaryObject(shortFormComponent, testCase.parent)
        form.protocolType = "OPC UA Client"
        const view = findChild(form, "protocolFormScroll").contentItem
        tryVerify(() => view.contentHeight > view.height * 2, 5000, "the form is taller than its view")
        form.focusFirstField()
        tryVerify(() => testCase.Window.activeFocusItem.objectName === "field_name", 5000,
                  String(testCase.Window.activeFocusItem))
        let reachedBelow = false
        for (let step = 0; step < 25; ++step) {
            const item = testCase.Window.activeFocusItem
            verify(item, "step " + step)
            const top = item.mapToItem(view, 0, 0).y
            verify(top >= 0 && top + item.height <= view.height,
                   "%1 at %2..%3 outside 0..%4".arg(item.objectName).arg(top).arg(top + item.height).arg(view.height))
            reachedBelow = reachedBelow || view.contentY > 0
            keyClick(Qt.Key_Tab)
        }
        verify(reachedBelow, "the view scrolled")
    }

    // The form's messages and Save follow what the user types.
    function test_typed_values_are_checked_and_handed_back() {
        const form = createTemporaryObject(formComponent, testCase)
        const saved = []
        form.saveRequested.connect(values => saved.push(values))
        form.protocolType = "modbus_tcp_server"
        compare(form.loadError, "")
        verify(!form.saveAllowed, "the name is still empty")
        form.setValue("name", "P")
        verify(form.saveAllowed)
        form.setValue("Port", "15o2")
        verify(!form.saveAllowed)
        const message = findChild(form, "fieldError_Port")
        compare(message.text, "Enter a whole number from 1 to 65535.")
        form.save()
        compare(saved.length, 0)
        form.setValue("Port", " 1502 ")
        compare(message.text, "")
        form.save()
        compare(saved.length, 1)
        compare(saved[0].Port, 1502)
        compare(saved[0].name, "P")
        compare(saved[0].BufferWhileDisconnected, false)
    }

    function test_form_picks_and_reveals() {
        const form = createTemporaryObject(formComponent, testCase)
        form.protocolType = "S7 Client"
        compare(form.loadError, "")
        compare(form.values.Slot, 2)
        const s7 = form.fields.find(f => f.key === "CpuFamily")
        form.pick(s7, "S7-1200")
        compare(form.values.Slot, 1)
        verify(form.shown(form.fields.findIndex(f => f.key === "PutGetNote")))
        form.pick(s7, "S7-300/400")
        compare(form.values.Slot, 2)
        form.load({ name: "Plc", CpuFamily: "S7-1500", Slot: 3 })
        compare(form.values.Slot, 3)

        form.protocolType = "MQTT"
        const password = findChild(form, "field_Pass")
        verify(password)
        compare(password.echoMode, TextInput.Password)
        const toggle = findChild(form, "showHide_Pass")
        compare(toggle.text, "Show")
        toggle.clicked()
        compare(password.echoMode, TextInput.Normal)
        compare(toggle.text, "Hide")
        toggle.clicked()
        compare(password.echoMode, TextInput.Password)

        form.protocolType = "Modbus"
        compare(form.loadError, "Unknown protocol type: Modbus")
    }
}
