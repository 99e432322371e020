// The watching client of opcua_server_path: node-opcua subscribed to every tag node at one interval.
// Each value is "<sequence>@<epoch ms when the gateway got it>"; the delay of a notification is its
// arrival time minus that stamp. Standard input: "mark" starts the measured window, "report" prints
// the window's delays and each node's last value with its arrival time.
//   node opcua_server_path_watch.js <url> <tags> <interval-ms>
"use strict";
const readline = require("readline");
const {
    OPCUAClient, MessageSecurityMode, SecurityPolicy, AttributeIds, TimestampsToReturn, ClientSubscription,
    ClientMonitoredItemGroup,
} = require("node-opcua");

const [url, tagText, intervalText] = process.argv.slice(2);
const tags = Number(tagText);
const interval = Number(intervalText);
const say = (object) => process.stdout.write(JSON.stringify(object) + "\n");
const name = (i) => "t" + String(i).padStart(5, "0");

let delays = [];
const last = {};

async function main() {
    const client = OPCUAClient.create({ endpointMustExist: false, securityMode: MessageSecurityMode.None,
        securityPolicy: SecurityPolicy.None, connectionStrategy: { maxRetry: 0 }, requestedSessionTimeout: 60000 });
    await client.connect(url);
    const session = await client.createSession();
    const subscription = ClientSubscription.create(session, { requestedPublishingInterval: interval,
        requestedMaxKeepAliveCount: 20, requestedLifetimeCount: 200, maxNotificationsPerPublish: 0,
        publishingEnabled: true });
    const items = [];
    for (let i = 0; i < tags; ++i) items.push({ nodeId: "ns=2;s=" + name(i), attributeId: AttributeIds.Value });
    const group = ClientMonitoredItemGroup.create(subscription, items,
        { samplingInterval: interval, queueSize: 1, discardOldest: true }, TimestampsToReturn.Neither);
    let initial = 0;
    group.on("changed", (item, value) => {
        const now = Date.now();
        const text = String(value.value.value);
        const at = text.indexOf("@");
        const node = item.itemToMonitor.nodeId.value;
        if (!(node in last)) ++initial;
        last[node] = [text, now];
        if (at >= 0) delays.push(now - Number(text.slice(at + 1)));
        if (initial === tags) { initial = -1; say({ ready: true }); }
    });
}

readline.createInterface({ input: process.stdin }).on("line", (line) => {
    if (line === "mark") {
        delays = [];
    } else if (line === "report") {
        delays.sort((a, b) => a - b);
        const pick = (q) => (delays.length ? delays[Math.min(delays.length - 1, Math.floor(q * delays.length))] : -1);
        say({ count: delays.length, p50: pick(0.5), p99: pick(0.99), max: pick(1), last });
    }
});
main().catch((error) => { say({ error: String((error && error.message) || error) }); process.exit(1); });
