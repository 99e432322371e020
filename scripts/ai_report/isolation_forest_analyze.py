"""Analyses one report window of a binary dataset against the stored model.

Usage: isolation_forest_analyze.py --input DATASET --model MODEL --output RESULT [--from TIME]
Writes the analysis result as JSON to RESULT (and prints it); exit code 0
when the analysis flow ran to its end.
"""

import argparse
import sys

from _entry import entry_point, strict_json, write_atomically


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--input", required=True)
    parser.add_argument("--model", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--from", dest="from_", default="")
    arguments = parser.parse_args()
    analyze_dataset = entry_point("analyze_dataset")
    code, result = analyze_dataset(arguments.input, arguments.model, arguments.from_)
    text = strict_json(result)
    if code == 0:
        write_atomically(arguments.output, text)
    print(text)
    return code


if __name__ == "__main__":
    sys.exit(main())
