import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import "LogLines.js" as LogLines
import "theme"

// Log lines of an interval, or the newest lines followed live, as a table
// of badges with a search and the two colour legends.
Window {
    id: logsWindow
    objectName: "logsWindow"
    width: 900
    height: 600
    visible: false
    title: qsTr("Logs")
    color: theme.background

    property string allLogsText: ""
    property bool realtimeEnabled: false
    property int realtimeRefreshIntervalMs: 1000
    property int realtimeMaxLines: 800
    property bool realtimeRefreshBusy: false
    property var shownLines: null
    property color neutralBadgeColor: "#595959"

    readonly property QtObject theme: AppTheme

    readonly property var levelLegendEntries: [
        { name: "ERROR", color: String(theme.danger), meaning: qsTr("Operation failed or threw an error.") },
        { name: "WARNING", color: "#f6bd16", meaning: qsTr("Attention needed, but execution continued.") },
        { name: "INFO", color: "#52c41a", meaning: qsTr("Normal runtime information.") },
        { name: "DEBUG", color: "#40a9ff", meaning: qsTr("Detailed diagnostic information.") }
    ]
    readonly property var supportedProtocolTypeLegendEntries: [
        { name: "Modbus TCP Server", color: "#ef6c00", meaning: qsTr("Modbus TCP server communication.") },
        { name: "Modbus TCP Client", color: "#fb8c00", meaning: qsTr("Modbus TCP client communication.") },
        { name: "Modbus RTU Server", color: "#6d4c41", meaning: qsTr("Modbus RTU server communication.") },
        { name: "Modbus RTU Client", color: "#8d6e63", meaning: qsTr("Modbus RTU client communication.") },
        { name: "MQTT", color: "#00acc1", meaning: qsTr("MQTT broker communication.") },
        { name: "Socket TCP/IP", color: "#7e57c2", meaning: qsTr("Raw TCP/IP socket communication.") },
        { name: "Serial", color: "#26a69a", meaning: qsTr("Serial port communication.") },
        { name: "OPC UA Client", color: "#1e88e5", meaning: qsTr("OPC UA client communication.") },
        { name: "OPC UA Server", color: "#1565c0", meaning: qsTr("OPC UA server communication.") },
        { name: "REST API Client", color: "#43a047", meaning: qsTr("REST API client communication.") },
        { name: "SQL Database", color: "#3949ab", meaning: qsTr("SQL database communication.") },
        { name: "EtherNet/IP Scanner", color: "#f4511e", meaning: qsTr("EtherNet/IP scanner/originator communication.") },
        { name: "EtherNet/IP Adapter", color: "#ff7043", meaning: qsTr("EtherNet/IP adapter/target communication.") },
        { name: "S7 Client", color: "#00897b", meaning: qsTr("Siemens S7 client communication.") },
        { name: "S7 Server", color: "#4db6ac", meaning: qsTr("Siemens S7 server (simulated PLC) communication.") },
        { name: "APP", color: "#8f7aea", meaning: qsTr("Application-level internal logs.") },
        { name: "Undefined", color: String(theme.border), meaning: qsTr("Unknown or undefined protocol type.") }
    ]
    property var protocolTypeLegendEntries: supportedProtocolTypeLegendEntries

    function renderTheme() {
        return { surface: String(theme.surface), text: String(theme.text), mutedText: String(theme.mutedText),
                 neutral: String(neutralBadgeColor), typeLegend: protocolTypeLegendEntries,
                 levelLegend: levelLegendEntries }
    }

    function render() {
        const rows = shownLines === null
            ? "<p style=\"color:" + theme.text + ";\">" + qsTr("No matches found.") + "</p>"
            : LogLines.renderRows(shownLines, renderTheme())
        // Set through the text property, a long text is drawn only where it
        // is in view, and a table in it not at all once its top is scrolled
        // out: the rows stay blank. Inserted into the emptied view, the
        // table is drawn whole. Emptying the view also drops the
        // insertion's undo steps, so refreshes every second never pile
        // them up.
        logView.text = ""
        logView.insert(0, rows)
        logView.cursorPosition = 0
    }

    function applySearch() {
        const query = searchField.text.trim().toLowerCase()
        const lines = LogLines.splitLines(allLogsText)
        if (query === "") {
            shownLines = lines
        } else {
            const hits = lines.filter(function (line) { return line.toLowerCase().indexOf(query) >= 0 })
            shownLines = hits.length === 0 ? null : hits
        }
        render()
    }

    function applyLogsText(text, resetSearch) {
        const scroll = realtimeEnabled ? logFlick.contentY : 0
        allLogsText = text
        if (resetSearch)
            searchField.text = ""
        let lines = LogLines.splitLines(text)
        if (realtimeEnabled && lines.length > realtimeMaxLines) {
            lines = lines.slice(lines.length - realtimeMaxLines)
            allLogsText = lines.join("\n")
        }
        protocolTypeLegendEntries = LogLines.shownTypeLegend(supportedProtocolTypeLegendEntries, lines,
                                                             String(neutralBadgeColor))
        applySearch()
        if (realtimeEnabled)
            logFlick.contentY = scroll
        bringToFront()
    }

    // Shown over the main window even when it was open already: asked of the
    // window manager once the interval dialog has gone, which hands the
    // keyboard back to the main window as it closes.
    function bringToFront() {
        logsWindow.show()
        logsWindow.raise()
        logsWindow.requestActivate()
    }

    function setLogs(text) {
        stopRealtime()
        applyLogsText(text, true)
    }

    function refreshRealtime() {
        if (realtimeRefreshBusy)
            return
        realtimeRefreshBusy = true
        const text = logQueryService.loadRecentLogs(realtimeMaxLines)
        if (text !== allLogsText)
            applyLogsText(text, false)
        realtimeRefreshBusy = false
    }

    function startRealtime() {
        realtimeEnabled = true
        bringToFront()
        refreshRealtime()
        realtimeTimer.start()
    }

    function stopRealtime() {
        realtimeTimer.stop()
        realtimeEnabled = false
    }

    onVisibleChanged: if (!visible) stopRealtime()

    // In process, the newest lines are read as soon as the log writer has
    // written them; the timer serves the service's logs.
    Connections {
        target: typeof manager === "undefined" ? null : manager
        enabled: logsWindow.realtimeEnabled
        function onLogFilesWritten() { logsWindow.refreshRealtime() }
    }

    // The rendered rows carry the theme's colours.
    Connections {
        target: logsWindow.theme
        function onDarkChanged() { logsWindow.render() }
    }

    Timer {
        id: realtimeTimer
        interval: logsWindow.realtimeRefreshIntervalMs
        repeat: true
        onTriggered: logsWindow.refreshRealtime()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        Label {
            text: qsTr("Search and filter logs by keyword. Click on a log entry to select it for copying.")
            color: theme.text
        }
        RowLayout {
            Layout.fillWidth: true
            TextField {
                id: searchField
                objectName: "logSearchField"
                Layout.fillWidth: true
                placeholderText: qsTr("Search logs")
                Accessible.name: qsTr("Search logs by keyword")
                onAccepted: logsWindow.applySearch()
            }
            Button {
                objectName: "logSearchButton"
                text: qsTr("Search")
                Accessible.name: qsTr("Show the lines that hold the keyword")
                onClicked: logsWindow.applySearch()
            }
            Button {
                objectName: "logClearButton"
                text: qsTr("Clear")
                Accessible.name: qsTr("Clear the search and show every line")
                onClicked: { searchField.text = ""; logsWindow.applySearch() }
            }
            Button {
                id: deleteButton
                objectName: "deleteAllLogsButton"
                text: qsTr("Delete all logs")
                Accessible.name: qsTr("Delete all logs")
                palette.buttonText: "white"
                background: Rectangle {
                    color: deleteButton.pressed ? "#8a1616" : "#a61d1d"
                    border.color: theme.danger
                    radius: 4
                }
                onClicked: manager.askConfirmation(
                               qsTr("Delete all logs"),
                               qsTr("Are you sure you want to delete all logs? This cannot be undone."),
                               () => {
                                   if (!manager.deleteAllLogs()) {
                                       manager.showMessage(qsTr("Logs"), qsTr("Could not delete all logs."))
                                       return
                                   }
                                   logsWindow.stopRealtime()
                                   logsWindow.applyLogsText("", true)
                               })
            }
        }
        Label {
            objectName: "realtimeLabel"
            visible: logsWindow.realtimeEnabled
            text: qsTr("Real-time mode enabled (showing the latest %1 lines)").arg(logsWindow.realtimeMaxLines)
            color: theme.success
        }
        Flickable {
            id: logFlick
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentHeight: logView.implicitHeight
            ScrollBar.vertical: ScrollBar {}
            Rectangle {
                objectName: "logViewFocusFrame"
                // Over the view, not inside its moving content.
                parent: logFlick
                anchors.fill: parent
                z: 10
                visible: logView.activeFocus
                color: "transparent"
                border.color: theme.accent
                border.width: 2
            }
            // The keys move through the lines (and select them with Shift,
            // for copying); the view follows.
            TextEdit {
                id: logView
                objectName: "logView"
                width: logFlick.width
                readOnly: true
                selectByMouse: true
                selectByKeyboard: true
                activeFocusOnTab: true
                Accessible.name: qsTr("Log lines")
                onCursorRectangleChanged: {
                    if (!activeFocus)
                        return
                    const top = cursorRectangle.y, bottom = cursorRectangle.y + cursorRectangle.height
                    const last = Math.max(0, logFlick.contentHeight - logFlick.height)
                    if (top < logFlick.contentY)
                        logFlick.contentY = Math.max(0, top)
                    else if (bottom > logFlick.contentY + logFlick.height)
                        logFlick.contentY = Math.min(last, bottom - logFlick.height)
                }
                textFormat: TextEdit.RichText
                // Between words; only a word wider than the message column
                // is broken.
                wrapMode: TextEdit.Wrap
                color: theme.text
            }
        }
        Rectangle {
            objectName: "legendsPanel"
            Layout.fillWidth: true
            // As tall as the level legend needs, so its rows show whole; the
            // longer protocol type legend beside it scrolls in that height.
            Layout.preferredHeight: legendColumn.implicitHeight + 16
            color: theme.surface
            border.color: theme.border
            radius: 6
            ColumnLayout {
                id: legendColumn
                anchors.fill: parent
                anchors.margins: 8
                Label { text: qsTr("Legends"); color: theme.text; font.bold: true }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    LegendCard {
                        id: levelsCard
                        listName: "levelLegendList"
                        title: qsTr("Levels")
                        caption: qsTr("Color meaning by log level:")
                        entries: logsWindow.levelLegendEntries
                    }
                    LegendCard {
                        listName: "protocolTypeLegendList"
                        listHeight: levelsCard.rowsHeight
                        title: qsTr("Protocol Types")
                        caption: qsTr("Color meaning by protocol type:")
                        entries: logsWindow.protocolTypeLegendEntries.length > 0
                                 ? logsWindow.protocolTypeLegendEntries
                                 : [{ name: qsTr("No protocol types found"), color: String(logsWindow.neutralBadgeColor),
                                      meaning: qsTr("No protocol type detected in current logs.") }]
                    }
                }
            }
        }
    }

    // A legend whose list takes listHeight (its own rows' height unless
    // told) and scrolls, with its bar in sight, when its rows need more.
    component LegendCard: ColumnLayout {
        property string listName
        property string title
        property string caption
        property var entries: []
        readonly property real rowsHeight: legendList.contentHeight
        property real listHeight: rowsHeight
        Layout.fillWidth: true
        Layout.fillHeight: true
        Label { text: title; color: logsWindow.theme.text; font.bold: true }
        Label { text: caption; color: logsWindow.theme.mutedText }
        ListView {
            id: legendList
            objectName: listName
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: listHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                objectName: legendList.objectName + "Bar"
                policy: legendList.contentHeight > legendList.height + 1 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            }
            Accessible.name: title
            model: entries
            delegate: RowLayout {
                required property var modelData
                width: ListView.view.width
                spacing: 8
                Rectangle {
                    Layout.alignment: Qt.AlignTop
                    implicitWidth: badgeText.implicitWidth + 12
                    implicitHeight: badgeText.implicitHeight + 4
                    radius: 4
                    color: modelData.color
                    Label { id: badgeText; anchors.centerIn: parent; text: modelData.name; color: "white"; font.bold: true }
                }
                Label {
                    Layout.fillWidth: true
                    text: modelData.meaning
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: logsWindow.theme.mutedText
                }
            }
        }
    }
}
