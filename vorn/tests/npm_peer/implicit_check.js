// Opens class-1 implicit I/O to the adapter on 127.0.0.1 with st-ethernet-ip's scanner, bound to
// 127.0.0.2 on the standard I/O port, writes the output image 01 02 03 04, and prints the first
// input image it receives as one JSON line. Exits non-zero when none arrives within 10 s.
'use strict';

const { IO } = require('st-ethernet-ip');

const scanner = new IO.Scanner(2222, '127.0.0.2');
const connection = scanner.addConnection({
  configInstance: { assembly: 151, size: 0 },
  outputInstance: { assembly: 150, size: 4 },
  inputInstance: { assembly: 100, size: 8 },
}, 20, '127.0.0.1');
connection.outputData = Buffer.from([1, 2, 3, 4]);

const started = Date.now();
const timer = setInterval(() => {
  const input = connection.inputData.toString('hex');
  if (input !== '0000000000000000') {
    clearInterval(timer);
    // Keep exchanging a little longer so the outputs are certain to have landed.
    setTimeout(() => {
      console.log(JSON.stringify({ otId: connection.OTid, input, ms: Date.now() - started }));
      process.exit(0);
    }, 200);
  } else if (Date.now() - started > 10000) {
    console.error('no input data within 10 s');
    process.exit(1);
  }
}, 10);
