import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The signed-in page: the toolbar and the live protocol list.
Rectangle {
    id: page
    objectName: "mainPage"
    color: "#16191d"

    // Lets only the first "Log out" click through; cleared whenever the
    // page shows again, so the next session can sign out too.
    property bool signingOut: false
    onVisibleChanged: if (visible) signingOut = false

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
                    onClicked: wizard.startNew()
                }
                ToolButton {
                    objectName: "importButton"
                    text: qsTr("Import")
                    onClicked: manager.importConfig()
                }
                ToolButton {
                    objectName: "exportButton"
                    text: qsTr("Export")
                    enabled: manager.exportConfigAllowed
                    onClicked: manager.exportConfig()
                }
                ToolButton {
                    objectName: "connectAllButton"
                    text: qsTr("Connect all")
                    onClicked: manager.connectAllProtocols()
                }
                ToolButton {
                    objectName: "disconnectAllButton"
                    text: qsTr("Disconnect all")
                    onClicked: manager.disconnectAllProtocols()
                }
                ToolButton {
                    objectName: "logsButton"
                    text: qsTr("Logs")
                    onClicked: page.showLogs(manager.consultLogs())
                }
                ToolButton {
                    objectName: "logOutButton"
                    text: qsTr("Log out")
                    onClicked: {
                        if (page.signingOut)
                            return
                        page.signingOut = true
                        manager.logUserOut()
                        page.signingOut = false
                    }
                }
                ToolButton {
                    objectName: "quitButton"
                    text: qsTr("Quit")
                    onClicked: manager.requestQuit()
                }
            }
        }

        RowLayout {
            Layout.margins: 8
            Label {
                objectName: "protocolCount"
                text: qsTr("%n protocol(s)", "", protocolModel.count)
                color: "#bfbfbf"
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
            }
            ListView {
                id: list
                objectName: "protocolList"
                property string selectedName: ""
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: protocolModel
                reuseItems: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
                delegate: ProtocolRow { width: list.width }
                onSelectedNameChanged: page.refreshSummary()
            }
        }
    }

    // What the inspector and the delete question read; rebuilt after every
    // change this page makes or sees.
    property var summary: ({ connections: [], mappings: [] })
    property string statusLine: ""

    function refreshSummary() { summary = manager.workspaceSummary() }

    function connectionNamed(name) {
        return summary.connections.find(c => c.name === name) || null
    }

    function deleteConnection(name) {
        refreshSummary()
        const connection = connectionNamed(name)
        const tags = connection ? connection.tags.length : 0
        const directions = summary.mappings.filter(m => m.fromConnection === name || m.toConnection === name).length
        if (!manager.askConfirmation(qsTr("Delete connection"),
                                     qsTr("Delete connection \"%1\", its %2 tags and %3 incoming/outgoing mapping directions? Other connections remain.")
                                     .arg(name).arg(tags).arg(directions)))
            return
        manager.removeProtocolConnection(name)
        statusLine = qsTr("Deleted connection \"%1\".").arg(name)
        list.selectedName = ""
        Qt.callLater(refreshSummary)
    }

    Connections {
        target: protocolModel
        function onCountChanged() { page.refreshSummary() }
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

    Loader {
        id: logsLoader
        source: "LogsWindow.qml"
    }
}
