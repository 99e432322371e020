import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "theme"
import "DialogKeys.js" as DialogKeys

// The MQTT tags of the dashboard: which are shown, which SQL tag holds each
// one's history, and what still needs configuring. The links editor feeds it
// the editor's rows and acts on its signals.
Popup {
    id: form
    objectName: "dashboardTagSelection"
    modal: true
    Overlay.modal: Rectangle { color: AppTheme.shade }
    focus: true
    closePolicy: saving ? Popup.NoAutoClose : Popup.CloseOnEscape
    padding: 14
    width: Math.min(760, parent ? parent.width - 32 : 760)
    height: Math.min(640, parent ? parent.height - 32 : 640)
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    palette.windowText: AppTheme.text
    background: Rectangle { color: AppTheme.surface; border.color: AppTheme.border; radius: 6 }

    property var tagRows: []
    property int selectedCount: 0
    property int incompleteCount: 0
    property bool canSave: selectedCount > 0 && incompleteCount === 0
    property bool saving: false
    property string errorText: ""
    readonly property real tint: 0.15

    signal tagSelectionChanged(string tag, bool selected)
    signal historySourceChanged(string tag, string historySource)
    signal configureTagRequested(string tag, string configurationKind)
    signal saveRequested()

    function tinted(colour) { return Qt.rgba(colour.r, colour.g, colour.b, tint) }

    // The keyboard starts on the first row's first control.
    onOpened: {
        const first = rows.itemAtIndex(0)
        const target = first ? first.nextItemInFocusChain(true) : cancelButton
        target.forceActiveFocus(Qt.TabFocusReason)
    }

    contentItem: ColumnLayout {
        spacing: 8
        Keys.onPressed: event => DialogKeys.enter(event, Window.activeFocusItem, saveButton)
        Label {
            text: qsTr("Dashboard tags")
            font.pixelSize: 17
            color: AppTheme.text
        }
        Label {
            text: qsTr("Select the MQTT tags to include. Unselected tags are ignored. Every selected tag must have a valid SQL history source before the dashboard can be saved.")
            wrapMode: Text.Wrap
            color: AppTheme.mutedText
            Layout.fillWidth: true
        }
        Rectangle {
            objectName: "dashboardSummaryBar"
            Layout.fillWidth: true
            implicitHeight: summary.implicitHeight + 12
            radius: 4
            color: form.tinted(form.incompleteCount > 0 ? AppTheme.warning : AppTheme.success)
            RowLayout {
                id: summary
                anchors.fill: parent
                anchors.margins: 6
                spacing: 16
                Label { text: qsTr("Selected: %1").arg(form.selectedCount); color: AppTheme.text }
                Label {
                    visible: form.incompleteCount > 0
                    text: qsTr("Needs configuration: %1").arg(form.incompleteCount)
                    color: AppTheme.text
                }
                Item { Layout.fillWidth: true }
                Label {
                    objectName: "dashboardReadiness"
                    text: form.canSave ? qsTr("Ready to save") : qsTr("Configuration required")
                    color: AppTheme.text
                }
            }
        }
        ListView {
            id: rows
            objectName: "dashboardTagRows"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 6
            model: form.tagRows
            ScrollBar.vertical: ScrollBar {}
            delegate: DashboardTagRow {
                width: rows.width - 12
                selection: form
            }
            KeyboardKeeper { list: rows }
            FocusInView { flickable: rows }
            Label {
                objectName: "dashboardEmptyText"
                // Over the view, not inside its moving content.
                parent: rows
                anchors.centerIn: parent
                visible: rows.count === 0
                text: qsTr("No eligible MQTT topic tags are configured.")
                color: AppTheme.mutedText
            }
        }
        Label {
            objectName: "dashboardSelectionError"
            visible: form.errorText !== ""
            text: form.errorText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: AppTheme.danger
            Layout.fillWidth: true
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Button {
                id: cancelButton
                objectName: "dashboardSelectionCancelButton"
                text: qsTr("Cancel")
                Accessible.name: text
                enabled: !form.saving
                onClicked: form.close()
            }
            Button {
                id: saveButton
                objectName: "dashboardSelectionSaveButton"
                text: form.saving ? qsTr("Saving…") : qsTr("Save Dashboard")
                Accessible.name: qsTr("Save Dashboard")
                enabled: form.canSave && !form.saving
                onClicked: form.saveRequested()
            }
        }
    }
}
