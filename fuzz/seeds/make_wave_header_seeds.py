#!/usr/bin/env python3
"""Writes the seed files of the wave_header fuzz target: small PCM files in every
container the reader takes, good ones and the damaged headers it must refuse."""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wave_header")
SAMPLES = bytes(range(32))  # eight 16-bit stereo frames


def fmt16(channels=2, bits=16, rate=44100):
    width = (bits + 7) // 8
    return struct.pack("<HHIIHH", 1, channels, rate, rate * channels * width, channels * width, bits)


def riff_chunk(ident, body, declared=None):
    size = len(body) if declared is None else declared
    return ident + struct.pack("<I", size) + body + (b"\0" if len(body) % 2 else b"")


def ds64(data_size, table=b"", entries=0, declared=None):
    body = struct.pack("<QQQI", 0, data_size, 0, entries) + table
    return riff_chunk(b"ds64", body, declared)


def rf64(chunks, signature=b"RF64"):
    return signature + b"\xff\xff\xff\xff" + b"WAVE" + chunks


RIFF_TAIL = bytes([0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00])
WAVE_TAIL = bytes([0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A])


def w64_chunk(name, body, declared=None):
    size = 24 + len(body) if declared is None else declared
    out = name + WAVE_TAIL + struct.pack("<Q", size) + body
    return out + b"\0" * (-len(out) % 8)


def w64(chunks):
    return b"riff" + RIFF_TAIL + struct.pack("<Q", 40 + len(chunks)) + b"wave" + WAVE_TAIL + chunks


def extended(rate):
    top = rate.bit_length() - 1
    return struct.pack(">HQ", 16383 + top, rate << (63 - top))


def aiff_chunk(ident, body, declared=None):
    size = len(body) if declared is None else declared
    return ident + struct.pack(">I", size) + body + (b"\0" if len(body) % 2 else b"")


def comm(channels, frames, bits, rate=extended(44100), compression=None):
    body = struct.pack(">HIH", channels, frames, bits) + rate
    if compression is not None:
        body += compression + b"\0\0"
    return aiff_chunk(b"COMM", body)


def ssnd(samples, offset=0):
    return aiff_chunk(b"SSND", struct.pack(">II", offset, 0) + b"o" * offset + samples)


def form(chunks, kind=b"AIFF"):
    return b"FORM" + struct.pack(">I", 4 + len(chunks)) + kind + chunks


SEEDS = {
    "riff-pcm16.wav": b"RIFF" + struct.pack("<I", 0) + b"WAVE" + riff_chunk(b"fmt ", fmt16())
    + riff_chunk(b"data", SAMPLES),
    "rf64.wav": rf64(ds64(len(SAMPLES)) + riff_chunk(b"fmt ", fmt16())
                     + riff_chunk(b"data", SAMPLES, 0xFFFFFFFF)),
    "bw64-table.wav": rf64(ds64(len(SAMPLES), b"JUNK" + struct.pack("<Q", 6), 1)
                           + riff_chunk(b"JUNK", b"junk!!", 0xFFFFFFFF) + riff_chunk(b"fmt ", fmt16())
                           + riff_chunk(b"data", SAMPLES, 0xFFFFFFFF), b"BW64"),
    "rf64-streamed.wav": rf64(ds64(0) + riff_chunk(b"fmt ", fmt16()) + riff_chunk(b"data", SAMPLES, 0xFFFFFFFF)),
    "rf64-ds64-cut.wav": rf64(b"ds64" + struct.pack("<I", 28) + b"\0" * 12),
    "rf64-ds64-short.wav": rf64(ds64(len(SAMPLES), declared=20) + riff_chunk(b"fmt ", fmt16())),
    "rf64-data-past-end.wav": rf64(ds64(1 << 40) + riff_chunk(b"fmt ", fmt16())
                                   + riff_chunk(b"data", SAMPLES, 0xFFFFFFFF)),
    "wave64.w64": w64(w64_chunk(b"junk", b"abc") + w64_chunk(b"fmt ", fmt16()) + w64_chunk(b"data", SAMPLES)),
    "wave64-streamed.w64": w64(w64_chunk(b"fmt ", fmt16()) + w64_chunk(b"data", SAMPLES, 0x7FFFFFFFFFFFFFFF)),
    "wave64-chunk-past-end.w64": w64(w64_chunk(b"junk", b"abc", 1 << 40) + w64_chunk(b"fmt ", fmt16())),
    "wave64-data-past-end.w64": w64(w64_chunk(b"fmt ", fmt16()) + w64_chunk(b"data", SAMPLES, 1 << 20)),
    "wave64-chunk-below-header.w64": w64(w64_chunk(b"junk", b"", 8) + w64_chunk(b"fmt ", fmt16())),
    "aiff.aiff": form(aiff_chunk(b"COMT", b"odd") + comm(2, 8, 16) + ssnd(SAMPLES, 3)),
    "aiff-8bit.aiff": form(comm(1, 32, 8, extended(8000)) + ssnd(SAMPLES)),
    "aifc-sowt.aifc": form(comm(2, 8, 16, extended(48000), b"sowt") + ssnd(SAMPLES), b"AIFC"),
    "aifc-in24.aifc": form(comm(1, 10, 24, extended(96000), b"in24") + ssnd(SAMPLES[:30]), b"AIFC"),
    "aifc-float.aifc": form(comm(1, 8, 32, extended(44100), b"fl32") + ssnd(SAMPLES), b"AIFC"),
    "aiff-streamed.aiff": form(comm(2, 0, 16) + aiff_chunk(b"SSND", b"\0" * 8 + SAMPLES, 0)),
    "aiff-zero-channels.aiff": form(comm(0, 8, 16) + ssnd(SAMPLES)),
    "aiff-rate-nan.aiff": form(comm(2, 8, 16, struct.pack(">HQ", 0x7FFF, 0xC000000000000000)) + ssnd(SAMPLES)),
    "aiff-rate-infinite.aiff": form(comm(2, 8, 16, struct.pack(">HQ", 0x7FFF, 1 << 63)) + ssnd(SAMPLES)),
    "aiff-rate-fraction.aiff": form(comm(2, 8, 16, struct.pack(">HQ", 16383 + 15, 88201 << 47)) + ssnd(SAMPLES)),
    "aiff-ssnd-before-comm.aiff": form(ssnd(SAMPLES) + comm(2, 8, 16)),
}

os.makedirs(OUT, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as seed:
        seed.write(data)
