// An S7 server on port 102 of every address, for the discovery probe to find.
// Prints "ready" once listening; ends when stdin closes.
'use strict';
const snap7 = require('node-snap7');

const server = new snap7.S7Server();
server.RegisterArea(server.srvAreaDB, 1, Buffer.alloc(16));
server.StartTo('0.0.0.0', (error) => {
  if (error) {
    console.log('cannot start: ' + server.ErrorText(error));
    process.exit(1);
  }
  console.log('ready');
});
process.stdin.on('end', () => server.Stop(() => process.exit(0)));
process.stdin.resume();
