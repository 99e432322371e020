// Opens a session with the adapter on 127.0.0.1 at the given port through st-ethernet-ip,
// reads Identity and assembly attributes, writes the output assembly, sends a tag read alone and
// inside an Unconnected Send, and prints what it saw as one JSON line. Exits non-zero on any
// failure, a request left without a reply included.
'use strict';

const config = require('st-ethernet-ip/dist/config');
const { ENIP, CIP } = require('st-ethernet-ip/dist/enip');
const Tag = require('st-ethernet-ip/dist/tag').default;

const port = Number(process.argv[2]);
config.EIP_PORT = port;  // the library always dials 44818; the test adapter listens elsewhere

const { LOGICAL } = CIP.EPATH.segments;
const { services } = CIP.MessageRouter;

function path(classId, instance, attribute) {
  const segments = [LOGICAL.build(LOGICAL.types.ClassID, classId),
                    LOGICAL.build(LOGICAL.types.InstanceID, instance)];
  if (attribute !== undefined) segments.push(LOGICAL.build(LOGICAL.types.AttributeID, attribute));
  return Buffer.concat(segments);
}

function request(enip, service, requestPath, data = Buffer.alloc(0)) {
  return send(enip, CIP.MessageRouter.build(service, requestPath, data));
}

function send(enip, message) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no reply within 5 s')), 5000);
    enip.once('SendRRData Received', (items) => {
      clearTimeout(timer);
      const item = items.find((entry) => entry.TypeID === 0xB2);
      if (!item) return reject(new Error('reply without unconnected data item'));
      resolve(CIP.MessageRouter.parse(item.data));
    });
    enip.write_cip(message, false);
  });
}

async function main() {
  const enip = new ENIP();
  const session = await enip.connect('127.0.0.1', 5000);
  if (!session) throw new Error('session not registered');
  const vendor = await request(enip, services.GET_ATTRIBUTE_SINGLE, path(0x01, 1, 1));
  const name = await request(enip, services.GET_ATTRIBUTE_SINGLE, path(0x01, 1, 7));
  const all = await request(enip, services.GET_ATTRIBUTE_ALL, path(0x01, 1));
  const size = await request(enip, services.GET_ATTRIBUTE_SINGLE, path(0x04, 100, 4));
  const input = await request(enip, services.GET_ATTRIBUTE_SINGLE, path(0x04, 100, 3));
  const write = await request(enip, services.SET_ATTRIBUTE_SINGLE, path(0x04, 150, 3), Buffer.from([1, 2, 3, 4]));
  const missing = await request(enip, services.GET_ATTRIBUTE_SINGLE, path(0x04, 101, 3));
  const readTag = new Tag('Counter').generateReadMessageRequest();
  const tagStarted = Date.now();
  const tag = await send(enip, readTag);
  const routed = await send(enip, CIP.UnconnectedSend.build(readTag, CIP.EPATH.segments.PORT.build(1, 0)));
  const tagMs = Date.now() - tagStarted;
  console.log(JSON.stringify({
    session,
    vendor: vendor.data.readUInt16LE(0),
    name: name.data.subarray(1, 1 + name.data[0]).toString('latin1'),
    identityAllBytes: all.data.length,
    inputSize: size.data.readUInt16LE(0),
    input: input.data.toString('hex'),
    writeStatus: write.generalStatusCode,
    missingStatus: missing.generalStatusCode,
    tagStatus: tag.generalStatusCode,
    unconnectedSendStatus: routed.generalStatusCode,
    tagMs,
  }));
  enip.destroy();
}

main().then(() => process.exit(0), (error) => {
  console.error(error.message);
  process.exit(1);
});
