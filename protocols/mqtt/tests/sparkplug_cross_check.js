'use strict';
// Runs the independent sparkplug-payload implementation for the codec
// cross-check test. Reads one JSON document from standard input and writes one
// JSON document to standard output:
//   decode: {"payload": "<base64>"} -> {"sparkplug": <decoded payload>, "wire": <protobuf fields>}
//   encode: {<payload description>} -> {"payload": "<base64>"}
// 64-bit numbers travel as decimal strings in both directions.

const Long = require('long');
const sparkplug = require('sparkplug-payload').get('spBv1.0');
const proto = require('sparkplug-payload/lib/sparkplugPayloadProto');

const SIGNED_64 = new Set(['Int64']);
const UNSIGNED_64 = new Set(['UInt64', 'DateTime']);
const INTEGER = new Set(['Int8', 'Int16', 'Int32', 'Int64', 'UInt8', 'UInt16', 'UInt32', 'UInt64', 'DateTime']);

function toPlain(value) {
    if (Long.isLong(value)) {
        return value.toString();
    }
    if (value instanceof Uint8Array) {
        return Buffer.from(value).toString('base64');
    }
    if (Array.isArray(value)) {
        return value.map(toPlain);
    }
    if (value !== null && typeof value === 'object') {
        const out = {};
        for (const key of Object.keys(value)) {
            out[key] = toPlain(value[key]);
        }
        return out;
    }
    return value;
}

function decode(request) {
    const bytes = Buffer.from(request.payload, 'base64');
    const decoded = sparkplug.decodePayload(bytes);
    for (const metric of decoded.metrics || []) {
        if (INTEGER.has(metric.type) && metric.value !== null && metric.value !== undefined) {
            metric.value = metric.value.toString();
        }
    }
    const Payload = proto.org.eclipse.tahu.protobuf.Payload;
    const wire = Payload.toObject(Payload.decode(bytes), {longs: String, bytes: String, oneofs: true});
    return {sparkplug: toPlain(decoded), wire: wire};
}

function toLong(text, unsigned) {
    return Long.fromString(String(text), unsigned);
}

function encode(request) {
    const payload = Object.assign({}, request);
    for (const key of ['timestamp', 'seq']) {
        if (payload[key] !== undefined) {
            payload[key] = toLong(payload[key], true);
        }
    }
    payload.metrics = (request.metrics || []).map((source) => {
        const metric = Object.assign({}, source);
        for (const key of ['alias', 'timestamp']) {
            if (metric[key] !== undefined) {
                metric[key] = toLong(metric[key], true);
            }
        }
        if (metric.value !== null && metric.value !== undefined) {
            if (SIGNED_64.has(metric.type)) {
                metric.value = toLong(metric.value, false);
            } else if (UNSIGNED_64.has(metric.type)) {
                metric.value = toLong(metric.value, true);
            } else if (INTEGER.has(metric.type)) {
                metric.value = Number(metric.value);
            }
        }
        return metric;
    });
    return {payload: Buffer.from(sparkplug.encodePayload(payload)).toString('base64')};
}

const operations = {decode, encode};
const operation = operations[process.argv[2]];
if (!operation) {
    process.stderr.write('usage: sparkplug_cross_check.js decode|encode < request.json\n');
    process.exit(2);
}
const chunks = [];
process.stdin.on('data', (chunk) => chunks.push(chunk));
process.stdin.on('end', () => {
    const request = JSON.parse(Buffer.concat(chunks).toString('utf8'));
    process.stdout.write(JSON.stringify(operation(request)));
});
