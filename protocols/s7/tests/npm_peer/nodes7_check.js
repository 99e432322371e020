// A second independent S7 client, in plain JavaScript: a multi-item read and bit writes against
// the gateway's simulated PLC. Usage: node nodes7_check.js <port>. Prints one JSON object.
'use strict';
const NodeS7 = require('nodes7');

const port = Number(process.argv[2]);
const conn = new NodeS7({ silent: true });
const items = ['DB1,BYTE0.4', 'DB1,INT4', 'MB1', 'DB1,X2.1', 'DB1,X2.2', 'IB0', 'QB1', 'DB1,REAL8'];
const timer = setTimeout(() => {
  console.log(JSON.stringify({ error: 'time-out' }));
  process.exit(1);
}, 20000);

function finish(result) {
  clearTimeout(timer);
  conn.dropConnection(() => {
    console.log(JSON.stringify(result));
    process.exit(0);
  });
}

conn.initiateConnection({ port, host: '127.0.0.1', rack: 0, slot: 2, timeout: 5000 }, (error) => {
  if (error !== undefined) {
    console.log(JSON.stringify({ error: 'connect: ' + error }));
    process.exit(1);
  }
  conn.addItems(items);
  conn.readAllItems((bad, values) => {
    const result = { readError: bad, values };
    conn.writeItems(['DB1,X40.5', 'M3.0', 'DB1,INT42'], [true, true, -2], (writeBad) => {
      result.writeError = writeBad;
      finish(result);
    });
  });
});
