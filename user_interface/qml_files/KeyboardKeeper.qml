import QtQuick
import "DialogKeys.js" as DialogKeys

// For a list whose rows are made anew with each change of its model (a tick
// or an edit answered by a new row list): the keyboard, lost with the row it
// was on, goes back to the control of the same name in the new rows.
Item {
    id: keeper
    required property Item list
    property string name: ""

    function giveBack() {
        if (keeper.name === "" || !DialogKeys.onNoControl(Window.activeFocusItem))
            return
        const again = DialogKeys.findNamed(keeper.list, keeper.name)
        if (again)
            again.forceActiveFocus(Qt.TabFocusReason)
    }

    Window.onActiveFocusItemChanged: {
        const item = Window.activeFocusItem
        if (!DialogKeys.onNoControl(item) && item.objectName !== "" && DialogKeys.isInside(item, keeper.list))
            keeper.name = item.objectName
    }

    Connections {
        target: keeper.list
        function onModelChanged() { Qt.callLater(keeper.giveBack) }
    }
}
