import QtQuick
import QtTest
import "qrc:/user_interface/qml_files/workspace"

// The list every page drives by keys: where each key moves the owner's
// selection, that the selected row is then in view, and what Enter and
// Delete ask for.
Item {
    id: root
    width: 300
    height: 200

    property int selected: -1
    property var opened: []
    property var removed: []

    KeyedListView {
        id: view
        anchors.fill: parent
        model: 30
        selectedIndex: root.selected
        delegate: Rectangle {
            required property int index
            objectName: "row" + index
            width: view.width
            height: 40
        }
        onSelectRequested: index => root.selected = index
        onOpenRequested: index => root.opened = root.opened.concat([index])
        onRemoveRequested: index => root.removed = root.removed.concat([index])
    }

    TestCase {
        name: "KeyedListView"
        when: windowShown

        function init() {
            root.selected = -1
            root.opened = []
            root.removed = []
            view.positionViewAtBeginning()
            view.forceActiveFocus()
        }

        function inView(index) {
            const row = view.itemAtIndex(index)
            return !!row && row.y >= view.contentY && row.y + row.height <= view.contentY + view.height
        }

        function test_keys_move_the_selection_data() {
            return [
                { tag: "Down with nothing selected takes the first row", from: -1, keys: [Qt.Key_Down], to: 0 },
                { tag: "Up with nothing selected takes the last row", from: -1, keys: [Qt.Key_Up], to: 29 },
                { tag: "Down moves one row", from: 3, keys: [Qt.Key_Down], to: 4 },
                { tag: "Up stops at the first row", from: 1, keys: [Qt.Key_Up, Qt.Key_Up, Qt.Key_Up], to: 0 },
                { tag: "Down stops at the last row", from: 28, keys: [Qt.Key_Down, Qt.Key_Down], to: 29 },
                { tag: "End goes to the last row", from: 2, keys: [Qt.Key_End], to: 29 },
                { tag: "Home goes to the first row", from: 20, keys: [Qt.Key_Home], to: 0 },
                { tag: "Page Down moves a page of rows", from: 0, keys: [Qt.Key_PageDown], to: 5 },
                { tag: "Page Up stops at the first row", from: 3, keys: [Qt.Key_PageUp], to: 0 }
            ]
        }

        function test_keys_move_the_selection(data) {
            root.selected = data.from
            for (const key of data.keys)
                keyClick(key)
            compare(root.selected, data.to)
            verify(inView(data.to), "the selected row is in view")
            compare(view.currentIndex, data.to, "the selected row takes the keys")
            compare(root.opened, [])
            compare(root.removed, [])
        }

        function test_enter_and_delete_act_on_the_selected_row() {
            root.selected = 7
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Enter)
            keyClick(Qt.Key_Delete)
            compare(root.opened, [7, 7])
            compare(root.removed, [7])
            compare(root.selected, 7)
        }

        function test_enter_and_delete_pass_with_nothing_selected() {
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Delete)
            compare(root.opened, [])
            compare(root.removed, [])
        }

        function test_the_frame_shows_while_the_list_has_the_keys() {
            const frame = findChild(view, "FocusFrame")
            verify(frame.visible)
            verify(view.keyFocusOn(true))
            verify(!view.keyFocusOn(false))
            root.forceActiveFocus()
            verify(!frame.visible)
            verify(!view.keyFocusOn(true))
        }
    }
}
