.pragma library

// Whole tag and mapping changes of the workspace pages. Each one opens an
// editing session of the links editor, takes a few steps and saves them in
// one commit; a step that is refused discards the session, so the
// configuration never holds half of a change. `manager` is the view model,
// whose tagsLink… calls reach the editor. Every operation answers
// {"ok": bool, "error": text}, with "saving": true while the service has
// still to take the commit (tagsLinkSaveFinished then says how it ended).

function healthy(state) {
    return !!state && state.ok !== false && !state.error && !state.tagManagementError
}

function errorOf(answer, fallback) {
    if (answer && answer.error)
        return String(answer.error)
    if (answer && answer.tagManagementError)
        return String(answer.tagManagementError)
    return fallback
}

// Opens a session on `connection`, runs `steps` (functions answering an
// editor state) in order and saves.
function run(manager, connection, steps) {
    const opened = manager.tagsLinkOpen(connection)
    if (!healthy(opened)) {
        manager.tagsLinkClose(false)
        return { ok: false, error: errorOf(opened, qsTr("Could not open the editing session.")) }
    }
    for (let i = 0; i < steps.length; ++i) {
        const state = steps[i]()
        if (!healthy(state)) {
            manager.tagsLinkClose(false)
            return { ok: false, error: errorOf(state, qsTr("The change was rejected.")) }
        }
    }
    const closed = manager.tagsLinkClose(true)
    if (!closed || closed.ok !== true)
        return { ok: false, error: errorOf(closed, qsTr("Could not apply the change.")) }
    return { ok: true, error: "", saving: closed.saving === true }
}

function directionSteps(manager, from, fromTag, to) {
    return [() => manager.tagsLinkSelectSenderProtocol(from),
            () => manager.tagsLinkSelectSenderTag(fromTag),
            () => manager.tagsLinkSelectDestinationProtocol(to)]
}

function removeTag(manager, connection, tag) {
    return run(manager, connection, [() => manager.tagsLinkSelectTagManagementProtocol(connection),
                                     () => manager.tagsLinkRemoveManagedTag(tag)])
}

function removeDirection(manager, row) {
    return run(manager, row.fromConnection,
               directionSteps(manager, row.fromConnection, row.fromTag, row.toConnection)
               .concat([() => manager.tagsLinkSetLink(row.toTag, false)]))
}

function removePair(manager, row) {
    return run(manager, row.fromConnection,
               directionSteps(manager, row.fromConnection, row.fromTag, row.toConnection)
               .concat([() => manager.tagsLinkSetLink(row.toTag, false)])
               .concat(directionSteps(manager, row.toConnection, row.toTag, row.fromConnection))
               .concat([() => manager.tagsLinkSetLink(row.fromTag, false)]))
}

// With alsoReverse the two-way call makes the forward link as well.
function addMapping(manager, from, fromTag, to, toTag, alsoReverse) {
    const link = alsoReverse ? () => manager.tagsLinkSetBidirectional(toTag, true)
                             : () => manager.tagsLinkSetLink(toTag, true)
    return run(manager, from, directionSteps(manager, from, fromTag, to).concat([link]))
}

// The mapping rows that touch a tag (an empty tag: any tag of the
// connection), each counted once.
function affectedMappings(mappings, connection, tag) {
    const touches = (c, t) => c === connection && (!tag || t === tag)
    return (mappings || []).filter(m => touches(m.fromConnection, m.fromTag) || touches(m.toConnection, m.toTag)).length
}
