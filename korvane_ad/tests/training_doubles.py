"""Helpers of the training tests: tag histories from value lists, and a
recording stand-in for the multi-sensor model where a test is about the
training flow rather than the model."""

import numpy as np

from korvane_ad import model as model_module
from korvane_ad.series import Quality, TagSeries

T0 = 1_700_000_000_000


def history(values_by_tag, t0=T0, step=1000, times=None):
    out = {}
    for name, values in values_by_tag.items():
        v = np.asarray(values, dtype=np.float64)
        t = np.asarray(times, dtype=np.int64) if times is not None else t0 + step * np.arange(len(v), dtype=np.int64)
        out[name] = TagSeries(name, t, v)
    return out


def quality_of(series):
    return {name: Quality(rows_in=len(s), rows_out=len(s)) for name, s in series.items()}


class RecordingModel:
    """Keeps what `fit`, `calibrate` and `calibrate_lines` received; the
    class attributes set the fitted model's cell counts and tier."""

    calls = []
    tier = model_module.CALIBRATED
    fit_cells = 5000
    calibration_cells = 5000
    base_window = 1440

    def __init__(self, params):
        self.params = params
        self.names = []
        self.native_step = 0
        self.level_moments = {"a": "moments"}

    def fit(self, part, span_ms=0, min_step=0):
        RecordingModel.calls.append(("fit", part, span_ms, min_step))
        self.names = [n for n, s in part.items() if len(s) >= self.params.min_train_samples]
        self.step = max(min_step, 1000)
        self.status = {n: "modelled" for n in part}
        self.calibration = {"cells": self.calibration_cells, "threshold": 1.0}
        self.baseline_cells = self.fit_cells
        return self

    def calibrate(self, part, context=None):
        RecordingModel.calls.append(("calibrate", part, context))

    def calibrate_lines(self, part, context=None):
        RecordingModel.calls.append(("calibrate_lines", part, context))


def samples(series):
    return sum(len(s) for s in series.values())
