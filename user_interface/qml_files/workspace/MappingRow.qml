import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../theme"

// One mapping of the mappings panel: from connection and tag, the
// direction with its notes, and to connection and tag.
Rectangle {
    id: row
    required property var modelData
    required property int index
    required property var owner
    readonly property var mapping: modelData
    readonly property bool twoWay: mapping.pairId > 0

    objectName: "mappingRow_" + [mapping.fromConnection, mapping.fromTag, mapping.toConnection, mapping.toTag].join("_")
    height: 44
    readonly property bool chosen: index === owner.selectedIndex
    color: chosen ? "#1d3a5c" : index % 2 === 0 ? AppTheme.background : AppTheme.surface
    border.color: AppTheme.accent
    border.width: ListView.view && ListView.view.keyFocusOn(chosen) ? 2 : 0
    Accessible.role: Accessible.ListItem
    Accessible.name: qsTr("%1 %2 to %3 %4").arg(mapping.fromConnection).arg(mapping.fromTag)
                     .arg(mapping.toConnection).arg(mapping.toTag) + (twoWay ? qsTr(", both ways") : "")
    Accessible.selected: chosen

    TapHandler {
        onTapped: {
            row.owner.selectedIndex = row.index
            row.ListView.view.forceActiveFocus()
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        ColumnLayout {
            spacing: 0
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Label { text: row.mapping.fromConnection; textFormat: Text.PlainText; elide: Text.ElideRight; color: AppTheme.mutedText; Layout.fillWidth: true }
            Label { text: row.mapping.fromTag; textFormat: Text.PlainText; elide: Text.ElideRight; color: AppTheme.text; Layout.fillWidth: true }
        }
        ColumnLayout {
            spacing: 0
            Layout.preferredWidth: 130
            Label {
                text: row.twoWay ? "↔" : "→"
                color: row.twoWay ? AppTheme.success : AppTheme.accent
                font.pixelSize: 16
            }
            Label { text: row.owner.notes(row.mapping); color: AppTheme.mutedText; font.pixelSize: 11 }
        }
        Image {
            source: row.owner.iconByName[row.mapping.toConnection] || ""
            visible: source != ""
            sourceSize.width: 20
            sourceSize.height: 20
        }
        ColumnLayout {
            spacing: 0
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Label { text: row.mapping.toConnection; textFormat: Text.PlainText; elide: Text.ElideRight; color: AppTheme.mutedText; Layout.fillWidth: true }
            Label {
                text: row.mapping.targetMissing ? qsTr("%1 (missing)").arg(row.mapping.toTag) : row.mapping.toTag
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: row.mapping.targetMissing ? AppTheme.warning : AppTheme.text
                Layout.fillWidth: true
            }
        }
    }
}
