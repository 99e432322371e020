"""Dataset files in the binary format the report runner exports."""

import json
import struct

import numpy as np

CHUNK = 50_000


def number(value, exponent):
    """Footer numbers as the exporter's doubles may be spelt."""
    return float(value) if exponent else value


def write_binary(path, tags, *, discarded=0, exponent=False, header=None):
    """A binary dataset file as the report runner writes it: chunks of at most
    50,000 samples, each tag's chunks back to back, a discarded tag's bytes
    left unreferenced, the footer, its length and the end magic.

    `tags` is a list of (name, times, values); `discarded` samples of a tag
    that was dropped after they were written follow the first tag.
    """
    body = bytearray(b"KVDATA01")
    entries, total = [], 0
    for index, (name, t, v) in enumerate(tags):
        t, v = np.asarray(t, "<i8"), np.asarray(v, "<f8")
        chunks = []
        for start in range(0, len(t), CHUNK):
            n = len(t[start:start + CHUNK])
            chunks.append([number(len(body), exponent), number(n, exponent)])
            body += t[start:start + CHUNK].tobytes() + v[start:start + CHUNK].tobytes()
        entries.append({"chunks": chunks, "count": number(len(t), exponent), "table": f"t_{name}", "tag": name})
        total += len(t)
        if index == 0 and discarded:
            body += np.arange(discarded, dtype="<i8").tobytes() + np.ones(discarded, "<f8").tobytes()
    footer = dict(header or {"frequency": "daily", "generatedAtUtc": "2024-05-01T00:00:00.000Z",
                             "pastDataDays": 30, "protocol": "sql"})
    footer.update(sampleCount=number(total, exponent), tags=entries)
    text = json.dumps(footer, separators=(",", ":")).encode()
    if exponent:
        text = text.replace(b".0,", b"e0,").replace(b".0]", b"e0]")
    path.write_bytes(bytes(body) + text + struct.pack("<q", len(text)) + b"KVDATEND")
