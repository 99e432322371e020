"""Independent reader of the binary dataset file, written from its format
alone: checks the magics, the trailer and the chunk layout, and prints what
it read as JSON (non-finite values as the texts "nan", "inf", "-inf").

Usage: read_dataset.py FILE
"""

import json
import math
import struct
import sys


def fail(message):
    print(json.dumps({"error": message}))
    sys.exit(1)


def main():
    data = open(sys.argv[1], "rb").read()
    if data[:8] != b"KVDATA01":
        fail("start magic")
    if data[-8:] != b"KVDATEND":
        fail("end magic")
    (length,) = struct.unpack("<q", data[-16:-8])
    footer_start = len(data) - 16 - length
    footer = json.loads(data[footer_start:len(data) - 16].decode("utf-8"))
    tags = []
    chunk_end = 8
    for entry in footer["tags"]:
        chunks = [(int(o), int(n)) for o, n in entry["chunks"]]
        times, values = [], []
        for index, (offset, n) in enumerate(chunks):
            if offset < chunk_end:
                fail("chunks overlap or go back")
            if not 1 <= n <= 50000 or (index < len(chunks) - 1 and n != 50000):
                fail("chunk size %d" % n)
            if index > 0 and offset != chunks[index - 1][0] + 16 * chunks[index - 1][1]:
                fail("chunks of a tag are not back to back")
            times.extend(struct.unpack_from("<%dq" % n, data, offset))
            values.extend(struct.unpack_from("<%dd" % n, data, offset + 8 * n))
            chunk_end = offset + 16 * n
        if int(entry["count"]) != len(times):
            fail("count of %s" % entry["tag"])
        shown = [v if math.isfinite(v) else repr(v) for v in values]
        tags.append({"tag": entry["tag"], "table": entry["table"], "chunks": [list(c) for c in chunks],
                     "timestamps": times, "values": shown})
    if footer_start < chunk_end:
        fail("footer overlaps the chunks")
    header = {k: v for k, v in footer.items() if k != "tags"}
    print(json.dumps({"header": header, "footerStart": footer_start, "tags": tags}))


if __name__ == "__main__":
    main()
