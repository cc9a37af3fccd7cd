#!/usr/bin/env python3
"""The whole speed table of vurdo against the reference tools, in one run.

Two inputs are built from the corpus (../shared/corpus by default): a few minutes of
16-bit stereo CD audio and a few minutes of 24-bit/96 kHz stereo, each made by decoding
corpus files with flac and looping them, kept as WAVE (to encode) and as `flac -8` FLAC
(to test and decode). Then, with every pair of commands taking turns so that a busy
spell of the machine falls on both, best of --runs:

- encode, one thread: vurdo -N against flac -N for N = 0..8, and -9, -10 against flac -8
  (processor time: user + system of the child), of the CD input, and with --encode-hires
  of the 96/24 one too;
- encode, -j 2 against -j 1 at every level 0..8 (wall time: what threads are for);
- -t and -d against flac -t and flac -d: -j 1 by processor time, -j 2 by wall time;
- the MD5 floor: OpenSSL's MD5 (Python's hashlib) over the same PCM bytes, the time no
  -t or -d can go below, and vurdo's -t over it;
- ffmpeg's decoder as a second anchor: `ffmpeg -i x.flac -f null -` (no MD5 check)
  against `vurdo -d --no-md5` to a null output, both by processor time;
- what the host gives two threads: two -j 1 runs started at once against one alone
  (wall time), 2.00x when each of two cores runs as fast as one. A -j 2 ratio cannot go
  above it by much, whatever the threads do: on a virtual machine whose two processors
  share one core, or a host whose neighbours are busy, it is well below 2.

A ratio is the other tool's time over vurdo's (above 1: vurdo is faster); for the -j rows
it is -j 1's time over -j 2's. Every FLAC file vurdo writes is checked with `flac -t`.
The load average before and after is printed: wall-time rows mean little on a busy host.

With --before, a second build (main before a change, say) is timed in the same turns
and gets columns of its own, so that before and after come from one run.

usage: table.py [--vurdo PATH] [--before PATH] [--corpus DIR] [--minutes M] [--runs N] [--work DIR]
                [--levels "0 1 ..."] [--skip-encode] [--skip-decode] [--encode-hires]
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
REPO = os.path.dirname(HERE)

# (name, corpus files looped into it, channels, bits, rate)
INPUTS = [
    ("cd-16bit-stereo", ["cd-stereo-7s.flac", "cd-stereo-25s-variable-blocks.flac"], 2, 16, 44100),
    ("hires-24bit-96k", ["hires-96k-24bit-stereo.flac"], 2, 24, 96000),
]
NULL = open(os.devnull, "wb")


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, stdout=NULL, stderr=NULL, **kwargs)


def raw_of(path):
    """The samples of a FLAC file as raw signed little-endian bytes, decoded by flac."""
    return subprocess.run(["flac", "-d", "-s", "-c", "--force-raw-format", "--endian=little", "--sign=signed", path],
                          check=True, stdout=subprocess.PIPE).stdout


def build_input(work, corpus, name, files, channels, bits, rate, minutes):
    """The input as WAVE and as flac -8 FLAC, and its raw PCM bytes (for the MD5 floor)."""
    stem = os.path.join(work, "%s-%gm" % (name, minutes))
    wav, flac = stem + ".wav", stem + ".flac"
    raw = b"".join(raw_of(os.path.join(corpus, f)) for f in files)
    wanted = int(minutes * 60 * rate) * channels * (bits // 8)
    pcm = (raw * (wanted // len(raw) + 1))[:wanted]
    if not (os.path.exists(wav) and os.path.exists(flac)):
        raw_format = ["--force-raw-format", "--endian=little", "--sign=signed", "--channels=%d" % channels,
                      "--bps=%d" % bits, "--sample-rate=%d" % rate]
        subprocess.run(["flac", "-8", "-s", "-f"] + raw_format + ["-o", flac, "-"], input=pcm, check=True)
        run(["flac", "-d", "-s", "-f", flac, "-o", wav])
    return wav, flac, pcm


def cpu_time(argv):
    """Processor time (user + system) of one run: unlike the wall clock, it does not count
    the time other processes take on a shared machine."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    run(argv)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def wall_time(argv):
    start = time.perf_counter()
    run(argv)
    return time.perf_counter() - start


def best_of(commands, runs):
    """The least time of each (clock, argv) over the runs, the commands taking turns. The
    file after -o is removed before each run: every tool writes a new file (vurdo replaces
    an existing one safely, which waits for the disk)."""
    best = [float("inf")] * len(commands)
    for _ in range(runs):
        for i, (clock, argv) in enumerate(commands):
            if "-o" in argv and os.path.isfile(argv[argv.index("-o") + 1]):
                os.remove(argv[argv.index("-o") + 1])
            best[i] = min(best[i], clock(argv))
    return best


def pair_wall(argvs):
    """Wall time of two commands started at once; the file after -o of each is removed first."""
    for argv in argvs:
        if "-o" in argv and os.path.isfile(argv[argv.index("-o") + 1]):
            os.remove(argv[argv.index("-o") + 1])
    start = time.perf_counter()
    processes = [subprocess.Popen(argv, stdout=NULL, stderr=NULL) for argv in argvs]
    for argv, process in zip(argvs, processes):
        if process.wait() != 0:
            raise subprocess.CalledProcessError(process.returncode, argv)
    return time.perf_counter() - start


def host_ceiling(one, other, runs):
    """Two times one run's wall time over the wall time of it and `other` (the same run
    with its own output) started at once, taking turns."""
    best = best_of([(wall_time, one), (pair_wall, (one, other))], runs)
    return 2 * best[0] / best[1]


def md5_floor(pcm, runs):
    best = float("inf")
    for _ in range(runs):
        start = time.process_time()
        hashlib.md5(pcm).digest()
        best = min(best, time.process_time() - start)
    return best


def measure(label, what, clock, theirs, ours, binaries, runs, note=None):
    """One row: `theirs` (an argv, or a time known already) against ours(binary) for each
    vurdo binary, all taking turns. Prints each binary's time and the ratio theirs / ours;
    returns their time."""
    commands = ([] if isinstance(theirs, float) else [(clock, theirs)]) + [(clock, ours(b)) for b in binaries]
    best = best_of(commands, runs)
    their_time = theirs if isinstance(theirs, float) else best.pop(0)
    cells = " ".join("%8.3f %6.2fx" % (t, their_time / t) for t in best)
    print("%-16s %-22s %8.3f %s  %s" % (label, what, their_time, cells, note(best[-1]) if note else ""))
    return their_time


def threads_row(label, ours, binaries, runs, second_output):
    """-j 1 against -j 2 of each binary in wall time, all taking turns: each binary's -j 2
    time and its -j 1 time over it; then the host's ceiling (host_ceiling) for vurdo's -j 1,
    the second run writing second_output."""
    commands = [(wall_time, ours(b, threads)) for b in binaries for threads in (1, 2)]
    best = best_of(commands, runs)
    cells = " ".join("%8.3f %6.2fx" % (best[i + 1], best[i] / best[i + 1]) for i in range(0, len(best), 2))
    one = ours(binaries[-1], 1)
    other = one[:one.index("-o") + 1] + [second_output] + one[one.index("-o") + 2:]
    ceiling = host_ceiling(one, other, runs)
    print("%-16s %-22s %8s %s  host %.2fx" % (label, "-j 1 / -j 2 (wall)", "", cells, ceiling))


def encode_rows(binaries, wav, work, levels, runs, label="encode"):
    out = os.path.join(work, "out.flac")
    flac_out = os.path.join(work, "flac.flac")

    def encode(level, threads):
        return lambda vurdo: [vurdo, "-s", "-f", "-%d" % level, "-j", str(threads), wav, "-o", out]

    flac8 = None
    for level in levels:
        flac_level = min(level, 8)
        flac = ["flac", "-s", "-f", "-%d" % flac_level, wav, "-o", flac_out]
        theirs = flac if level <= 8 or flac8 is None else flac8
        time_taken = measure("%s -%d" % (label, level), "flac -%d / vurdo (cpu)" % flac_level, cpu_time, theirs,
                             encode(level, 1), binaries, runs)
        if level == 8:
            flac8 = time_taken
        run(["flac", "-t", "-s", out])
    for level in levels:
        if level <= 8:
            threads_row("%s -%d" % (label, level), lambda vurdo, threads: encode(level, threads)(vurdo), binaries, runs,
                        os.path.join(work, "out2.flac"))
            run(["flac", "-t", "-s", out])


def decode_rows(binaries, name, flac, pcm, work, runs):
    out = os.path.join(work, "out.wav")
    run(["flac", "-t", "-s", flac])
    for vurdo in binaries:
        run([vurdo, "-t", "-s", flac])
    floor = md5_floor(pcm, runs)
    print("%-16s %-22s %8.3f" % (name, "md5 floor (cpu)", floor))
    flac_t, flac_d = ["flac", "-t", "-s", flac], ["flac", "-d", "-s", "-f", flac, "-o", out]

    def test(threads):
        return lambda vurdo: [vurdo, "-t", "-s", "-j", str(threads), flac]

    def decode(threads):
        return lambda vurdo: [vurdo, "-d", "-s", "-f", "-j", str(threads), flac, "-o", out]

    def to_floor(ours):
        return "%.2fx the floor" % (ours / floor)

    measure(name, "-t -j 1 (cpu)", cpu_time, flac_t, test(1), binaries, runs, to_floor)
    measure(name, "-t -j 2 (wall)", wall_time, flac_t, test(2), binaries, runs, to_floor)
    one = test(1)(binaries[-1])
    print("%-16s %-22s %8s %.2fx" % (name, "host: two -t -j 1 (wall)", "", host_ceiling(one, one, runs)))
    measure(name, "-d -j 1 (cpu)", cpu_time, flac_d, decode(1), binaries, runs)
    measure(name, "-d -j 2 (wall)", wall_time, flac_d, decode(2), binaries, runs)
    ffmpeg = ["ffmpeg", "-nostdin", "-loglevel", "error", "-i", flac, "-f", "null", "-"]
    measure(name, "ffmpeg / -d --no-md5", cpu_time, ffmpeg, lambda vurdo: [vurdo, "-d", "-s", "--no-md5", flac, "-"],
            binaries, runs)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vurdo", default=os.path.join(REPO, "build", "vurdo"))
    parser.add_argument("--before", help="another vurdo build, timed in the same turns (a column of its own)")
    parser.add_argument("--corpus", default=os.path.join(REPO, "..", "shared", "corpus"))
    parser.add_argument("--minutes", type=float, default=3.0)
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "vurdo-bench-table"))
    parser.add_argument("--levels", default="0 1 2 3 4 5 6 7 8 9 10")
    parser.add_argument("--skip-encode", action="store_true")
    parser.add_argument("--skip-decode", action="store_true")
    parser.add_argument("--encode-hires", action="store_true",
                        help="encode the 96 kHz/24-bit input too (rows '96/24 encode -N'; about twice the time)")
    args = parser.parse_args()
    for tool in ("flac", "ffmpeg"):
        if subprocess.run(["sh", "-c", "command -v " + tool], stdout=NULL).returncode:
            sys.exit("table.py: %s is missing" % tool)
    if not os.path.isdir(args.corpus):
        sys.exit("table.py: no corpus at %s" % args.corpus)
    binaries = ([args.before] if args.before else []) + [args.vurdo]
    for vurdo in binaries:
        if not os.access(vurdo, os.X_OK):
            sys.exit("table.py: no vurdo at %s (build it, or pass --vurdo)" % vurdo)
    os.makedirs(args.work, exist_ok=True)
    levels = [int(level) for level in args.levels.split()]
    if any(level > 8 for level in levels) and 8 not in levels:
        levels.append(8)  # flac -8 is the yardstick of -9 and -10
    levels.sort()

    version = subprocess.run([args.vurdo, "--version"], stdout=subprocess.PIPE, text=True).stdout.strip()
    print("%s, %s minutes per input, best of %d; load average %.2f" %
          (version, args.minutes, args.runs, os.getloadavg()[0]))
    header = "%-16s %-22s %8s" % ("", "", "theirs")
    if args.before:
        header += " %8s %7s" % ("before", "ratio")
    print(header + " %8s %7s" % ("vurdo", "ratio"))
    for index, (name, files, channels, bits, rate) in enumerate(INPUTS):
        wav, flac, pcm = build_input(args.work, args.corpus, name, files, channels, bits, rate, args.minutes)
        if not args.skip_encode and (index == 0 or args.encode_hires):
            encode_rows(binaries, wav, args.work, levels, args.runs, "encode" if index == 0 else "96/24 encode")
        if not args.skip_decode:
            decode_rows(binaries, name, flac, pcm, args.work, args.runs)
    print("load average %.2f" % os.getloadavg()[0])


if __name__ == "__main__":
    main()
