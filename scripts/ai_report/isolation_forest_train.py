"""Trains the anomaly model of a report runner from a dataset file.

Usage: isolation_forest_train.py --input DATASET --model MODEL [--until TIME]
Prints the training result as one JSON line; exit code 0 means the model
artifact is at MODEL.
"""

from _entry import run

if __name__ == "__main__":
    run("train")
