"""One tag's time series, its cleaning and quality counters, timestamp
parsing and the reader of the JSON dataset payload."""

from dataclasses import dataclass

import numpy as np

from ._args import checked

# A text shorter than a bare date (2024-01-01) cannot hold a timestamp.
_MIN_TIMESTAMP_CHARS = 10


@dataclass
class TagSeries:
    """One tag's cleaned samples: strictly increasing times in ms since the
    epoch (`t_ms`, int64) and one finite value per time (`v`, float64)."""

    name: str
    t_ms: np.ndarray
    v: np.ndarray

    def __len__(self):
        return len(self.v)


@dataclass
class Quality:
    """What cleaning did to one tag's raw rows.

    For a record filled by cleaning, `rows_in` equals the sum of the four
    drop counters `non_numeric`, `non_finite`, `bad_timestamp`,
    `duplicate_timestamp` and `rows_out`.
    """

    rows_in: int = 0
    non_numeric: int = 0
    non_finite: int = 0
    bad_timestamp: int = 0
    duplicate_timestamp: int = 0
    older_than_needed: int = 0
    merged_into_cells: int = 0
    rows_out: int = 0

    def as_dict(self):
        """Counters as plain ints, ready to be written as JSON."""
        return {key: int(value) for key, value in vars(self).items()}


def runs(flags):
    """Runs of consecutive true entries as half-open (start, end) pairs."""
    edges = np.diff(np.concatenate(([0], np.asarray(flags).astype(np.int8), [0])))
    starts = np.flatnonzero(edges == 1).tolist()
    ends = np.flatnonzero(edges == -1).tolist()
    return list(zip(starts, ends))


def _eligible(item):
    return isinstance(item, str) and len(item) >= _MIN_TIMESTAMP_CHARS


def _parse_one(s):
    """One timestamp text as ms since the epoch (read as UTC), or -1."""
    if not _eligible(s):
        return -1
    try:
        parsed = np.datetime64(s.rstrip("Zz").replace(" ", "T"), "ms")
    except (ValueError, TypeError):
        return -1
    # numpy reads a text that is empty once stripped, or "NaT", as not-a-time
    return -1 if np.isnat(parsed) else int(parsed.astype(np.int64))


def _normalise(texts):
    """Strip trailing Z/z and turn blanks into T, in place, on a fixed-width
    text array: the same as numpy's char rstrip and replace, but done on the
    character codes a column at a time instead of string by string."""
    codes = texts.view(np.uint32).reshape(len(texts), -1)
    stripping = np.ones(len(texts), dtype=bool)
    for column in codes.T[::-1]:
        column[stripping & ((column == ord("Z")) | (column == ord("z")))] = 0
        stripping &= column == 0
        if not stripping.any():
            break
    codes[codes == ord(" ")] = ord("T")
    return texts


@checked(values=list)
def parse_timestamps(values):
    """ISO 8601 texts as an int64 array of ms since the epoch, -1 where unreadable.

    A trailing Z is the only zone designator understood; every text is read
    as UTC. A clean list is parsed as one array; any unreadable item sends
    the whole list through the item-by-item path.
    """
    if values and all(map(_eligible, values)):
        try:
            times = _normalise(np.array(values, dtype=str)).astype("datetime64[ms]")
            return np.where(np.isnat(times), -1, times.astype(np.int64))
        except (ValueError, TypeError):
            pass
    return np.fromiter(map(_parse_one, values), dtype=np.int64, count=len(values))


@checked(name=str)
def clean_tag(name, t_ms, v):
    """Drop unusable rows, sort by time and keep the last row of each time.

    Returns the new `TagSeries` (arrays never shared with the arguments) and
    the `Quality` record that accounts for every dropped row.
    """
    t_ms = np.asarray(t_ms, dtype=np.int64)
    v = np.asarray(v, dtype=np.float64)
    quality = Quality(rows_in=len(v))

    finite = np.isfinite(v)
    ok_t = t_ms >= 0
    quality.non_finite = int(np.count_nonzero(~finite))
    quality.bad_timestamp = int(np.count_nonzero(finite & ~ok_t))

    keep = finite & ok_t
    times, values = t_ms[keep], v[keep]
    order = np.argsort(times, kind="stable")
    times, values = times[order], values[order]

    if len(times) >= 2:
        # A stable sort keeps input order within equal times, so the last of
        # each run is the row that came last in the input.
        last_of_run = np.append(times[1:] != times[:-1], True)
        quality.duplicate_timestamp = int(np.count_nonzero(~last_of_run))
        times, values = times[last_of_run], values[last_of_run]

    quality.rows_out = len(values)
    return TagSeries(name, times, values), quality


@checked(rows=list)
def _values_row_by_row(rows):
    """Row values as float64 (NaN where not a number) and the count of such rows."""
    values = np.full(len(rows), np.nan)
    non_numeric = 0
    for i, row in enumerate(rows):
        try:
            values[i] = float(row.get("value"))
        except (TypeError, ValueError):
            non_numeric += 1
    return values, non_numeric


def _row_values(rows):
    try:
        values = np.fromiter((float(row["value"]) for row in rows), dtype=np.float64, count=len(rows))
        return values, 0
    except (TypeError, ValueError, KeyError):
        return _values_row_by_row(rows)


@checked(payload=dict)
def from_payload(payload):
    """Read a parsed JSON dataset document into per-tag series and quality records.

    Returns (name -> `TagSeries`, name -> `Quality`), tags in the order their
    names first occur; a repeated name replaces the earlier entry in place.
    """
    series, records = {}, {}
    for entry in payload.get("tags", []):
        name = str(entry.get("tag", ""))
        rows = entry.get("rows", [])
        values, non_numeric = _row_values(rows)
        times = parse_timestamps([row.get("timestampUtc") for row in rows])
        series[name], quality = clean_tag(name, times, values)
        # Non-numeric rows reached cleaning as NaN and were counted as non-finite.
        quality.non_numeric = non_numeric
        quality.non_finite = max(0, quality.non_finite - non_numeric)
        records[name] = quality
    return series, records
