// Pieces shared by the readers of the PCM containers, inside the formats layer only.
//
// open_wave (wave_reader.cpp) opens the input, reads its first 12 bytes and hands them,
// by signature, to one header walk: RIFF/WAVE, RF64/WAVE and BW64/WAVE in
// wave_reader.cpp, Wave64 in wave64_reader.cpp, AIFF and AIFF-C in aiff_reader.cpp.
// Each walk fills the WaveReader and leaves the file at the first sample byte, or
// prints one "%s: ..." message and returns 1. None of them seeks, so standard input
// and pipes work (open_wave measures a regular file afterwards); the samples that follow are read by the encode command
// through one path whatever the container (normalise_samples turns AIFF's byte order into WAVE's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "formats/wave_reader.h"

constexpr uint32_t CONTAINER_SIGNATURE_BYTES = 12;

constexpr uint32_t WAVE64_GUID_BYTES = 16;
// Wave64's chunk identifiers are GUIDs, as stored: the first three fields little-endian,
// the last eight bytes as they are.
inline constexpr uint8_t WAVE64_RIFF_GUID[WAVE64_GUID_BYTES] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                                                0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
inline constexpr uint8_t WAVE64_WAVE_GUID[WAVE64_GUID_BYTES] = {'w',  'a',  'v',  'e',  0xF3, 0xAC, 0xD3, 0x11,
                                                                0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
inline constexpr uint8_t WAVE64_FMT_GUID[WAVE64_GUID_BYTES] = {'f',  'm',  't',  ' ',  0xF3, 0xAC, 0xD3, 0x11,
                                                               0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
inline constexpr uint8_t WAVE64_DATA_GUID[WAVE64_GUID_BYTES] = {'d',  'a',  't',  'a',  0xF3, 0xAC, 0xD3, 0x11,
                                                                0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

// The little-endian value of 8 bytes.
inline uint64_t read_le64(const uint8_t* bytes) { return uint64_t(read_le(bytes + 4, 4)) << 32 | read_le(bytes, 4); }

// Prints "<name>: <text>\n" to standard error and returns 1.
int reader_fail(const char* name, const char* text);
// True when exactly count bytes were read.
bool read_exact(FILE* file, uint8_t* bytes, size_t count);
// Reads and drops size bytes. False when the input ended first.
bool skip_bytes(FILE* file, uint64_t size);
// Skips a chunk's body of `size` bytes and `pad` bytes after it. False when the input
// ended first, or when the sum passes 2^64 - 1 (no input is that long).
bool skip_chunk(FILE* file, uint64_t size, uint64_t pad);
// Reads a WAVEFORMATEX or WAVEFORMATEXTENSIBLE body of `size` bytes (16 to 40) into
// the record: channels, rate, bits, container width and speaker mask. Any pad after it
// is the caller's. Returns 0, or 1 after "bad fmt chunk", "not integer PCM" or
// "bad sample size".
int read_format_body(WaveReader* wave, const char* name, uint32_t size);
// The same over a body already in memory (the foreign chunks kept in FLAC metadata).
int parse_format_body(WaveReader* wave, const char* name, const uint8_t* format, uint32_t size);
// An AIFF or AIFF-C COMM body of `size` bytes in memory (the fixed fields are enough):
// channels, rate, bits, byte order and the sample frames it counts. Returns 0, or 1 after
// "bad COMM chunk", "bad sample rate in the COMM chunk", the compression's refusal or
// "bad sample size".
int parse_comm_body(WaveReader* wave, const char* name, const uint8_t* comm, uint32_t size, bool aifc,
                    uint32_t* frames);

// The header walks after the first 12 bytes (`signature`) have been read and matched.
int read_riff_header(WaveReader* wave, const char* name, bool rf64);
int read_wave64_header(WaveReader* wave, const char* name, const uint8_t signature[CONTAINER_SIGNATURE_BYTES]);
int read_aiff_header(WaveReader* wave, const char* name, bool aifc);
