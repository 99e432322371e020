.pragma library

// Enter and Return in a dialog, as on a desktop: a focused push button is
// pressed; anywhere else the dialog's default button is, when it may be.
// A key the dialog has no use for goes on to whatever holds the dialog.
function enter(event, focused, defaultButton) {
    if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
        return
    const target = isPushButton(focused) ? focused : defaultButton
    if (!target || !target.enabled || !target.visible)
        return
    event.accepted = true
    target.clicked()
}

// Push buttons (and rows that act like them) have highlighted; ticks and
// switches, which Space toggles, do not.
function isPushButton(item) {
    return !!item && typeof item.clicked === "function" && item.highlighted !== undefined
}

// Whether the keyboard is on no control a person can use: the one it was on
// went with the page that was hidden. Only then does a dialog's new page
// take it, so a field the user already clicked into keeps it.
function onNoControl(focused) {
    return !focused || !focused.visible || !focused.activeFocusOnTab
}

function isInside(item, ancestor) {
    for (let at = item; at; at = at.parent) {
        if (at === ancestor)
            return true
    }
    return false
}

// The visible item of that name under item, depth first.
function findNamed(item, name) {
    if (item.objectName === name && item.visible)
        return item
    for (let i = 0; i < item.children.length; ++i) {
        const found = findNamed(item.children[i], name)
        if (found)
            return found
    }
    return null
}

// Scrolls a flickable so the item the keyboard reached inside it shows,
// with a little room around it; an item elsewhere is left alone.
function bringIntoView(flickable, item) {
    if (!flickable || !item || !isInside(item, flickable.contentItem))
        return
    const room = 8
    const top = item.mapToItem(flickable.contentItem, 0, 0).y
    const bottom = top + item.height
    let y = flickable.contentY
    if (top - room < y)
        y = top - room
    else if (bottom + room > y + flickable.height)
        y = bottom + room - flickable.height
    flickable.contentY = Math.max(0, Math.min(y, flickable.contentHeight - flickable.height))
}
