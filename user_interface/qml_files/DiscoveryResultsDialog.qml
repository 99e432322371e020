import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "theme"
import "workspace"
import "Counts.js" as Counts

// What a scan found: tick the services to keep, name them, Save Selected.
Popup {
    id: results
    objectName: "discoveryResults"
    modal: true
    Overlay.modal: Rectangle { color: AppTheme.shade }
    padding: 14
    focus: true
    // While the protocols are being made nothing closes the results: the
    // ticks and names are what a refusal hands back to the user.
    closePolicy: saving ? Popup.NoAutoClose : Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Rectangle { color: AppTheme.surface; border.color: AppTheme.border; radius: 6 }
    // The keys start in the list of what was found.
    onOpened: found.forceActiveFocus(Qt.TabFocusReason)

    property var rows: []
    property var ticked: ({})
    property var names: ({})
    property var diagnostics: ({})
    property int selectedIndex: -1
    property bool saving: false
    readonly property var supportedRows: rows.filter(r => r.supported)
    readonly property bool allTicked: supportedRows.length > 0 && supportedRows.every(r => ticked[r.id])
    readonly property var chosen: supportedRows.filter(r => ticked[r.id])
    readonly property bool namesComplete: chosen.every(r => (names[r.id] || "").trim() !== "")

    signal saved()

    function show(found) {
        rows = found
        selectedIndex = -1
        ticked = ({})
        names = ({})
        diagnostics = manager.getLastProtocolDiscoveryDiagnostics()
        open()
    }

    function setTicked(id, on) { const next = Object.assign({}, ticked); next[id] = on; ticked = next }
    function setName(id, text) { const next = Object.assign({}, names); next[id] = text; names = next }

    function summaryText() {
        const d = diagnostics
        if (!d.subnetsCount)
            return ""
        return qsTr("Scanned %1 (%2 mode, timeout %3 ms). Found %4, %5, in %6 ms.")
               .arg(Counts.counted(d.subnetsCount, qsTr("1 subnet"), qsTr("%1 subnets")))
               .arg(d.scanMode || "").arg(d.timeoutMs || 0)
               .arg(Counts.counted(d.devicesFound || 0, qsTr("1 device"), qsTr("%1 devices")))
               .arg(Counts.counted(d.servicesFound || 0, qsTr("1 service"), qsTr("%1 services")))
               .arg(d.durationMs || 0)
               + qsTr(" Candidate hosts: %1. Target ports: %2.").arg(d.candidateHosts || 0).arg(d.targetPorts || 0)
    }

    function saveSelected() {
        if (chosen.length === 0) {
            manager.showMessage(qsTr("Discovery"), qsTr("Select at least one supported entry."))
            return
        }
        if (!namesComplete) {
            manager.showMessage(qsTr("Discovery"), qsTr("All selected entries need a protocol name."))
            return
        }
        const selections = chosen.map(r => Object.assign({}, r, { suggestedName: names[r.id].trim() }))
        const answer = manager.saveProtocolDiscoverySelections(selections)
        if (answer.busy)
            return
        if (answer.saving) {
            saving = true
            return
        }
        finishSave(answer)
    }

    function finishSave(answer) {
        let text = qsTr("Created %1. Skipped %2.")
                   .arg(Counts.counted(answer.created, qsTr("1 protocol"), qsTr("%1 protocols"))).arg(answer.skipped)
        for (const error of answer.errors)
            text += "\n" + error.ipAddress + ":" + error.port + " " + error.message
        manager.showMessage(qsTr("Discovery"), text)
        if (answer.refused.length === 0) {
            close()
            saved()
            return
        }
        // What the service refused stays ticked and named for another try;
        // what it took is no longer chosen, so it is not made twice.
        const kept = {}
        for (const id of answer.refused)
            kept[id] = true
        ticked = kept
    }

    Connections {
        target: manager
        function onProtocolDiscoverySelectionsSaved(result) {
            if (!results.saving)
                return
            results.saving = false
            results.finishSave(result)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8
        enabled: !results.saving

        Label { text: qsTr("Discovery Results"); font.pixelSize: 19; color: "white" }
        Label {
            visible: results.rows.length === 0
            text: qsTr("No compatible protocol endpoints were found.")
            color: "#d9d9d9"
        }
        Button {
            objectName: "selectAllButton"
            visible: results.rows.length > 0
            text: results.allTicked ? qsTr("Clear Selection") : qsTr("Select All")
            Accessible.name: results.allTicked ? qsTr("Untick every found service") : qsTr("Tick every supported service")
            onClicked: {
                const on = !results.allTicked
                const next = {}
                for (const row of results.supportedRows)
                    next[row.id] = on
                results.ticked = next
            }
        }
        KeyedListView {
            id: found
            objectName: "discoveryRows"
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 6
            model: results.rows
            Accessible.name: qsTr("Found services")
            selectedIndex: results.selectedIndex
            onSelectRequested: index => results.selectedIndex = index
            // Space ticks or unticks the selected service; Enter goes to its name.
            Keys.onSpacePressed: {
                const row = results.rows[results.selectedIndex]
                if (row && row.supported)
                    results.setTicked(row.id, !results.ticked[row.id])
            }
            onOpenRequested: index => {
                const shown = found.itemAtIndex(index)
                if (shown && shown.row.supported)
                    shown.nameField.forceActiveFocus(Qt.TabFocusReason)
            }
            delegate: Rectangle {
                id: entry
                required property var modelData
                required property int index
                readonly property var row: modelData
                readonly property bool chosen: index === results.selectedIndex
                property alias nameField: nameField
                width: ListView.view.width
                height: column.implicitHeight + 12
                color: chosen ? "#1d3a5c" : "#1b1f24"
                border.color: found.keyFocusOn(chosen) ? AppTheme.accent : row.supported ? "#303030" : "#cf1322"
                border.width: found.keyFocusOn(chosen) ? 2 : 1
                radius: 4
                Accessible.role: Accessible.ListItem
                Accessible.name: [row.ipAddress + ":" + row.port, row.protocolLabel,
                                  row.supported ? qsTr("will create %1").arg(row.protocolType) : qsTr("not supported"),
                                  results.ticked[row.id] ? qsTr("ticked") : qsTr("not ticked")].join(", ")
                Accessible.selected: chosen
                TapHandler { onTapped: results.selectedIndex = entry.index }
                ColumnLayout {
                    id: column
                    anchors.fill: parent
                    anchors.margins: 6
                    RowLayout {
                        CheckBox {
                            objectName: "resultTick_" + row.id
                            enabled: row.supported
                            checked: !!results.ticked[row.id]
                            Accessible.name: qsTr("Keep %1:%2").arg(row.ipAddress).arg(row.port)
                            onToggled: results.setTicked(row.id, checked)
                        }
                        Label {
                            text: row.ipAddress + ":" + row.port + "  •  " + row.protocolLabel
                            textFormat: Text.PlainText
                            font.bold: true
                            color: "white"
                        }
                    }
                    Label {
                        text: row.supported ? qsTr("Will create %1").arg(row.protocolType)
                                            : qsTr("Detected, but this service cannot become a protocol.")
                        color: row.supported ? "#95de64" : "#ff7875"
                    }
                    Label {
                        visible: row.details !== ""
                        text: row.details
                        textFormat: Text.PlainText
                        color: "#8c8c8c"
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    TextField {
                        id: nameField
                        objectName: "resultName_" + row.id
                        Accessible.name: qsTr("Protocol name for %1:%2").arg(row.ipAddress).arg(row.port)
                        Layout.fillWidth: true
                        enabled: row.supported
                        placeholderText: qsTr("Protocol name (required when selected)")
                        text: results.names[row.id] || ""
                        onTextEdited: results.setName(row.id, text)
                    }
                }
            }
        }
        Label {
            objectName: "discoverySummary"
            visible: text !== ""
            text: results.summaryText()
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            color: "#bfbfbf"
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Label {
                objectName: "discoverySavingMessage"
                visible: results.saving
                text: qsTr("Saving…")
                color: "#d9d9d9"
            }
            Button { text: qsTr("Close"); Accessible.name: qsTr("Close the results"); onClicked: results.close() }
            Button {
                objectName: "saveSelectedButton"
                text: qsTr("Save Selected")
                Accessible.name: qsTr("Create protocols of the ticked services")
                enabled: results.rows.length > 0 && results.namesComplete
                onClicked: results.saveSelected()
            }
        }
    }
}
