import QtQuick
import QtQuick.Controls

// A text area framed like every other input, so it reads as a field to type
// into and not as a label. Tab moves on to the next field, as in every
// other input, rather than typing a tab.
TextArea {
    id: area
    wrapMode: TextEdit.Wrap
    Keys.onTabPressed: area.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
    Keys.onBacktabPressed: area.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 56
        radius: 2
        color: area.palette.base
        border.color: area.activeFocus ? area.palette.highlight : area.palette.mid
        border.width: area.activeFocus ? 2 : 1
    }
}
