// An outside S7 client (node-snap7) that runs the given operations against the gateway's S7 server.
// Usage: node snap7_client_ops.js <port> <op>...; op is read:<area>:<db>:<start>:<size> or
// write:<area>:<db>:<start>:<hex> (area DB, I, Q, M, T or C; T and C count timers and counters).
// Prints one JSON list: the bytes read in hex, true for a write done, or "refused".
'use strict';
const snap7 = require('node-snap7');

const [port, ...ops] = process.argv.slice(2);
const client = new snap7.S7Client();
const areas = { DB: client.S7AreaDB, I: client.S7AreaPE, Q: client.S7AreaPA, M: client.S7AreaMK,
                T: client.S7AreaTM, C: client.S7AreaCT };
const wordLength = (area) => (area === 'T' ? client.S7WLTimer : area === 'C' ? client.S7WLCounter : client.S7WLByte);

client.SetParam(client.RemotePort, Number(port));
if (!client.ConnectTo('127.0.0.1', 0, 2)) {
  console.log(JSON.stringify({ connect: client.ErrorText(client.LastError()) }));
  process.exit(1);
}
const results = ops.map((op) => {
  const [verb, area, db, start, arg] = op.split(':');
  if (verb === 'read') {
    const data = client.ReadArea(areas[area], Number(db), Number(start), Number(arg), wordLength(area));
    return data ? data.toString('hex') : 'refused';
  }
  const bytes = Buffer.from(arg, 'hex');
  const count = area === 'T' || area === 'C' ? bytes.length / 2 : bytes.length;
  return client.WriteArea(areas[area], Number(db), Number(start), count, wordLength(area), bytes) ? true : 'refused';
});
client.Disconnect();
console.log(JSON.stringify(results));
