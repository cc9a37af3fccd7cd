// Reading PCM inputs: RIFF/WAVE (plain PCM or WAVE_FORMAT_EXTENSIBLE), and beside it
// the containers that carry the same samples: RF64 and BW64 (EBU Tech 3306, ITU-R
// BS.2088: RIFF with 64-bit sizes in a "ds64" chunk), Sony Wave64 (GUID chunk
// identifiers, 64-bit sizes) and AIFF / AIFF-C (big-endian, Apple). The container is
// known by its first bytes, never by the file's name.
//
// open_wave checks the header, skips every chunk it does not need, and leaves the file
// at the first byte of the sample data. It reads on without seeking, so standard input
// and pipes work; only a named regular file in a container with 64-bit sizes is measured
// (to its end and back) to check that it holds the data its header states. The samples themselves are read by the
// caller, whole sample frames at a time, in the layout described below. Only integer PCM is accepted; whether channels,
// bits and rate suit FLAC is for the encoder to say.
//
// The caller owns the WaveReader and closes `file` unless it is standard input, after
// success and after failure alike. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Layout of the data after a successful open, once normalise_samples has been applied
// (it changes nothing for WAVE, RF64 and Wave64 inputs):
// - a sample frame is channels x bytes_per_sample bytes, the channels in order;
// - each sample is a little-endian integer of bytes_per_sample bytes, unsigned with a
//   bias of 128 when bytes_per_sample is 1, two's complement otherwise;
// - when bits_per_sample < 8 x bytes_per_sample the significant bits are the high ones.
struct WaveReader {
    FILE* file;                 // the open input, standard input for "-"; may be set after a failure
    uint32_t channels;          // from the format chunk, 0..65535, not range-checked
    uint32_t bits_per_sample;   // significant bits: 1..8 x bytes_per_sample
    uint32_t bytes_per_sample;  // container width; 0 until a format chunk is accepted
    uint32_t sample_rate;       // samples per second
    uint64_t total_frames;      // sample frames in the data chunk; 0 when the length is unknown
    uint32_t length_unknown;    // 1: the data's size is not stated (0 or all ones): read to the end
    uint32_t channel_mask;      // WAVE_FORMAT_EXTENSIBLE's speaker mask; 0 when the input states none
    uint32_t big_endian;        // 1: samples are stored most significant byte first (AIFF)
    uint32_t signed_bytes;      // 1: 1-byte samples are two's complement (AIFF), not biased by 128
    const char* container;      // "WAVE", "RF64", "BW64", "Wave64", "AIFF" or "AIFF-C" once known
};

constexpr uint32_t WAVE_FORMAT_PCM = 1;
constexpr uint32_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
constexpr uint32_t WAVE_MIN_FMT_BYTES = 16;
constexpr uint32_t WAVE_MAX_FMT_BYTES = 40;
constexpr uint32_t WAVE_MIN_EXTENSIBLE_BYTES = 26;  // up to the sub-format's first two bytes

// Opens a PCM input ("-" is standard input, switched to binary mode) and positions it
// at the sample data. Returns 0, or 1 after printing one "%s: ..." message to
// standard error.
int open_wave(WaveReader* wave, const char* name);

// Turns sample_count samples read from the input, as stored, into the layout above:
// swaps the bytes of big-endian samples and removes the sign of signed 1-byte ones.
void normalise_samples(const WaveReader* wave, uint8_t* bytes, size_t sample_count);

// Closes the reader's file unless it is standard input or not open.
void close_wave(WaveReader* wave);

// The little-endian value of n bytes, zero-extended; 0 for n <= 0. For n of 1 to 4.
uint32_t read_le(const uint8_t* bytes, int n);
