#!/usr/bin/env python3
"""Draws the compression-against-speed chart of the README from bench/encode's CSV file.

usage: chart.py MEASUREMENTS.csv OUT.svg --note "machine, files, run"

Each encoder setting is one point: across, the speed as a multiple of real time (audio
seconds per second of encoding, logarithmic scale, faster to the right); up, the output's
size as a share of the PCM (smaller is better, drawn upwards). The levels of vurdo
and flac are joined in order. Plain SVG, no packages beyond the standard library.
"""
import argparse
import csv
import math
from xml.sax.saxutils import escape

WIDTH, HEIGHT = 860, 540
LEFT, RIGHT, TOP, BOTTOM = 80, 30, 60, 90
STYLE = {  # encoder: (colour, marker, join the points)
    "vurdo": ("#d62728", "circle", True),
    "vurdo -j 2": ("#ff9896", "circle", False),
    "flac": ("#1f77b4", "square", True),
    "ffmpeg": ("#2ca02c", "diamond", False),
    "flake": ("#9467bd", "triangle", False),
}


def marker(kind, x, y, colour):
    if kind == "circle":
        return f'<circle cx="{x:.1f}" cy="{y:.1f}" r="4.5" fill="{colour}"/>'
    if kind == "square":
        return f'<rect x="{x - 4:.1f}" y="{y - 4:.1f}" width="8" height="8" fill="{colour}"/>'
    if kind == "diamond":
        return f'<path d="M{x:.1f},{y - 6:.1f} L{x + 6:.1f},{y:.1f} L{x:.1f},{y + 6:.1f} L{x - 6:.1f},{y:.1f} Z" fill="{colour}"/>'
    return f'<path d="M{x:.1f},{y - 6:.1f} L{x + 6:.1f},{y + 5:.1f} L{x - 6:.1f},{y + 5:.1f} Z" fill="{colour}"/>'


def nice_ticks(low, high, count=6):
    step = (high - low) / count
    magnitude = 10 ** math.floor(math.log10(step))
    step = min((m * magnitude for m in (1, 2, 2.5, 5, 10) if m * magnitude >= step))
    start = math.floor(low / step) * step
    ticks = []
    value = start
    while value <= high + step / 2:
        ticks.append(round(value, 6))
        value += step
    return ticks


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("csv")
    parser.add_argument("svg")
    parser.add_argument("--note", default="")
    args = parser.parse_args()

    points = []  # (encoder, setting, speed, percent)
    with open(args.csv, newline="") as f:
        for row in csv.DictReader(f):
            seconds = max(float(row["seconds"]), 1e-3)
            speed = float(row["audio_seconds"]) / seconds
            percent = int(row["bytes"]) * 100.0 / int(row["pcm_bytes"])
            points.append((row["encoder"], row["setting"], speed, percent))
    if not points:
        raise SystemExit("chart.py: no measurements in " + args.csv)

    speeds = [p[2] for p in points]
    percents = [p[3] for p in points]
    steps = [m * 10 ** k for k in range(-3, 7) for m in (1, 2, 5)]
    x_low = max(v for v in steps if v <= min(speeds) / 1.1)
    x_high = min(v for v in steps if v >= max(speeds) * 1.1)
    y_ticks = nice_ticks(min(percents) - 0.3, max(percents) + 0.3)
    y_low, y_high = y_ticks[0], y_ticks[-1]
    plot_w, plot_h = WIDTH - LEFT - RIGHT, HEIGHT - TOP - BOTTOM

    def px(speed):
        return LEFT + (math.log10(speed) - math.log10(x_low)) / (math.log10(x_high) - math.log10(x_low)) * plot_w

    def py(percent):
        return TOP + (percent - y_low) / (y_high - y_low) * plot_h

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}" '
           f'viewBox="0 0 {WIDTH} {HEIGHT}" font-family="sans-serif" font-size="12">',
           f'<rect width="{WIDTH}" height="{HEIGHT}" fill="white"/>',
           f'<text x="{WIDTH / 2}" y="24" text-anchor="middle" font-size="16" font-weight="bold">'
           'Size against encoding speed: higher is smaller, right is faster</text>']
    # Grid and axes.
    decade = 10 ** math.floor(math.log10(x_low))
    while decade <= x_high * 1.0001:
        for m in range(1, 10):
            value = decade * m
            if value > x_high * 1.0001:
                break
            if value < x_low * 0.9999:
                continue
            x = px(value)
            out.append(f'<line x1="{x:.1f}" y1="{TOP}" x2="{x:.1f}" y2="{TOP + plot_h}" '
                       f'stroke="{"#bbb" if m == 1 else "#eee"}"/>')
            if m in (1, 2, 5):
                out.append(f'<text x="{x:.1f}" y="{TOP + plot_h + 18}" text-anchor="middle">{value:g}x</text>')
        decade *= 10
    for tick in y_ticks:
        y = py(tick)
        out.append(f'<line x1="{LEFT}" y1="{y:.1f}" x2="{LEFT + plot_w}" y2="{y:.1f}" stroke="#eee"/>')
        out.append(f'<text x="{LEFT - 8}" y="{y + 4:.1f}" text-anchor="end">{tick:g}%</text>')
    out.append(f'<rect x="{LEFT}" y="{TOP}" width="{plot_w}" height="{plot_h}" fill="none" stroke="#333"/>')
    out.append(f'<text x="{LEFT + plot_w / 2}" y="{TOP + plot_h + 40}" text-anchor="middle">'
               'speed: seconds of audio encoded per second (logarithmic)</text>')
    out.append(f'<text transform="translate(20,{TOP + plot_h / 2}) rotate(-90)" text-anchor="middle">'
               'output size, % of the PCM</text>')
    # Series.
    for encoder, (colour, kind, join) in STYLE.items():
        series = [p for p in points if p[0] == encoder]
        if not series:
            continue
        if join and len(series) > 1:
            path = " ".join(f"{px(s):.1f},{py(c):.1f}" for _, _, s, c in series)
            out.append(f'<polyline points="{path}" fill="none" stroke="{colour}" stroke-width="1.5"/>')
        for _, setting, speed, percent in series:
            x, y = px(speed), py(percent)
            out.append(marker(kind, x, y, colour))
            label = setting if encoder in ("vurdo", "flac", "vurdo -j 2") else f"{encoder} {setting}"
            if encoder == "vurdo -j 2":
                label += " -j 2"
            below = encoder in ("flac", "ffmpeg", "flake")
            out.append(f'<text x="{x + 6:.1f}" y="{y + (14 if below else -6):.1f}" fill="{colour}" '
                       f'font-size="11">{escape(label)}</text>')
    # Legend and note.
    lx, ly = LEFT + 10, TOP + plot_h + 62
    for encoder, (colour, kind, _) in STYLE.items():
        if not any(p[0] == encoder for p in points):
            continue
        out.append(marker(kind, lx, ly - 4, colour))
        out.append(f'<text x="{lx + 10}" y="{ly}">{escape(encoder)}</text>')
        lx += 30 + 8 * len(encoder)
    if args.note:
        out.append(f'<text x="{LEFT}" y="{HEIGHT - 8}" font-size="10" fill="#555">{escape(args.note)}</text>')
    out.append("</svg>")
    with open(args.svg, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
