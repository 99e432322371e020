// An independent S7 server with registered areas, the PLC for the gateway's S7 client.
// Usage: node snap7_server.js <port>. Prints "ready" once listening; ends when stdin closes.
'use strict';
const snap7 = require('node-snap7');

const port = Number(process.argv[2]);
const server = new snap7.S7Server();

function pattern(size, seed) {
  const buffer = Buffer.alloc(size);
  for (let i = 0; i < size; ++i) buffer[i] = (i * 7 + seed) & 0xff;
  return buffer;
}

const db2 = Buffer.alloc(64);
db2[0] = 10; // a STRING of at most 10 characters at offset 0
db2[20] = 0; // a STRING whose maximum-length byte is 0 at offset 20
const areas = [
  [server.srvAreaDB, 1, pattern(4096, 3)],
  [server.srvAreaDB, 2, db2],
  [server.srvAreaPE, 0, pattern(64, 11)],
  [server.srvAreaPA, 0, pattern(64, 13)],
  [server.srvAreaMK, 0, pattern(64, 17)],
  [server.srvAreaTM, 0, pattern(64, 19)],
  [server.srvAreaCT, 0, pattern(64, 23)],
];
for (const [code, index, buffer] of areas) {
  const registered =
    code === server.srvAreaDB ? server.RegisterArea(code, index, buffer) : server.RegisterArea(code, buffer);
  if (!registered) {
    console.log('cannot register area ' + code);
    process.exit(1);
  }
}
server.SetParam(server.LocalPort, port);
server.StartTo('127.0.0.1', (error) => {
  if (error) {
    console.log('cannot start: ' + server.ErrorText(error));
    process.exit(1);
  }
  console.log('ready');
});
process.stdin.on('end', () => server.Stop(() => process.exit(0)));
process.stdin.resume();
