// Reading WAVE inputs: the RIFF/WAVE header, the format chunk (plain PCM or
// WAVE_FORMAT_EXTENSIBLE) and the position of the sample data.
//
// open_wave checks the header, skips every chunk other than "fmt " and "data", and
// leaves the file at the first byte of the sample data. It never seeks, so standard
// input and pipes work. The samples themselves are read by the caller, whole sample
// frames at a time, in the layout described below. Only integer PCM is accepted;
// whether channels, bits and rate suit FLAC is for the encoder to say.
//
// The caller owns the WaveReader and closes `file` unless it is standard input, after
// success and after failure alike. Main thread only.
#pragma once

#include <cstdint>
#include <cstdio>

// Layout of the data after a successful open:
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
    uint32_t length_unknown;    // 1: the data chunk's size was 0 or 0xFFFFFFFF, read to the end
};

constexpr uint32_t WAVE_FORMAT_PCM = 1;
constexpr uint32_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
constexpr uint32_t WAVE_MIN_FMT_BYTES = 16;
constexpr uint32_t WAVE_MAX_FMT_BYTES = 40;
constexpr uint32_t WAVE_MIN_EXTENSIBLE_BYTES = 26;  // up to the sub-format's first two bytes

// Opens a WAVE input ("-" is standard input, switched to binary mode) and positions it
// at the sample data. Returns 0, or 1 after printing one "%s: ..." message to
// standard error.
int open_wave(WaveReader* wave, const char* name);

// Closes the reader's file unless it is standard input or not open.
void close_wave(WaveReader* wave);

// The little-endian value of n bytes, zero-extended; 0 for n <= 0. For n of 1 to 4.
uint32_t read_le(const uint8_t* bytes, int n);
