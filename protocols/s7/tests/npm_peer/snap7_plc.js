// An independent PLC for the gateway's S7 client: node-snap7's server with zero-filled areas that
// the test changes and inspects through commands on stdin, one answer line each.
// Usage: node snap7_plc.js <port>. Prints "ready" once listening; ends when stdin closes.
//   set <area> <db> <offset> <hex>   -> "ok"          (area: DB, I, Q, M, T, C; db ignored outside DB)
//   get <area> <db> <offset> <size>  -> the bytes in hex
//   reads                             -> JSON list of [area, db, start, size] read since the last "reads"
'use strict';
const snap7 = require('node-snap7');
const readline = require('readline');

const port = Number(process.argv[2]);
const server = new snap7.S7Server();
const codes = {
  DB: server.srvAreaDB, I: server.srvAreaPE, Q: server.srvAreaPA, M: server.srvAreaMK,
  T: server.srvAreaTM, C: server.srvAreaCT,
};
const sizes = [['DB', 1, 4096], ['DB', 2, 64], ['I', 0, 64], ['Q', 0, 64], ['M', 0, 256], ['T', 0, 64], ['C', 0, 64]];
for (const [name, db, size] of sizes) {
  const registered = name === 'DB' ? server.RegisterArea(codes.DB, db, Buffer.alloc(size))
                                   : server.RegisterArea(codes[name], Buffer.alloc(size));
  if (!registered) {
    console.log('cannot register ' + name + db);
    process.exit(1);
  }
}

let reads = [];
server.SetEventMask(server.evcDataRead);
server.on('event', (event) => {
  if (event.EvtCode === server.evcDataRead)
    reads.push([event.EvtParam1, event.EvtParam2, event.EvtParam3, event.EvtParam4]);
});

function area(name, db) {
  return name === 'DB' ? server.GetArea(codes.DB, db) : server.GetArea(codes[name]);
}

function command(line) {
  const [verb, name, db, offset, rest] = line.trim().split(/\s+/);
  if (verb === 'reads') {
    const taken = reads;
    reads = [];
    return JSON.stringify(taken);
  }
  const memory = area(name, Number(db));
  if (verb === 'get')
    return memory.subarray(Number(offset), Number(offset) + Number(rest)).toString('hex');
  if (verb === 'set') {
    Buffer.from(rest, 'hex').copy(memory, Number(offset));
    if (name === 'DB') server.SetArea(codes.DB, Number(db), memory);
    else server.SetArea(codes[name], memory);
    return 'ok';
  }
  return 'unknown command';
}

server.SetParam(server.LocalPort, port);
server.StartTo('127.0.0.1', (error) => {
  if (error) {
    console.log('cannot start: ' + server.ErrorText(error));
    process.exit(1);
  }
  console.log('ready');
  const input = readline.createInterface({ input: process.stdin });
  input.on('line', (line) => console.log(command(line)));
  input.on('close', () => server.Stop(() => process.exit(0)));
});
