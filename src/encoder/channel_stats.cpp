// Channels of a block and what one pass over each learns (RFC 9639 section 9.2.4).
//
// A candidate channel (an input channel, or mid or side of a stereo pair) is read out of
// the interleaved block in runs of 256 samples, and one pass over each run gathers the
// ORs that give wasted bits and constant channels and the magnitude sums of the five
// fixed predictors' residuals, from which estimate_fixed judges fixed subframes without
// computing a residual. The pass's kernels are built for the baseline and for AVX2
// (encoder_kernels.h). Nothing here allocates; runs live in the encoder's scratch.
#include <algorithm>
#include <bit>
#include <cstring>

#include "common/cpu.h"
#include "common/format.h"
#include "common/md5_rounds.h"
#include "encoder/encoder_kernels.h"
#include "encoder/frame_encoder.h"

namespace {

constexpr uint32_t STATS_HISTORY = MAX_FIXED_ORDER;
constexpr uint32_t NARROW_RUN_WIDTH = 17;  // up to this width a run's magnitudes sum in 32 bits

// Reads one channel of the block as 32-bit values; Out is int32_t or int16_t. Mid and
// side exist only for two channels (left 0, right 1).
template <typename In, typename Out>
void extract(const In* samples, uint32_t stride, int channel, uint32_t count, uint32_t shift, Out* out) {
    if (channel < CHANNEL_MID) {
        const In* p = samples + channel;
        // Stereo gets a constant stride, which lets the compiler vectorise the gather.
        if (stride == 2) {
            for (uint32_t i = 0; i < count; ++i) out[i] = Out(int32_t(p[2 * size_t(i)]) >> shift);
        } else {
            for (uint32_t i = 0; i < count; ++i) out[i] = Out(int32_t(p[size_t(i) * stride]) >> shift);
        }
    } else if (channel == CHANNEL_SIDE) {
        // size_t positions: 2 * i cannot wrap, so these loops vectorise too.
        for (size_t i = 0; i < count; ++i) {
            out[i] = Out(int32_t(uint32_t(samples[2 * i]) - uint32_t(samples[2 * i + 1])) >> shift);
        }
    } else {
        for (size_t i = 0; i < count; ++i) {
            const int32_t l = samples[2 * i], r = samples[2 * i + 1];
            out[i] = Out(((l >> 1) + (r >> 1) + (l & r & 1)) >> shift);
        }
    }
}

template <typename Out>
void extract_any(const SampleBlock* block, int channel, uint32_t start, uint32_t count, uint32_t shift, Out* out) {
    const size_t offset = size_t(start) * block->stride;
    if (block->samples16 != nullptr) {
        extract(block->samples16 + offset, block->stride, channel, count, shift, out);
    } else {
        extract(block->samples32 + offset, block->stride, channel, count, shift, out);
    }
}

// The ORs of a run's samples (sample, magnitude and difference from the first) and the
// magnitude sums of the five fixed residuals over x[from..count), in one pass; the
// residuals fit in 32 bits (widths up to 26). Sum is uint32_t where a run's magnitudes
// cannot overflow it. Kept in one loop so that it vectorises: every lane reads its four
// history samples by unaligned loads from the same run.
template <typename Sum>
[[gnu::always_inline]] inline void narrow_run_stats(const int32_t* x, uint32_t from, uint32_t count, int32_t first,
                                                    uint32_t ors[3], uint64_t sums[5]) {
    uint32_t sample_or = 0, magnitude_or = 0, difference_or = 0;
    for (uint32_t t = 0; t < from; ++t) {
        sample_or |= uint32_t(x[t]);
        magnitude_or |= uint32_t(x[t] ^ (x[t] >> 31));
        difference_or |= uint32_t(first ^ x[t]);
    }
    Sum s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
    for (uint32_t t = from; t < count; ++t) {
        const int32_t* p = x + t;
        const int32_t a = p[0], b = p[-1], c = p[-2], d = p[-3], e = p[-4];
        sample_or |= uint32_t(a);
        magnitude_or |= uint32_t(a ^ (a >> 31));
        difference_or |= uint32_t(first ^ a);
        s0 += Sum(uint32_t(a < 0 ? -a : a));
        const int32_t r1 = a - b, r2 = a - 2 * b + c, r3 = a - 3 * b + 3 * c - d, r4 = a - 4 * b + 6 * c - 4 * d + e;
        s1 += Sum(uint32_t(r1 < 0 ? -r1 : r1));
        s2 += Sum(uint32_t(r2 < 0 ? -r2 : r2));
        s3 += Sum(uint32_t(r3 < 0 ? -r3 : r3));
        s4 += Sum(uint32_t(r4 < 0 ? -r4 : r4));
    }
    ors[0] |= sample_or;
    ors[1] |= magnitude_or;
    ors[2] |= difference_or;
    sums[0] += s0;
    sums[1] += s1;
    sums[2] += s2;
    sums[3] += s3;
    sums[4] += s4;
}

// The two instances, each built twice: for the baseline and for AVX2 (encoder_kernels.h).
void narrow_run_stats32(const int32_t* x, uint32_t from, uint32_t count, int32_t first, uint32_t ors[3],
                        uint64_t sums[5]) {
    narrow_run_stats<uint32_t>(x, from, count, first, ors, sums);
}
void narrow_run_stats64(const int32_t* x, uint32_t from, uint32_t count, int32_t first, uint32_t ors[3],
                        uint64_t sums[5]) {
    narrow_run_stats<uint64_t>(x, from, count, first, ors, sums);
}
FAST_AVX2 void narrow_run_stats32_avx2(const int32_t* x, uint32_t from, uint32_t count, int32_t first, uint32_t ors[3],
                                       uint64_t sums[5]) {
    narrow_run_stats<uint32_t>(x, from, count, first, ors, sums);
}
FAST_AVX2 void narrow_run_stats64_avx2(const int32_t* x, uint32_t from, uint32_t count, int32_t first, uint32_t ors[3],
                                       uint64_t sums[5]) {
    narrow_run_stats<uint64_t>(x, from, count, first, ors, sums);
}

// narrow_run_stats with the next block of the queued MD5 (Md5Queue) run beside it: the
// same sums, kept in vectors of eight lanes across the eight pieces of the run that go
// between the MD5's groups of eight steps (the compiler's own vectorisation would reduce
// them after every piece), and the rest one at a time. Unsigned lanes: the sums and
// residuals wrap as the 32-bit ones do. The 64-bit sums are kept in 32-bit lanes too, for
// samples up to HASHING_RUN_WIDTH bits: a piece has at most RUN_LENGTH / 64 groups of
// eight, and the residual of order k is at most 2^(k + 25) in magnitude (2^29 - 8 for
// order 4), so the sums of orders 0 and 1 fit a lane over a whole run and those of
// orders 2 to 4 over two pieces, after which they are widened into 64-bit lanes.
constexpr uint32_t HASHING_RUN_WIDTH = 26;
static_assert((RUN_LENGTH / 8) * (uint64_t(2) << (HASHING_RUN_WIDTH - 1)) <= (uint64_t(1) << 32));
static_assert(2 * (RUN_LENGTH / 64) * ((uint64_t(16) << (HASHING_RUN_WIDTH - 1)) - 8) < (uint64_t(1) << 32));

typedef uint32_t Lanes __attribute__((vector_size(32)));
typedef int32_t SignedLanes __attribute__((vector_size(32)));
typedef uint64_t WideLanes __attribute__((vector_size(32)));
typedef uint32_t HalfLanes __attribute__((vector_size(16)));

// Vectors pass by reference: 32-byte vectors by value would change with the target's ABI.
[[gnu::always_inline]] inline void load_lanes(Lanes& v, const int32_t* p) { std::memcpy(&v, p, sizeof v); }
[[gnu::always_inline]] inline void add_magnitudes(Lanes& sum, const Lanes& r) {
    const Lanes sign = Lanes(SignedLanes(r) >> 31);
    sum += (r ^ sign) - sign;
}
[[gnu::always_inline]] inline uint32_t lane_sum(const Lanes& v) {
    uint32_t sum = 0;
    for (int j = 0; j < 8; ++j) sum += v[j];
    return sum;
}
[[gnu::always_inline]] inline uint32_t lane_or(const Lanes& v) {
    uint32_t result = 0;
    for (int j = 0; j < 8; ++j) result |= v[j];
    return result;
}
// Adds the eight 32-bit lanes of v to the 64-bit lanes of low (lanes 0-3) and high (4-7).
[[gnu::always_inline]] inline void widen_add(WideLanes& low, WideLanes& high, const Lanes& v) {
    low += __builtin_convertvector(HalfLanes(__builtin_shufflevector(v, v, 0, 1, 2, 3)), WideLanes);
    high += __builtin_convertvector(HalfLanes(__builtin_shufflevector(v, v, 4, 5, 6, 7)), WideLanes);
}
[[gnu::always_inline]] inline uint64_t wide_lane_sum(const Lanes& v) {
    uint64_t sum = 0;
    for (int j = 0; j < 8; ++j) sum += v[j];
    return sum;
}
[[gnu::always_inline]] inline uint64_t wide_lane_sum(const WideLanes& low, const WideLanes& high) {
    uint64_t sum = 0;
    for (int j = 0; j < 4; ++j) sum += low[j] + high[j];
    return sum;
}

template <typename Sum>
[[gnu::always_inline]] inline void narrow_run_stats_hashing_body(const int32_t* x, uint32_t from, uint32_t count,
                                                                 int32_t first, uint32_t ors[3], uint64_t sums[5],
                                                                 Md5Steps* md5) {
    constexpr bool WIDE = sizeof(Sum) == 8;
    Lanes sample_or{}, magnitude_or{}, difference_or{}, s0{}, s1{}, s2{}, s3{}, s4{};
    // 64-bit sums: s2..s4 move into these after every second piece; s0 and s1 stay below
    // 2^32 over a whole run.
    WideLanes wide[3][2]{};
    const Lanes firsts = Lanes{} + uint32_t(first);
    const uint32_t groups = (count - from) / 8;
    uint32_t t = from, group = 0, piece = 0;
    md5_rounds::md5_next_block_beside(
        md5, [&]() __attribute__((always_inline)) {
            const uint32_t end = ++piece * groups / 8;
            for (; group < end; ++group, t += 8) {
                const int32_t* p = x + t;
                Lanes a, b, c, d, e;
                load_lanes(a, p);
                load_lanes(b, p - 1);
                load_lanes(c, p - 2);
                load_lanes(d, p - 3);
                load_lanes(e, p - 4);
                sample_or |= a;
                magnitude_or |= a ^ Lanes(SignedLanes(a) >> 31);
                difference_or |= firsts ^ a;
                add_magnitudes(s0, a);
                add_magnitudes(s1, a - b);
                add_magnitudes(s2, a - 2 * b + c);
                add_magnitudes(s3, a - 3 * b + 3 * c - d);
                add_magnitudes(s4, a - 4 * b + 6 * c - 4 * d + e);
            }
            if constexpr (WIDE) {
                if (piece % 2 == 0) {
                    widen_add(wide[0][0], wide[0][1], s2);
                    widen_add(wide[1][0], wide[1][1], s3);
                    widen_add(wide[2][0], wide[2][1], s4);
                    s2 = s3 = s4 = Lanes{};
                }
            }
        });
    uint64_t rest[5] = {};
    narrow_run_stats<Sum>(x, t, count, first, ors, rest);
    // The part before `from` (first-run warm-up) takes part in the ORs only.
    for (uint32_t i = 0; i < from; ++i) {
        ors[0] |= uint32_t(x[i]);
        ors[1] |= uint32_t(x[i] ^ (x[i] >> 31));
        ors[2] |= uint32_t(first ^ x[i]);
    }
    ors[0] |= lane_or(sample_or);
    ors[1] |= lane_or(magnitude_or);
    ors[2] |= lane_or(difference_or);
    if constexpr (WIDE) {
        sums[0] += wide_lane_sum(s0) + rest[0];
        sums[1] += wide_lane_sum(s1) + rest[1];
        sums[2] += wide_lane_sum(wide[0][0], wide[0][1]) + rest[2];
        sums[3] += wide_lane_sum(wide[1][0], wide[1][1]) + rest[3];
        sums[4] += wide_lane_sum(wide[2][0], wide[2][1]) + rest[4];
    } else {
        sums[0] += uint32_t(lane_sum(s0) + uint32_t(rest[0]));
        sums[1] += uint32_t(lane_sum(s1) + uint32_t(rest[1]));
        sums[2] += uint32_t(lane_sum(s2) + uint32_t(rest[2]));
        sums[3] += uint32_t(lane_sum(s3) + uint32_t(rest[3]));
        sums[4] += uint32_t(lane_sum(s4) + uint32_t(rest[4]));
    }
}

void narrow_run_stats32_hashing(const int32_t* x, uint32_t from, uint32_t count, int32_t first, uint32_t ors[3],
                                uint64_t sums[5], Md5Steps* md5) {
    narrow_run_stats_hashing_body<uint32_t>(x, from, count, first, ors, sums, md5);
}
void narrow_run_stats64_hashing(const int32_t* x, uint32_t from, uint32_t count, int32_t first, uint32_t ors[3],
                                uint64_t sums[5], Md5Steps* md5) {
    narrow_run_stats_hashing_body<uint64_t>(x, from, count, first, ors, sums, md5);
}
FAST_AVX2 void narrow_run_stats32_hashing_avx2(const int32_t* x, uint32_t from, uint32_t count, int32_t first,
                                               uint32_t ors[3], uint64_t sums[5], Md5Steps* md5) {
    narrow_run_stats_hashing_body<uint32_t>(x, from, count, first, ors, sums, md5);
}
FAST_AVX2 void narrow_run_stats64_hashing_avx2(const int32_t* x, uint32_t from, uint32_t count, int32_t first,
                                               uint32_t ors[3], uint64_t sums[5], Md5Steps* md5) {
    narrow_run_stats_hashing_body<uint64_t>(x, from, count, first, ors, sums, md5);
}

// One channel of 16-bit samples (any stride for a plain channel, stereo for mid and
// side) as 32-bit values: the statistics' own copy, built for AVX2 too, since every
// candidate channel of every block passes through it.
// A stereo frame is read as one 32-bit word, left in the low half (little-endian), so
// that both samples come out by shifts of the same lanes instead of a strided gather.
template <int Channel>
[[gnu::always_inline]] inline void widen_stereo16(const int16_t* samples, uint32_t count, uint32_t shift,
                                                  int32_t* out) {
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t word;
        std::memcpy(&word, samples + 2 * size_t(i), sizeof word);
        const int32_t l = int32_t(word << 16) >> 16, r = int32_t(word) >> 16;
        if constexpr (Channel == CHANNEL_SIDE) {
            out[i] = (l - r) >> shift;
        } else if constexpr (Channel == CHANNEL_MID) {
            out[i] = ((l >> 1) + (r >> 1) + (l & r & 1)) >> shift;
        } else {
            out[i] = (Channel == 0 ? l : r) >> shift;
        }
    }
}

// One instance per stereo channel kind, each built for the baseline and for AVX2.
template <int Channel>
void widen_stereo16_run(const int16_t* samples, uint32_t count, uint32_t shift, int32_t* out) {
    widen_stereo16<Channel>(samples, count, shift, out);
}
template <int Channel>
FAST_AVX2 void widen_stereo16_run_avx2(const int16_t* samples, uint32_t count, uint32_t shift, int32_t* out) {
    widen_stereo16<Channel>(samples, count, shift, out);
}

// extract's stereo case with the stride fixed, built for the baseline and for AVX2, whose
// builds take eight frames a step: stereo samples held in 32 bits (17 bits and more) as
// 32-bit values, and 16-bit ones as 16-bit values (the narrow copies of channels that fit).
template <typename In, typename Out, int Channel>
void stereo_run(const In* samples, uint32_t count, uint32_t shift, Out* out) {
    extract(samples, 2, Channel, count, shift, out);
}
template <typename In, typename Out, int Channel>
FAST_AVX2 void stereo_run_avx2(const In* samples, uint32_t count, uint32_t shift, Out* out) {
    extract(samples, 2, Channel, count, shift, out);
}

// The same for samples of 27 bits and more: residuals in 64 bits, with their OR kept
// since an order is usable only while its residuals stay below 2^31.
void fixed_sums_wide(const int32_t* x, uint32_t from, uint32_t count, uint64_t sums[5], uint64_t ors[5]) {
    for (uint32_t t = from; t < count; ++t) {
        for (uint32_t k = 0; k <= MAX_FIXED_ORDER; ++k) {
            const int64_t r = fixed_residual64(x + t, k);
            const uint64_t magnitude = r < 0 ? uint64_t(-r) : uint64_t(r);
            sums[k] += magnitude;
            ors[k] |= magnitude;
        }
    }
}

// Packed little-endian 3-byte samples as 32-bit values, built for the baseline and for
// AVX2, whose byte shuffles let the compiler vectorise the gather.
[[gnu::always_inline]] inline void unpack24_body(const uint8_t* bytes, size_t count, int32_t* out) {
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = bytes + 3 * i;
        out[i] = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
    }
}
void unpack24(const uint8_t* bytes, size_t count, int32_t* out) { unpack24_body(bytes, count, out); }
FAST_AVX2 void unpack24_avx2(const uint8_t* bytes, size_t count, int32_t* out) { unpack24_body(bytes, count, out); }

}  // namespace

void extract_channel(const SampleBlock* block, int channel, uint32_t start, uint32_t count, uint32_t shift,
                     int32_t* out) {
    extract_any(block, channel, start, count, shift, out);
}

void extract_channel16(const SampleBlock* block, int channel, uint32_t start, uint32_t count, uint32_t shift,
                       int16_t* out) {
    if (block->samples16 != nullptr && block->stride == 2) {
        encoder_kernels().narrow_stereo16[stereo_slot(channel)](block->samples16 + 2 * size_t(start), count, shift,
                                                                out);
        return;
    }
    extract_any(block, channel, start, count, shift, out);
}

// Channel extraction for the statistics and the residual runs: stereo blocks through the
// kernels above, the rest through extract_channel.
void run_extract(const SampleBlock* block, int channel, uint32_t start, uint32_t count, uint32_t shift, int32_t* out) {
    if (block->stride != 2) {
        extract_channel(block, channel, start, count, shift, out);
        return;
    }
    const int kind = stereo_slot(channel);
    if (block->samples16 == nullptr) {
        encoder_kernels().pick_stereo32[kind](block->samples32 + 2 * size_t(start), count, shift, out);
    } else if (std::endian::native == std::endian::little) {
        encoder_kernels().widen_stereo16[kind](block->samples16 + 2 * size_t(start), count, shift, out);
    } else {
        extract_channel(block, channel, start, count, shift, out);
    }
}

void compute_channel_stats(Encoder* encoder, const SampleBlock* block, int channel, uint32_t n, ChannelStats* stats) {
    *stats = ChannelStats{};
    int32_t* x = encoder->scratch.run + RUN_HISTORY;
    const uint32_t width = encoder->bits_per_sample + (channel == CHANNEL_SIDE ? 1 : 0);
    const bool wide = encoder->bits_per_sample > MAX_NARROW_FIXED_BITS;
    uint32_t ors[3] = {};  // sample, magnitude, difference
    int32_t first = 0;
    const EncoderKernels& kernels = encoder_kernels();
    for (uint32_t start = 0; start < n; start += RUN_LENGTH) {
        const uint32_t count = std::min(RUN_LENGTH, n - start);
        if (start > 0) std::memcpy(x - STATS_HISTORY, x + RUN_LENGTH - STATS_HISTORY, STATS_HISTORY * sizeof(int32_t));
        run_extract(block, channel, start, count, 0, x);
        if (start == 0) first = x[0];
        uint64_t run_sums[5] = {};
        uint32_t from = 0;
        if (start == 0) {
            // Warm-up: sample t contributes only to the orders it has history for.
            from = std::min(count, STATS_HISTORY);
            for (uint32_t t = 0; t < from; ++t) {
                for (uint32_t k = 0; k <= t; ++k) {
                    const int64_t r = fixed_residual64(x + t, k);
                    const uint64_t magnitude = r < 0 ? uint64_t(-r) : uint64_t(r);
                    run_sums[k] += magnitude;
                    stats->abs_or[k] |= magnitude;
                }
            }
        }
        if (wide) {
            for (uint32_t t = 0; t < count; ++t) {
                ors[0] |= uint32_t(x[t]);
                ors[1] |= uint32_t(x[t] ^ (x[t] >> 31));
                ors[2] |= uint32_t(first ^ x[t]);
            }
            fixed_sums_wide(x, from, count, run_sums, stats->abs_or);
        } else if (width <= HASHING_RUN_WIDTH && encoder->md5_queue.queued && encoder->md5_queue.steps.blocks != 0) {
            const auto hashing =
                width <= NARROW_RUN_WIDTH ? kernels.narrow_run_stats32_hashing : kernels.narrow_run_stats64_hashing;
            hashing(x, from, count, first, ors, run_sums, &encoder->md5_queue.steps);
            encoder->md5_queue.queued = encoder->md5_queue.steps.blocks != 0;
        } else if (width <= NARROW_RUN_WIDTH) {
            kernels.narrow_run_stats32(x, from, count, first, ors, run_sums);
        } else {
            kernels.narrow_run_stats64(x, from, count, first, ors, run_sums);
        }
        for (uint32_t k = 0; k <= MAX_FIXED_ORDER; ++k) {
            stats->abs_sum[k] += run_sums[k];
            stats->chunk_estimate[k] += rice_estimate(2 * run_sums[k], count, encoder->max_rice_parameter).bits + 4;
        }
    }
    stats->sample_or = ors[0];
    stats->magnitude_or = ors[1];
    stats->difference_or = ors[2];
    stats->first_sample = first;
}

FixedEstimate estimate_fixed(const Encoder* encoder, const ChannelStats* stats, uint32_t n, uint32_t wasted,
                             uint32_t sample_bits) {
    FixedEstimate best{-1, NO_CANDIDATE};
    for (uint32_t k = 0; k <= MAX_FIXED_ORDER && k < n; ++k) {
        if (stats->abs_or[k] >= (uint64_t(1) << 31)) continue;
        uint64_t bits = rice_estimate((2 * stats->abs_sum[k]) >> wasted, n - k, encoder->max_rice_parameter).bits;
        if (wasted == 0) bits = std::min(bits, stats->chunk_estimate[k]);
        bits += uint64_t(sample_bits) * k;
        if (bits < best.bits) best = {int32_t(k), bits};
    }
    // 8 header bits, 2 method bits, 4 partition-order bits and one 4-bit parameter.
    if (best.order >= 0) best.bits += 18;
    return best;
}

uint32_t partition_limit(const Encoder* encoder, uint32_t n, uint32_t order) {
    for (uint32_t p = encoder->level.max_partition_order;; --p) {
        if ((n & ((1u << p) - 1)) == 0 && (n >> p) > order) return p;
        if (p == 0) return 0;
    }
}

void channel_stats_kernels_plain(EncoderKernels* kernels) {
    kernels->narrow_run_stats32 = narrow_run_stats32;
    kernels->narrow_run_stats32_hashing = narrow_run_stats32_hashing;
    kernels->narrow_run_stats64_hashing = narrow_run_stats64_hashing;
    kernels->unpack24 = unpack24;
    kernels->narrow_run_stats64 = narrow_run_stats64;
    kernels->widen_stereo16[0] = widen_stereo16_run<0>;
    kernels->widen_stereo16[1] = widen_stereo16_run<1>;
    kernels->widen_stereo16[2] = widen_stereo16_run<CHANNEL_MID>;
    kernels->widen_stereo16[3] = widen_stereo16_run<CHANNEL_SIDE>;
    kernels->narrow_stereo16[0] = stereo_run<int16_t, int16_t, 0>;
    kernels->narrow_stereo16[1] = stereo_run<int16_t, int16_t, 1>;
    kernels->narrow_stereo16[2] = stereo_run<int16_t, int16_t, CHANNEL_MID>;
    kernels->narrow_stereo16[3] = stereo_run<int16_t, int16_t, CHANNEL_SIDE>;
    kernels->pick_stereo32[0] = stereo_run<int32_t, int32_t, 0>;
    kernels->pick_stereo32[1] = stereo_run<int32_t, int32_t, 1>;
    kernels->pick_stereo32[2] = stereo_run<int32_t, int32_t, CHANNEL_MID>;
    kernels->pick_stereo32[3] = stereo_run<int32_t, int32_t, CHANNEL_SIDE>;
}

void channel_stats_kernels_avx2([[maybe_unused]] EncoderKernels* kernels) {
#if defined(FAST_KERNELS_X86)
    kernels->narrow_run_stats32 = narrow_run_stats32_avx2;
    kernels->narrow_run_stats32_hashing = narrow_run_stats32_hashing_avx2;
    kernels->narrow_run_stats64_hashing = narrow_run_stats64_hashing_avx2;
    kernels->unpack24 = unpack24_avx2;
    kernels->narrow_run_stats64 = narrow_run_stats64_avx2;
    kernels->widen_stereo16[0] = widen_stereo16_run_avx2<0>;
    kernels->widen_stereo16[1] = widen_stereo16_run_avx2<1>;
    kernels->widen_stereo16[2] = widen_stereo16_run_avx2<CHANNEL_MID>;
    kernels->widen_stereo16[3] = widen_stereo16_run_avx2<CHANNEL_SIDE>;
    kernels->narrow_stereo16[0] = stereo_run_avx2<int16_t, int16_t, 0>;
    kernels->narrow_stereo16[1] = stereo_run_avx2<int16_t, int16_t, 1>;
    kernels->narrow_stereo16[2] = stereo_run_avx2<int16_t, int16_t, CHANNEL_MID>;
    kernels->narrow_stereo16[3] = stereo_run_avx2<int16_t, int16_t, CHANNEL_SIDE>;
    kernels->pick_stereo32[0] = stereo_run_avx2<int32_t, int32_t, 0>;
    kernels->pick_stereo32[1] = stereo_run_avx2<int32_t, int32_t, 1>;
    kernels->pick_stereo32[2] = stereo_run_avx2<int32_t, int32_t, CHANNEL_MID>;
    kernels->pick_stereo32[3] = stereo_run_avx2<int32_t, int32_t, CHANNEL_SIDE>;
#endif
}
