// Subframes and residuals: the rules of each subframe kind, partitions and escapes, the
// choice of 32- or 64-bit LPC sums, and the fast batch path against the reference path
// and against samples the test computes itself.
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/bits.h"
#include "decoder/decoder_kernels.h"
#include "decoder_fixture.h"
#include "support/support.h"

namespace {

using WriteSubframes = std::function<void(BitSink&)>;

// A stream of `channels` x `bits` with one frame of `block_size` samples (sample-size code
// 0, so any bit depth works) whose subframes `write` puts after the header.
std::string one_frame(uint32_t channels, uint32_t bits, uint32_t block_size, const WriteSubframes& write,
                      uint32_t assignment = ~0u) {
    HeaderSpec h;
    h.block_size = block_size;
    h.assignment = assignment == ~0u ? channels - 1 : assignment;
    h.sample_size_code = 0;
    BitSink sink = frame_header(h);
    write(sink);
    return stream_start(channels, bits, std::max(block_size, 16u)) + finish_frame(sink);
}

void put_subframe_header(BitSink& s, uint32_t type, uint32_t wasted_bits = 0) {
    s.put(0, 1);
    s.put(type, 6);
    if (wasted_bits == 0) {
        s.put(0, 1);
    } else {
        s.put(1, 1);
        s.put_unary(wasted_bits - 1);
    }
}

struct Decoded {
    int32_t status;
    std::vector<int32_t> channel0, channel1;
};

Decoded decode_first(const std::string& stream, bool reference = false, size_t chunk = 0) {
    MemoryDecoder m;
    EXPECT_EQ(open_memory_flac(&m, stream, CHECK_CRC, chunk), 0);
    m->reference_path = reference;
    Decoded d{decoder_read_frame(m.get()), {}, {}};
    if (d.status > 0) {
        d.channel0.assign(m->output[0], m->output[0] + d.status);
        if (m->info.channels > 1) d.channel1.assign(m->output[1], m->output[1] + d.status);
    }
    return d;
}

// A FIXED subframe of `order` over 16-bit samples, residuals all `residual`, one partition.
WriteSubframes fixed_subframe(uint32_t order, uint32_t block_size, uint32_t partition_order, int32_t residual = 1) {
    return [=](BitSink& s) {
        put_subframe_header(s, 8 + order);
        for (uint32_t n = 0; n < order; ++n) s.put_signed(100, 16);
        s.put(0, 2);
        s.put(partition_order, 4);
        const uint32_t size = block_size >> partition_order;
        for (uint32_t p = 0; p < (1u << partition_order); ++p) {
            s.put(3, 4);
            for (uint32_t n = p == 0 ? order : 0; n < size; ++n) s.put_rice(residual, 3);
        }
    };
}

// Forcing plain hands out the plain table; the detected one is the fast table where the
// processor has its features.
TEST(DecoderKernels, ForcedPlainAndDetected) {
    const DecoderKernels* detected = &decoder_kernels();
    const DecoderKernels* plain = nullptr;
    {
        KernelTables tables(true);
        plain = &decoder_kernels();
    }
    EXPECT_EQ(detected != plain, cpu_features().haswell);
    EXPECT_EQ(&decoder_kernels(), detected);
    EXPECT_EQ(detected->lpc32[8] != plain->lpc32[8], cpu_features().haswell);
}

TEST(Subframe, RejectedForms) {
    struct Case {
        const char* what;
        uint32_t block_size;
        WriteSubframes write;
    };
    std::vector<Case> cases = {
        {"first bit 1", 16,
         [](BitSink& s) {
             s.put(0x80, 8);
             s.put(0, 16);
         }},
        {"FIXED order 4 in a block of 3", 3, fixed_subframe(4, 3, 0)},
        {"partition order 4, block size 1000", 1000, fixed_subframe(0, 1000, 4)},
        {"partition size 2 below FIXED order 4", 16, fixed_subframe(4, 16, 3)},
        {"coding method 2", 16,
         [](BitSink& s) {
             put_subframe_header(s, 8);
             s.put(2, 2);
             s.put(0, 64);
         }},
        {"coding method 3", 16,
         [](BitSink& s) {
             put_subframe_header(s, 8);
             s.put(3, 2);
             s.put(0, 64);
         }},
        {"LPC precision code 15", 16,
         [](BitSink& s) {
             put_subframe_header(s, 32);
             s.put_signed(5, 16);
             s.put(15, 4);
             s.put(0, 5);
             s.put(0, 64);
         }},
        {"LPC negative shift", 16,
         [](BitSink& s) {
             put_subframe_header(s, 32);
             s.put_signed(5, 16);
             s.put(3, 4);
             s.put(0x1F, 5);
             s.put(0, 64);
         }},
        {"wasted bits equal to the width", 16,
         [](BitSink& s) {
             put_subframe_header(s, 0, 16);
             s.put(0, 64);
         }},
    };
    for (uint32_t type = 2; type <= 7; ++type) {
        cases.push_back({"reserved type", 16, [type](BitSink& s) {
                             put_subframe_header(s, type);
                             s.put(0, 64);
                         }});
    }
    for (uint32_t type = 13; type <= 31; ++type) {
        cases.push_back({"reserved type", 16, [type](BitSink& s) {
                             put_subframe_header(s, type);
                             s.put(0, 64);
                         }});
    }
    for (const Case& c : cases) {
        const std::string stream = one_frame(1, 16, c.block_size, c.write) + std::string(64, '\0');
        EXPECT_EQ(decode_first(stream).status, DECODE_DAMAGED_FRAME) << c.what;
        EXPECT_EQ(decode_first(stream, true).status, DECODE_DAMAGED_FRAME) << c.what << " (reference path)";
    }
}

TEST(Subframe, AcceptedEdgeForms) {
    struct Case {
        const char* what;
        uint32_t bits, block_size;
        WriteSubframes write;
        std::vector<int32_t> expected;  // first samples
    };
    const std::vector<Case> cases = {
        {"wasted bits one below the width give 1-bit samples",
         16,
         16,
         [](BitSink& s) {
             put_subframe_header(s, 1, 15);
             for (int n = 0; n < 16; ++n) s.put(n & 1, 1);
         },
         {0, -32768, 0, -32768}},
        {"partition size 4 with FIXED order 4: empty first partition",
         16,
         16,
         fixed_subframe(4, 16, 2, 0),
         {100, 100, 100, 100, 100, 100}},
        {"LPC order equal to the block size",
         16,
         16,
         [](BitSink& s) {
             put_subframe_header(s, 31 + 16);
             for (int n = 0; n < 16; ++n) s.put_signed(n - 8, 16);
             s.put(3, 4);
             s.put(0, 5);
             for (int n = 0; n < 16; ++n) s.put_signed(1, 4);
             s.put(0, 2);
             s.put(0, 4);
             s.put(0, 4);
         },
         {-8, -7, -6, -5}},
        {"LPC shift 0",
         16,
         16,
         [](BitSink& s) {
             put_subframe_header(s, 32);
             s.put_signed(3, 16);
             s.put(1, 4);
             s.put(0, 5);
             s.put_signed(1, 2);
             s.put(0, 2);
             s.put(0, 4);
             s.put(2, 4);
             for (int n = 1; n < 16; ++n) s.put_rice(2, 2);
         },
         {3, 5, 7, 9}},
        {"escaped partition with raw width 0",
         16,
         16,
         [](BitSink& s) {
             put_subframe_header(s, 9);
             s.put_signed(-5, 16);
             s.put(0, 2);
             s.put(0, 4);
             s.put(15, 4);
             s.put(0, 5);
         },
         {-5, -5, -5, -5}},
        {"escaped partition with raw width 31",
         32,
         16,
         [](BitSink& s) {
             put_subframe_header(s, 8);
             s.put(1, 2);
             s.put(0, 4);
             s.put(31, 5);
             s.put(31, 5);
             for (int n = 0; n < 16; ++n) s.put_signed(n % 2 ? -(1 << 30) : (1 << 30) - 1, 31);
         },
         {(1 << 30) - 1, -(1 << 30), (1 << 30) - 1}},
    };
    for (const Case& c : cases) {
        const std::string stream = one_frame(1, c.bits, c.block_size, c.write);
        for (const bool reference : {false, true}) {
            const Decoded d = decode_first(stream, reference);
            ASSERT_EQ(d.status, int32_t(c.block_size)) << c.what;
            const std::vector<int32_t> head(d.channel0.begin(), d.channel0.begin() + long(c.expected.size()));
            EXPECT_EQ(head, c.expected) << c.what;
        }
    }
}

// Order-2 LPC at the extremes of the sample width, with coefficient magnitudes summing just
// under and just over the limit that allows 32-bit sums: both decode exactly.
TEST(Subframe, LpcSumWidthFollowsTheCoefficientBound) {
    struct Case {
        uint32_t bits;
        std::vector<int32_t> coefficients;
        uint32_t precision, shift;
    };
    const Case cases[] = {
        {24, {-128, -127}, 9, 8},                        // |sum| 255: 32-bit sums
        {24, {-128, -128}, 9, 8},                        // 256: a 32-bit sum would overflow
        {16, {-16384, -16384, -16384, -16383}, 15, 15},  // 65535
        {16, {-16384, -16384, -16384, -16384}, 15, 15},  // 65536
    };
    for (const Case& c : cases) {
        const uint32_t order = uint32_t(c.coefficients.size());
        const int64_t low = -(int64_t(1) << (c.bits - 1)), high = -low - 1;
        // Samples alternate runs at both extremes; residuals are whatever reaches them.
        std::vector<int64_t> samples;
        for (uint32_t n = 0; n < 32; ++n) samples.push_back((n / 5) % 2 ? high : low);
        std::vector<int64_t> residuals(samples.size());
        for (uint32_t n = order; n < samples.size(); ++n) {
            int64_t sum = 0;
            for (uint32_t j = 0; j < order; ++j) sum += c.coefficients[j] * samples[n - 1 - j];
            residuals[n] = samples[n] - (sum >> c.shift);
        }
        const std::string stream = one_frame(1, c.bits, 32, [&](BitSink& s) {
            put_subframe_header(s, 31 + order);
            for (uint32_t n = 0; n < order; ++n) s.put_signed(samples[n], c.bits);
            s.put(c.precision - 1, 4);
            s.put(c.shift, 5);
            for (const int32_t coefficient : c.coefficients) s.put_signed(coefficient, c.precision);
            s.put(1, 2);
            s.put(0, 4);
            s.put(30, 5);
            for (uint32_t n = order; n < samples.size(); ++n) s.put_rice(int32_t(residuals[n]), 30);
        });
        for (const bool reference : {false, true}) {
            const Decoded d = decode_first(stream, reference);
            ASSERT_EQ(d.status, 32);
            EXPECT_EQ(std::vector<int64_t>(d.channel0.begin(), d.channel0.end()), samples)
                << c.bits << " bits, order " << order;
        }
    }
}

// Random FIXED and LPC subframes of every order, with Rice parameters 0..30, escapes,
// empty and long partitions and wasted bits: the fast path, the reference path and reads of
// a few bytes at a time all give the samples the test built the subframes from.
TEST(Subframe, FastPathEqualsReferenceAndTheSource) {
    const uint32_t seed = 777;
    std::mt19937 engine(seed);
    auto random = [&engine](uint32_t n) { return uint32_t(engine() % n); };
    for (const uint32_t bits : {4u, 8u, 12u, 16u, 20u, 24u}) {
        std::string stream;
        std::vector<int32_t> expected;
        uint64_t first_sample = 0;
        for (int frame = 0; frame < 40; ++frame) {
            const bool lpc = random(3) != 0;
            const uint32_t order = lpc ? 1 + (random(4) == 0 ? random(32) : random(12)) : random(5);
            const uint32_t wasted = bits > 6 && random(5) == 0 ? 1 + random(2) : 0;
            const uint32_t width = bits - wasted;
            const uint32_t partition_order = random(5);
            const uint32_t size = std::max(order + (random(6) == 0 ? 0 : random(300)), 1u);
            const uint32_t block_size = std::min(size << partition_order, 4096u) >> partition_order << partition_order;
            if ((block_size >> partition_order) < order || block_size == 0) continue;
            // A smooth signal with some noise, inside `width` bits.
            const double amplitude = std::ldexp(1.0, int(width) - 2);
            const double step = 0.001 + 0.05 * random(100) / 100.0;
            const int64_t limit = int64_t(1) << (width - 1);
            std::vector<int64_t> x(block_size);
            for (uint32_t n = 0; n < block_size; ++n) {
                const double noise = amplitude / 64 * (double(random(2001)) - 1000.0) / 1000.0;
                x[n] = std::clamp<int64_t>(int64_t(std::floor(amplitude * std::sin(step * n + frame) + noise)), -limit,
                                           limit - 1);
            }
            // Coefficients near a low-order predictor, with small perturbations.
            const uint32_t precision = 15, shift = random(13);
            std::vector<int32_t> coefficients(order);
            static const int32_t BASE[3][3] = {{1, 0, 0}, {2, -1, 0}, {3, -3, 1}};
            const uint32_t base = random(3);
            for (uint32_t j = 0; j < order; ++j) {
                coefficients[j] = (j < 3 ? BASE[base][j] << shift : 0) + int32_t(random(5)) - 2;
            }
            static const int64_t FIXED[5][4] = {
                {0, 0, 0, 0}, {1, 0, 0, 0}, {2, -1, 0, 0}, {3, -3, 1, 0}, {4, -6, 4, -1}};
            std::vector<int64_t> residuals(block_size, 0);
            bool fits = true;
            for (uint32_t n = order; n < block_size; ++n) {
                int64_t prediction = 0;
                for (uint32_t j = 0; j < order; ++j)
                    prediction += (lpc ? coefficients[j] : FIXED[order][j]) * x[n - 1 - j];
                if (lpc) prediction >>= shift;
                residuals[n] = x[n] - prediction;
                fits = fits && std::abs(residuals[n]) < (int64_t(1) << 29);
            }
            if (!fits) continue;

            HeaderSpec h;
            h.variable = true;
            h.number = first_sample;
            h.block_size = block_size;
            h.assignment = 0;
            h.sample_size_code = 0;
            BitSink s = frame_header(h);
            put_subframe_header(s, lpc ? 31 + order : 8 + order, wasted);
            for (uint32_t n = 0; n < order; ++n) s.put_signed(x[n], width);
            if (lpc) {
                s.put(precision - 1, 4);
                s.put(shift, 5);
                for (const int32_t coefficient : coefficients) s.put_signed(coefficient, precision);
            }
            const bool five_bit = random(2) == 0;
            s.put(five_bit ? 1 : 0, 2);
            s.put(partition_order, 4);
            const uint32_t partition_size = block_size >> partition_order;
            for (uint32_t p = 0; p < (1u << partition_order); ++p) {
                const uint32_t start = p == 0 ? order : p * partition_size, end = (p + 1) * partition_size;
                uint32_t largest = 0;
                for (uint32_t n = start; n < end; ++n) {
                    const int64_t r = residuals[n];
                    largest = std::max(largest, uint32_t(r >= 0 ? 2 * r : -2 * r - 1));
                }
                // A parameter that keeps quotients below 2^7, varied downwards; or an escape.
                const uint32_t max_parameter = five_bit ? 30 : 14;
                const uint32_t needed = bit_length(largest) > 7 ? bit_length(largest) - 7 : 0;
                const uint32_t k = std::min(max_parameter, needed + random(6));
                if (random(8) == 0 || k < needed) {
                    s.put(five_bit ? 31 : 15, five_bit ? 5 : 4);
                    uint32_t raw = 0;
                    for (uint32_t n = start; n < end; ++n) {
                        raw = std::max(raw, bit_length(uint32_t(std::abs(residuals[n]))) + 1);
                    }
                    s.put(raw, 5);
                    for (uint32_t n = start; n < end; ++n) s.put_signed(residuals[n], raw);
                } else {
                    s.put(k, five_bit ? 5 : 4);
                    for (uint32_t n = start; n < end; ++n) s.put_rice(int32_t(residuals[n]), k);
                }
            }
            stream += finish_frame(s);
            for (const int64_t v : x) expected.push_back(int32_t(v * (int64_t(1) << wasted)));
            first_sample += block_size;
        }
        stream = stream_start(1, bits, 4096) + stream;
        struct Way {
            bool reference;
            size_t chunk;
            bool generic;  // the plain kernel tables even where the fast ones run
        };
        for (const Way way : {Way{false, 0, false}, Way{true, 0, false}, Way{false, 1, false}, Way{false, 5, false},
                              Way{false, 13, false}, Way{false, 0, true}, Way{false, 5, true}}) {
            MemoryDecoder m;
            KernelTables tables(way.generic);
            ASSERT_EQ(open_memory_flac(&m, stream, CHECK_CRC, way.chunk), 0);
            m->reference_path = way.reference;
            const DecodeResult result = decode_all(m.get());
            EXPECT_TRUE(result.statuses.empty()) << "seed " << seed << " bits " << bits;
            EXPECT_TRUE(result.samples == expected)
                << "seed " << seed << " bits " << bits << " reference " << way.reference << " chunk " << way.chunk;
        }
    }
}

}  // namespace
