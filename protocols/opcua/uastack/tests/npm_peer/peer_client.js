// An independent OPC UA client for the uastack server tests. Each step prints one JSON line; the test
// answers the "subscribed" line by writing the monitored value from the library side.
"use strict";
const readline = require("readline");
const {
    OPCUAClient, MessageSecurityMode, SecurityPolicy, AttributeIds, DataType, TimestampsToReturn,
    ClientSubscription, ClientMonitoredItem,
} = require("node-opcua");

const url = process.argv[2];
const say = (object) => process.stdout.write(JSON.stringify(object) + "\n");

async function main() {
    const client = OPCUAClient.create({
        endpointMustExist: false,
        securityMode: MessageSecurityMode.None,
        securityPolicy: SecurityPolicy.None,
        connectionStrategy: { maxRetry: 0 },
        requestedSessionTimeout: 20000,
    });
    await client.connect(url);
    const session = await client.createSession();
    say({ step: "session" });

    const objects = await session.browse("ns=0;i=85");
    const folder = objects.references.find((r) => r.browseName.name === "Test");
    const tags = await session.browse(folder.nodeId);
    say({ step: "browse", objects: objects.references.map((r) => r.browseName.toString()),
          tags: tags.references.map((r) => r.nodeId.toString()) });

    const namespaces = await session.read({ nodeId: "ns=0;i=2255", attributeId: AttributeIds.Value });
    say({ step: "namespaces", value: namespaces.value.value });

    const written = await session.write({ nodeId: "ns=2;s=Name", attributeId: AttributeIds.Value,
        value: { value: { dataType: DataType.String, value: "from-node" } } });
    const readBack = await session.read({ nodeId: "ns=2;s=Name", attributeId: AttributeIds.Value });
    say({ step: "write", status: written.name, readBack: readBack.value.value });

    const wrongType = await session.write({ nodeId: "ns=2;s=Name", attributeId: AttributeIds.Value,
        value: { value: { dataType: DataType.Double, value: 1.5 } } });
    say({ step: "wrongType", status: wrongType.name });

    const big = await session.read({ nodeId: "ns=2;s=Big", attributeId: AttributeIds.Value });
    say({ step: "big", length: big.value.value.length, status: big.statusCode.name });

    const subscription = ClientSubscription.create(session, {
        requestedPublishingInterval: 100, requestedMaxKeepAliveCount: 10, requestedLifetimeCount: 100,
        publishingEnabled: true,
    });
    const item = ClientMonitoredItem.create(subscription, { nodeId: "ns=2;s=Speed", attributeId: AttributeIds.Value },
        { samplingInterval: 100, queueSize: 10, discardOldest: true }, TimestampsToReturn.Both);
    const seen = [];
    const changed = new Promise((resolve) => {
        item.on("changed", (value) => {
            seen.push(value.value.value);
            if (seen.length === 1) say({ step: "subscribed" });
            if (value.value.value === "lib-write") resolve();
        });
    });
    await Promise.race([changed, new Promise((resolve) => setTimeout(resolve, 5000))]);
    say({ step: "changes", values: seen });

    await subscription.terminate();
    await session.close();
    await client.disconnect();
    say({ step: "done" });
    process.exit(0);
}

readline.createInterface({ input: process.stdin });
main().catch((error) => {
    say({ step: "error", error: String(error && error.message || error) });
    process.exit(1);
});
