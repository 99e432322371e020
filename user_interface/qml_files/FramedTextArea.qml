import QtQuick
import QtQuick.Controls

// A text area framed like every other input, so it reads as a field to type
// into and not as a label.
TextArea {
    id: area
    wrapMode: TextEdit.Wrap
    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 56
        radius: 2
        color: area.palette.base
        border.color: area.activeFocus ? area.palette.highlight : area.palette.mid
        border.width: area.activeFocus ? 2 : 1
    }
}
