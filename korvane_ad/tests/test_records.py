"""Fitted and calibrated records must load back through an allow-list that
admits numpy arrays and the package's own classes, and nothing else: no numpy
scalars, no scipy objects."""

import io
import pickle

import numpy as np
import pytest

from korvane_ad.local import COMPONENTS, LocalModel
from korvane_ad.relational import HealthyStates, PcaModel, ResidualModels
from korvane_ad.severity import LevelMoments, PredictiveTag

_ARRAYS = {("numpy.core.multiarray", "_reconstruct"), ("numpy._core.multiarray", "_reconstruct"),
           ("numpy", "ndarray"), ("numpy", "dtype")}


class AllowListUnpickler(pickle.Unpickler):
    def find_class(self, module, name):
        if (module, name) in _ARRAYS or module.startswith("korvane_ad."):
            return super().find_class(module, name)
        raise pickle.UnpicklingError(f"{module}.{name} is not allowed")


def _local_records():
    rng = np.random.default_rng(0)
    x = 10 + np.cumsum(rng.normal(scale=0.05, size=2000)) + rng.normal(size=2000)
    local = LocalModel.fit(x, 60, 12, extra_windows=(240,), observed=x)
    local.calibrate(x, slice(100, None), 0.99)
    local.calibrate_spike(x, np.ones(2000, dtype=bool), slice(None), 0.99)
    local.calibrate_sequential(x, slice(100, None), 0.99, COMPONENTS, 4.0, 30, 240)
    tag = PredictiveTag.from_fit(local, x, COMPONENTS)
    tag.calibrate_components(x, slice(100, None), 0.99, COMPONENTS)
    return [local, tag, LevelMoments.fit(x, 1.0)]


def _relational_records():
    rng = np.random.default_rng(1)
    Z = rng.normal(size=(400, 2)) @ rng.normal(size=(2, 5)) + 0.1 * rng.normal(size=(400, 5))
    pca, residual = PcaModel.fit(Z), ResidualModels.fit(Z)
    pca.calibrate(Z, 0.99)
    residual.calibrate(Z, 0.99)
    return [HealthyStates.fit(Z[:300], Z[300:], 0.99), pca, residual]


@pytest.mark.parametrize("record", _local_records() + _relational_records(), ids=lambda r: type(r).__name__)
def test_record_loads_back_through_the_allow_list(record):
    loaded = AllowListUnpickler(io.BytesIO(pickle.dumps(record))).load()
    assert type(loaded) is type(record)
    assert pickle.dumps(loaded) == pickle.dumps(record)
