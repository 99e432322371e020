"""Draws the charts and the PDF of a report document.

Usage: render_report.py --document DOC --analysis RESULT --out-dir DIR --cache-dir CACHE

Each card of the document that names a chart gets a PNG drawn from the
`chart` record of its event in the analysis result; the PDF holds the
report's headline texts and the same charts. The last line printed is one
JSON object: {"charts": {chart id: PNG path}, "pdf": PDF path, "errors": [...]}.
"""

import argparse
import json
import os
import sys
from datetime import datetime, timezone

# Far more points than a chart record holds; a longer list is refused.
MAX_POINTS = 10000


def load_json(path, errors):
    try:
        with open(path, encoding="utf-8") as handle:
            value = json.load(handle)
    except (OSError, ValueError) as error:
        errors.append("could not read %s: %s" % (path, error))
        return {}
    if not isinstance(value, dict):
        errors.append("%s holds no JSON object" % path)
        return {}
    return value


def numbers(record, key):
    values = record.get(key)
    if not isinstance(values, list) or len(values) > MAX_POINTS:
        return None
    if not all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in values):
        return None
    return [float(v) for v in values]


def chart_series(record):
    """(times, mean, low, high) of a chart record, or None when it carries
    no usable points."""
    times = numbers(record, "tMs")
    mean = numbers(record, "mean")
    if not times or mean is None or len(mean) != len(times):
        return None
    low = numbers(record, "min")
    high = numbers(record, "max")
    if low is None or len(low) != len(times):
        low = mean
    if high is None or len(high) != len(times):
        high = mean
    return [datetime.fromtimestamp(t / 1000.0, tz=timezone.utc) for t in times], mean, low, high


def draw_chart(pyplot, card, record):
    figure, axes = pyplot.subplots(figsize=(7.0, 2.6), dpi=100)
    times, mean, low, high = chart_series(record)
    normal_low = record.get("normalLow")
    normal_high = record.get("normalHigh")
    if isinstance(normal_low, (int, float)) and isinstance(normal_high, (int, float)):
        axes.axhspan(normal_low, normal_high, color="#ddf4ff", zorder=0)
        axes.axhline(normal_low, color="#0969da", linestyle="--", linewidth=0.8)
        axes.axhline(normal_high, color="#0969da", linestyle="--", linewidth=0.8)
    start = record.get("incidentStartMs")
    end = record.get("incidentEndMs")
    if isinstance(start, (int, float)) and isinstance(end, (int, float)):
        axes.axvspan(datetime.fromtimestamp(start / 1000.0, tz=timezone.utc),
                     datetime.fromtimestamp(max(end, start) / 1000.0, tz=timezone.utc),
                     facecolor="#fff8c5", edgecolor="#9a6700", hatch="//", alpha=0.6, zorder=1)
    axes.fill_between(times, low, high, color="#8c959f", alpha=0.35, linewidth=0, zorder=2)
    axes.plot(times, mean, color=str(card.get("color") or "#24292f"), linewidth=1.4, zorder=3)
    title = str(card.get("title") or record.get("tag") or "")
    unit = str(card.get("unit") or "")
    axes.set_title(title + (" (%s)" % unit if unit else ""), fontsize=9, loc="left")
    axes.tick_params(labelsize=7)
    figure.autofmt_xdate()
    figure.tight_layout()
    return figure


def text_page(pyplot, document):
    figure = pyplot.figure(figsize=(8.27, 11.69))
    verdict = document.get("verdict") if isinstance(document.get("verdict"), dict) else {}
    lines = [str(document.get("title") or ""), "", str(verdict.get("word") or ""),
             str(document.get("periodLabel") or ""), "", str(document.get("sentence") or ""),
             str(document.get("action") or "")]
    for card in document.get("cards") or []:
        if isinstance(card, dict):
            lines.append("")
            lines.append(str(card.get("heading") or ""))
            lines.extend(str(line) for line in card.get("lines") or [])
    import textwrap
    wrapped = []
    for line in lines:
        wrapped.extend(textwrap.wrap(line, 95) or [""])
    figure.text(0.06, 0.96, "\n".join(wrapped[:70]), va="top", ha="left", fontsize=9, family="DejaVu Sans")
    return figure


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--document", required=True)
    parser.add_argument("--analysis", required=True)
    parser.add_argument("--out-dir", required=True)
    parser.add_argument("--cache-dir", required=True)
    arguments = parser.parse_args()

    # The service gives scripts no home directory; matplotlib keeps its font
    # cache where the runner says.
    os.makedirs(arguments.cache_dir, mode=0o700, exist_ok=True)
    os.environ["MPLCONFIGDIR"] = arguments.cache_dir
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib import pyplot
    from matplotlib.backends.backend_pdf import PdfPages

    errors = []
    document = load_json(arguments.document, errors)
    analysis = load_json(arguments.analysis, errors)
    events = analysis.get("events") if isinstance(analysis.get("events"), list) else []

    charts = {}
    figures = []
    for card in document.get("cards") or []:
        if not isinstance(card, dict) or not isinstance(card.get("chartId"), str):
            continue
        chart_id = card["chartId"]
        index = card.get("event")
        event = events[index] if isinstance(index, int) and 0 <= index < len(events) else None
        record = event.get("chart") if isinstance(event, dict) else None
        if not isinstance(record, dict) or chart_series(record) is None:
            errors.append("%s: the analysis has no chart points for this incident" % chart_id)
            continue
        try:
            figure = draw_chart(pyplot, card, record)
            path = os.path.join(arguments.out_dir, chart_id + ".png")
            figure.savefig(path)
        except (OSError, ValueError, TypeError) as error:
            errors.append("%s: %s" % (chart_id, error))
            continue
        charts[chart_id] = path
        figures.append(figure)

    answer = {"charts": charts, "errors": errors}
    pdf_path = os.path.join(arguments.out_dir, "report.pdf")
    try:
        with PdfPages(pdf_path) as pdf:
            page = text_page(pyplot, document)
            pdf.savefig(page)
            for figure in figures:
                pdf.savefig(figure)
        answer["pdf"] = pdf_path
    except (OSError, ValueError) as error:
        errors.append("report.pdf: %s" % error)
    pyplot.close("all")
    print(json.dumps(answer))
    return 0


if __name__ == "__main__":
    sys.exit(main())
