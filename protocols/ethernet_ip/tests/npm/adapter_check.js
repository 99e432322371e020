// Reads the adapter driver through st-ethernet-ip's explicit client: Identity
// vendor and product name, the Ethernet Link's physical address, the input
// assembly at the given instance and at 100, and writes the output assembly
// at the given instance. Prints one JSON line; exits non-zero on any failure.
//   node adapter_check.js PORT INPUT_INSTANCE OUTPUT_INSTANCE OUTPUT_HEX
'use strict';

const config = require('st-ethernet-ip/dist/config');
const { ENIP, CIP } = require('st-ethernet-ip/dist/enip');

const [port, inputInstance, outputInstance] = process.argv.slice(2, 5).map(Number);
const outputBytes = Buffer.from(process.argv[5], 'hex');
config.EIP_PORT = port;  // the library always dials 44818

const { LOGICAL } = CIP.EPATH.segments;
const { services } = CIP.MessageRouter;

function path(classId, instance, attribute) {
  return Buffer.concat([LOGICAL.build(LOGICAL.types.ClassID, classId),
                        LOGICAL.build(LOGICAL.types.InstanceID, instance),
                        LOGICAL.build(LOGICAL.types.AttributeID, attribute)]);
}

function request(enip, service, requestPath, data = Buffer.alloc(0)) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no reply within 5 s')), 5000);
    enip.once('SendRRData Received', (items) => {
      clearTimeout(timer);
      const item = items.find((entry) => entry.TypeID === 0xB2);
      if (!item) return reject(new Error('reply without unconnected data item'));
      resolve(CIP.MessageRouter.parse(item.data));
    });
    enip.write_cip(CIP.MessageRouter.build(service, requestPath, data), false);
  });
}

async function main() {
  const enip = new ENIP();
  if (!await enip.connect('127.0.0.1', 5000)) throw new Error('session not registered');
  const vendor = await request(enip, services.GET_ATTRIBUTE_SINGLE, path(0x01, 1, 1));
  const name = await request(enip, services.GET_ATTRIBUTE_SINGLE, path(0x01, 1, 7));
  const mac = await request(enip, services.GET_ATTRIBUTE_SINGLE, path(0xF6, 1, 3));
  const input = await request(enip, services.GET_ATTRIBUTE_SINGLE, path(0x04, inputInstance, 3));
  const fixed = await request(enip, services.GET_ATTRIBUTE_SINGLE, path(0x04, 100, 3));
  const write = await request(enip, services.SET_ATTRIBUTE_SINGLE, path(0x04, outputInstance, 3), outputBytes);
  console.log(JSON.stringify({
    vendor: vendor.data.readUInt16LE(0),
    name: name.data.subarray(1, 1 + name.data[0]).toString('latin1'),
    mac: mac.data.toString('hex'),
    inputStatus: input.generalStatusCode,
    input: input.data.toString('hex'),
    fixedStatus: fixed.generalStatusCode,
    writeStatus: write.generalStatusCode,
  }));
  enip.destroy();
}

main().then(() => process.exit(0), (error) => {
  console.error(error.message);
  process.exit(1);
});
