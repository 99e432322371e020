"""Anomaly detection for the tag history of the Korvane gateway.

The report cycle runs these modules in a separate Python interpreter to train
a model and to analyse a window of history.
"""

# Package version, written into model artifacts and analysis results.
VERSION = "0.1.0"

# Layout version of saved model artifacts; an artifact of another format is retrained.
ARTIFACT_FORMAT = 1
