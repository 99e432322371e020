// An independent OPC UA server for the uastack client tests: one variable per built-in type, an array
// and a value that changes every 100 ms. Prints one JSON line with its endpoints once it listens.
// An optional second argument, a JSON object, secures it: "policies" and "modes" (names), "user" and
// "password" for its user manager, "pki" (its certificate folders; only certificates in trusted/certs are
// accepted then), "certificate" and "privateKey" (its own, PEM files).
"use strict";
const os = require("os");
const path = require("path");
const fs = require("fs");
const {
    OPCUAServer, OPCUACertificateManager, Variant, DataType, VariantArrayType, StatusCodes, SecurityPolicy,
    MessageSecurityMode,
} = require("node-opcua");

const port = Number(process.argv[2]);
const options = JSON.parse(process.argv[3] || "{}");
const pkiFolder = options.pki || fs.mkdtempSync(path.join(os.tmpdir(), "uastack-peer-"));

function securityOptions() {
    const secured = {};
    if (options.policies) secured.securityPolicies = options.policies.map((name) => SecurityPolicy[name]);
    if (options.modes) secured.securityModes = options.modes.map((name) => MessageSecurityMode[name]);
    if (options.certificate) secured.certificateFile = options.certificate;
    if (options.privateKey) secured.privateKeyFile = options.privateKey;
    if (options.user) {
        secured.allowAnonymous = false;
        secured.userManager = { isValidUser: (user, password) => user === options.user && password === options.password };
    }
    return secured;
}

async function main() {
    const serverCertificateManager = new OPCUACertificateManager({
        rootFolder: pkiFolder, automaticallyAcceptUnknownCertificate: !options.pki,
    });
    const server = new OPCUAServer({
        port,
        hostname: "127.0.0.1",
        resourcePath: "/",
        serverCertificateManager,
        allowAnonymous: true,
        buildInfo: { productName: "uastack peer" },
        ...securityOptions(),
    });
    await server.initialize();
    const addressSpace = server.engine.addressSpace;
    const namespace = addressSpace.getOwnNamespace();
    const device = namespace.addObject({ organizedBy: addressSpace.rootFolder.objects, browseName: "Peer" });

    const initial = {
        Boolean: true, SByte: -5, Byte: 200, Int16: -1234, UInt16: 54321, Int32: -123456, UInt32: 3000000000,
        // 64-bit integers travel as [high, low] 32-bit halves: -5000000000 and 9000000000.
        Int64: [0xFFFFFFFE, 0xD5FA0E00], UInt64: [0x2, 0x18711A00], Float: 1.5, Double: 2.25, String: "hello",
        DateTime: new Date(Date.UTC(2024, 0, 2, 3, 4, 5)),
    };
    for (const [type, value] of Object.entries(initial)) {
        let current = value;
        namespace.addVariable({
            componentOf: device, nodeId: `ns=1;s=${type}`, browseName: type, dataType: type,
            minimumSamplingInterval: 50,
            value: {
                get: () => new Variant({ dataType: DataType[type], arrayType: VariantArrayType.Scalar, value: current }),
                set: (variant) => { current = variant.value; return StatusCodes.Good; },
            },
        });
    }
    let array = [1, 2, 3];
    namespace.addVariable({
        componentOf: device, nodeId: "ns=1;s=Array", browseName: "Array", dataType: "Int32", valueRank: 1,
        minimumSamplingInterval: 50,
        value: {
            get: () => new Variant({ dataType: DataType.Int32, arrayType: VariantArrayType.Array, value: array }),
            set: (variant) => { array = Array.from(variant.value); return StatusCodes.Good; },
        },
    });
    let counter = 0;
    setInterval(() => { counter += 1; }, 100);
    namespace.addVariable({
        componentOf: device, nodeId: "ns=1;s=Changing", browseName: "Changing", dataType: "Int32",
        minimumSamplingInterval: 50,
        value: { get: () => new Variant({ dataType: DataType.Int32, value: counter }) },
    });

    await server.start();
    const endpoints = server.endpoints[0].endpointDescriptions().map((e) => ({
        url: e.endpointUrl, policy: e.securityPolicyUri, mode: e.securityMode,
    }));
    process.stdout.write(JSON.stringify({ ready: true, endpoints }) + "\n");
}

main().catch((error) => {
    process.stdout.write(JSON.stringify({ error: String(error && error.stack || error) }) + "\n");
    process.exit(1);
});
