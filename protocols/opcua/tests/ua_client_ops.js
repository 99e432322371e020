// An independent OPC UA client (node-opcua) for the server driver tests. Arguments: the endpoint URL,
// then operations run in order, each printing one JSON line:
//   endpoints                 discovery URLs the server announces
//   browse|<node>             forward hierarchical references: node id, browse name, display name
//   read|<node>               the Value and its status
//   write|<node>|<text>       writes a String
//   subscribe|<node>          monitors the Value (publishing and sampling at 100 ms); every change
//                             prints {"op":"changed"}, the first one also {"op":"subscribed"}
//   await|<node>|<text>       waits up to 15 s until a monitored change brings that text
"use strict";
const {
    OPCUAClient, MessageSecurityMode, SecurityPolicy, AttributeIds, DataType, TimestampsToReturn,
    ClientSubscription, ClientMonitoredItem, BrowseDirection,
} = require("node-opcua");

const say = (object) => process.stdout.write(JSON.stringify(object) + "\n");
const [url, ...operations] = process.argv.slice(2);
const seen = {};       // node -> texts seen by the subscription
const waiters = [];    // pending awaits

function noteChange(node, value) {
    (seen[node] = seen[node] || []).push(value);
    say({ op: "changed", node, value });
    for (const waiter of waiters.splice(0)) {
        if (!waiter()) waiters.push(waiter);
    }
}

function awaitValue(node, text) {
    return new Promise((resolve) => {
        const check = () => ((seen[node] || []).includes(text) ? (resolve(true), true) : false);
        if (check()) return;
        waiters.push(check);
        setTimeout(() => resolve(false), 15000);
    });
}

async function main() {
    const client = OPCUAClient.create({
        endpointMustExist: false,
        securityMode: MessageSecurityMode.None,
        securityPolicy: SecurityPolicy.None,
        connectionStrategy: { maxRetry: 0 },
        requestedSessionTimeout: 30000,
    });
    await client.connect(url);
    const session = await client.createSession();
    let subscription = null;
    for (const operation of operations) {
        const [op, node, text] = operation.split("|");
        if (op === "endpoints") {
            const endpoints = await client.getEndpoints();
            say({ op, discoveryUrls: endpoints.length ? endpoints[0].server.discoveryUrls : [] });
        } else if (op === "browse") {
            const result = await session.browse({ nodeId: node, browseDirection: BrowseDirection.Forward,
                referenceTypeId: "HierarchicalReferences", includeSubtypes: true, resultMask: 0x3f });
            say({ op, node, status: result.statusCode.name, refs: (result.references || []).map((r) => ({
                nodeId: r.nodeId.toString(), browseName: r.browseName.toString(), displayName: r.displayName.text,
            })) });
        } else if (op === "read") {
            const value = await session.read({ nodeId: node, attributeId: AttributeIds.Value });
            say({ op, node, status: value.statusCode.name, value: value.value.value,
                  dataType: DataType[value.value.dataType] });
        } else if (op === "write") {
            const status = await session.write({ nodeId: node, attributeId: AttributeIds.Value,
                value: { value: { dataType: DataType.String, value: text } } });
            say({ op, node, status: status.name });
        } else if (op === "subscribe") {
            if (!subscription) {
                subscription = ClientSubscription.create(session, { requestedPublishingInterval: 100,
                    requestedMaxKeepAliveCount: 10, requestedLifetimeCount: 100, publishingEnabled: true });
            }
            const item = ClientMonitoredItem.create(subscription, { nodeId: node, attributeId: AttributeIds.Value },
                { samplingInterval: 100, queueSize: 10, discardOldest: true }, TimestampsToReturn.Both);
            let first = true;
            item.on("changed", (value) => {
                noteChange(node, value.value.value);
                if (first) say({ op: "subscribed", node });
                first = false;
            });
        } else if (op === "await") {
            say({ op, node, value: text, ok: await awaitValue(node, text) });
        } else {
            throw new Error("unknown operation " + op);
        }
    }
    if (subscription) await subscription.terminate();
    await session.close();
    await client.disconnect();
    say({ op: "done" });
    process.exit(0);
}

main().catch((error) => {
    say({ op: "error", error: String((error && error.message) || error) });
    process.exit(1);
});
