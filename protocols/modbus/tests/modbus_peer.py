"""A Modbus server for the driver tests, built on pymodbus.

Serves Modbus TCP on --host, 127.0.0.1 by default (port 0 picks a free one) or Modbus RTU on a
serial device, with one data store per unit id, each table holding --size
fields from address --start, 0 by default (reads outside answer exception 2,
illegal address).
Prints "READY <port>" once serving, then takes commands on standard input,
one a line, answering each with one line:

  set <unit> <table> <address> <value>   -> OK        (table: co di ir hr)
  get <unit> <table> <address>           -> VALUE <v>
  count <function code>                  -> COUNT <n> (requests served so far)
  requests                               -> COUNT <n> (requests arrived so far)
  mute <0 or 1> [unit]                   -> OK        (1: arriving requests get
                                                       no answer at all; with a
                                                       unit, only that unit's)
  hold <0 or 1>                          -> OK        (1: requests that arrive
                                                       are answered only once
                                                       released with 0)
  quit

With --counting every holding-register read answers a fresh number, so each
poll cycle changes every polled tag.
"""

import argparse
import asyncio
import logging
import sys
import threading

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.exceptions import NoSuchSlaveException
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.server.async_io import ModbusSerialServer, ModbusTcpServer

TABLES = {"co": 1, "di": 2, "hr": 3, "ir": 4}  # function codes that read them


class PeerState:
    def __init__(self, counting):
        self.lock = threading.Lock()
        self.muted = False
        self.muted_units = set()
        self.arrived = 0
        self.counts = {}
        self.counting = counting
        self.counter = 0
        self.released = threading.Event()
        self.released.set()


class PeerServerContext(ModbusServerContext):
    """Counts arriving requests; a muted peer leaves them unanswered (the
    server ignores requests for units it does not have)."""

    def __init__(self, state, slaves):
        super().__init__(slaves=slaves, single=False)
        self.state = state

    def unit(self, unit):
        return super().__getitem__(unit)

    def __getitem__(self, unit):
        with self.state.lock:
            self.state.arrived += 1
            if self.state.muted or unit in self.state.muted_units:
                raise NoSuchSlaveException("muted")
        return super().__getitem__(unit)


class CountingSlaveContext(ModbusSlaveContext):
    """Counts served requests by function code."""

    def __init__(self, state, **kwargs):
        super().__init__(**kwargs)
        self.state = state

    def validate(self, fc_as_hex, address, count=1):
        with self.state.lock:
            self.state.counts[fc_as_hex] = self.state.counts.get(fc_as_hex, 0) + 1
        return super().validate(fc_as_hex, address, count)

    def getValues(self, fc_as_hex, address, count=1):
        # Held, the server answers nobody until released: it has one client.
        self.state.released.wait(60)
        if self.state.counting and fc_as_hex == 3:
            with self.state.lock:
                self.state.counter = (self.state.counter + 1) % 65536
                return [self.state.counter] * count
        return super().getValues(fc_as_hex, address, count)


def make_context(state, units, size, start):
    def block():
        return ModbusSequentialDataBlock(start, [0] * size)

    slaves = {unit: CountingSlaveContext(state, co=block(), di=block(), ir=block(),
                                         hr=block(), zero_mode=True)
              for unit in units}
    return PeerServerContext(state, slaves)


def answer(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def serve_commands(context, state, loop, stop):
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            if words[0] == "set":
                unit, table, address, value = int(words[1]), words[2], int(words[3]), int(words[4])
                store = context.unit(unit)
                store.store[store.decode(TABLES[table])].setValues(address, [value])
                answer("OK")
            elif words[0] == "get":
                unit, table, address = int(words[1]), words[2], int(words[3])
                store = context.unit(unit)
                values = store.store[store.decode(TABLES[table])].getValues(address, 1)
                answer("VALUE %d" % int(values[0]))
            elif words[0] == "count":
                with state.lock:
                    answer("COUNT %d" % state.counts.get(int(words[1]), 0))
            elif words[0] == "requests":
                with state.lock:
                    answer("COUNT %d" % state.arrived)
            elif words[0] == "mute":
                with state.lock:
                    if len(words) > 2 and words[1] == "1":
                        state.muted_units.add(int(words[2]))
                    elif len(words) > 2:
                        state.muted_units.discard(int(words[2]))
                    else:
                        state.muted = words[1] == "1"
                answer("OK")
            elif words[0] == "hold":
                if words[1] == "1":
                    state.released.clear()
                else:
                    state.released.set()
                answer("OK")
            elif words[0] == "quit":
                break
            else:
                answer("ERROR unknown command")
        except (IndexError, KeyError, ValueError) as error:
            answer("ERROR %s" % error)
    loop.call_soon_threadsafe(stop.set)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["tcp", "rtu"], default="tcp")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--device", default="")
    parser.add_argument("--units", default="1")
    parser.add_argument("--size", type=int, default=2000)
    parser.add_argument("--start", type=int, default=0)
    parser.add_argument("--counting", action="store_true")
    args = parser.parse_args()
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
    logging.getLogger().setLevel(logging.CRITICAL)

    state = PeerState(args.counting)
    context = make_context(state, [int(unit) for unit in args.units.split(",")], args.size,
                           args.start)
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    if args.mode == "tcp":
        server = ModbusTcpServer(context, address=(args.host, args.port), allow_reuse_address=True,
                                 ignore_missing_slaves=True)
        task = asyncio.create_task(server.serve_forever())
        await server.serving
        port = server.server.sockets[0].getsockname()[1]
    else:
        server = ModbusSerialServer(context, ModbusRtuFramer, port=args.device, baudrate=9600,
                                    ignore_missing_slaves=True)
        await server.start()
        task = asyncio.create_task(server.serve_forever())
        port = 0
    answer("READY %d" % port)
    threading.Thread(target=serve_commands, args=(context, state, loop, stop), daemon=True).start()
    await stop.wait()
    await server.shutdown()
    task.cancel()


if __name__ == "__main__":
    asyncio.run(main())
