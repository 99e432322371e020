import QtQuick
import QtQuick.Controls
import QtTest
import "qrc:/user_interface/qml_files/workspace"

// The workspace's mappings panel and mapping dialog over summary rows: what
// they list, what they allow and what they hand to the main page.
Item {
    id: root
    width: 900
    height: 700

    readonly property var mappings: [
        { fromConnection: "Plc", fromTag: "temp", toConnection: "Cloud", toTag: "temp", pairId: 1, reverse: false,
          hasScript: false, targetMissing: false },
        { fromConnection: "Cloud", fromTag: "temp", toConnection: "Plc", toTag: "temp", pairId: 1, reverse: true,
          hasScript: true, targetMissing: false },
        { fromConnection: "Plc", fromTag: "Level", toConnection: "Historian", toTag: "level", pairId: 0,
          reverse: false, hasScript: false, targetMissing: false },
        { fromConnection: "Historian", fromTag: "level", toConnection: "Cloud", toTag: "gone", pairId: 0,
          reverse: false, hasScript: false, targetMissing: true }
    ]

    MappingsPanel {
        id: panel
        anchors.fill: parent
        mappings: root.mappings
    }

    TestCase {
        name: "MappingsPanel"
        when: windowShown

        function init() {
            panel.relationFilter = null
            panel.searchText = ""
            panel.mappings = root.mappings
        }

        function shown() {
            return panel.visibleMappings.map(m => m.fromConnection + "." + m.fromTag + ">" + m.toConnection + "." + m.toTag)
        }

        function test_filters_data() {
            return [
                { tag: "a relation shows both directions between the two only", relation: { a: "Cloud", b: "Plc" },
                  search: "", shown: ["Plc.temp>Cloud.temp", "Cloud.temp>Plc.temp"] },
                { tag: "the relation's order does not matter", relation: { a: "Historian", b: "Plc" }, search: "",
                  shown: ["Plc.Level>Historian.level"] },
                { tag: "search ignores case and blanks around it", relation: null, search: "  LEVEL ",
                  shown: ["Plc.Level>Historian.level", "Historian.level>Cloud.gone"] },
                { tag: "search across connection and tag", relation: null, search: "level cloud",
                  shown: ["Historian.level>Cloud.gone"] },
                { tag: "both filters", relation: { a: "Cloud", b: "Plc" }, search: "cloud temp plc",
                  shown: ["Cloud.temp>Plc.temp"] }
            ]
        }

        function test_filters(data) {
            panel.relationFilter = data.relation
            panel.searchText = data.search
            compare(shown(), data.shown)
            compare(findChild(panel, "mappingsPanelTitle").text, data.shown.length === 1 ? "Tag mappings · 1 direction"
                    : "Tag mappings · %1 directions".arg(data.shown.length))
        }

        function test_removing_both_directions_needs_a_pair() {
            const pair = findChild(panel, "removePairButton")
            const direction = findChild(panel, "removeDirectionButton")
            verify(!direction.enabled)
            panel.selectedIndex = 2
            verify(direction.enabled)
            verify(!pair.enabled)
            panel.selectedIndex = 1
            verify(pair.enabled)
            const asked = []
            panel.removePairRequested.connect(m => asked.push(m))
            mouseClick(pair)
            compare(asked.length, 1)
            compare(asked[0].fromConnection, "Cloud")
            // A filter that hides the chosen row takes the choice away.
            panel.searchText = "level"
            verify(!pair.enabled)
            verify(!direction.enabled)
        }

        function test_empty_texts() {
            panel.searchText = "nothing like it"
            const empty = findChild(panel, "mappingsEmptyText")
            verify(empty.visible)
            compare(empty.text, "No mappings match the current filter.")
            panel.mappings = []
            compare(empty.text, "No mappings yet. Add a mapping to send one tag's data to another.")
            panel.mappings = root.mappings
            panel.searchText = ""
            verify(!empty.visible)
        }
    }

    ConfirmDialog {
        id: confirmDialog
    }

    TestCase {
        name: "ConfirmDialog"
        when: windowShown

        function focused() {
            return root.Window.activeFocusItem ? root.Window.activeFocusItem.objectName : ""
        }

        // A destructive change is never one stray Enter away; Tab and Enter
        // reach it, Escape answers as Cancel does.
        function test_keys_answer_the_question() {
            let done = 0
            confirmDialog.ask("Remove tag", "The tag goes.", "Remove", () => ++done)
            tryVerify(() => focused() === "confirmCancelButton")
            keyClick(Qt.Key_Return)
            tryCompare(confirmDialog, "visible", false)
            compare(done, 0)

            confirmDialog.ask("Remove tag", "The tag goes.", "Remove", () => ++done)
            tryVerify(() => focused() === "confirmCancelButton")
            keyClick(Qt.Key_Escape)
            tryCompare(confirmDialog, "visible", false)
            compare(done, 0)

            confirmDialog.ask("Remove tag", "The tag goes.", "Remove", () => ++done)
            tryVerify(() => focused() === "confirmCancelButton")
            keyClick(Qt.Key_Tab)
            compare(focused(), "confirmButton")
            keyClick(Qt.Key_Return)
            tryCompare(confirmDialog, "visible", false)
            compare(done, 1)
        }
    }

    MappingCreateDialog {
        id: mappingDialog
        connections: [{ name: "Cloud", tags: [{ name: "a" }, { name: "b" }] },
                      { name: "Plc", tags: [{ name: "temp" }] }]
    }

    SignalSpy {
        id: accepted
        target: mappingDialog
        signalName: "accepted"
    }

    TestCase {
        name: "MappingCreateDialog"
        when: windowShown

        function item(name) {
            const found = findChild(mappingDialog.contentItem, name)
            verify(found !== null, name)
            return found
        }

        function cleanup() {
            mappingDialog.close()
            accepted.clear()
        }

        function test_a_tag_is_never_mapped_to_itself() {
            mappingDialog.errorText = "Could not save links changes."
            mappingDialog.openFor("Plc")
            tryCompare(mappingDialog, "opened", true)
            compare(item("mappingFromTagBox").currentText, "temp")
            compare(item("mappingToTagBox").currentText, "temp")
            compare(item("mappingError").text, "A tag cannot be mapped to itself.")
            verify(!item("applyMappingButton").enabled)
            item("mappingToConnectionBox").activated(0)
            compare(mappingDialog.toTag, "a")
            verify(!item("mappingError").visible)
            verify(item("applyMappingButton").enabled)
            mouseClick(item("alsoReverseCheck"))
            mouseClick(item("applyMappingButton"))
            compare(accepted.count, 1)
            compare(Array.from(accepted.signalArguments[0]), ["Plc", "temp", "Cloud", "a", true])
            // Applying leaves closing to the main page.
            verify(mappingDialog.opened)
        }

        function focused() {
            return root.Window.activeFocusItem ? root.Window.activeFocusItem.objectName : ""
        }

        function test_by_keys_from_the_first_box_to_apply() {
            mappingDialog.openFor("Plc")
            tryVerify(() => focused() === "mappingFromConnectionBox")
            const order = []
            for (let i = 0; i < 6; ++i) {
                keyClick(Qt.Key_Tab)
                order.push(focused())
            }
            // Apply is not offered while the tag would map to itself.
            compare(order, ["mappingFromTagBox", "mappingToConnectionBox", "mappingToTagBox", "alsoReverseCheck",
                            "mappingCancelButton", "mappingFromConnectionBox"])
            // Enter in a list is the list's own; from the tick it applies.
            keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
            keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
            compare(focused(), "alsoReverseCheck")
            keyClick(Qt.Key_Return)
            compare(accepted.count, 0)
            mappingDialog.chooseTo("Cloud")
            keyClick(Qt.Key_Return)
            compare(accepted.count, 1)
            compare(Array.from(accepted.signalArguments[0]), ["Plc", "temp", "Cloud", "a", false])
            keyClick(Qt.Key_Escape)
            tryCompare(mappingDialog, "visible", false)
            compare(accepted.count, 1)
        }

        function test_an_unlisted_connection_opens_on_the_first() {
            mappingDialog.openFor("Gone")
            tryCompare(mappingDialog, "opened", true)
            compare(mappingDialog.fromConnection, "Cloud")
            compare(mappingDialog.toConnection, "Cloud")
            verify(!item("alsoReverseCheck").checked)
            verify(!item("applyMappingButton").enabled)
            item("mappingToTagBox").activated(1)
            verify(item("applyMappingButton").enabled)
        }
    }
}
