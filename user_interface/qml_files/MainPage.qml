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

        Label {
            objectName: "protocolCount"
            Layout.margins: 8
            text: qsTr("%n protocol(s)", "", protocolModel.count)
            color: "#bfbfbf"
        }

        ListView {
            id: list
            objectName: "protocolList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: protocolModel
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
            delegate: ProtocolRow { width: list.width }
        }
    }

    Loader {
        id: logsLoader
        source: "LogsWindow.qml"
    }
}
