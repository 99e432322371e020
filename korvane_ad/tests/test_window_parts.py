"""Softening, support, tail trimming, spike finding and tag severity of a scored window."""

import math
from types import SimpleNamespace

import numpy as np
import pytest

from korvane_ad import model as model_module
from korvane_ad.softening import keep_supported, longest_run, soften_beyond
from korvane_ad.spike_finding import find_spikes
from korvane_ad.tag_severity import peak_severity, tag_severity
from korvane_ad.tails import _last_tail_support, _tail_support, trim_pca_tails

NAN, INF = math.nan, math.inf


@pytest.mark.parametrize("value, expected", [(5.0, 5.0), (10 * 5.0, 2 * 5.0), (1000 * 5.0, 4 * 5.0), (INF, 400 * 5.0),
                                             (-INF, -INF), (1.0, 1.0)])
def test_soften_beyond_in_place(value, expected):
    evidence = np.array([value, NAN])
    assert soften_beyond(evidence, 5.0) is None
    assert evidence[0] == pytest.approx(expected) and math.isnan(evidence[1])


def test_soften_beyond_two_dimensional_and_empty():
    grid = np.array([[10.0, 1.0], [INF, 100.0]])
    soften_beyond(grid, 1.0)
    np.testing.assert_allclose(grid, [[2.0, 1.0], [400.0, 3.0]])
    empty = np.empty(0)
    soften_beyond(empty, 1.0)
    assert empty.size == 0


@pytest.mark.parametrize("flags, longest", [([], 0), ([0, 0], 0), ([1] * 4, 4), ([1, 1, 1, 0, 1, 1, 1, 1, 1], 5)])
def test_longest_run(flags, longest):
    assert longest_run(np.array(flags, dtype=bool)) == longest


@pytest.mark.parametrize("events, fused, line, min_run, kept", [
    ([], [(0, 3)], [1] * 10, 1, []),
    ([(2, 4)], [(4, 6)], [0] * 10, 5, [(2, 4)]),          # touching the last cell overlaps
    ([(2, 4), (6, 9)], [], [0, 0, 1, 1, 0, 0, 1, 1, 1, 0], 3, [(6, 9)]),
    ([(2, 4)], [], [0] * 10, 0, [(2, 4)]),                 # a minimum run of 0 keeps everything
    ([(8, 12)], [], [0] * 8 + [1, 1], 3, []),              # cells past the line are not flagged
])
def test_keep_supported(events, fused, line, min_run, kept):
    assert keep_supported(events, fused, np.array(line, dtype=bool), min_run) == kept


def test_keep_supported_refuses_a_tuple_of_events():
    with pytest.raises(TypeError):
        keep_supported(((1, 2),), [], np.zeros(3, dtype=bool), 1)


class FuseModel:
    """Fuses channels by their NaN-ignoring maximum, threshold 1."""

    threshold = 1.0

    def __init__(self, short_window=3):
        self.params = SimpleNamespace(short_window=short_window)

    def _fuse(self, channels, n):
        out = np.full(n, NAN)
        for values in channels.values():
            np.fmax(out, values, out=out)
        return out


def test_tail_support_weights_pca_resid_and_sequential():
    channels = {"pca": np.array([8.0, NAN]), "resid": np.array([2.0, NAN]), "local": np.array([1.0, NAN])}
    support = _tail_support(FuseModel(), channels, np.array([1.0, NAN]), 0.5, 0.25, 2.0)
    np.testing.assert_array_equal(support, [4.0, NAN])
    assert channels["pca"][0] == 8.0  # the caller's mapping keeps its arrays
    no_resid = _tail_support(FuseModel(), {"pca": np.array([8.0])}, np.array([5.0]), 0.5, 0.25, 1.0)
    assert no_resid[0] == 5.0


@pytest.mark.parametrize("support, minimum, last", [
    ([2, 2, 0, 2, 0], 3, 3), ([2, 0, 0, 0], 2, None), ([0, 0], 1, None), ([NAN, 2, NAN], 2, 1)])
def test_last_tail_support(support, minimum, last):
    assert _last_tail_support(np.array(support, dtype=float), 1.0, minimum) == last


def _trim(pca, seq, healthy=None, minimum=3):
    channels = {"pca": np.array(pca, dtype=float)}
    return trim_pca_tails(FuseModel(minimum), channels, np.array(seq, dtype=float), [(0, len(pca) - 1)], 1.0,
                          None if healthy is None else np.array(healthy, dtype=float))


@pytest.mark.parametrize("pca, seq, healthy, end", [
    ([9] * 8, [0] * 8, None, 7),                              # supported to the end: kept
    ([9, 9, 9, 9, 9, 2, 2, 2], [0] * 8, None, 4),             # pca alone (weight 7/16) no longer holds the tail
    ([9, 9, 9, 9, 9, 9, 9, 9], [0] * 8, [9, 9, 9, 0, 0, 0, 0, 0], 2),   # bounded by the healthy distance
    ([9] * 8, [0] * 8, [9, 9, 9, 0, NAN, 0, 0, 0], 7),        # a NaN distance after the healthy end blocks
    ([9] * 8, [0] * 8, [NAN, 9, 9, 0, 0, 0, 0, 0], 2),        # ... one at or before it does not
    ([2.5] * 8, [9, 9, 9, 0, 0, 0, 0, 0], None, 2),  # the quiet weights end it 5 cells earlier
])
def test_trim_pca_tails(pca, seq, healthy, end):
    assert _trim(pca, seq, healthy) == [(0, end)]


def test_trim_pca_tails_leaves_short_and_unsupported_events():
    model = FuseModel(3)
    assert trim_pca_tails(model, {}, np.zeros(5), [(0, 2)], 1.0) == [(0, 2)]   # no "pca" needed for short events
    assert trim_pca_tails(model, {"pca": np.zeros(5)}, np.zeros(5), [(0, 4)], 1.0) == [(0, 4)]
    assert trim_pca_tails(model, {}, np.zeros(5), [], 1.0) == []
    with pytest.raises(KeyError):
        trim_pca_tails(model, {"resid": np.zeros(5)}, np.zeros(5), [(0, 4)], 1.0)


def _spikes(deviation, limit=2.0, start_ms=0, t0=0):
    deviation = np.array(deviation, dtype=float)
    deviation = deviation.reshape(len(deviation), -1) if deviation.size else np.empty((0, 1))
    scored = SimpleNamespace(fused=np.zeros(len(deviation)), deviation=deviation, t0=t0, step=10)
    return find_spikes(SimpleNamespace(spike_limit=limit), scored, start_ms)


@pytest.mark.parametrize("deviation, limit, start_ms, found", [
    ([], 2.0, 0, []),
    ([9], NAN, 0, []), ([9], INF, 0, []),
    ([0, 3, 0], 2.0, 0, [(1, 0, 1.5)]),
    ([0, 3, 4, 0], 2.0, 0, [(2, 0, 2.0)]), ([0, 4, 4, 0], 2.0, 0, [(1, 0, 2.0)]),
    ([0, 3, 3, 3, 0], 2.0, 0, []),
    ([3, 3, 3, 4, 0], 2.0, 20, [(3, 0, 2.0)]),         # cells before the report never count
    ([2, 3, 0, 3], 2.0, 0, [(1, 0, 1.5), (3, 0, 1.5)]),   # exactly at the limit is not above; a stretch may end the grid
    ([3, 3, INF, 3], 2.0, 0, [(0, 0, 1.5), (3, 0, 1.5)]),  # an infinite cell never counts and splits
])
def test_find_spikes(deviation, limit, start_ms, found):
    assert _spikes(deviation, limit, start_ms) == found


def test_find_spikes_names_the_strongest_tag():
    assert _spikes([[0, 0, 0], [3, NAN, 5], [0, 0, 0]]) == [(1, 2, 2.5)]


class Predictor:
    def __init__(self, score):
        self.score, self.calls = score, []

    def cumulative_score(self, x, moments, quantile, use):
        self.calls.append(moments)
        return np.array(self.score, dtype=float)


def _severity_model(predictor, tier=model_module.CALIBRATED, short_window=5, share=0.0):
    params = SimpleNamespace(short_window=short_window, norm_quantile=0.99, local_components=("level",))
    return SimpleNamespace(predictive_tags={"a": predictor} if predictor else {}, tier=tier, threshold=1.0,
                           reconstructed_share={"a": share}, level_moments={"a": "trained"}, params=params)


def test_tag_severity_geometric_mean_and_fallbacks():
    native = np.array([4.0, 4.0, NAN, 1.0])
    predictor = Predictor([9.0, -1.0, 9.0, INF])
    out = tag_severity(_severity_model(predictor), "a", np.ones(4), native, {}, np.ones(4, dtype=bool), 0)
    np.testing.assert_allclose(out, [6.0, 4.0, NAN, math.sqrt(400e6)])   # +inf is softened to 400 x cap first
    assert predictor.calls == ["trained"]
    tag_severity(_severity_model(predictor), "a", np.ones(4), native, {"a": "recent"}, np.ones(4, dtype=bool), 0)
    assert predictor.calls[-1] == "recent" and native[0] == 4.0


@pytest.mark.parametrize("predictor, tier, share, context, stale, native_back", [
    (None, model_module.CALIBRATED, 0.0, 0, 0, True),
    (Predictor([9.0] * 20), model_module.PROVISIONAL, 0.0, 0, 0, True),
    (Predictor([9.0] * 20), model_module.CALIBRATED, 0.1, 0, 0, False),     # exactly 1 / (2 x 5)
    (Predictor([9.0] * 20), model_module.CALIBRATED, 0.11, 0, 0, True),
    (Predictor([9.0] * 20), model_module.CALIBRATED, 0.5, 10, 1, False),    # the window's context decides
    (Predictor([9.0] * 20), model_module.CALIBRATED, 0.0, 10, 2, True),
])
def test_tag_severity_when_native_is_kept(predictor, tier, share, context, stale, native_back):
    native = np.full(20, 4.0)
    fresh = np.ones(20, dtype=bool)
    fresh[:stale] = False
    out = tag_severity(_severity_model(predictor, tier, share=share), "a", np.ones(20), native, {}, fresh, context)
    assert (out is native) == native_back


@pytest.mark.parametrize("values, peak", [([], 0.0), ([NAN, NAN], 0.0), ([-3, -1], 0.0), ([NAN, 2.5, INF], 2.5),
                                          ([-INF, 1.0], 1.0)])
def test_peak_severity(values, peak):
    assert peak_severity(np.array(values, dtype=float)) == peak
