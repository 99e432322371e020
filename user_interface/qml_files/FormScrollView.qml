import QtQuick
import QtQuick.Controls

// A form that may be taller than its room: it scrolls, and while it does its
// bar stays in sight (the style shows one only during a scroll otherwise),
// so fields below the fold are never hidden without a sign.
ScrollView {
    id: scroll
    clip: true
    contentWidth: availableWidth
    ScrollBar.vertical.objectName: scroll.objectName + "Bar"
    ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
}
