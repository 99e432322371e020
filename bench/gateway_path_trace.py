"""Where a value's age goes on the gateway path, poll cycle by poll cycle.

Runs bench/gateway_path with --service and, for one second while it
measures, records with perf the system calls that mark each stage of a
cycle in the service, the broker and the device; then prints, for each
stage, the median and 90th percentile of its time after the device's
answer:

  answer      the device sends its answer
  read        the service's protocol thread has read it
  main        the main thread, which forwards values along links, is woken
              for them
  library     the first value is handed to libmosquitto
  written     the first and last value written to the broker's socket
  routed      the broker writes the first, middle and last value to the
              subscriber (the middle one is the median value's age)
  ack         the broker answers the mark behind the values
  next read   the next read request leaves for the device

The tracing slows every system call a little, so the stages are longer than
untraced; their shares are what it is for. Run as root inside a private
network namespace:

  unshare -n sh -c 'ip link set lo up; python3 bench/gateway_path_trace.py BUILD [gateway_path options]'

The options default to --registers 100 --period-ms 1 --seconds 6.
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

EVENT = re.compile(r"\s*\S+\s+(\d+)\s+([\d.]+):\s+syscalls:sys_(enter|exit)_(\w+):\s*(.*)")


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def cmdline(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return f.read().split(b"\0")


def socket_ports():
    """Socket inode -> (local port, remote port) of every TCP socket."""
    ports = {}
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                local, remote, inode = fields[1], fields[2], fields[9]
                ports[inode] = (int(local.split(":")[1], 16), int(remote.split(":")[1], 16))
    return ports


def unix_inodes():
    with open("/proc/net/unix") as f:
        return {line.split()[6] for line in f.readlines()[1:] if len(line.split()) > 6}


def fds(pid):
    """fd -> what it is: ('tcp', local, remote), ('unix',), ('eventfd',) or None."""
    ports, unix = socket_ports(), unix_inodes()
    kinds = {}
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        inode = target[len("socket:["):-1] if target.startswith("socket:[") else None
        if inode in ports:
            kinds[int(fd)] = ("tcp",) + ports[inode]
        elif inode in unix:
            kinds[int(fd)] = ("unix",)
        elif "eventfd" in target:
            kinds[int(fd)] = ("eventfd",)
    return kinds


def record(pids, events, path, seconds):
    args = ["perf", "record", "-q", "-o", path]
    for event in events:
        args += ["-e", event]
    args += ["-p", ",".join(str(p) for p in pids), "--", "sleep", str(seconds)]
    return subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def events(path):
    """(time ms, tid, 'enter'|'exit', syscall, fd or None, count or ret)"""
    text = subprocess.run(["perf", "script", "-i", path, "-F", "tid,time,event,trace"], capture_output=True,
                          text=True).stdout
    out = []
    for line in text.splitlines():
        m = EVENT.match(" x " + line)
        if not m:
            continue
        tid, t, side, call, args = m.groups()
        fd = re.search(r"fd: 0x([0-9a-f]+)", args)
        count = re.search(r"(?:count|len): 0x([0-9a-f]+)", args)
        value = int(count.group(1), 16) if count else (int(args.split()[-1], 16) if side == "exit" else None)
        out.append((float(t) * 1000, int(tid), side, call, int(fd.group(1), 16) if fd else None, value))
    return out


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    options = sys.argv[2:] or ["--registers", "100", "--period-ms", "1", "--seconds", "6"]
    bench = subprocess.Popen([os.path.join(build, "bench", "gateway_path"), "--service"] + options,
                             stdout=subprocess.PIPE, text=True)
    time.sleep(4)
    roles = {}
    for pid in children(bench.pid):
        line = cmdline(pid)
        name = os.path.basename(line[0]).decode()
        if name == "mosquitto":
            roles["broker"] = pid
        elif name == "korvane_service":
            roles["service"] = pid
        elif len(line) > 2 and line[1] in (b"device", b"subscriber"):
            roles[line[1].decode()] = pid
            roles["device_port" if line[1] == b"device" else "broker_port"] = int(line[2])
    service, broker = roles["service"], roles["broker"]
    service_fds, broker_fds = fds(service), fds(broker)
    device_fd = next(fd for fd, k in service_fds.items() if k[0] == "tcp" and k[2] == roles["device_port"])
    mqtt_fd, mqtt_kind = next((fd, k) for fd, k in service_fds.items()
                              if k[0] == "tcp" and k[2] == roles["broker_port"])
    gateway_at_broker = next(fd for fd, k in broker_fds.items() if k[0] == "tcp" and k[2] == mqtt_kind[1])
    subscriber_at_broker = [fd for fd, k in broker_fds.items()
                            if k[0] == "tcp" and k[1] == roles["broker_port"] and fd != gateway_at_broker]

    with tempfile.TemporaryDirectory() as work:
        inside = record([service], ["syscalls:sys_enter_read", "syscalls:sys_exit_read", "syscalls:sys_enter_write"],
                        os.path.join(work, "service"), 1)
        outside = record([broker, roles["device"]], ["syscalls:sys_enter_write", "syscalls:sys_enter_sendto"],
                         os.path.join(work, "peers"), 1)
        inside.wait()
        outside.wait()
        output = bench.communicate()[0]
        trace = sorted(events(os.path.join(work, "service")) + events(os.path.join(work, "peers")))

    # The main thread's own eventfd is the one it reads.
    main_reads = [e[4] for e in trace if e[1] == service and e[2] == "enter" and e[3] == "read"]
    main_eventfd = statistics.mode([fd for fd in main_reads if service_fds.get(fd) == ("eventfd",)])
    pending_read = {}
    marks = []
    for t, tid, side, call, fd, value in trace:
        mark = None
        if tid == roles["device"] and call == "sendto":
            mark = "answer"
        elif tid == broker and call == "write" and fd in subscriber_at_broker:
            mark = "routed"
        elif tid == broker and call == "write" and fd == gateway_at_broker:
            mark = "ack"
        elif call == "read" and side == "enter" and tid == service and fd == main_eventfd:
            mark = "main"
        elif call == "read" and side == "enter" and tid != broker:
            pending_read[tid] = fd
        elif call == "read" and side == "exit" and pending_read.pop(tid, None) == device_fd and value > 0:
            mark = "read"
        elif call == "write" and tid != service and service_fds.get(fd) == ("unix",):
            mark = "library"
        elif call == "write" and fd == mqtt_fd:
            mark = "written"
        elif call == "write" and fd == device_fd:
            mark = "next read"
        if mark:
            marks.append((t, mark))

    stages = {}
    starts = [i for i, (_, mark) in enumerate(marks) if mark == "answer"]
    for begin, end in zip(starts, starts[1:]):
        t0 = marks[begin][0]
        seen = {}
        for t, mark in marks[begin:end]:
            seen.setdefault(mark, []).append(t - t0)
        for mark, times in seen.items():
            if mark in ("written", "routed"):
                stages.setdefault(mark + " first", []).append(times[0])
                if mark == "routed":
                    stages.setdefault("routed middle", []).append(times[len(times) // 2])
                stages.setdefault(mark + " last", []).append(times[-1])
            else:
                stages.setdefault(mark, []).append(times[0])
    order = ["read", "main", "library", "written first", "written last", "routed first", "routed middle",
             "routed last", "ack", "next read"]
    print(f"cycles={len(starts) - 1} (ms after the device's answer: median, p90)")
    for name in order:
        if stages.get(name):
            values = sorted(stages[name])
            print(f"{name:14s} {statistics.median(values):7.3f} {values[int(0.9 * (len(values) - 1))]:7.3f}")
    print(output, end="")


if __name__ == "__main__":
    main()
