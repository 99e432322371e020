import QtQuick
import QtQuick.Controls
import "../theme"

// A list a keyboard drives: the arrows (and Home, End, Page Up, Page Down)
// move the selection and keep the selected row in view, Enter opens the
// selected row and Delete asks to remove it. The selection stays its
// owner's: the owner says which row is selected and answers the signals. A
// frame shows when the list has the keys; rows show their own frame through
// keyFocusOn(selected).
ListView {
    id: view
    // The owner's selected row, or -1.
    property int selectedIndex: -1

    signal selectRequested(int index)
    signal openRequested(int index)
    signal removeRequested(int index)

    // Whether a row that is selected shows the keyboard's frame.
    function keyFocusOn(selected) { return selected && view.activeFocus }

    function moveTo(index) {
        if (count === 0)
            return
        const next = Math.max(0, Math.min(count - 1, index))
        positionViewAtIndex(next, ListView.Contain)
        selectRequested(next)
    }

    function rowsPerPage() {
        return Math.max(1, Math.floor(height / (currentItem ? currentItem.height : 40)))
    }

    function moveBy(delta) {
        moveTo(selectedIndex < 0 ? (delta > 0 ? 0 : count - 1) : selectedIndex + delta)
    }

    activeFocusOnTab: true
    // The owner's selection moves; the view's current item, which takes the
    // keys (and tells a screen reader where they are), follows it, also
    // where a new model would put it back on the first row.
    keyNavigationEnabled: false
    currentIndex: selectedIndex
    onSelectedIndexChanged: followSelection()
    // After the view's own change has run to its end.
    onCurrentIndexChanged: if (currentIndex !== selectedIndex) Qt.callLater(followSelection)

    // A row's button that the keys left the list from keeps the focus inside
    // it, and the next Tab into the list would land there, past the list and
    // the rows before it. Once the keys are elsewhere, the selected row (or
    // with none the list itself) is where they come back to.
    onActiveFocusChanged: if (!activeFocus) releaseInnerFocus()

    function releaseInnerFocus() {
        if (selectedIndex >= 0 && currentItem)
            currentItem.focus = true
        else
            dropFocusWithin(contentItem)
    }

    function dropFocusWithin(item) {
        for (let child = 0; child < item.children.length; ++child) {
            item.children[child].focus = false
            dropFocusWithin(item.children[child])
        }
    }

    function followSelection() {
        currentIndex = selectedIndex
        // A row that was current keeps its focus: with nothing selected the
        // list itself takes the keys.
        if (selectedIndex < 0) {
            for (let row = 0; row < contentItem.children.length; ++row)
                contentItem.children[row].focus = false
        }
    }
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    Keys.onUpPressed: moveBy(-1)
    Keys.onDownPressed: moveBy(1)
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Home)
            moveTo(0)
        else if (event.key === Qt.Key_End)
            moveTo(count - 1)
        else if (event.key === Qt.Key_PageUp || event.key === Qt.Key_PageDown)
            moveBy((event.key === Qt.Key_PageUp ? -1 : 1) * rowsPerPage())
        else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && selectedIndex >= 0)
            openRequested(selectedIndex)
        else if (event.key === Qt.Key_Delete && selectedIndex >= 0)
            removeRequested(selectedIndex)
        else
            return
        event.accepted = true
    }

    Rectangle {
        objectName: view.objectName + "FocusFrame"
        // Over the view, not inside its moving content.
        parent: view
        anchors.fill: parent
        z: 10
        visible: view.activeFocus
        color: "transparent"
        border.color: AppTheme.accent
        border.width: 2
    }
}
