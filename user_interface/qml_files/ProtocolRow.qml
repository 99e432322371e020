import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "theme"

// One protocol of the list: name, type, status badge and its connect or
// disconnect button. While nobody can tell a protocol's state (the service
// is gone) the row is greyed, the badge says so, and the last known state
// is shown with the time it was last known.
Rectangle {
    id: row
    required property int index
    required property string name
    required property string type
    required property string protocolStatus
    required property bool statusKnown
    required property double statusSince

    objectName: "protocolRow_" + name
    height: 48
    readonly property bool chosen: ListView.view && ListView.view.selectedName === name
    color: chosen ? "#1d3a5c" : index % 2 === 0 ? "#20252b" : "#252b32"
    border.color: AppTheme.accent
    border.width: ListView.view && ListView.view.keyFocusOn(chosen) ? 2 : 0
    Accessible.role: Accessible.ListItem
    Accessible.name: qsTr("%1, %2, %3").arg(name).arg(type).arg(shownStatus)
    Accessible.selected: chosen

    // Picks the row for the connection inspector; the list takes the keys.
    TapHandler {
        onTapped: {
            row.ListView.view.selectedName = row.name
            row.ListView.view.forceActiveFocus()
        }
    }

    readonly property string shownStatus: statusKnown ? protocolStatus : qsTr("Unknown")

    function badgeColor(status) {
        if (!statusKnown)
            return "#3a3f45"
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

        // The name and the type share what the state, its badge and button
        // leave (less while the service is gone and the last known state
        // shows): they wrap onto a second line rather than lose their ends.
        Label {
            objectName: "nameLabel_" + row.name
            Layout.fillWidth: true
            Layout.preferredWidth: 3
            text: row.name
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            maximumLineCount: 2
            elide: Text.ElideRight
            color: row.statusKnown ? "white" : "#8c8c8c"
            font.pixelSize: 15
        }
        Label {
            objectName: "typeLabel_" + row.name
            Layout.fillWidth: true
            Layout.preferredWidth: 2
            text: row.type
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            maximumLineCount: 2
            elide: Text.ElideRight
            color: row.statusKnown ? "#bfbfbf" : "#8c8c8c"
        }
        Label {
            objectName: "statusKnownAt_" + row.name
            visible: !row.statusKnown
            text: qsTr("Last known: %1 at %2").arg(row.protocolStatus)
                  .arg(Qt.formatTime(new Date(row.statusSince), "HH:mm:ss"))
            textFormat: Text.PlainText
            color: "#8c8c8c"
        }
        Rectangle {
            objectName: "statusBadge_" + row.name
            property string text: row.shownStatus
            Layout.preferredWidth: 130
            Layout.preferredHeight: 24
            radius: 12
            color: row.badgeColor(row.protocolStatus)
            border.color: row.statusKnown ? "transparent" : "#8c8c8c"
            Label {
                anchors.centerIn: parent
                text: row.shownStatus
                textFormat: Text.PlainText
                color: row.statusKnown ? "white" : "#bfbfbf"
                font.bold: true
            }
        }
        Button {
            objectName: "toggleButton_" + row.name
            Layout.preferredWidth: 110
            // Nothing to act on while the service is gone.
            enabled: row.statusKnown
            text: row.protocolStatus === "Connected" || row.protocolStatus === "Connecting"
                  ? qsTr("Disconnect") : qsTr("Connect")
            Accessible.name: (text === qsTr("Connect") ? qsTr("Connect %1") : qsTr("Disconnect %1")).arg(row.name)
            onClicked: manager.changeProtocolStatus(row.name)
        }
    }
}
