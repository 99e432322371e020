import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "Counts.js" as Counts

// The chosen connection from the workspace summary: its type, endpoint and
// tags, with Edit, Delete and the links editor.
Rectangle {
    id: inspector
    objectName: "connectionInspector"
    // One connection map of the workspace summary, or null.
    property var connection: null

    signal editRequested(string name)
    signal deleteRequested(string name)
    signal tagsRequested(string name)

    color: "#1b1f24"
    border.color: "#303030"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 6

        Label {
            objectName: "inspectorName"
            text: inspector.connection ? inspector.connection.name : qsTr("Select a connection")
            textFormat: Text.PlainText
            elide: Text.ElideRight
            Layout.fillWidth: true
            font.pixelSize: 17
            color: "white"
        }
        Label {
            objectName: "inspectorType"
            visible: !!inspector.connection
            text: inspector.connection ? inspector.connection.type : ""
            color: "#bfbfbf"
        }
        Label {
            objectName: "inspectorEndpoint"
            visible: !!inspector.connection
            text: inspector.connection ? qsTr("Endpoint: %1").arg(inspector.connection.endpoint || "-") : ""
            textFormat: Text.PlainText
            color: "#bfbfbf"
        }
        Label {
            objectName: "inspectorTagCount"
            visible: !!inspector.connection
            text: inspector.connection ? Counts.counted(inspector.connection.tags.length, qsTr("1 tag"), qsTr("%1 tags")) : ""
            color: "#bfbfbf"
        }
        ListView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            Accessible.name: qsTr("Tags of the selected connection")
            model: inspector.connection ? inspector.connection.tags : []
            delegate: Label {
                text: modelData.name + "  ·  " + modelData.address
                textFormat: Text.PlainText
                color: "#d9d9d9"
            }
        }
        RowLayout {
            visible: !!inspector.connection
            Button {
                objectName: "editConnectionButton"
                text: qsTr("Edit")
                Accessible.name: qsTr("Edit connection %1").arg(inspector.connection ? inspector.connection.name : "")
                onClicked: inspector.editRequested(inspector.connection.name)
            }
            Button {
                objectName: "manageLinksButton"
                text: qsTr("Manage Links")
                Accessible.name: qsTr("Manage the tags and links of %1").arg(inspector.connection ? inspector.connection.name : "")
                onClicked: inspector.tagsRequested(inspector.connection.name)
            }
            Button {
                objectName: "deleteConnectionButton"
                text: qsTr("Delete")
                Accessible.name: qsTr("Delete connection %1").arg(inspector.connection ? inspector.connection.name : "")
                onClicked: inspector.deleteRequested(inspector.connection.name)
            }
        }
    }
}
