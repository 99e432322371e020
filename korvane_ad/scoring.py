"""Scoring of a report window on the model's cell grid.

The window is aligned and scored with context before the report start;
extreme evidence is softened in place; alarm events are found by hysteresis
on the incident evidence, supported by the sequential line where the model
has one, and their tails trimmed; six recovery rules, whose state travels on
the model from one report to the next, revise the events. The result also
carries the quarantine spans that later training leaves out, the per-cell
severity and each tag's peak severity in every event.
"""

import dataclasses
from dataclasses import dataclass

import numpy as np

from ._args import checked
from .events import events_to_mask, find_events, merge_events
from .model import PROVISIONAL, Scored
from .recovery import (confirmed_recovery, initial_recovery, initial_seed, local_recovery, opening_context_mask,
                       opening_recovery, pending_recovery, supplemental_recovery)
from .softening import EVIDENCE_CAP, keep_supported, soften_beyond
from .spike_finding import find_spikes, spike_cells
from .tag_severity import peak_severity, tag_severity
from .tails import trim_pca_tails
from .timebase import bounds

# Share of the gap between the calibrated close level and the threshold by
# which events close higher: a tail hovering just over the calibrated close
# level is healthy variation, not the incident going on.
CLOSE_GAP_FRACTION = 0.078125
# Largest merge gap of the support events: the sequential line keeps support
# events open long after the incident evidence falls, and a wide gap would
# join separate incidents through it.
SUPPORT_GAP_CELLS = 48
# Margin, in cells, on each side of every quarantine span.
QUARANTINE_PAD_CELLS = 5


@dataclass
class WindowScores:
    scored: Scored
    fused: np.ndarray
    events: list
    in_event: np.ndarray
    ratio: np.ndarray
    alarm: np.ndarray
    spans: np.ndarray
    spikes: list
    severity: np.ndarray
    tag_peaks: dict


def _in_report_only(values, in_report):
    return np.where(in_report, values, np.nan)


def _finite_or_zero(values):
    return np.where(np.isfinite(values), values, 0.0)


def _close_level(model):
    calibrated = min(model.threshold, model.close_threshold)
    return calibrated + CLOSE_GAP_FRACTION * (model.threshold - calibrated)


def _support_params(event_params):
    if event_params.merge_gap > SUPPORT_GAP_CELLS:
        return dataclasses.replace(event_params, merge_gap=SUPPORT_GAP_CELLS, min_len=1)
    return event_params


@dataclass
class _Stage:
    """What the evidence stages leave for the recovery chain."""

    events: list
    alarm: np.ndarray
    healthy_distance: object = None
    recovery_distance: object = None
    native_evidence: object = None
    native_forbidden: object = None


def _sequential_support(model, aligned, scored, in_report, incident_score, incident_channels, fused_events,
                        close, spikes, initial_reference):
    """Events of the incident evidence supported by the sequential line, with
    their tails trimmed where only the component channels hold them up."""
    thr = model.threshold
    n = len(in_report)
    sequential = _in_report_only(scored.sequential, in_report) / model.sequential_threshold
    incident_ratio = incident_score / thr
    either = np.fmax(incident_ratio, sequential)
    soften_beyond(either, EVIDENCE_CAP)
    opening_score = None
    if initial_reference:
        with np.errstate(invalid="ignore"):
            backing = np.where(incident_score > close, sequential, np.nan)
        opening_score = np.fmax(incident_ratio, backing)
        soften_beyond(opening_score, EVIDENCE_CAP)
    event_params = model.params.event
    support_params = _support_params(event_params)
    events = find_events(either, 1.0, support_params, close / thr, opening_score=opening_score)
    with np.errstate(invalid="ignore"):
        over_line = sequential > 1.0
    events = keep_supported(events, fused_events, over_line, model.params.sequential_memory)
    if support_params is not event_params:
        events = merge_events(events, event_params)
    stage = _Stage(events, None)
    if events and incident_channels is not None:
        forbidden = events_to_mask(events, n)
        for spike in spikes:
            forbidden[spike[0]] = True
        stage.native_forbidden = forbidden
        stage.native_evidence = np.fmax.reduce(list(incident_channels.values())) / thr
        if model.healthy_states is not None:
            first = n - int(np.count_nonzero(in_report))
            requested = opening_context_mask(forbidden, events, first, event_params)
            stage.healthy_distance, stage.recovery_distance = model.healthy_evidence(aligned, requested)
        stage.events = trim_pca_tails(model, incident_channels, sequential, events, close / thr,
                                      stage.healthy_distance)
    stage.alarm = _finite_or_zero(either)
    return stage


def _recovery_chain(model, aligned, usable, scored, stage, start_ms, close, initial_reference):
    """Run the six recovery rules in order; each stores its new state on the model."""
    through_ms = bounds(usable)[1]
    common = {"start_ms": start_ms, "through_ms": through_ms}
    events = stage.events
    healthy, recovery = stage.healthy_distance, stage.recovery_distance
    if healthy is not None or model.recovery_state is not None:
        events, model.recovery_state = confirmed_recovery(
            events, healthy, previous=model.recovery_state, t0=scored.t0, step=scored.step,
            opening=model.threshold, close_ratio=close / model.threshold, minimum=model.params.short_window,
            params=model.params.event, **common)
    if healthy is not None or model.local_recovery_state is not None:
        events, model.local_recovery_state = local_recovery(
            model, aligned, events, healthy, previous=model.local_recovery_state, **common)
    if recovery is not None or model.secondary_recovery_state is not None:
        events, model.secondary_recovery_state = supplemental_recovery(
            model, aligned, events, recovery, previous=model.secondary_recovery_state, **common)
    if model.healthy_states is not None and (initial_reference or model.initial_recovery_state is not None):
        seed = None
        if initial_reference and model.initial_recovery_state is None:
            seed = initial_seed(model, aligned, usable, start_ms)
        if healthy is None and events and (seed is not None or model.initial_recovery_state is not None):
            healthy = model.healthy_evidence(aligned, events_to_mask(events, aligned.n))[0]
        events, model.initial_recovery_state = initial_recovery(
            model, aligned, events, healthy, previous=model.initial_recovery_state, seed=seed, **common)
    if healthy is not None or model.opening_recovery_state is not None:
        events, model.opening_recovery_state = opening_recovery(
            model, aligned, events, healthy, stage.native_evidence, stage.native_forbidden,
            previous=model.opening_recovery_state, **common)
    if recovery is not None or model.pending_recovery_state is not None:
        events, model.pending_recovery_state = pending_recovery(
            model, aligned, events, recovery, previous=model.pending_recovery_state, **common)
    return events


def _spans(scored, events, spikes):
    pad = QUARANTINE_PAD_CELLS * scored.step
    flagged = list(events) + [(spike[0], spike[0]) for spike in spikes]
    spans = np.empty((len(flagged), 2), dtype=np.int64)
    for row, (a, b) in enumerate(flagged):
        spans[row] = (scored.t0 + a * scored.step - pad, scored.t0 + (b + 1) * scored.step + pad)
    return spans


def _tag_peaks(model, aligned, scored, events, severity, moments, context_cells):
    """Every tag's peak severity within each event, in event order."""
    cap = EVIDENCE_CAP * model.threshold
    p = model.params
    peaks = {}
    for j, name in enumerate(model.names):
        if len(model.names) == 1:
            values = severity
        elif model.tier == PROVISIONAL:
            values = scored.per_tag[:, j]
        else:
            x = aligned.X[:, j]
            local = model.local[name].score(x, p.local_components)
            soften_beyond(local, cap)
            values = tag_severity(model, name, x, local, moments, aligned.fresh[:, j], context_cells)
        peaks[name] = [peak_severity(values[a:b + 1]) for a, b in events]
    return peaks


@checked(usable=dict, start_ms=int, severity_moments=(dict, None))
def score_window(model, usable, start_ms, *, severity_moments=None, report_tags=False, initial_reference=False):
    """Score the window of `usable` from `start_ms` on (see the module text);
    rewrites the model's six recovery states and softens the score's arrays."""
    aligned = model.align(usable)
    # A spike is reported as a spike and nothing else: every other evidence
    # sees, at its cells, the values the tags' models expected there, so the
    # reading does not linger in the windows of the local components and the
    # sequential line. The whole row is replaced: a common-mode jump that
    # only one tag carried above the spike limit would otherwise leave the
    # other tags' part of it standing, and the cross-tag channels would read
    # the one replaced tag as breaking away from the rest.
    deviation = model.spike_deviations(aligned)
    spiky = spike_cells(model, deviation)
    if spiky.any():
        aligned = model.without_readings(aligned, spiky)
    scored = model.score_aligned(aligned, deviation)
    thr = model.threshold
    cap = EVIDENCE_CAP * thr
    soften_beyond(scored.fused, cap)
    soften_beyond(scored.per_tag, cap)
    for values in scored.channels.values():
        soften_beyond(values, cap)

    n = len(scored.fused)
    in_report = scored.t0 + scored.step * np.arange(n, dtype=np.int64) >= start_ms
    fused = _in_report_only(scored.fused, in_report)
    incident_score, incident_channels = fused, None
    if "t2" in scored.channels and "spe" in scored.channels:
        incident_channels = dict(scored.channels)
        pca = np.fmax(incident_channels.pop("t2"), incident_channels.pop("spe"))
        incident_channels["pca"] = pca
        incident_score = _in_report_only(model._fuse(incident_channels, n), in_report)
    close = _close_level(model)
    fused_events = find_events(incident_score, thr, model.params.event, close)
    with np.errstate(invalid="ignore"):
        ratio = _finite_or_zero(fused / thr)
    spikes = find_spikes(model, scored, start_ms)

    if scored.sequential is not None:
        stage = _sequential_support(model, aligned, scored, in_report, incident_score, incident_channels,
                                    fused_events, close, spikes, initial_reference)
    else:
        stage = _Stage(fused_events, ratio)
    events = _recovery_chain(model, aligned, usable, scored, stage, start_ms, close, initial_reference)

    spans = _spans(scored, events, spikes)
    moments = severity_moments if severity_moments else {}
    context_cells = n - int(np.count_nonzero(in_report))
    severity = fused
    if len(model.names) == 1:
        severity = tag_severity(model, model.names[0], aligned.X[:, 0], fused, moments, aligned.fresh[:, 0],
                                context_cells)
    tag_peaks = {}
    if report_tags and events:
        tag_peaks = _tag_peaks(model, aligned, scored, events, severity, moments, context_cells)
    return WindowScores(scored, fused, events, events_to_mask(events, n), ratio, stage.alarm, spans, spikes,
                        severity, tag_peaks)
