import QtQuick
import "DialogKeys.js" as DialogKeys

// A scrolled form follows the keyboard: the control Tab reaches is scrolled
// into sight, so the focus never sits out of view. Never shown, so a layout
// it sits in leaves no room for it.
Item {
    required property Flickable flickable
    visible: false
    Window.onActiveFocusItemChanged: DialogKeys.bringIntoView(flickable, Window.activeFocusItem)
}
