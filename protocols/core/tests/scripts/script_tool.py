"""A user script for the script engine tests: the first argument picks what it does."""
import json
import os
import subprocess
import sys
import time


def main():
    args = sys.argv[1:]
    action = args[0]
    value = args[args.index("--value") + 1] if "--value" in args else ""
    out = sys.stdout

    if action == "json":
        out.write(json.dumps({"value": value}))
    elif action == "text":
        out.write("  " + value + "\n")
    elif action == "fail-text":
        out.write("  " + value + "\n")
        return 3
    elif action == "literal":
        out.write(args[1])
    elif action == "fail-literal":
        out.write(args[1])
        return 3
    elif action == "describe":
        out.write(json.dumps({"argv": sys.argv[1:], "cwd": os.getcwd(), "env": dict(os.environ),
                              "pid": os.getpid(), "pgid": os.getpgid(0), "sid": os.getsid(0)}))
    elif action == "sleep":
        time.sleep(float(args[1]))
        out.write(value)
    elif action == "spawn":
        # A grandchild in the script's process group, then wait past the time-out.
        grandchild = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)"])
        with open(args[1] + ".tmp", "w") as pids:
            pids.write("%d %d" % (os.getpid(), grandchild.pid))
        os.rename(args[1] + ".tmp", args[1])
        time.sleep(60)
    elif action == "flood":
        stream = sys.stderr if args[1] == "stderr" else out
        chunk = "x" * 65536
        for _ in range(int(args[2]) // len(chunk)):
            stream.write(chunk)
            stream.flush()
        time.sleep(30)
    return 0


if __name__ == "__main__":
    sys.exit(main())
