import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "theme"

// One MQTT tag of the dashboard selection: chosen or not, its history
// source among the linked SQL tags, and what it still needs.
Rectangle {
    id: row
    required property var modelData
    required property var selection
    readonly property var tagRow: modelData
    readonly property bool needsConfiguration: tagRow.needsConfiguration === true
    readonly property var options: tagRow.historyOptions || []

    objectName: "dashboardRow_" + tagRow.tag
    implicitHeight: lines.implicitHeight + 16
    radius: 4
    border.width: needsConfiguration ? 2 : 1
    border.color: needsConfiguration ? AppTheme.warning : AppTheme.border
    color: needsConfiguration ? row.selection.tinted(AppTheme.warning)
                              : tagRow.selected ? row.selection.tinted(AppTheme.success) : AppTheme.background

    ColumnLayout {
        id: lines
        anchors.fill: parent
        anchors.margins: 8
        spacing: 4
        RowLayout {
            CheckBox {
                objectName: "dashboardSelect_" + row.tagRow.tag
                checked: row.tagRow.selected === true
                enabled: !row.selection.saving
                Accessible.name: qsTr("Show %1 on the dashboard").arg(row.tagRow.tag)
                onClicked: row.selection.tagSelectionChanged(row.tagRow.tag, checked)
            }
            ColumnLayout {
                spacing: 0
                Label {
                    text: row.tagRow.tag
                    textFormat: Text.PlainText
                    font.bold: true
                    color: AppTheme.text
                }
                Label {
                    text: row.tagRow.topic ? row.tagRow.topic : qsTr("MQTT topic is not configured")
                    textFormat: Text.PlainText
                    color: AppTheme.mutedText
                }
            }
            Label {
                visible: row.needsConfiguration
                text: qsTr("Needs configuration")
                color: AppTheme.warning
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "dashboardConfigure_" + row.tagRow.tag
                visible: row.tagRow.selected === true && row.tagRow.configurationKind !== "history"
                text: row.tagRow.configurationKind === "link" ? qsTr("Configure links") : qsTr("Tag settings")
                highlighted: row.needsConfiguration
                Accessible.name: (row.tagRow.configurationKind === "link" ? qsTr("Configure the links of %1")
                                                                          : qsTr("Settings of tag %1")).arg(row.tagRow.tag)
                enabled: !row.selection.saving
                onClicked: row.selection.configureTagRequested(row.tagRow.tag, row.tagRow.configurationKind || "topic")
            }
        }
        RowLayout {
            visible: row.tagRow.selected === true && row.options.length > 0
            Label { text: qsTr("SQL history source"); color: AppTheme.text }
            ComboBox {
                objectName: "dashboardHistory_" + row.tagRow.tag
                Layout.fillWidth: true
                model: row.options
                textRole: "label"
                currentIndex: row.options.findIndex(option => option.value === row.tagRow.historySource)
                displayText: currentIndex < 0 ? qsTr("Select a linked SQL tag…") : currentText
                Accessible.name: qsTr("SQL history source of %1").arg(row.tagRow.tag)
                enabled: !row.selection.saving
                onActivated: index => row.selection.historySourceChanged(row.tagRow.tag, row.options[index].value)
            }
        }
        Label {
            visible: row.needsConfiguration
            text: row.tagRow.issue || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: AppTheme.warning
            Layout.fillWidth: true
        }
    }
}
