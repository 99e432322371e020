// An independent OPC UA server for the client driver's tests: one writable variable per written type,
// a Byte, a read-only value, an array and a counter. It prints one JSON line once it listens, then one
// per write it accepts and one per activated session.
//   node driver_peer_server.js <port> [options as JSON]
// options: { "pki": folder of the server's own certificate store, "secure": offer the secured endpoints,
//            "user": [name, password] accepted besides anonymous sessions }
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
const print = (object) => process.stdout.write(JSON.stringify(object) + "\n");

// 64-bit integers travel as [high, low] 32-bit halves.
function int64Text(value, signed) {
    if (!Array.isArray(value))
        return String(value);
    let v = (BigInt(value[0] >>> 0) << 32n) | BigInt(value[1] >>> 0);
    if (signed && v >= (1n << 63n))
        v -= 1n << 64n;
    return v.toString();
}

function valueText(type, value) {
    if (type === "Int64" || type === "UInt64")
        return int64Text(value, type === "Int64");
    if (Buffer.isBuffer(value))
        return value.toString("utf8");
    return String(value);
}

async function main() {
    const pkiFolder = options.pki || fs.mkdtempSync(path.join(os.tmpdir(), "opcua-driver-peer-"));
    const serverCertificateManager = new OPCUACertificateManager({
        rootFolder: pkiFolder, automaticallyAcceptUnknownCertificate: false,
    });
    const secured = options.secure ? [SecurityPolicy.Basic256Sha256, SecurityPolicy.Aes256_Sha256_RsaPss] : [];
    const server = new OPCUAServer({
        port,
        hostname: "127.0.0.1",
        resourcePath: "/",
        serverCertificateManager,
        allowAnonymous: true,
        securityPolicies: [SecurityPolicy.None, ...secured],
        securityModes: [MessageSecurityMode.None,
            ...(secured.length ? [MessageSecurityMode.Sign, MessageSecurityMode.SignAndEncrypt] : [])],
        userManager: {
            isValidUser: (name, password) => Array.isArray(options.user) && name === options.user[0] &&
                password === options.user[1],
        },
        buildInfo: { productName: "driver peer" },
    });
    await server.initialize();
    const addressSpace = server.engine.addressSpace;
    const namespace = addressSpace.getOwnNamespace();
    const device = namespace.addObject({ organizedBy: addressSpace.rootFolder.objects, browseName: "Plant" });

    const initial = {
        Boolean: true, Byte: 7, Int16: -1234, UInt16: 54321, Int32: -123456, UInt32: 3000000000,
        Int64: [0xFFFFFFFE, 0xD5FA0E00], UInt64: [0x2, 0x18711A00], Float: 1.5, Double: 2.25, String: "hello",
        ByteString: Buffer.from("bytes"),
    };
    for (const [type, value] of Object.entries(initial)) {
        let current = value;
        namespace.addVariable({
            componentOf: device, nodeId: `ns=1;s=${type}`, browseName: type, dataType: type,
            minimumSamplingInterval: 50,
            value: {
                get: () => new Variant({ dataType: DataType[type], arrayType: VariantArrayType.Scalar, value: current }),
                set: (variant) => {
                    current = variant.value;
                    print({ written: type, dataType: DataType[variant.dataType], value: valueText(type, current) });
                    return StatusCodes.Good;
                },
            },
        });
    }
    namespace.addVariable({
        componentOf: device, nodeId: "ns=1;s=ReadOnly", browseName: "ReadOnly", dataType: "Int32",
        accessLevel: "CurrentRead", userAccessLevel: "CurrentRead", minimumSamplingInterval: 50,
        value: { get: () => new Variant({ dataType: DataType.Int32, value: 5 }) },
    });
    namespace.addVariable({
        componentOf: device, nodeId: "ns=1;s=Array", browseName: "Array", dataType: "Int32", valueRank: 1,
        minimumSamplingInterval: 50,
        value: { get: () => new Variant({ dataType: DataType.Int32, arrayType: VariantArrayType.Array, value: [1, 2, 3] }) },
    });
    let counter = 0;
    setInterval(() => { counter += 1; }, 100);
    namespace.addVariable({
        componentOf: device, nodeId: "ns=1;s=Counter", browseName: "Counter", dataType: "Int32",
        minimumSamplingInterval: 50,
        value: { get: () => new Variant({ dataType: DataType.Int32, value: counter }) },
    });

    server.on("session_activated", (session) => {
        const token = session.userIdentityToken;
        print({
            session: true,
            applicationUri: session.clientDescription && session.clientDescription.applicationUri,
            token: token ? token.constructor.name : null,
            user: token && token.userName ? token.userName : null,
            policy: session.channel && session.channel.securityPolicy,
            mode: session.channel && session.channel.securityMode,
        });
    });

    await server.start();
    const endpoints = server.endpoints[0].endpointDescriptions().map((e) => ({
        url: e.endpointUrl, policy: e.securityPolicyUri, mode: e.securityMode,
    }));
    print({ ready: true, endpoints, certificate: serverCertificateManager.rootDir });
}

main().catch((error) => {
    print({ error: String(error && error.stack || error) });
    process.exit(1);
});
