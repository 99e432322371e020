"""Trains the anomaly model of a report runner from a binary dataset.

Usage: isolation_forest_train.py --input DATASET --model MODEL [--until TIME]
Exit code 0 means the model artifact is at MODEL.
"""

import argparse
import sys

from _entry import entry_point, strict_json


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--input", required=True)
    parser.add_argument("--model", required=True)
    parser.add_argument("--until", default="")
    arguments = parser.parse_args()
    train_model = entry_point("train_model")
    code, result = train_model(arguments.input, arguments.model, until=arguments.until)
    print(strict_json(result))
    return code


if __name__ == "__main__":
    sys.exit(main())
