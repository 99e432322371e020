"""Reader of the dataset file that the report runner exports.

Two formats are told apart by their first bytes: the binary dataset file
("KVDATA01", chunks of timestamps and values, a JSON footer that locates
them, its length and "KVDATEND") and the JSON dataset file. The binary file
is outside input: its footer is checked against the file before any chunk is
read, and chunks are read one at a time, so memory follows one tag's kept
samples, not the file.
"""

import json
import os
from dataclasses import replace

import numpy as np

from . import budget
from ._args import checked
from .runtime import read_json
from .series import Quality, TagSeries, clean_tag, from_payload

START_MAGIC = b"KVDATA01"
END_MAGIC = b"KVDATEND"
CHUNK_SAMPLES = 50_000
# A footer of this size already lists millions of chunks; a longer claimed
# length is a damaged file, refused before anything is allocated for it.
MAX_FOOTER_BYTES = 256 * 2 ** 20
_TRAILER = 16
_TIMES = np.dtype("<i8")
_VALUES = np.dtype("<f8")


class _Tag:
    """One tag's entry of the footer: its chunks as an (k, 2) array of
    (offset, samples)."""

    def __init__(self, name, count, chunks):
        self.name, self.count, self.chunks = name, count, chunks


def _whole(path, what, value):
    """A footer number as an int; the writer spells them as doubles, so any
    JSON notation of a whole number is accepted."""
    if type(value) is int:
        return value
    if type(value) is float and value.is_integer() and abs(value) < 2.0 ** 63:
        return int(value)
    raise ValueError(f"dataset file {path}: {what} is not a whole number: {value!r}")


def _footer(path, f, size):
    if size < len(START_MAGIC) + _TRAILER or f.read(len(START_MAGIC)) != START_MAGIC:
        raise ValueError(f"dataset file {path} is too short to be a binary dataset file")
    f.seek(size - _TRAILER)
    trailer = f.read(_TRAILER)
    if trailer[8:] != END_MAGIC:
        raise ValueError(f"dataset file {path} does not end with {END_MAGIC.decode()}")
    length = int.from_bytes(trailer[:8], "little", signed=True)
    area_end = size - _TRAILER - length
    if length < 0 or length > MAX_FOOTER_BYTES or area_end < len(START_MAGIC):
        raise ValueError(f"dataset file {path}: footer length {length} does not fit the file")
    f.seek(area_end)
    try:
        footer = json.loads(f.read(length).decode("utf-8"))
    except (UnicodeDecodeError, ValueError, RecursionError) as error:
        raise ValueError(f"dataset file {path}: footer is not JSON ({error})") from None
    if type(footer) is not dict or type(footer.get("tags")) is not list:
        raise ValueError(f"dataset file {path}: footer has no list of tags")
    return footer, area_end


def _tag(path, entry, area_end):
    if type(entry) is not dict or type(entry.get("chunks")) is not list:
        raise ValueError(f"dataset file {path}: a tag entry has no list of chunks")
    name = str(entry.get("tag", ""))
    count = _whole(path, f"count of tag {name!r}", entry.get("count"))
    chunks = np.empty((len(entry["chunks"]), 2), dtype=np.int64)
    for i, ref in enumerate(entry["chunks"]):
        if type(ref) is not list or len(ref) != 2:
            raise ValueError(f"dataset file {path}: chunk {i} of tag {name!r} is not [offset, samples]")
        offset = _whole(path, f"offset of chunk {i} of tag {name!r}", ref[0])
        n = _whole(path, f"samples of chunk {i} of tag {name!r}", ref[1])
        if not (1 <= n <= CHUNK_SAMPLES and len(START_MAGIC) <= offset <= area_end - 16 * n):
            raise ValueError(f"dataset file {path}: chunk {i} of tag {name!r} ({offset}, {n}) "
                             f"lies outside the chunk area")
        chunks[i] = offset, n
    if int(chunks[:, 1].sum()) != count:
        raise ValueError(f"dataset file {path}: tag {name!r} has count {count} but its chunks "
                         f"hold {int(chunks[:, 1].sum())} samples")
    return _Tag(name, count, chunks)


def _footer_tags(path, f, size):
    """Tag name -> `_Tag` of a binary file, every number checked against the
    file; a repeated name replaces the earlier entry in place."""
    footer, area_end = _footer(path, f, size)
    entries = [_tag(path, entry, area_end) for entry in footer["tags"]]
    if "sampleCount" in footer:
        total = _whole(path, "sampleCount", footer["sampleCount"])
        if total != sum(tag.count for tag in entries):
            raise ValueError(f"dataset file {path}: sampleCount {total} disagrees with the tags' counts")
    return {tag.name: tag for tag in entries}


def _median_spacing(t_ms):
    """Median positive spacing of a tag's sample times, None below two times."""
    t_ms = np.unique(t_ms)
    return float(np.median(np.diff(t_ms))) if len(t_ms) >= 2 else None


class Dataset:
    """A dataset file opened for reading; the file is read again by every call."""

    @checked(path=str)
    def __init__(self, path):
        self.path = path
        self._payload, self._tags = None, {}
        with open(path, "rb") as f:
            if f.read(len(START_MAGIC)) == START_MAGIC:
                f.seek(0)
                self._tags = _footer_tags(path, f, os.fstat(f.fileno()).st_size)
                return
        try:
            payload = read_json(path)
        except (ValueError, RecursionError) as error:
            payload = error
        if type(payload) is not dict:
            raise ValueError(f"dataset file {path} is neither a binary nor a JSON dataset file")
        self._payload = from_payload(payload)

    def _chunks(self, f, tag):
        """(timestamps, values) of each chunk of a tag, in file order."""
        for offset, n in tag.chunks.tolist():
            f.seek(offset)
            raw = f.read(16 * n)
            if len(raw) != 16 * n:
                raise ValueError(f"dataset file {self.path}: chunk at {offset} is cut short")
            yield (np.frombuffer(raw, _TIMES, n).astype(np.int64),
                   np.frombuffer(raw, _VALUES, n, 8 * n).astype(np.float64))

    def _raw(self):
        """Each tag's times of the samples with a finite value and a valid time, one tag at a time."""
        with open(self.path, "rb") as f:
            for tag in self._tags.values():
                times = [t[np.isfinite(v) & (t >= 0)] for t, v in self._chunks(f, tag)]
                yield tag.name, np.concatenate(times or [np.empty(0, np.int64)])

    @checked(step_percentile=float)
    def extent(self, step_percentile):
        """What the file holds, None without a usable sample; `step` is the
        `step_percentile` percentile of the tags' median sample spacings."""
        if self._payload is not None:
            times = ((name, s.t_ms) for name, s in self._payload[0].items())
        else:
            times = self._raw()
        start, end, tags, rows, spacings = None, None, 0, 0, []
        for _, t_ms in times:
            if len(t_ms) == 0:
                continue
            first, last = int(t_ms.min()), int(t_ms.max())
            start = first if start is None else min(start, first)
            end = last if end is None else max(end, last)
            tags += 1
            rows += len(t_ms)
            spacing = _median_spacing(t_ms)
            if spacing is not None:
                spacings.append(spacing)
        if tags == 0:
            return None
        step = round(float(np.percentile(spacings, step_percentile))) if spacings else 1
        return budget.Extent(start, end, max(1, step), tags, rows)

    @checked(plan=budget.Plan, start_ms=int)
    def series(self, plan, start_ms):
        """(tag -> cleaned `TagSeries`, tag -> `Quality`) of the samples at or
        after the later of `start_ms` and the plan's start, one sample per
        cell of the plan's grid when it has a step."""
        start = start_ms if plan.since_ms is None else max(start_ms, plan.since_ms)
        if self._payload is not None:
            return self._from_payload(plan.step, start)
        series, quality = {}, {}
        with open(self.path, "rb") as f:
            for tag in self._tags.values():
                series[tag.name], quality[tag.name] = self._read_tag(f, tag, plan.step, start)
        return series, quality

    def _from_payload(self, step, start):
        series, quality = {}, {}
        for name, s in self._payload[0].items():
            q = replace(self._payload[1][name])
            keep = s.t_ms >= start
            q.older_than_needed = int(np.count_nonzero(~keep))
            s = TagSeries(name, s.t_ms[keep], s.v[keep])
            if step:
                reduced = budget.one_per_cell(s, step, 0)
                q.merged_into_cells = len(s) - len(reduced)
                s = reduced
            q.rows_out = len(s)
            series[name], quality[name] = s, q
        return series, quality

    def _read_tag(self, f, tag, step, start):
        """One tag's samples, cleaned, cut at `start` and, with a step, thinned
        chunk by chunk on the grid anchored at the epoch.

        Rows are counted in the order they are dropped: unusable value, bad
        time, before the start, merged into a cell, duplicate time.
        """
        q = Quality(rows_in=tag.count)
        reducer = budget.CellReducer(step, 0) if step else None
        parts, ordered, last = [], True, None
        for t, v in self._chunks(f, tag):
            finite = np.isfinite(v)
            q.non_finite += int(np.count_nonzero(~finite))
            valid = finite & (t >= 0)
            q.bad_timestamp += int(np.count_nonzero(finite & (t < 0)))
            keep = valid & (t >= start)
            q.older_than_needed += int(np.count_nonzero(valid & (t < start)))
            t, v = t[keep], v[keep]
            if len(t):
                ordered = ordered and bool(np.all(t[1:] >= t[:-1])) and (last is None or t[0] >= last)
                last = int(t[-1])
            parts.append(reducer.add(t, v) if reducer else (t, v))
        if reducer:
            parts.append(reducer.flush())
        t = np.concatenate([p[0] for p in parts] or [np.empty(0, np.int64)])
        v = np.concatenate([p[1] for p in parts] or [np.empty(0, np.float64)])
        if reducer and not ordered:
            # The reducer needs time order: a tag stored out of order is read
            # again whole, sorted by cleaning and thinned afterwards.
            s, q = self._read_tag(f, tag, 0, start)
            s = budget.one_per_cell(s, step, 0)
            q.merged_into_cells = q.rows_out - len(s)
            q.rows_out = len(s)
            return s, q
        s, cleaning = clean_tag(tag.name, t, v)
        q.duplicate_timestamp = cleaning.duplicate_timestamp
        q.rows_out = len(s)
        # Whatever the reducer dropped, every row is accounted for once.
        q.merged_into_cells = q.rows_in - (q.non_finite + q.bad_timestamp + q.older_than_needed
                                           + q.duplicate_timestamp + q.rows_out)
        return s, q
