// An outside S7 client in plain JavaScript (nodes7) that writes items of the gateway's S7 server.
// Usage: node nodes7_write.js <port> <item>=<value>...  (item as nodes7 names it, e.g. DB1,WORD2).
// Prints one JSON object: {"writeError": bool}.
'use strict';
const NodeS7 = require('nodes7');

const [port, ...pairs] = process.argv.slice(2);
const items = pairs.map((pair) => pair.split('=')[0]);
const values = pairs.map((pair) => Number(pair.split('=')[1]));
const conn = new NodeS7({ silent: true });
const timer = setTimeout(() => {
  console.log(JSON.stringify({ error: 'time-out' }));
  process.exit(1);
}, 20000);

conn.initiateConnection({ port: Number(port), host: '127.0.0.1', rack: 0, slot: 2, timeout: 5000 }, (error) => {
  if (error !== undefined) {
    console.log(JSON.stringify({ error: 'connect: ' + error }));
    process.exit(1);
  }
  conn.writeItems(items, values, (writeError) => {
    clearTimeout(timer);
    conn.dropConnection(() => {
      console.log(JSON.stringify({ writeError }));
      process.exit(0);
    });
  });
});
