#!/usr/bin/env python3
"""Testing many files at once: `vurdo -t -j 2` against `vurdo -t -j 1` on 8 CD files.

Builds 8 FLAC files of 16-bit stereo 44100 Hz audio from the corpus (../shared/corpus by
default): the CD files are decoded with flac, looped to --minutes each, with a different
starting point per file, and encoded with `flac -8`. Then runs `vurdo -t -j 1` and
`vurdo -t -j 2` on all 8 in turns, --runs times, and prints the best wall time of each,
their ratio (the speed-up: above 1 means -j 2 is faster), the processor time of each,
and checks that both print the same messages. The speed-up can only approach the number
of free cores: on a machine busy with other work it says more about the load than about
vurdo. It also times the machine's own ceiling: --threads separate `vurdo -t -j 1`
processes, each on its share of the files, started together. Nothing is shared between
them, so their speed-up over one process is what the processors give to independent work
at the time of the run (well below their number while another machine on the same host,
or another job here, keeps them busy); -j N is judged against that.

usage: test_many.py [--vurdo PATH] [--corpus DIR] [--minutes M] [--runs N] [--threads N]
"""
import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
PIECES = ["cd-stereo-7s.flac", "cd-stereo-25s-variable-blocks.flac"]
RATE, CHANNELS, BYTES = 44100, 2, 2


def raw_of(path):
    return subprocess.run(["flac", "-d", "-s", "-c", "--force-raw-format", "--endian=little", "--sign=signed", path],
                          check=True, stdout=subprocess.PIPE).stdout


def build_inputs(work, corpus, minutes, count=8):
    raw = b"".join(raw_of(os.path.join(corpus, f)) for f in PIECES)
    frame = CHANNELS * BYTES
    wanted = int(minutes * 60 * RATE) * frame
    names = []
    for i in range(count):
        name = os.path.join(work, "track%02d.flac" % (i + 1))
        names.append(name)
        if os.path.exists(name):
            continue
        start = (len(raw) // frame * i // count) * frame
        rotated = raw[start:] + raw[:start]
        looped = (rotated * (wanted // len(rotated) + 1))[:wanted]
        subprocess.run(["flac", "-8", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed",
                        "--channels=2", "--bps=16", "--sample-rate=44100", "-o", name, "-"], input=looped, check=True)
    return names


def timed(argv):
    """Wall seconds, processor seconds (user + system) and standard error of one run."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit("test_many.py: %s failed:\n%s" % (" ".join(argv), done.stderr.decode()))
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), done.stderr


def timed_apart(commands):
    """Wall and processor seconds of separate processes started together."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    running = [subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for argv in commands]
    if any(p.wait() != 0 for p in running):
        sys.exit("test_many.py: a separate vurdo -t failed")
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vurdo", default=os.path.join(REPO, "build", "vurdo"))
    parser.add_argument("--corpus", default=os.path.join(REPO, "..", "shared", "corpus"))
    parser.add_argument("--minutes", type=float, default=3.0)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--work", default=None, help="keep the inputs here between runs")
    args = parser.parse_args()

    work = args.work or tempfile.mkdtemp(prefix="vurdo-test-many-")
    os.makedirs(work, exist_ok=True)
    names = build_inputs(work, args.corpus, args.minutes)
    audio = len(names) * args.minutes * 60
    one = [args.vurdo, "-t", "-j", "1"] + names
    many = [args.vurdo, "-t", "-j", str(args.threads)] + names
    best = {"1": (1e9, 0.0), "n": (1e9, 0.0), "apart": (1e9, 0.0)}
    messages = {}
    shares = [[args.vurdo, "-t", "-s", "-j", "1"] + names[i::args.threads] for i in range(args.threads)]
    for _ in range(args.runs):  # in turns, so that a busy spell falls on all
        for key, argv in (("1", one), ("n", many)):
            wall, cpu, err = timed(argv)
            messages[key] = err
            if wall < best[key][0]:
                best[key] = (wall, cpu)
        wall, cpu = timed_apart(shares)
        if wall < best["apart"][0]:
            best["apart"] = (wall, cpu)
    if messages["1"] != messages["n"]:
        sys.exit("test_many.py: -j %d printed other messages than -j 1" % args.threads)
    print("inputs: %d x %.1f min of 16-bit stereo 44100 Hz (flac -8), %.0f s of audio" %
          (len(names), args.minutes, audio))
    print("best of %d runs, wall seconds (processor seconds):" % args.runs)
    print("  vurdo -t -j 1   %7.3f  (%.3f)  %6.1fx realtime" % (best["1"][0], best["1"][1], audio / best["1"][0]))
    print("  vurdo -t -j %d   %7.3f  (%.3f)  %6.1fx realtime" %
          (args.threads, best["n"][0], best["n"][1], audio / best["n"][0]))
    print("  %d processes      %7.3f  (%.3f)  the machine's ceiling" %
          (args.threads, best["apart"][0], best["apart"][1]))
    print("speed-up of -j %d in wall time: %.2f (same messages); of %d separate processes: %.2f" %
          (args.threads, best["1"][0] / best["n"][0], args.threads, best["1"][0] / best["apart"][0]))
    load = os.getloadavg()
    print("load average during the run: %.2f %.2f %.2f on %d processors" % (load + (os.cpu_count(),)))


if __name__ == "__main__":
    main()
