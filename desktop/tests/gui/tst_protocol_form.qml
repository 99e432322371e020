import QtQuick
import QtTest
import "qrc:/user_interface/qml_files/FormConditions.js" as FormConditions
import "qrc:/user_interface/qml_files/FormValues.js" as FormValues
import "qrc:/user_interface/qml_files"

// The protocol form over the sixteen schemas: what is shown and required as
// other fields change, what blocks saving, and what Save hands back.
TestCase {
    id: testCase
    name: "ProtocolForm"
    when: windowShown
    width: 800
    height: 2400

    // Required fields without a default: empty in a new form, so they block
    // saving until filled.
    readonly property var blockingAtStart: ({
        "modbus_tcp_client": ["name"], "modbus_tcp_server": ["name"], "modbus_rtu_client": ["name", "Port"],
        "modbus_rtu_server": ["name"], "mqtt": ["name"], "mqtt_broker": ["name"],
        "socket_tcp_ip": ["name", "Ip"], "serial": ["name", "Port"], "opc_ua_client": ["name", "Ip"],
        "rest_api_client": ["name", "Ip"], "sql_database": ["name", "Ip", "Database"],
        "opc_ua_server": ["name"], "ethernet_ip_scanner": ["name"], "ethernet_ip_adapter": ["name"],
        "s7_client": ["name"], "s7_server": ["name"]
    })

    function schema(type) {
        const answer = manager.getProtocolFormConfig(type)
        verify(answer.ok, type + ": " + answer.error)
        return answer.fields
    }

    function field(fields, key) {
        return fields.find(f => f.key === key)
    }

    function blocking(fields, values) {
        return fields.filter(f => FormValues.fieldError(f, values) !== "").map(f => f.key)
    }

    function test_conditions_data() {
        return [
            { tag: "no condition", condition: undefined, values: {}, holds: true },
            { tag: "empty key", condition: { key: "", equals: "x" }, values: {}, holds: true },
            { tag: "absent equals is true", condition: { key: "On" }, values: { On: "YES" }, holds: true },
            { tag: "boolean from text", condition: { key: "On", equals: true }, values: { On: "1" }, holds: true },
            { tag: "boolean off", condition: { key: "On", equals: true }, values: { On: "off" }, holds: false },
            { tag: "text", condition: { key: "Mode", equals: "Implicit" }, values: { Mode: "Implicit" }, holds: true },
            { tag: "text case", condition: { key: "Mode", equals: "Implicit" }, values: { Mode: "implicit" }, holds: false },
            { tag: "number as text", condition: { key: "Slot", equals: 1 }, values: { Slot: "1" }, holds: true },
            { tag: "notEquals", condition: { key: "Cpu", notEquals: "S7-300/400" }, values: { Cpu: "S7-1200" }, holds: true },
            { tag: "notEquals same", condition: { key: "Cpu", notEquals: "S7-300/400" }, values: { Cpu: "S7-300/400" }, holds: false }
        ]
    }

    function test_conditions(data) {
        compare(FormConditions.matches(data.condition, data.values), data.holds)
    }

    function test_new_forms_block_on_their_empty_required_fields() {
        for (const type in blockingAtStart) {
            const fields = schema(type)
            const values = FormValues.initialValues(fields, {})
            compare(blocking(fields, values), blockingAtStart[type], type)
            verify(!FormValues.canSave(fields, values), type)
            for (const key of blockingAtStart[type])
                values[key] = key === "name" ? "P" : "x"
            verify(FormValues.canSave(fields, values), type + ": " + blocking(fields, values))
            // Every form ends with the buffer settings; the size only shows
            // while buffering is on.
            const keys = fields.map(f => f.key)
            compare(keys.slice(-2), ["BufferWhileDisconnected", "BufferWhileDisconnectedSize"], type)
            const size = field(fields, "BufferWhileDisconnectedSize")
            verify(!FormConditions.isVisible(size, values), type)
            values.BufferWhileDisconnected = true
            verify(FormConditions.isVisible(size, values), type)
        }
    }

    function test_switched_fields_data() {
        return [
            { tag: "sparkplug", type: "mqtt", switchKey: "SparkplugEnabled",
              shown: ["SparkplugGroupId", "SparkplugEdgeNodeId", "SparkplugUseAliases"],
              required: ["SparkplugGroupId", "SparkplugEdgeNodeId"] },
            { tag: "ai reports", type: "sql_database", switchKey: "AiReportsEnabled",
              shown: ["AiApiKey", "AiApiUrl", "AiApiUseCustomModel"], required: ["AiApiKey", "AiApiUrl"] },
            { tag: "custom model", type: "sql_database", switchKey: "AiApiUseCustomModel",
              shown: ["AiApiModelName"], required: ["AiApiModelName"] }
        ]
    }

    function test_switched_fields(data) {
        const fields = schema(data.type)
        const values = FormValues.initialValues(fields, {})
        for (const key of Object.keys(values)) {
            if (blocking(fields, values).indexOf(key) >= 0)
                values[key] = "x"
        }
        for (const key of data.shown) {
            verify(!FormConditions.isVisible(field(fields, key), values), key)
        }
        verify(FormValues.canSave(fields, values), "hidden required fields do not block")
        values[data.switchKey] = true
        for (const key of data.shown)
            verify(FormConditions.isVisible(field(fields, key), values), key)
        compare(blocking(fields, values).sort(), data.required.slice().sort())
    }

    function test_scanner_condition_attribute_has_no_effect() {
        const fields = schema("ethernet_ip_scanner")
        for (const mode of ["Implicit", "Explicit"]) {
            verify(FormConditions.isVisible(field(fields, "RpiMs"), { Mode: mode }))
            verify(FormConditions.isVisible(field(fields, "PollingTime"), { Mode: mode }))
        }
        verify(!FormConditions.isRequired(field(schema("s7_client"), "PutGetNote"), {}))
    }

    // A mistyped or out-of-range number is shown and blocks saving; it is
    // never replaced by the field's minimum.
    function test_numbers_data() {
        return [
            { tag: "mistyped", type: "modbus_tcp_server", key: "Port", typed: "15o2",
              error: "Enter a whole number from 1 to 65535." },
            { tag: "above", type: "modbus_tcp_server", key: "Port", typed: "70000",
              error: "Enter a whole number from 1 to 65535." },
            { tag: "decimal", type: "modbus_tcp_server", key: "id", typed: "1.5",
              error: "Enter a whole number from 1 to 247." },
            { tag: "buffer zero", type: "mqtt", key: "BufferWhileDisconnectedSize", typed: "0",
              error: "Enter a whole number from 1 to 1000000.", on: "BufferWhileDisconnected" },
            { tag: "rtu server coils", type: "modbus_rtu_server", key: "Coils", typed: "9990", error: "" },
            { tag: "tcp server coils", type: "modbus_tcp_server", key: "Coils", typed: "9990",
              error: "Enter a whole number from 0 to 999." },
            { tag: "in range", type: "modbus_tcp_server", key: "Port", typed: " 15602 ", error: "" }
        ]
    }

    function test_numbers(data) {
        const fields = schema(data.type)
        const values = FormValues.initialValues(fields, { name: "P" })
        if (data.on)
            values[data.on] = true
        values[data.key] = data.typed
        compare(FormValues.fieldError(field(fields, data.key), values), data.error)
        compare(FormValues.canSave(fields, values), data.error === "")
        if (data.error === "")
            compare(FormValues.returnedValues(fields, values)[data.key], parseInt(data.typed, 10))
    }

    function test_stored_values_keep_their_conversion() {
        const fields = schema("modbus_tcp_server")
        const values = FormValues.initialValues(fields, { name: "Old", Port: "15o2", Holdings: 5000, id: "7" })
        compare(values.Port, 1)
        compare(values.Holdings, 999)
        compare(values.id, 7)
        compare(values.Ip, "127.0.0.1")
        const returned = FormValues.returnedValues(fields, values)
        compare(returned.BufferWhileDisconnected, false)
        compare(returned.BufferWhileDisconnectedSize, 500)
    }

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

    function test_form_picks_and_reveals() {
        const form = createTemporaryObject(formComponent, testCase)
        form.protocolType = "S7 Client"
        compare(form.loadError, "")
        compare(form.values.Slot, 2)
        const s7 = form.fields.find(f => f.key === "CpuFamily")
        form.pick(s7, "S7-1200")
        compare(form.values.Slot, 1)
        verify(FormConditions.isVisible(form.fields.find(f => f.key === "PutGetNote"), form.values))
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
