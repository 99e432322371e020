// Opens class-1 implicit I/O to the adapter driver on 127.0.0.1 with
// st-ethernet-ip's IO scanner on the standard ports (run inside a private
// network namespace), sends the output image OUTPUT_HEX and prints the first
// input image that differs from zeros as one JSON line.
//   node io_scanner_check.js INPUT OUTPUT CONFIG INPUT_SIZE OUTPUT_HEX
'use strict';

const { IO } = require('st-ethernet-ip');

const [input, output, configuration, inputSize] = process.argv.slice(2, 6).map(Number);
const outputBytes = Buffer.from(process.argv[6], 'hex');
const scanner = new IO.Scanner(2222, '127.0.0.2');
const connection = scanner.addConnection({
  configInstance: { assembly: configuration, size: 0 },
  outputInstance: { assembly: output, size: outputBytes.length },
  inputInstance: { assembly: input, size: inputSize },
}, 20, '127.0.0.1');
connection.outputData = outputBytes;

const started = Date.now();
const zeros = Buffer.alloc(inputSize).toString('hex');
const timer = setInterval(() => {
  const seen = connection.inputData.toString('hex');
  if (seen !== zeros) {
    clearInterval(timer);
    // Keep exchanging a little longer so the outputs are certain to have landed.
    setTimeout(() => {
      console.log(JSON.stringify({ input: seen }));
      process.exit(0);
    }, 300);
  } else if (Date.now() - started > 10000) {
    console.error('no input data within 10 s');
    process.exit(1);
  }
}, 10);
