#!/usr/bin/env python3
"""Decoding speed of vurdo against the reference flac, on the same files in one run.

Builds two inputs from the corpus (../shared/corpus by default): a few minutes of 16-bit
stereo CD audio and a few minutes of 24-bit/96 kHz audio, each made by decoding the corpus
files with flac, looping them and re-encoding with `flac -8`. Then times `vurdo -t` against
`flac -t` and `vurdo -d` against `flac -d` on each, taking the best of several runs, and
prints flac's time over vurdo's: above 1 means vurdo is faster. Times are processor time
(user + system) of the child process, so that a busy machine does not skew the ratio;
except in the rows "-t -j N" and "-d -j N" (vurdo decoding one file on several threads,
--threads, 0 for none), which compare wall time and mean something on a quiet machine only.

Every -t and -d must compute the MD5 of the decoded audio, so the time MD5 alone takes
over the same PCM bytes (OpenSSL's, through Python's hashlib) is the floor no decoder can
go below; each input's line "md5 floor" gives it, and the last column vurdo's time over
it: the distance to the limit.

usage: decode_bench.py [--vurdo PATH] [--corpus DIR] [--minutes M] [--runs N] [--threads N] [--work DIR]
"""
import argparse
import hashlib
import os
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))

# (name, corpus files looped into it, channels, bits, rate)
INPUTS = [
    ("cd-16bit-stereo", ["cd-stereo-7s.flac", "cd-stereo-25s-variable-blocks.flac"], 2, 16, 44100),
    ("hires-24bit-96k", ["hires-96k-24bit-stereo.flac"], 2, 24, 96000),
]


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, **kwargs)


def raw_of(path):
    """The samples of a FLAC file as raw signed little-endian bytes, decoded by flac."""
    return subprocess.run(["flac", "-d", "-s", "-c", "--force-raw-format", "--endian=little", "--sign=signed", path],
                          check=True, stdout=subprocess.PIPE).stdout


def build_input(work, corpus, name, files, channels, bits, rate, minutes):
    out = os.path.join(work, name + ".flac")
    if os.path.exists(out):
        return out
    raw = b"".join(raw_of(os.path.join(corpus, f)) for f in files)
    wanted = int(minutes * 60 * rate) * channels * (bits // 8)
    looped = (raw * (wanted // len(raw) + 1))[:wanted]
    subprocess.run(["flac", "-8", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed",
                    "--channels=%d" % channels, "--bps=%d" % bits, "--sample-rate=%d" % rate, "-o", out, "-"],
                   input=looped, check=True)
    return out


def cpu_time(argv):
    """Processor time (user + system) of one run of the command: unlike the wall clock, it
    does not count the time other processes take on a shared machine."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    run(argv, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def wall_time(argv):
    """Wall time of one run of the command, for a program that runs on several threads."""
    start = time.perf_counter()
    run(argv, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def best_times(first, second, runs, clock=cpu_time):
    """The least time of each command over the runs, the two taking turns so that a change
    in the machine's load affects both alike."""
    best = [float("inf"), float("inf")]
    for _ in range(runs):
        best[0] = min(best[0], clock(first))
        best[1] = min(best[1], clock(second))
    return best


def md5_floor(pcm, runs):
    """The least processor time of hashing the PCM bytes with MD5, over the runs."""
    best = float("inf")
    for _ in range(runs):
        start = time.process_time()
        hashlib.md5(pcm).digest()
        best = min(best, time.process_time() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vurdo", default=os.path.join(REPO, "build", "vurdo"))
    parser.add_argument("--corpus", default=os.path.join(REPO, "..", "shared", "corpus"))
    parser.add_argument("--minutes", type=float, default=3.0)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "vurdo-decode-bench"))
    args = parser.parse_args()
    if not os.path.isdir(args.corpus):
        sys.exit("corpus not found: %s" % args.corpus)
    if not os.access(args.vurdo, os.X_OK):
        sys.exit("vurdo not found: %s (build it, or pass --vurdo)" % args.vurdo)
    os.makedirs(args.work, exist_ok=True)
    out_wav = os.path.join(args.work, "out.wav")

    print("%-16s %-9s %9s %9s %7s %9s" % ("input", "mode", "flac cpu", "vurdo cpu", "ratio", "to floor"))
    for name, files, channels, bits, rate in INPUTS:
        path = build_input(args.work, args.corpus, name, files, channels, bits, rate, args.minutes)
        # Both programs must accept the file before either is timed.
        run(["flac", "-t", "-s", path])
        run([args.vurdo, "-t", "-s", path])
        floor = md5_floor(raw_of(path), args.runs)
        print("%-16s %-9s %9s %9.3f" % (name, "md5 floor", "", floor))
        flac_test = ["flac", "-t", "-s", path]
        flac_decode = ["flac", "-d", "-s", "-f", path, "-o", out_wav]
        commands = [
            ("-t", flac_test, [args.vurdo, "-t", "-s", path], cpu_time),
            ("-d", flac_decode, [args.vurdo, "-d", "-s", "-f", path, "-o", out_wav], cpu_time),
        ]
        if args.threads > 1:
            threads = ["-j", str(args.threads)]
            commands += [
                ("-t -j%d" % args.threads, flac_test, [args.vurdo, "-t", "-s"] + threads + [path], wall_time),
                ("-d -j%d" % args.threads, flac_decode, [args.vurdo, "-d", "-s", "-f"] + threads + [path, "-o", out_wav],
                 wall_time),
            ]
        for mode, flac_argv, vurdo_argv, clock in commands:
            flac_time, vurdo_time = best_times(flac_argv, vurdo_argv, args.runs, clock)
            print("%-16s %-9s %9.3f %9.3f %6.2fx %8.2fx" %
                  (name, mode, flac_time, vurdo_time, flac_time / vurdo_time, vurdo_time / floor))
    if os.path.exists(out_wav):
        os.remove(out_wav)


if __name__ == "__main__":
    main()
