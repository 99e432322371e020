import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One protocol of the list: name, type, status badge and its connect or
// disconnect button.
Rectangle {
    id: row
    required property int index
    required property string name
    required property string type
    required property string protocolStatus

    objectName: "protocolRow_" + name
    height: 48
    readonly property bool chosen: ListView.view && ListView.view.selectedName === name
    color: chosen ? "#1d3a5c" : index % 2 === 0 ? "#20252b" : "#252b32"

    // Picks the row for the connection inspector.
    TapHandler { onTapped: row.ListView.view.selectedName = row.name }

    function badgeColor(status) {
        switch (status) {
        case "Connected": return "#389e0d"
        case "Connecting": return "#d48806"
        case "Error": return "#cf1322"
        default: return "#595959"
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 12

        Label {
            Layout.fillWidth: true
            Layout.preferredWidth: 3
            text: row.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: "white"
            font.pixelSize: 15
        }
        Label {
            Layout.fillWidth: true
            Layout.preferredWidth: 2
            text: row.type
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: "#bfbfbf"
        }
        Rectangle {
            objectName: "statusBadge_" + row.name
            property string text: row.protocolStatus
            Layout.preferredWidth: 130
            Layout.preferredHeight: 24
            radius: 12
            color: row.badgeColor(row.protocolStatus)
            Label {
                anchors.centerIn: parent
                text: row.protocolStatus
                textFormat: Text.PlainText
                color: "white"
                font.bold: true
            }
        }
        Button {
            objectName: "toggleButton_" + row.name
            Layout.preferredWidth: 110
            text: row.protocolStatus === "Connected" || row.protocolStatus === "Connecting"
                  ? qsTr("Disconnect") : qsTr("Connect")
            onClicked: manager.changeProtocolStatus(row.name)
        }
    }
}
