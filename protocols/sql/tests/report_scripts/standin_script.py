"""Stand-in for the training and analysis scripts in tests: the same command
line, and what it does is read from behaviour.json beside it, keyed by the
name it was copied to:

  exit     exit code (0)
  stdout   text printed on standard output
  stderr   text printed on standard error
  sleep    seconds to sleep before answering
  grandchild_pid_file  start a sleeping grandchild and write its pid there
  fixture  an analysis fixture ({"analysis": ...}) to answer with; its
           incidents' chart records get points around their start
  output   "file" (write --output, the default) or "stdout"
  (training exits 0 only after writing a model file at --model)
  arguments_file  write the command-line arguments there as JSON
"""

import json
import os
import subprocess
import sys
import time
from datetime import datetime


def option(name):
    arguments = sys.argv[1:]
    return arguments[arguments.index(name) + 1] if name in arguments else None


def with_chart_points(analysis):
    for event in analysis.get("events", []):
        chart = event.get("chart")
        if not isinstance(chart, dict):
            continue
        start = int(datetime.fromisoformat(event["startUtc"].replace("Z", "+00:00")).timestamp() * 1000)
        times = [start + (i - 20) * 60000 for i in range(60)]
        low, high = chart.get("normalLow", 0), chart.get("normalHigh", 1)
        mean = [low + (high - low) * (0.5 + (1.2 if 20 <= i < 30 else 0.2) * ((i % 5) - 2) / 2) for i in range(60)]
        chart.update({"incidentStartMs": start, "incidentEndMs": start + 600000, "tMs": times, "mean": mean,
                      "min": [m - 1 for m in mean], "max": [m + 1 for m in mean]})
    return analysis


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "behaviour.json"), encoding="utf-8") as handle:
        behaviour = json.load(handle).get(os.path.basename(__file__), {})
    if behaviour.get("arguments_file"):
        with open(behaviour["arguments_file"], "w", encoding="utf-8") as handle:
            json.dump(sys.argv[1:], handle)
    if behaviour.get("grandchild_pid_file"):
        grandchild = subprocess.Popen(["/usr/bin/sleep", "60"])
        with open(behaviour["grandchild_pid_file"], "w", encoding="utf-8") as handle:
            handle.write(str(grandchild.pid))
    time.sleep(behaviour.get("sleep", 0))
    if behaviour.get("exit", 0) == 0 and option("--model") and option("--output") is None:
        with open(option("--model"), "w", encoding="utf-8") as handle:
            handle.write("stand-in model")
    if behaviour.get("fixture"):
        with open(behaviour["fixture"], encoding="utf-8") as handle:
            text = json.dumps(with_chart_points(json.load(handle)["analysis"]))
        if behaviour.get("output", "file") == "file":
            with open(option("--output"), "w", encoding="utf-8") as handle:
                handle.write(text)
        else:
            print(text)
    if behaviour.get("stdout"):
        print(behaviour["stdout"])
    if behaviour.get("stderr"):
        sys.stderr.write(behaviour["stderr"] + "\n")
    return behaviour.get("exit", 0)


if __name__ == "__main__":
    sys.exit(main())
