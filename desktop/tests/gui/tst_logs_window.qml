import QtQuick
import QtTest

// The logs window reading log lines into badges, legends and searches.
TestCase {
    id: testCase
    name: "LogsWindow"
    when: windowShown

    property var logs: null

    function init() {
        const component = Qt.createComponent("qrc:/user_interface/qml_files/LogsWindow.qml")
        verify(component.status === Component.Ready, component.errorString())
        logs = component.createObject(null)
        verify(logs !== null)
    }

    function cleanup() {
        logs.theme.dark = true
        logs.destroy()
        logs = null
    }

    function view() {
        return findChild(logs.contentItem, "logView")
    }

    function test_a_full_line_gives_its_badges() {
        logs.setLogs("[2026-01-02 03:04:05.678] [protocol name Pump] [type=Modbus TCP Client] [LEVEL=ERROR] Timeout")
        compare(logs.shownLines.length, 1)
        // Colours and texts as rendered into the table.
        // The time is kept on one line: its blank may come back as a hard one.
        const htmlText = view().text.replace(/&nbsp;|\u00a0/g, " ")
        verify(htmlText.indexOf("Pump") >= 0)
        verify(htmlText.indexOf("2026-01-02 03:04:05.678") >= 0)
        verify(htmlText.indexOf("MODBUS_TCP_CLIENT") >= 0)
        verify(htmlText.toLowerCase().indexOf("#fb8c00") >= 0)
        verify(htmlText.toLowerCase().indexOf(String(logs.theme.danger).toLowerCase()) >= 0)
        verify(htmlText.indexOf("Timeout") >= 0)
    }

    function test_rows_read_from_lines_data() {
        return [
            { tag: "no brackets", line: "just words here", level: "", type: "", protocol: "", message: "just words here" },
            { tag: "warn in lower case", line: "[2026-01-02 03:04:05] [LEVEL = warn] slow", level: "WARNING", type: "",
              protocol: "", message: "slow" },
            { tag: "odd type text", line: "[type=other-program/v2] [protocol=Tank] x", level: "", type: "OTHER_PROGRAM_V2",
              protocol: "Tank", message: "x" },
            // The level column says it: the error's own text does not again.
            { tag: "error level said once", line: "[protocol name Plc] [LEVEL=ERROR] [ERROR] Read failed (code=7)",
              level: "ERROR", type: "", protocol: "Plc", message: "Read failed (code=7)", absent: "[ERROR]" },
            { tag: "another level's mark stays", line: "[protocol name Plc] [LEVEL=INFO] [ERROR] cleared",
              level: "INFO", type: "", protocol: "Plc", message: "[ERROR] cleared" }
        ]
    }

    function test_rows_read_from_lines(data) {
        logs.setLogs(data.line)
        const htmlText = view().text
        if (data.protocol === "")
            verify(htmlText.indexOf(String(logs.neutralBadgeColor).toLowerCase()) >= 0)
        verify(htmlText.indexOf(data.message) >= 0)
        if (data.level !== "")
            verify(htmlText.indexOf(data.level) >= 0)
        if (data.type !== "")
            verify(htmlText.indexOf(data.type) >= 0)
        if (data.absent)
            verify(htmlText.indexOf(data.absent) < 0)
    }

    function test_an_unknown_type_joins_the_legend() {
        logs.setLogs("[type=Other Thing] [LEVEL=INFO] hello")
        const entry = logs.protocolTypeLegendEntries.find(function (e) { return e.name === "OTHER_THING" })
        verify(entry !== undefined)
        compare(String(entry.color), String(logs.theme.border))
        compare(entry.meaning, "Entries from protocol type: OTHER_THING")
        const names = logs.protocolTypeLegendEntries.map(function (e) { return e.name })
        compare(names.slice().sort().join("|"), names.join("|"))
    }

    function test_markup_in_a_line_stays_text() {
        logs.setLogs("[protocol name <b>P</b>] [LEVEL=INFO] <img src=x>")
        const htmlText = view().text
        verify(htmlText.indexOf("<img") < 0)
        verify(view().getText(0, view().length).indexOf("<img src=x>") >= 0)
        verify(view().getText(0, view().length).indexOf("<b>P</b>") >= 0)
    }

    function test_a_search_without_hits_says_so() {
        logs.setLogs("[LEVEL=INFO] alpha\n[LEVEL=INFO] beta")
        const field = findChild(logs.contentItem, "logSearchField")
        field.text = "gamma"
        logs.applySearch()
        compare(logs.shownLines, null)
        verify(view().getText(0, view().length).indexOf("No matches found.") >= 0)
        field.text = "BETA"
        logs.applySearch()
        compare(logs.shownLines.length, 1)
    }

    function test_the_shared_theme_repaints_the_rows() {
        // The window reads the pages' one theme, not colours of its own.
        const component = Qt.createComponent("qrc:/user_interface/qml_files/theme/AppTheme.qml")
        verify(component.status === Component.Ready, component.errorString())
        logs.setLogs("[LEVEL=INFO] alpha")
        const darkText = String(logs.theme.text)
        verify(view().text.indexOf(darkText) >= 0)
        logs.theme.dark = false
        verify(String(logs.theme.text) !== darkText)
        verify(view().text.indexOf(darkText) < 0)
        verify(view().text.indexOf(String(logs.theme.text)) >= 0)
        verify(view().text.indexOf("alpha") >= 0)
        // "No matches found." survives a switch too.
        const field = findChild(logs.contentItem, "logSearchField")
        field.text = "gamma"
        logs.applySearch()
        logs.theme.dark = true
        verify(view().getText(0, view().length).indexOf("No matches found.") >= 0)
    }

    function test_real_time_keeps_the_last_lines() {
        const lines = []
        for (let i = 0; i < 1000; ++i)
            lines.push("[LEVEL=INFO] line " + i)
        logs.realtimeEnabled = true
        logs.applyLogsText(lines.join("\n"), false)
        compare(logs.shownLines.length, 800)
        compare(logs.shownLines[0], "[LEVEL=INFO] line 200")
        compare(logs.allLogsText.split("\n").length, 800)
        logs.stopRealtime()
    }
}
