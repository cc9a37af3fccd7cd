// The fast LPC residual kernels over 16-bit, 32-bit and split samples against the plain ones:
// every order, run lengths around the vector step, every shift, and sums driven to the
// bounds the plans allow.
#include <algorithm>
#include <random>
#include <vector>

#include "encoder/encoder_kernels.h"
#include "encoder/frame_encoder.h"
#include "support/support.h"

namespace {

constexpr uint32_t HISTORY = 32;

// Coefficients of the given order whose magnitudes add up to at most budget (each below
// 2^14, as a 15-bit precision allows), the first one at the most negative value allowed
// when extreme.
std::vector<int32_t> coefficients(std::minstd_rand& random, uint32_t order, int32_t budget, bool extreme) {
    const int32_t limit = std::min<int32_t>(1 << 14, budget / int32_t(order));
    std::vector<int32_t> c(order);
    for (auto& v : c) v = int32_t(random() % uint32_t(2 * limit + 1)) - limit;
    if (extreme) c[0] = -limit;
    return c;
}

// Forcing plain hands out the plain table, and the detected table takes the fast kernels
// where the processor has their features (so the tests run both builds there).
TEST(EncoderKernels, ForcedPlainAndDetected) {
    const EncoderKernels detected = encoder_kernels();
    EncoderKernels plain{};
    {
        KernelTables tables(true);
        plain = encoder_kernels();
    }
    const CpuFeatures cpu = cpu_features();
    EXPECT_EQ(detected.rice_bits != plain.rice_bits, cpu.avx2);
    EXPECT_EQ(detected.lpc16[7] != plain.lpc16[7], cpu.avx2);
    EXPECT_EQ(detected.lpc32[5] != plain.lpc32[5], cpu.avx2);
    EXPECT_EQ(detected.accumulate_lags != plain.accumulate_lags, cpu.avx2);
    EXPECT_EQ(detected.write_rice_run != plain.write_rice_run, cpu.haswell);
    EXPECT_EQ(encoder_kernels().rice_bits, detected.rice_bits);
}

TEST(LpcResidual, SixteenBitKernelEqualsReference) {
    std::minstd_rand random(17);
    for (uint32_t order = 1; order <= 32; ++order) {
        for (const uint32_t count : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 256u, 1003u}) {
            for (const bool extreme : {false, true}) {
                // Sums stay within 32 bits: coefficient magnitudes add up to at most 2^15.
                const std::vector<int32_t> c = coefficients(random, order, 1 << 15, extreme);
                std::vector<int16_t> x(HISTORY + count);
                for (auto& v : x) v = extreme ? int16_t(random() % 2 ? -32768 : 32767) : int16_t(random());
                const uint32_t shift = (order + count) % 16;
                std::vector<int32_t> reference(count + 1, 7);
                lpc_residual16_reference(x.data() + HISTORY, count, c.data(), order, shift, reference.data());
                // The detected kernel (AVX2 where the processor has it) and the plain
                // table's (SSE2 on x86-64).
                for (const bool plain : {false, true}) {
                    KernelTables tables(plain);
                    std::vector<int32_t> out(count + 1, 7);
                    lpc_residual16(x.data() + HISTORY, count, c.data(), order, shift, out.data());
                    EXPECT_EQ(out, reference)
                        << "order " << order << ", count " << count << ", extreme " << extreme << ", plain " << plain;
                }
            }
        }
    }
}

// 32-bit samples whose sums the plan keeps in 32 bits (here below 2^31: samples below
// 2^20, coefficient magnitudes adding up to at most 2^10), against the sums in 64 bits.
TEST(LpcResidual, ThirtyTwoBitKernelEqualsReference) {
    std::minstd_rand random(29);
    for (uint32_t order = 1; order <= 32; ++order) {
        for (const uint32_t count : {1u, 7u, 8u, 9u, 17u, 256u, 1003u}) {
            for (const bool extreme : {false, true}) {
                const std::vector<int32_t> c = coefficients(random, order, 1 << 10, extreme);
                std::vector<int32_t> x(HISTORY + count);
                for (auto& v : x) {
                    v = extreme ? (random() % 2 ? -(1 << 20) : (1 << 20) - 1)
                                : int32_t(random() % (1u << 21)) - (1 << 20);
                }
                const uint32_t shift = (order + count) % 16;
                std::vector<int32_t> reference(count + 1, 7);
                for (uint32_t i = 0; i < count; ++i) {
                    int64_t sum = 0;
                    for (uint32_t j = 0; j < order; ++j) sum += int64_t(c[j]) * x[HISTORY + i - 1 - j];
                    reference[i] = int32_t(x[HISTORY + i] - (sum >> shift));
                }
                for (const bool plain : {false, true}) {
                    KernelTables tables(plain);
                    std::vector<int32_t> out(count + 1, 7);
                    encoder_kernels().lpc32[order - 1](x.data() + HISTORY, count, c.data(), shift, out.data());
                    EXPECT_EQ(out, reference)
                        << "order " << order << ", count " << count << ", extreme " << extreme << ", plain " << plain;
                }
            }
        }
    }
}

TEST(LpcResidual, SplitKernelEqualsReference) {
    std::minstd_rand random(23);
    for (uint32_t order = 1; order <= 32; ++order) {
        for (const uint32_t count : {5u, 8u, 17u, 256u, 515u}) {
            for (uint32_t shift = 0; shift < 16; ++shift) {
                for (const bool extreme : {false, true}) {
                    // Coefficient magnitudes add up to at most 2^18, and times the high
                    // parts' bound to at most 2^30.
                    const std::vector<int32_t> c = coefficients(random, order, 1 << 18, extreme);
                    int32_t sum = 0;
                    for (const int32_t v : c) sum += v < 0 ? -v : v;
                    const int32_t high_bound = std::min<int32_t>(1 << 15, (1 << 30) / std::max(sum, 1) - 1);
                    std::vector<int16_t> high(HISTORY + count), low(HISTORY + count);
                    for (uint32_t i = 0; i < high.size(); ++i) {
                        const int32_t h = int32_t(random() % uint32_t(2 * high_bound)) - high_bound;
                        high[i] = int16_t(extreme ? (i % 2 ? high_bound - 1 : -high_bound) : h);
                        low[i] = int16_t(extreme ? 0xFFF : random() % 0x1000);
                    }
                    std::vector<int32_t> fast(count + 1, 7), plain(count + 1, 7);
                    lpc_residual_split(high.data() + HISTORY, low.data() + HISTORY, count, c.data(), order, shift,
                                       fast.data());
                    lpc_residual_split_reference(high.data() + HISTORY, low.data() + HISTORY, count, c.data(), order,
                                                 shift, plain.data());
                    EXPECT_EQ(fast, plain) << "order " << order << ", count " << count << ", shift " << shift;
                }
            }
        }
    }
}

}  // namespace
