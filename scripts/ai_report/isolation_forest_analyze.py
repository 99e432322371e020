"""Analyses one report window of a dataset file against the stored model.

Usage: isolation_forest_analyze.py --input DATASET --model MODEL --output RESULT [--from TIME]
Writes the analysis result as one JSON object to RESULT whatever the outcome;
exit code 0 when the analysis flow ran to its end.
"""

from _entry import run

if __name__ == "__main__":
    run("analyze")
