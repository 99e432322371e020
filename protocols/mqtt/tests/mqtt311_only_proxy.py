"""A broker that speaks only MQTT 3.1.1, made of a real one: a loopback proxy
in front of mosquitto that answers an MQTT 5 CONNECT as a 3.1.1 broker must
(CONNACK "unacceptable protocol version", then close) and passes every other
connection through unchanged.

usage: mqtt311_only_proxy.py UPSTREAM_PORT
Prints its own port, then "refused 5" for each MQTT 5 CONNECT it refused.
"""
import asyncio
import sys

MAX_CONNECT_BYTES = 64 * 1024
UNACCEPTABLE_VERSION = bytes([0x20, 0x02, 0x00, 0x01])


async def read_packet(reader):
    """The fixed header and body of one packet, within a bound."""
    header = await reader.readexactly(1)
    length, shift = 0, 0
    while True:
        byte = (await reader.readexactly(1))[0]
        header += bytes([byte])
        length |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            break
        if shift > 21:
            raise ValueError("remaining length too long")
    if length > MAX_CONNECT_BYTES:
        raise ValueError("CONNECT too large")
    return header, await reader.readexactly(length)


async def pipe(reader, writer):
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
    except ConnectionError:
        pass
    finally:
        writer.close()


async def serve(upstream_port, reader, writer):
    try:
        header, body = await asyncio.wait_for(read_packet(reader), 5)
        name_length = int.from_bytes(body[0:2], "big")
        level = body[2 + name_length]
        if header[0] >> 4 == 1 and level == 5:
            print("refused 5", flush=True)
            writer.write(UNACCEPTABLE_VERSION)
            await writer.drain()
            writer.close()
            return
        up_reader, up_writer = await asyncio.open_connection("127.0.0.1", upstream_port)
        up_writer.write(header + body)
        await asyncio.gather(pipe(reader, up_writer), pipe(up_reader, writer))
    except (ValueError, IndexError, asyncio.IncompleteReadError, asyncio.TimeoutError, ConnectionError):
        writer.close()


async def main():
    upstream_port = int(sys.argv[1])
    server = await asyncio.start_server(lambda r, w: serve(upstream_port, r, w), "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    # Ends with its standard input, so it never outlives the test.
    loop = asyncio.get_running_loop()
    stdin = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(stdin), sys.stdin)
    await stdin.read()
    server.close()


asyncio.run(main())
