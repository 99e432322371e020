import QtQuick
import QtTest
import "qrc:/user_interface/qml_files/workspace/WorkspaceOperations.js" as Operations

// The workspace's whole operations over a recording editor: the calls each
// one makes in order, and how a refusal at any point ends it.
TestCase {
    name: "WorkspaceOperations"

    // Answers every call with a healthy editor state, except the calls
    // named in `answers` ("method" or "method arg"), and records them.
    function recorder(answers) {
        const calls = []
        const answer = (name, args) => {
            calls.push([name].concat(args).join(" "))
            const key = [name].concat(args).join(" ")
            if (answers && answers.hasOwnProperty(key))
                return answers[key]
            if (answers && answers.hasOwnProperty(name))
                return answers[name]
            return name === "tagsLinkClose" ? { ok: true } : { ok: true, error: "", tagManagementError: "", active: true }
        }
        const manager = { calls: calls }
        for (const name of ["tagsLinkOpen", "tagsLinkClose", "tagsLinkSelectSenderProtocol", "tagsLinkSelectSenderTag",
                            "tagsLinkSelectDestinationProtocol", "tagsLinkSelectTagManagementProtocol",
                            "tagsLinkSetLink", "tagsLinkSetBidirectional", "tagsLinkRemoveManagedTag"])
            manager[name] = (...args) => answer(name, args)
        return manager
    }

    readonly property var row: ({ fromConnection: "Plc", fromTag: "temp", toConnection: "Cloud", toTag: "t",
                                  pairId: 1 })

    function test_steps_data() {
        return [
            { tag: "remove a tag", run: m => Operations.removeTag(m, "Plc", "temp"),
              calls: ["tagsLinkOpen Plc", "tagsLinkSelectTagManagementProtocol Plc", "tagsLinkRemoveManagedTag temp",
                      "tagsLinkClose true"] },
            { tag: "remove one direction", run: m => Operations.removeDirection(m, row),
              calls: ["tagsLinkOpen Plc", "tagsLinkSelectSenderProtocol Plc", "tagsLinkSelectSenderTag temp",
                      "tagsLinkSelectDestinationProtocol Cloud", "tagsLinkSetLink t false", "tagsLinkClose true"] },
            { tag: "remove both directions", run: m => Operations.removePair(m, row),
              calls: ["tagsLinkOpen Plc", "tagsLinkSelectSenderProtocol Plc", "tagsLinkSelectSenderTag temp",
                      "tagsLinkSelectDestinationProtocol Cloud", "tagsLinkSetLink t false",
                      "tagsLinkSelectSenderProtocol Cloud", "tagsLinkSelectSenderTag t",
                      "tagsLinkSelectDestinationProtocol Plc", "tagsLinkSetLink temp false", "tagsLinkClose true"] },
            { tag: "add one way", run: m => Operations.addMapping(m, "Plc", "temp", "Cloud", "t", false),
              calls: ["tagsLinkOpen Plc", "tagsLinkSelectSenderProtocol Plc", "tagsLinkSelectSenderTag temp",
                      "tagsLinkSelectDestinationProtocol Cloud", "tagsLinkSetLink t true", "tagsLinkClose true"] },
            { tag: "add with the reverse in the same commit",
              run: m => Operations.addMapping(m, "Plc", "temp", "Cloud", "t", true),
              calls: ["tagsLinkOpen Plc", "tagsLinkSelectSenderProtocol Plc", "tagsLinkSelectSenderTag temp",
                      "tagsLinkSelectDestinationProtocol Cloud", "tagsLinkSetBidirectional t true",
                      "tagsLinkClose true"] }
        ]
    }

    function test_steps(data) {
        const manager = recorder()
        compare(data.run(manager), { ok: true, error: "", saving: false })
        compare(manager.calls, data.calls)
    }

    // The service has still to take the commit: the page must not yet say
    // the change was made.
    function test_a_commit_still_being_saved_says_so() {
        const manager = recorder({ "tagsLinkClose true": { ok: true, saving: true } })
        compare(Operations.removeTag(manager, "Plc", "temp"), { ok: true, error: "", saving: true })
    }

    // Where a run stops, what it closes with and what it says.
    function test_refusals_data() {
        const removeTemp = m => Operations.removeTag(m, "Plc", "temp")
        return [
            { tag: "open refused with its reason", answers: { tagsLinkOpen: { ok: false, error: "No protocols available." } },
              error: "No protocols available.", last: ["tagsLinkOpen Plc", "tagsLinkClose false"] },
            { tag: "open answered nothing", answers: { tagsLinkOpen: undefined },
              error: "Could not open the editing session.", last: ["tagsLinkOpen Plc", "tagsLinkClose false"] },
            { tag: "a step with an error but ok left true",
              answers: { "tagsLinkSelectTagManagementProtocol Plc": { ok: true, error: "Protocol does not exist." } },
              error: "Protocol does not exist.",
              last: ["tagsLinkSelectTagManagementProtocol Plc", "tagsLinkClose false"] },
            { tag: "a tag-management error alone",
              answers: { tagsLinkRemoveManagedTag: { ok: true, error: "", tagManagementError: "Could not remove selected tag." } },
              error: "Could not remove selected tag.", last: ["tagsLinkRemoveManagedTag temp", "tagsLinkClose false"] },
            { tag: "a step refused without a text", answers: { tagsLinkRemoveManagedTag: { ok: false } },
              error: "The change was rejected.", last: ["tagsLinkRemoveManagedTag temp", "tagsLinkClose false"] },
            { tag: "the commit refused", answers: { "tagsLinkClose true": { ok: false, error: "Could not save links changes." } },
              error: "Could not save links changes.", last: ["tagsLinkRemoveManagedTag temp", "tagsLinkClose true"] },
            { tag: "the commit answered nothing", answers: { "tagsLinkClose true": undefined },
              error: "Could not apply the change.", last: ["tagsLinkRemoveManagedTag temp", "tagsLinkClose true"] },
            { tag: "the commit answered a state without ok", answers: { "tagsLinkClose true": { active: true } },
              error: "Could not apply the change.", last: ["tagsLinkRemoveManagedTag temp", "tagsLinkClose true"] }
        ].map(entry => Object.assign({ run: removeTemp }, entry))
    }

    function test_refusals(data) {
        const manager = recorder(data.answers)
        compare(data.run(manager), { ok: false, error: data.error })
        compare(manager.calls.slice(-2), data.last)
        // Never saved after a refused step, never closed twice.
        compare(manager.calls.filter(c => c.startsWith("tagsLinkClose")).length, 1)
    }

    function test_a_refused_step_ends_the_pair_removal_there() {
        const manager = recorder({ "tagsLinkSelectSenderTag t": { ok: false, error: "Sender tag does not exist." } })
        compare(Operations.removePair(manager, row), { ok: false, error: "Sender tag does not exist." })
        compare(manager.calls.slice(-3), ["tagsLinkSelectSenderProtocol Cloud", "tagsLinkSelectSenderTag t",
                                          "tagsLinkClose false"])
    }

    function test_affected_mappings_data() {
        const mappings = [
            { fromConnection: "A", fromTag: "x", toConnection: "B", toTag: "y" },
            { fromConnection: "B", fromTag: "y", toConnection: "A", toTag: "x" },
            { fromConnection: "A", fromTag: "z", toConnection: "C", toTag: "x" },
            { fromConnection: "C", fromTag: "x", toConnection: "C", toTag: "w" },
            { fromConnection: "A", fromTag: "x", toConnection: "A", toTag: "x" }
        ]
        return [
            { tag: "a tag's both directions and a self link once", connection: "A", name: "x", count: 3 },
            { tag: "the same tag name elsewhere does not count", connection: "C", name: "x", count: 2 },
            { tag: "the whole connection", connection: "A", name: "", count: 4 },
            { tag: "an untouched tag", connection: "B", name: "q", count: 0 },
            { tag: "no mappings", connection: "A", name: "x", count: 0, none: true }
        ].map(entry => Object.assign({ mappings: entry.none ? undefined : mappings }, entry))
    }

    function test_affected_mappings(data) {
        compare(Operations.affectedMappings(data.mappings, data.connection, data.name), data.count)
    }
}
