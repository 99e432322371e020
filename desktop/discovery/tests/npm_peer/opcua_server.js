// An OPC UA server on port 4840 of every address, for the discovery probe to
// find. Prints "ready" once listening; ends when stdin closes.
'use strict';
const path = require('path');
const { OPCUAServer, OPCUACertificateManager } = require('node-opcua');

const pkiRoot = process.argv[2];

(async () => {
  const serverCertificateManager = new OPCUACertificateManager({
    automaticallyAcceptUnknownCertificate: true,
    rootFolder: path.join(pkiRoot, 'pki'),
  });
  const server = new OPCUAServer({ port: 4840, serverCertificateManager });
  await server.initialize();
  await server.start();
  console.log('ready');
  process.stdin.on('end', () => server.shutdown(0).then(() => process.exit(0)));
  process.stdin.resume();
})().catch((error) => {
  console.log('cannot start: ' + error.message);
  process.exit(1);
});
