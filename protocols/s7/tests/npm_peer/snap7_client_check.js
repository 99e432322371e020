// An independent S7 client that reads and writes every area of the gateway's simulated PLC.
// Usage: node snap7_client_check.js <port>. Prints one JSON object.
'use strict';
const snap7 = require('node-snap7');

const port = Number(process.argv[2]);
const client = new snap7.S7Client();
const result = {};
const hex = (buffer) => (buffer ? buffer.toString('hex') : 'error:' + client.ErrorText(client.LastError()));

client.SetParam(client.RemotePort, port);
if (!client.ConnectTo('127.0.0.1', 0, 2)) {
  console.log(JSON.stringify({ connect: client.ErrorText(client.LastError()) }));
  process.exit(1);
}
result.pdu = client.PDULength();
result.db = hex(client.DBRead(1, 0, 16));
result.inputs = hex(client.EBRead(0, 4));
result.outputs = hex(client.ABRead(0, 4));
result.flags = hex(client.MBRead(0, 4));
result.timers = hex(client.TMRead(1, 2));
result.counters = hex(client.CTRead(0, 2));
result.bitSet = hex(client.ReadArea(client.S7AreaDB, 1, 8 * 2 + 1, 1, client.S7WLBit));
result.bitClear = hex(client.ReadArea(client.S7AreaDB, 1, 8 * 2 + 2, 1, client.S7WLBit));
result.big = hex(client.DBRead(1, 500, 1000));
result.missing = client.DBRead(9, 0, 1) ? 'read' : 'refused';
result.beyond = client.DBRead(1, 2040, 10) ? 'read' : 'refused';
result.afterRefusal = hex(client.DBRead(1, 1, 1));
result.multi = (client.ReadMultiVars([
  { Area: client.S7AreaDB, WordLen: client.S7WLByte, DBNumber: 1, Start: 4, Amount: 3 },
  { Area: client.S7AreaMK, WordLen: client.S7WLByte, DBNumber: 0, Start: 1, Amount: 2 },
  { Area: client.S7AreaDB, WordLen: client.S7WLByte, DBNumber: 7, Start: 0, Amount: 1 },
]) || []).map((item) => (item.Result === 0 ? item.Data.toString('hex') : 'refused'));
result.writes = [
  client.DBWrite(1, 10, 4, Buffer.from([1, 2, 3, 4])),
  client.DBWrite(1, 20, 2, Buffer.from([5, 6])),
  client.WriteArea(client.S7AreaDB, 1, 8 * 30 + 3, 1, client.S7WLBit, Buffer.from([1])),
  client.MBWrite(0, 1, Buffer.from([0xaa])),
  client.ABWrite(2, 2, Buffer.from([0xbe, 0xef])),
  client.EBWrite(3, 1, Buffer.from([0x42])),
  client.TMWrite(1, 1, Buffer.from([0x12, 0x34])),
  client.CTWrite(2, 1, Buffer.from([0x00, 0x09])),
];
client.Disconnect();
console.log(JSON.stringify(result));
