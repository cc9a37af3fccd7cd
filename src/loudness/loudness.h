// Programme loudness as ITU-R BS.1770 measures it, for ReplayGain 2.0 tags.
//
// Each channel passes through the K-weighting filter (a high shelf of about +4 dB above
// 1.7 kHz, then a high-pass near 38 Hz), designed for the stream's own sample rate.
// The filtered signal's mean square is taken over blocks of 400 ms that start every
// 100 ms (75% overlap); a block's loudness is -0.691 + 10 log10 of the channels' mean
// squares added with their weights (1 for left, right and centre, 1.41 for surround
// channels, 0 for LFE). Integrated loudness gates the blocks twice, at -70 LUFS and
// then 10 LU below the loudness of the blocks that passed the first gate, and averages
// the energy of what is left. An album is gated over the blocks of all its tracks
// together. The sample peak is kept exactly, as an integer.
//
// Floating point is fine here: the figures become two-decimal tags. The arithmetic is
// the same on every run and in every build (no contraction into fused multiply-adds,
// no reordered sums), so the same samples give the same tags.
//
// The meter's kernel table: the loops over samples (conversion to double, the shelf's
// feed-forward part, the recurrent filter) are built twice from the same code, for any
// processor and for AVX2 (FAST_AVX2, common/cpu.h: AVX2 alone, no FMA, so the same
// arithmetic in wider registers). The AVX2 table is chosen once, on first use, where
// cpu_features().avx2, and held to the plain one by kernels_force_plain, which is how
// tests compare the two; both give the same results to the bit.
//
// Memory: a LoudnessMeter owns the growing array of its block energies
// (loudness_meter_free releases it). One thread at a time per meter.
#pragma once

#include <cstddef>
#include <cstdint>

// One second-order section, y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
struct Biquad {
    double b0, b1, b2, a1, a2;
};

// The two sections of the K-weighting filter at one sample rate.
struct KWeighting {
    Biquad shelf;     // stage 1: the head's acoustic effect, a high shelf
    Biquad highpass;  // stage 2: the revised low-frequency B curve, a high-pass
};

// Designs the filter for any rate from 1 Hz up; the 48 kHz result is BS.1770's table.
KWeighting design_k_weighting(uint32_t sample_rate);

// The weight of channel `channel` of a stream of `channels` in FLAC's (and WAVE's)
// default channel order: 1.0, 1.41 for the surround pair(s), 0.0 for LFE.
double channel_weight(uint32_t channels, uint32_t channel);

// The mean-square energies of a stream's 400 ms blocks, weighted over the channels and
// scaled to full scale 1.0.
struct LoudnessBlocks {
    double* energies;  // count used, capacity allocated (delete[])
    size_t count;
    size_t capacity;
};

constexpr uint32_t LOUDNESS_MAX_CHANNELS = 8;
constexpr uint32_t LOUDNESS_CHUNK_FRAMES = 512;  // frames converted to double at a time

struct LoudnessMeter {
    uint32_t channels;  // 1..8
    uint32_t stride;    // doubles per frame in work: channels rounded up to even
    uint32_t sample_rate;
    // Integer energy to full-scale energy: 2^(-2 (bits - 1)) times the squared gains the
    // kernel leaves out (the shelf's b0 and the high-pass numerator's gain).
    double scale;
    KWeighting filter;
    double weights[LOUDNESS_MAX_CHANNELS];
    // Filter history per channel, all scaled by 1 / the gains in `scale`: stage 1's
    // outputs y1, y2, y3, its last difference, stage 2's outputs z1, z2, z3, and the
    // last frame's feed-forward values of both stages. The inputs x1, x2 wait in the
    // two frames in front of `work`.
    double history[LOUDNESS_MAX_CHANNELS][9];
    double sums[LOUDNESS_MAX_CHANNELS];  // squares of the current 100 ms segment
    uint64_t frames;                     // frames measured so far
    uint64_t segment_end;                // frame at which the current segment ends
    uint64_t segment_count;              // segments completed
    double segment_energy[4];            // weighted sums of the last segments, by number % 4
    uint64_t segment_frames[4];          // their lengths in frames
    uint64_t peak;                       // largest absolute sample value
    bool out_of_memory;                  // a block could not be stored
    LoudnessBlocks blocks;
    // Two frames of the previous chunk's input, then the chunk's samples; and the
    // shelf's feed-forward part of the chunk.
    double work[(LOUDNESS_CHUNK_FRAMES + 2) * LOUDNESS_MAX_CHANNELS];
    double feed[LOUDNESS_CHUNK_FRAMES * LOUDNESS_MAX_CHANNELS];
};

// Prepares a meter for a stream (channels 1..8, bits 4..32, rate at least 1).
void loudness_meter_init(LoudnessMeter* meter, uint32_t channels, uint32_t bits_per_sample, uint32_t sample_rate);
void loudness_meter_free(LoudnessMeter* meter);

// Interleaved samples in the encoder's three intake forms, and the decoder's planar
// output: `frames` sample frames each.
void loudness_add_int16(LoudnessMeter* meter, const int16_t* samples, size_t frames);
void loudness_add_int32(LoudnessMeter* meter, const int32_t* samples, size_t frames);
// Little-endian two's complement of `bytes_per_sample` (1..4) bytes, full width.
void loudness_add_pcm(LoudnessMeter* meter, const uint8_t* bytes, uint32_t bytes_per_sample, size_t frames);
void loudness_add_planar(LoudnessMeter* meter, const int32_t* const* channels, size_t frames);

// The meter's kernels (see above); looked up once per call of a loudness_add function.
struct LoudnessKernels {
    // Feed-forward part of the shelf over `count` frames of work into feed.
    void (*feed_forward)(LoudnessMeter* meter, size_t count);
    // The recurrent filter and the squares over `frames` frames of feed-forward values,
    // for [g] = g + 1 channel pairs.
    void (*filter[LOUDNESS_MAX_CHANNELS / 2])(LoudnessMeter* meter, const double* u, size_t frames);
    // Interleaved samples of `channels` into frames of `stride` doubles, and one channel's
    // samples into its lane; each returns the largest absolute value.
    uint64_t (*convert_int16)(const int16_t* samples, uint32_t channels, uint32_t stride, size_t frames, double* out);
    uint64_t (*convert_int32)(const int32_t* samples, uint32_t channels, uint32_t stride, size_t frames, double* out);
    uint64_t (*convert_plane)(const int32_t* samples, uint32_t stride, size_t frames, double* out);
};

// The table in use: the plain one while kernels_forced_plain(), else the detected one.
// Thread-safe.
const LoudnessKernels& loudness_kernels();

// Integrated loudness in LUFS over the blocks of one or more streams, gated together.
// False when no block passes the gates (no block at all, or silence).
bool gated_loudness(const LoudnessBlocks* const* streams, size_t stream_count, double* lufs);
