import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../theme"
import "../Counts.js" as Counts

// Every directed link of the workspace summary as a "mapping", with a
// search, an optional filter to the links between two connections, and
// removal of one or both directions, which the main page answers.
Rectangle {
    id: panel
    objectName: "mappingsPanel"
    property var mappings: []
    // {a, b}: only the mappings between these two connections; or null.
    property var relationFilter: null
    property var iconByName: ({})
    property string searchText: ""
    property int selectedIndex: -1

    readonly property var visibleMappings: (mappings || []).filter(m => passesRelation(m) && passesSearch(m))
    readonly property var selectedMapping: selectedIndex >= 0 && selectedIndex < visibleMappings.length
                                           ? visibleMappings[selectedIndex] : null

    signal addRequested()
    signal removeDirectionRequested(var mapping)
    signal removePairRequested(var mapping)
    signal clearFilterRequested()

    function passesRelation(m) {
        if (!relationFilter)
            return true
        const a = relationFilter.a, b = relationFilter.b
        return (m.fromConnection === a && m.toConnection === b) || (m.fromConnection === b && m.toConnection === a)
    }

    function passesSearch(m) {
        const wanted = searchText.trim().toLowerCase()
        return wanted === "" || [m.fromConnection, m.fromTag, m.toConnection, m.toTag].join(" ").toLowerCase()
                                .indexOf(wanted) >= 0
    }

    function notes(m) {
        const said = [m.pairId > 0 ? qsTr("both ways") : qsTr("one way")]
        if (m.hasScript)
            said.push(qsTr("script"))
        return said.join(" · ")
    }

    color: AppTheme.surface
    border.color: AppTheme.border
    onVisibleMappingsChanged: selectedIndex = -1

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 6

        Label {
            objectName: "mappingsPanelTitle"
            text: Counts.counted(panel.visibleMappings.length, qsTr("Tag mappings · 1 direction"),
                                 qsTr("Tag mappings · %1 directions"))
            font.pixelSize: 15
            color: AppTheme.text
        }
        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "addMappingButton"
                text: qsTr("＋ Add mapping")
                Accessible.name: qsTr("Add a mapping")
                onClicked: panel.addRequested()
            }
            Button {
                objectName: "removeDirectionButton"
                text: qsTr("Remove direction")
                Accessible.name: qsTr("Remove the selected mapping direction")
                enabled: panel.selectedMapping !== null
                palette.buttonText: enabled ? AppTheme.danger : AppTheme.mutedText
                onClicked: panel.removeDirectionRequested(panel.selectedMapping)
            }
            Button {
                objectName: "removePairButton"
                text: qsTr("Remove both directions")
                Accessible.name: qsTr("Remove both directions of the selected mapping")
                enabled: panel.selectedMapping !== null && panel.selectedMapping.pairId > 0
                palette.buttonText: enabled ? AppTheme.danger : AppTheme.mutedText
                onClicked: panel.removePairRequested(panel.selectedMapping)
            }
        }
        RowLayout {
            Layout.fillWidth: true
            TextField {
                objectName: "mappingSearchField"
                Layout.fillWidth: true
                placeholderText: qsTr("Search connections or tags")
                Accessible.name: qsTr("Search mappings by connection or tag")
                onTextEdited: panel.searchText = text
            }
            Button {
                objectName: "showAllMappingsButton"
                visible: !!panel.relationFilter
                text: panel.relationFilter ? qsTr("Show all (%1 ⇄ %2)").arg(panel.relationFilter.a).arg(panel.relationFilter.b) : ""
                Accessible.name: qsTr("Show all mappings")
                onClicked: panel.clearFilterRequested()
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Label { text: qsTr("From"); color: AppTheme.mutedText; Layout.fillWidth: true; Layout.preferredWidth: 1 }
            Label { text: qsTr("Direction"); color: AppTheme.mutedText; Layout.preferredWidth: 130 }
            Label { text: qsTr("To"); color: AppTheme.mutedText; Layout.fillWidth: true; Layout.preferredWidth: 1 }
        }
        KeyedListView {
            id: rows
            objectName: "mappingsList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            model: panel.visibleMappings
            ScrollBar.vertical: ScrollBar {}
            Accessible.name: qsTr("Tag mappings")
            selectedIndex: panel.selectedIndex
            onSelectRequested: index => panel.selectedIndex = index
            // A mapping has nothing to edit; Delete asks as Remove direction does.
            onRemoveRequested: panel.removeDirectionRequested(panel.selectedMapping)
            delegate: MappingRow {
                width: rows.width
                owner: panel
            }
            Label {
                objectName: "mappingsEmptyText"
                // Over the view, not inside its moving content.
                parent: rows
                anchors.centerIn: parent
                width: parent.width - 20
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                visible: rows.count === 0
                text: (panel.mappings || []).length === 0
                      ? qsTr("No mappings yet. Add a mapping to send one tag's data to another.")
                      : qsTr("No mappings match the current filter.")
                color: AppTheme.mutedText
            }
        }
        Label {
            text: qsTr("A reverse direction is a separate mapping. Removing a mapping keeps both tags.")
            wrapMode: Text.Wrap
            color: AppTheme.mutedText
            font.pixelSize: 11
            Layout.fillWidth: true
        }
    }
}
