import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "workspace"
import "workspace/WorkspaceOperations.js" as Operations
import "Counts.js" as Counts

// The signed-in page: the toolbar, the live protocol list, the chosen
// connection's tags and every mapping, with the links editor over them.
Rectangle {
    id: page
    objectName: "mainPage"
    color: "#16191d"

    function showLogs(result) {
        if (result === "__CANCELED__" || result === "__OPENED_FOLDER__")
            return
        const logs = logsLoader.item
        if (result === "__REAL_TIME__")
            logs.startRealtime()
        else
            logs.setLogs(result === "" ? qsTr("No logs found for this period.") : result)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ToolBar {
            Layout.fillWidth: true
            RowLayout {
                anchors.fill: parent
                spacing: 6
                Label {
                    text: qsTr("Korvane")
                    font.pixelSize: 18
                    Layout.leftMargin: 8
                }
                Item { Layout.fillWidth: true }
                ToolButton {
                    objectName: "newConnectionButton"
                    text: qsTr("New connection")
                    Accessible.name: qsTr("Create a new connection")
                    onClicked: wizard.startNew()
                }
                ToolButton {
                    objectName: "importButton"
                    readonly property bool importing: manager.savesRunning.includes("import")
                    text: importing ? qsTr("Importing…") : qsTr("Import")
                    Accessible.name: qsTr("Import a configuration")
                    enabled: !importing
                    onClicked: manager.importConfig()
                }
                ToolButton {
                    objectName: "exportButton"
                    text: qsTr("Export")
                    Accessible.name: qsTr("Export the configuration")
                    enabled: manager.exportConfigAllowed
                    onClicked: manager.exportConfig()
                }
                ToolButton {
                    objectName: "connectAllButton"
                    text: qsTr("Connect all")
                    Accessible.name: qsTr("Connect all protocols")
                    onClicked: manager.connectAllProtocols()
                }
                ToolButton {
                    objectName: "disconnectAllButton"
                    text: qsTr("Disconnect all")
                    Accessible.name: qsTr("Disconnect all protocols")
                    onClicked: manager.disconnectAllProtocols()
                }
                ToolButton {
                    objectName: "logsButton"
                    text: qsTr("Logs")
                    Accessible.name: qsTr("Show the logs")
                    onClicked: manager.consultLogs()
                }
                ToolButton {
                    objectName: "logOutButton"
                    text: qsTr("Log out")
                    Accessible.name: qsTr("Log out")
                    onClicked: manager.askToLogOut()
                }
                ToolButton {
                    objectName: "quitButton"
                    text: qsTr("Quit")
                    Accessible.name: qsTr("Quit Korvane")
                    onClicked: manager.requestQuit()
                }
            }
        }

        RowLayout {
            Layout.margins: 8
            Label {
                objectName: "protocolCount"
                text: Counts.counted(protocolModel.count, qsTr("1 protocol"), qsTr("%1 protocols"))
                color: "#bfbfbf"
            }
            Label {
                objectName: "serviceState"
                Layout.leftMargin: 24
                visible: text !== ""
                text: manager.serviceState === "stopped"
                      ? qsTr("The Korvane service is stopped: the states shown are the last known ones.")
                      : manager.serviceState === "lost"
                        ? qsTr("The connection to the Korvane service was lost: the states shown are the last known ones. Reconnecting…")
                        : ""
                textFormat: Text.PlainText
                color: manager.serviceState === "stopped" ? "#faad14" : "#ff7875"
                font.bold: true
            }
            Label {
                objectName: "pageStatus"
                Layout.leftMargin: 24
                text: page.statusLine
                textFormat: Text.PlainText
                color: "#95de64"
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            ConnectionInspector {
                id: inspector
                Layout.preferredWidth: 340
                Layout.fillHeight: true
                connection: page.connectionNamed(list.selectedName)
                onEditRequested: name => wizard.startEdit(name, connection.type)
                onDeleteRequested: name => page.deleteConnection(name)
                onTagsRequested: name => linksDialog.openForProtocol(name)
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 0
                KeyedListView {
                    id: list
                    objectName: "protocolList"
                    property string selectedName: ""
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: 150
                    model: protocolModel
                    // A removed protocol's row goes with it: a row kept aside
                    // for reuse would still be read out by a screen reader.
                    reuseItems: false
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
                    delegate: ProtocolRow { width: list.width }
                    Accessible.name: qsTr("Protocols")
                    // Looked up again whenever rows come or go.
                    selectedIndex: protocolModel.count, protocolModel.IndexOfName(selectedName)
                    onSelectedNameChanged: page.refreshSummary()
                    // The row is in view once the list moved to it.
                    onSelectRequested: index => selectedName = itemAtIndex(index).name
                    onOpenRequested: inspector.editRequested(selectedName)
                    onRemoveRequested: page.deleteConnection(selectedName)
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.fillHeight: false
                    Layout.preferredHeight: 330
                    spacing: 0
                    TagsPanel {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.preferredWidth: 2
                        connectionName: list.selectedName
                        tags: inspector.connection ? inspector.connection.tags : []
                        onAddRequested: name => linksDialog.openForProtocol(name, "add")
                        onEditRequested: (name, tag) => linksDialog.openForProtocol(name, "edit", tag)
                        onRemoveRequested: (name, tag) => page.removeTag(name, tag)
                    }
                    MappingsPanel {
                        id: mappingsPanel
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.preferredWidth: 3
                        mappings: page.summary.mappings
                        iconByName: page.iconsByName()
                        onAddRequested: mappingDialog.openFor(list.selectedName)
                        onRemoveDirectionRequested: mapping => page.removeDirection(mapping)
                        onRemovePairRequested: mapping => page.removePair(mapping)
                        onClearFilterRequested: relationFilter = null
                    }
                }
            }
        }
    }

    // What the inspector and the delete question read; rebuilt after every
    // change this page makes or sees.
    property var summary: ({ connections: [], mappings: [] })
    property string statusLine: ""
    // What statusLine claims of the protocols when it tells of a past
    // action (PastActionClaim), or null: the line goes once it is untrue.
    property var statusClaim: null

    function tell(text, claim) {
        statusLine = text
        statusClaim = claim || null
    }

    // The summary as text, to tell a new one from it.
    property string summaryText: ""

    function refreshSummary() {
        const next = manager.workspaceSummary()
        // Read again at every change of any protocol: one that leaves this
        // picture as it was leaves the lists, their places and the focus
        // in them alone.
        const text = JSON.stringify(next)
        if (text === summaryText)
            return
        summaryText = text
        summary = next
        if (statusClaim && !manager.pastActionStillTrue(statusClaim))
            tell("")
    }
    // The page is made at sign-in, after the protocols arrived.
    Component.onCompleted: refreshSummary()

    function connectionNamed(name) {
        return summary.connections.find(c => c.name === name) || null
    }

    function deleteConnection(name) {
        refreshSummary()
        const connection = connectionNamed(name)
        const tags = connection ? connection.tags.length : 0
        const directions = summary.mappings.filter(m => m.fromConnection === name || m.toConnection === name).length
        // The answer comes after this returned: what it acts on is the
        // protocol named, whatever rows changed meanwhile.
        manager.askConfirmation(qsTr("Delete connection"),
                                qsTr("Delete connection \"%1\", %2 and %3? Other connections remain.").arg(name)
                                .arg(Counts.counted(tags, qsTr("its 1 tag"), qsTr("its %1 tags")))
                                .arg(page.directionsCounted(directions)),
                                () => {
                                    // Said once the service agreed (protocolConnectionRemoved); a
                                    // refusal has its own box.
                                    page.tell("")
                                    manager.removeProtocolConnection(name)
                                    if (list.selectedName === name)
                                        list.selectedName = ""
                                    Qt.callLater(page.refreshSummary)
                                })
    }

    function iconsByName() {
        const icons = {}
        for (const connection of summary.connections)
            icons[connection.name] = manager.getIconForProtocol(connection.type)
        return icons
    }

    // What a workspace operation the service has still to answer will say
    // once it took the change.
    property string pendingOperationText: ""
    property var pendingOperationClaim: null

    // Runs one workspace operation, then shows what became of it.
    function finishOperation(result, successText, claim) {
        refreshSummary()
        if (result.ok && result.saving) {
            tell(qsTr("Saving…"))
            pendingOperationText = successText
            pendingOperationClaim = claim
            return true
        }
        if (result.ok) {
            tell(successText, claim)
            return true
        }
        tell(qsTr("Not applied: %1").arg(result.error))
        manager.showMessage(qsTr("Change not applied"), result.error)
        return false
    }

    function mappingClaim(m, present) {
        return { connection: m.fromConnection, tag: m.fromTag, toConnection: m.toConnection, toTag: m.toTag,
                 present: present }
    }

    function directionsCounted(count) {
        return Counts.counted(count, qsTr("1 incoming/outgoing mapping direction"),
                              qsTr("%1 incoming/outgoing mapping directions"))
    }

    function removeTag(connection, tag) {
        refreshSummary()
        const count = Operations.affectedMappings(summary.mappings, connection, tag)
        confirmation.ask(qsTr("Remove tag \"%1\"?").arg(tag),
                         qsTr("Remove this tag from %1 and its %2. The connection remains.")
                         .arg(connection).arg(directionsCounted(count)),
                         qsTr("Remove tag"),
                         () => finishOperation(Operations.removeTag(manager, connection, tag),
                                               qsTr("Removed tag \"%1\".").arg(tag),
                                               { connection: connection, tag: tag, present: false }))
    }

    function removeDirection(m) {
        confirmation.ask(qsTr("Remove this direction?"),
                         qsTr("%1 / %2 → %3 / %4. Only this direction is removed; any reverse mapping and both tags remain.")
                         .arg(m.fromConnection).arg(m.fromTag).arg(m.toConnection).arg(m.toTag),
                         qsTr("Remove direction"),
                         () => finishOperation(Operations.removeDirection(manager, m),
                                               qsTr("Removed the mapping direction."), mappingClaim(m, false)))
    }

    function removePair(m) {
        confirmation.ask(qsTr("Remove both directions?"),
                         qsTr("%1 / %2 ⇄ %3 / %4. Forward and reverse mappings are removed; both tags remain.")
                         .arg(m.fromConnection).arg(m.fromTag).arg(m.toConnection).arg(m.toTag),
                         qsTr("Remove both directions"),
                         () => finishOperation(Operations.removePair(manager, m),
                                               qsTr("Removed both mapping directions."), mappingClaim(m, false)))
    }

    function addMapping(from, fromTag, to, toTag, alsoReverse) {
        const result = Operations.addMapping(manager, from, fromTag, to, toTag, alsoReverse)
        if (finishOperation(result, alsoReverse ? qsTr("Added mapping with its reverse direction.")
                                                : qsTr("Added mapping."),
                            mappingClaim({ fromConnection: from, fromTag: fromTag, toConnection: to, toTag: toTag },
                                         true)))
            mappingDialog.close()
        else
            mappingDialog.errorText = result.error
    }

    Connections {
        target: protocolModel
        // An import adds rows one by one: one summary for the whole turn.
        function onCountChanged() { Qt.callLater(page.refreshSummary) }
    }

    Connections {
        target: manager
        function onLogsConsulted(result) { page.showLogs(result) }
        function onProtocolConnectionRemoved(name) {
            page.tell(qsTr("Deleted connection \"%1\".").arg(name), { connection: name, present: false })
        }
        // Whoever changed a protocol, its details, tags and mappings follow
        // at once; many changes in one turn make one summary.
        function onProtocolsDataChanged() { Qt.callLater(page.refreshSummary) }
        // The service's answer to the operation that said "Saving…"; a
        // refusal has told the user in its own box already.
        function onTagsLinkSaveFinished(answer) {
            if (page.pendingOperationText === "")
                return
            page.refreshSummary()
            if (answer.ok === true)
                page.tell(page.pendingOperationText, page.pendingOperationClaim)
            else
                page.tell(qsTr("Not applied: %1").arg(answer.error || ""))
            page.pendingOperationText = ""
            page.pendingOperationClaim = null
        }
    }

    CreateProtocolWizard {
        id: wizard
        parent: Overlay.overlay
        x: Math.round((parent.width - width) / 2)
        y: Math.round((parent.height - height) / 2)
        width: Math.min(parent.width - 40, 760)
        height: parent.height - 80
        onFinished: name => { list.selectedName = name; page.refreshSummary() }
    }

    TagLinksDialog {
        id: linksDialog
        parent: Overlay.overlay
        width: Math.min(860, Math.max(560, parent.width * 0.92))
        height: Math.min(560, Math.max(460, parent.height * 0.9))
        x: Math.round((parent.width - width) / 2)
        y: Math.round((parent.height - height) / 2)
        onVisibleChanged: if (!visible) page.refreshSummary()
    }

    ConfirmDialog {
        id: confirmation
        parent: Overlay.overlay
        x: Math.round((parent.width - width) / 2)
        y: Math.round((parent.height - height) / 2)
    }

    MappingCreateDialog {
        id: mappingDialog
        parent: Overlay.overlay
        x: Math.round((parent.width - width) / 2)
        y: Math.round((parent.height - height) / 2)
        connections: page.summary.connections
        onAccepted: (from, fromTag, to, toTag, alsoReverse) => page.addMapping(from, fromTag, to, toTag, alsoReverse)
    }

    Loader {
        id: logsLoader
        source: "LogsWindow.qml"
    }
}
