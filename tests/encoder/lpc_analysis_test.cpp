// LPC analysis pieces against plain references and worked numbers: the window table,
// exact windowed autocorrelation, mid lags, the fixed-point recursion and its stop
// rules, size estimates and coefficient quantization.
#include "encoder/lpc_analysis.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "common/bits.h"
#include "support/support.h"

namespace {

__extension__ typedef __int128 int128;

constexpr int64_t UNIT = int64_t(1) << 52;  // 1.0 as a predictor coefficient

// An Encoder set up by hand with the areas the LPC analysis touches.
struct LpcFixture {
    std::vector<uint64_t> work = std::vector<uint64_t>(LPC_WORK_PARTIAL_BYTES / 8);
    std::vector<uint16_t> window = std::vector<uint16_t>(65536 / 4);
    Encoder encoder{};
    explicit LpcFixture(uint32_t bits_per_sample = 16, uint8_t partial_windows = 3) {
        reset_frame_state(&encoder);
        encoder.bits_per_sample = uint8_t(bits_per_sample);
        encoder.samples_are_16bit = bits_per_sample <= 16;
        encoder.level.max_lpc_order = 32;
        encoder.level.max_lpc_precision = 15;
        encoder.max_rice_parameter = bits_per_sample <= 16 ? 14 : 30;
        encoder.level.partial_windows = partial_windows;
        encoder.areas.lpc_work = reinterpret_cast<LpcWork*>(work.data());
        encoder.areas.window = window.data();
    }
};

// The weights of a whole segment of `length` samples from the encoder's table: the
// taper rises over the first quarter, the middle is 1.0 (0x8000), the end mirrors the start.
std::vector<uint32_t> segment_weights(Encoder* encoder, uint32_t length) {
    prepare_window(encoder, length);
    const uint32_t q = length / 4;
    std::vector<uint32_t> weights(length, 0x8000);
    for (uint32_t t = 0; t < q; ++t) weights[t] = weights[length - 1 - t] = encoder->areas.window[t];
    return weights;
}

int64_t channel_sample(const std::vector<int32_t>& samples, uint32_t stride, int channel, uint32_t i) {
    const int64_t left = samples[size_t(i) * stride];
    const int64_t right = stride > 1 ? samples[size_t(i) * stride + 1] : 0;
    if (channel == CHANNEL_MID) return (left + right) >> 1;
    if (channel == CHANNEL_SIDE) return left - right;
    return samples[size_t(i) * stride + channel];
}

// Autocorrelation of the windowed segment summed in 128 bits, one product at a time.
std::vector<int64_t> reference_lags(const std::vector<int32_t>& samples, const std::vector<uint32_t>& weights,
                                    uint32_t stride, int channel, uint32_t n_total, uint32_t start, uint32_t bits,
                                    uint32_t m, int32_t* shift_out) {
    const uint32_t length = uint32_t(weights.size());
    const uint32_t headroom = std::min(26u, (61 - bit_length(n_total - 1)) / 2);
    const int32_t shift = std::max(0, int32_t(bits) - int32_t(headroom) + 15);
    *shift_out = shift;
    std::vector<int64_t> y(length);
    for (uint32_t t = 0; t < length; ++t) {
        y[t] = (channel_sample(samples, stride, channel, start + t) * int64_t(weights[t])) >> shift;
        EXPECT_LT(y[t] < 0 ? -y[t] : y[t], int64_t(1) << 26);
    }
    std::vector<int64_t> lags(m + 1);
    for (uint32_t k = 0; k <= m; ++k) {
        int128 sum = 0;
        for (uint32_t t = k; t < length; ++t) sum += int128(y[t]) * y[t - k];
        lags[k] = int64_t(sum);
    }
    return lags;
}

TEST(LpcWindow, TaperValuesAndEnergy) {
    LpcFixture fixture;
    Encoder* encoder = &fixture.encoder;
    // The taper is the cubic 3u^2 - 2u^3 of u = (i + 1/2) / q in 15 fractional bits. For
    // q = 2 and q = 4 the values of u are multiples of 1/8 and the cubic is exact:
    // u = 1/4, 3/4 give 0.15625, 0.84375; u = 1/8 .. 7/8 give 22/512, 162/512, 350/512, 490/512.
    const struct {
        uint32_t length;
        std::vector<uint16_t> taper;
    } worked[] = {{8, {5120, 27648}}, {16, {1408, 10368, 22400, 31360}}};
    for (const auto& w : worked) {
        prepare_window(encoder, w.length);
        EXPECT_EQ(std::vector<uint16_t>(encoder->areas.window, encoder->areas.window + w.taper.size()), w.taper)
            << w.length;
        EXPECT_EQ(encoder->scratch.window_length, w.length);
    }
    // 8 samples: four at 1.0 (2^30 each in 30 fractional bits) and the taper twice.
    prepare_window(encoder, 8);
    EXPECT_EQ(encoder->scratch.window_energy, 4 * (uint64_t(1) << 30) + 2 * (5120ull * 5120 + 27648ull * 27648));

    // Long tapers: the truncating fixed-point steps stay within 5 units of the cubic and
    // never pass 1.0 (up to 4096 samples they also never fall); the energy is the sum of
    // every squared weight.
    for (const uint32_t length : {12u, 28u, 732u, 4096u, 65535u}) {
        const std::vector<uint32_t> weights = segment_weights(encoder, length);
        const uint32_t q = length / 4;
        uint64_t energy = 0;
        for (const uint32_t weight : weights) energy += uint64_t(weight) * weight;
        EXPECT_EQ(encoder->scratch.window_energy, energy) << length;
        for (uint32_t i = 0; i < q; ++i) {
            const double u = (i + 0.5) / q;
            EXPECT_NEAR(double(encoder->areas.window[i]), 32768 * (3 * u * u - 2 * u * u * u), 5.0)
                << length << " " << i;
            EXPECT_LE(encoder->areas.window[i], 0x8000) << i;
            if (i > 0 && length <= 4096) {
                EXPECT_GE(encoder->areas.window[i], encoder->areas.window[i - 1]) << i;
            }
        }
    }

    // Odd halves of 1025: 512 and 513 samples share q = 128 but not the energy.
    prepare_window(encoder, 512);
    const uint64_t first = encoder->scratch.window_energy;
    prepare_window(encoder, 513);
    EXPECT_EQ(encoder->scratch.window_energy, first + (uint64_t(1) << 30));
    EXPECT_EQ(encoder->scratch.window_length, 513u);
}

TEST(LpcAutocorrelation, FastKernelEqualsReference) {
    std::mt19937 random(7);
    const int32_t limit = (1 << 26) - 1;
    std::uniform_int_distribution<int32_t> any(-limit, limit);
    for (int trial = 0; trial < 200; ++trial) {
        int32_t y[RUN_HISTORY + RUN_LENGTH];
        const int pattern = trial % 4;
        for (int32_t& v : y) v = pattern == 0 ? limit : pattern == 1 ? -limit : any(random);
        const uint32_t count = 1 + uint32_t(random() % RUN_LENGTH);
        const uint32_t m = uint32_t(random() % (MAX_LPC_ORDER + 1));
        uint64_t fast[LPC_LAG_COUNT];
        uint64_t narrow[LPC_LAG_COUNT];
        uint64_t plain[LPC_LAG_COUNT];
        for (uint32_t k = 0; k < LPC_LAG_COUNT; ++k) fast[k] = narrow[k] = plain[k] = uint64_t(random());
        uint64_t u[RUN_HISTORY + RUN_LENGTH];
        for (uint32_t i = 0; i < RUN_HISTORY + RUN_LENGTH; ++i) u[i] = uint32_t(y[i]) + (1u << 27);
        accumulate_lags(u + RUN_HISTORY, count, m, fast);
        {
            KernelTables tables(true);  // the 128-bit kernel
            accumulate_lags(u + RUN_HISTORY, count, m, narrow);
        }
        accumulate_lags_reference(y + RUN_HISTORY, count, m, plain);
        for (uint32_t k = 0; k < LPC_LAG_COUNT; ++k) {
            ASSERT_EQ(fast[k], plain[k]) << "trial " << trial << " lag " << k;
            ASSERT_EQ(narrow[k], plain[k]) << "trial " << trial << " lag " << k;
        }
    }
}

TEST(LpcAutocorrelation, WindowedLagsAreExact) {
    struct Case {
        uint32_t bits_per_sample;
        uint32_t channels;
        int channel;
        uint32_t n_total;
        uint32_t start;
        uint32_t length;
        uint32_t m;
    };
    const Case cases[] = {
        {16, 2, 0, 4096, 0, 4096, 12},
        {16, 2, CHANNEL_SIDE, 4096, 0, 4096, 32},
        {16, 2, CHANNEL_MID, 1025, 512, 513, 8},
        {24, 2, 1, 16384, 0, 16384, 32},
        {24, 2, CHANNEL_SIDE, 3000, 1000, 1000, 32},
        {32, 1, 0, 65535, 0, 65535, 32},
        {32, 1, 0, 1024, 341, 342, 12},
        {8, 1, 0, 300, 0, 300, 32},
        {20, 8, 5, 4096, 0, 4096, 32},
    };
    std::mt19937 random(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits_per_sample << "-bit channel " << c.channel << " length " << c.length);
        LpcFixture fixture(c.bits_per_sample);
        const int64_t high = (int64_t(1) << (c.bits_per_sample - 1)) - 1;
        std::uniform_int_distribution<int64_t> any(-high - 1, high);
        std::vector<int32_t> samples(size_t(c.n_total) * c.channels);
        for (size_t i = 0; i < samples.size(); ++i) {
            // Full-scale noise with stretches at the extremes.
            samples[i] = int32_t((i / 700) % 3 == 0 ? ((i & 1) ? high : -high - 1) : any(random));
        }
        uint32_t magnitude = 0;
        for (uint32_t i = 0; i < c.n_total; ++i) {
            const int64_t x = channel_sample(samples, c.channels, c.channel, i);
            magnitude |= uint32_t(x ^ (x >> 63));
        }
        const uint32_t bits = bit_length(magnitude + 1);
        const SampleBlock block{nullptr, samples.data(), c.channels};
        int32_t expected_shift = 0;
        const std::vector<int64_t> expected =
            reference_lags(samples, segment_weights(&fixture.encoder, c.length), c.channels, c.channel, c.n_total,
                           c.start, bits, c.m, &expected_shift);
        // The window and the channel reads of both kernel tables.
        for (const bool plain : {false, true}) {
            KernelTables tables(plain);
            uint64_t lags[LPC_LAG_COUNT];
            uint64_t energy = 0;
            const int32_t shift = windowed_autocorrelation(&fixture.encoder, &block, c.channel, c.n_total, c.start,
                                                           c.length, bits, c.m, lags, &energy);
            EXPECT_EQ(shift, expected_shift);
            for (uint32_t k = 0; k <= c.m; ++k)
                EXPECT_EQ(int64_t(lags[k]), expected[k]) << "plain " << plain << " lag " << k;
            prepare_window(&fixture.encoder, c.length);
            EXPECT_EQ(energy, fixture.encoder.scratch.window_energy);
        }
    }
}

TEST(LpcAutocorrelation, SixteenBitSamplesAndShiftRule) {
    // 16-bit storage gives the same lags as 32-bit storage of the same values.
    std::mt19937 random(3);
    const uint32_t n = 2000;
    std::vector<int16_t> narrow(n * 2);
    std::vector<int32_t> wide(n * 2);
    for (size_t i = 0; i < narrow.size(); ++i) wide[i] = narrow[i] = int16_t(random());
    LpcFixture fixture;
    const SampleBlock block16{narrow.data(), nullptr, 2};
    const SampleBlock block32{nullptr, wide.data(), 2};
    for (int channel : {0, 1, CHANNEL_MID, CHANNEL_SIDE}) {
        uint64_t a[LPC_LAG_COUNT];
        uint64_t b[LPC_LAG_COUNT];
        uint64_t energy = 0;
        const int32_t s16 = windowed_autocorrelation(&fixture.encoder, &block16, channel, n, 0, n, 17, 32, a, &energy);
        const int32_t s32 = windowed_autocorrelation(&fixture.encoder, &block32, channel, n, 0, n, 17, 32, b, &energy);
        EXPECT_EQ(s16, s32);
        for (uint32_t k = 0; k < LPC_LAG_COUNT; ++k) EXPECT_EQ(a[k], b[k]) << channel << " lag " << k;
    }
    // Headroom: 4096 samples allow 24 bits, 65535 samples 22, short blocks 26.
    uint64_t lags[LPC_LAG_COUNT];
    uint64_t energy = 0;
    EXPECT_EQ(windowed_autocorrelation(&fixture.encoder, &block32, 0, 4096, 0, 200, 16, 1, lags, &energy), 7);
    EXPECT_EQ(windowed_autocorrelation(&fixture.encoder, &block32, 0, 65535, 0, 200, 32, 1, lags, &energy), 25);
    EXPECT_EQ(windowed_autocorrelation(&fixture.encoder, &block32, 0, 128, 0, 128, 8, 1, lags, &energy), 0);
}

TEST(LpcAutocorrelation, HalvesAndMidLags) {
    LpcFixture fixture;
    Encoder* encoder = &fixture.encoder;
    const uint32_t n = 1025;
    std::mt19937 random(5);
    std::vector<int32_t> samples(n * 2);
    for (int32_t& v : samples) v = int16_t(random()) / 4;
    const SampleBlock block{nullptr, samples.data(), 2};
    const uint32_t m = 12;
    uint64_t* lags = nullptr;
    uint64_t energies[4] = {};
    int32_t shift = 0;
    for (int slot : {0, 1, 3}) {
        const int channel = slot == 3 ? CHANNEL_SIDE : slot;
        shift = block_autocorrelation(encoder, &block, channel, n, 16, m, slot, &lags, &energies[slot]);
        EXPECT_EQ(lags, encoder->areas.lpc_work->lags[slot]);
        // The halves, windowed on their own: 512 and 513 samples.
        uint64_t first[LPC_LAG_COUNT];
        uint64_t second[LPC_LAG_COUNT];
        uint64_t e0 = 0;
        uint64_t e1 = 0;
        windowed_autocorrelation(encoder, &block, channel, n, 0, 512, 16, m, first, &e0);
        windowed_autocorrelation(encoder, &block, channel, n, 512, 513, 16, m, second, &e1);
        for (uint32_t k = 0; k <= m; ++k) EXPECT_EQ(lags[k], first[k] + second[k]);
        EXPECT_EQ(energies[slot], e0 + e1);
        EXPECT_EQ(lpc_partial_work(encoder)->window_shift[slot], shift);
    }
    derive_mid_lags(encoder, m, shift, 0, true);
    const LpcPartialWork* partial = lpc_partial_work(encoder);
    for (uint32_t k = 0; k <= m; ++k) {
        uint64_t sum = 0;
        for (int h = 0; h < 2; ++h) {
            const auto& half = partial->half_lags[h];
            int64_t expected = (2 * (int64_t(half[0][k]) + int64_t(half[1][k])) - int64_t(half[3][k])) >> 2;
            if (k == 0 && 2 * shift < 60) expected += int64_t((partial->half_energy[h] >> (2 * shift)) >> 4);
            EXPECT_EQ(int64_t(half[2][k]), expected) << "half " << h << " lag " << k;
            sum += half[2][k];
        }
        EXPECT_EQ(encoder->areas.lpc_work->lags[2][k], sum);
    }
    EXPECT_EQ(partial->window_shift[2], shift);

    // One window: negative lags shift arithmetically.
    LpcWork* work = encoder->areas.lpc_work;
    work->lags[0][1] = uint64_t(-1000);
    work->lags[1][1] = uint64_t(-3);
    work->lags[3][1] = 7;
    work->lags[0][0] = 100;
    work->lags[1][0] = 60;
    work->lags[3][0] = 20;
    derive_mid_lags(encoder, 1, 3, uint64_t(1) << 20, false);
    EXPECT_EQ(int64_t(work->lags[2][1]), (2 * -1003 - 7) >> 2);  // floor(-2013 / 4) = -504
    EXPECT_EQ(work->lags[2][0], uint64_t((320 - 20) / 4 + ((1 << 14) >> 4)));
}

TEST(LpcRecursion, ImpulseCompletesEveryOrder) {
    uint64_t lags[LPC_LAG_COUNT] = {uint64_t(1) << 40};
    int64_t reflection[LPC_LAG_COUNT] = {};
    int64_t errors[LPC_LAG_COUNT] = {};
    int32_t norm = 0;
    EXPECT_EQ(levinson(lags, 32, reflection, errors, &norm), 32);
    EXPECT_EQ(norm, 20);
    for (int i = 1; i <= 32; ++i) {
        EXPECT_EQ(reflection[i], 0);
        EXPECT_EQ(errors[i], int64_t(1) << 60);
    }
    EXPECT_EQ(levinson(lags, 0, reflection, errors, &norm), 0);
}

TEST(LpcRecursion, FirstOrderProcessAndStops) {
    // R_k = 2^40 / 2^k: reflection 1/2 at order 1, then 0.
    uint64_t lags[LPC_LAG_COUNT];
    for (uint32_t k = 0; k < LPC_LAG_COUNT; ++k) lags[k] = uint64_t(1) << (40 - k);
    int64_t reflection[LPC_LAG_COUNT] = {};
    int64_t errors[LPC_LAG_COUNT] = {};
    int32_t norm = 0;
    EXPECT_EQ(levinson(lags, 8, reflection, errors, &norm), 8);
    EXPECT_EQ(reflection[1], int64_t(1) << 61);
    EXPECT_EQ(errors[1], int64_t(3) << 58);
    EXPECT_EQ(reflection[2], 0);
    EXPECT_EQ(errors[8], int64_t(3) << 58);
    int64_t a[MAX_LPC_ORDER];
    step_up_coefficients(reflection, 3, a);
    EXPECT_EQ(a[0], int64_t(1) << 51);
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(a[2], 0);

    // A fully predictable lag 1 (abs(g) reaches the error) stops before order 1.
    const uint64_t flat[3] = {uint64_t(1) << 40, uint64_t(1) << 40, uint64_t(1) << 40};
    EXPECT_EQ(levinson(flat, 2, reflection, errors, &norm), 0);
    const uint64_t negative[2] = {uint64_t(1) << 40, uint64_t(-(int64_t(1) << 40))};
    EXPECT_EQ(levinson(negative, 1, reflection, errors, &norm), 0);

    // Alternating lags give a negative reflection coefficient.
    const uint64_t alternating[2] = {uint64_t(1) << 30, uint64_t(-(int64_t(1) << 28))};
    EXPECT_EQ(levinson(alternating, 1, reflection, errors, &norm), 1);
    EXPECT_EQ(reflection[1], -(int64_t(1) << 60));
}

TEST(LpcRecursion, StopsWhenTheNextLagIsFullyPredicted) {
    // Lags of a sinusoid at a quarter of the rate: order 1 has a zero reflection, and at
    // order 2 abs(g) reaches the error, so the recursion stops with order 1.
    uint64_t lags[LPC_LAG_COUNT];
    const int64_t values[5] = {int64_t(1) << 40, 0, -(int64_t(1) << 40), 0, int64_t(1) << 40};
    for (int k = 0; k < 5; ++k) lags[k] = uint64_t(values[k]);
    int64_t reflection[LPC_LAG_COUNT] = {};
    int64_t errors[LPC_LAG_COUNT] = {};
    int32_t norm = 0;
    const int completed = levinson(lags, 4, reflection, errors, &norm);
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(reflection[1], 0);
}

TEST(LpcEstimate, ExpectedAbsSum) {
    // e2 = 2 * 5 - 20 + 1 = -9; d = 1000 * 2^14; v = 2^40 / d = 67108 >> 9 = 131; sqrt 11.
    EXPECT_EQ(estimated_abs_sum(uint64_t(1) << 40, 20, 5, uint64_t(1000) << 30, 1000), 11u * 1000 >> 8);
    // e2 = 2 * 10 - 10 + 1 = 11: 1000 << 11 = 2048000, sqrt 1431.
    EXPECT_EQ(estimated_abs_sum(1000, 10, 10, 0xFFFF, 256), 1431u);
    // Saturation at 2^62 (sqrt 2^31) and a vanishing right shift.
    EXPECT_EQ(estimated_abs_sum(uint64_t(1) << 60, 0, 20, 0, 256), uint64_t(1) << 31);
    EXPECT_EQ(estimated_abs_sum(uint64_t(1) << 60, 64, -1, 0, 256), 0u);
}

TEST(LpcEstimate, SquareRootEqualsReference) {
    std::mt19937_64 random(11);
    std::vector<uint64_t> values = {0, 1, 2, 3, 4, (uint64_t(1) << 62), (uint64_t(1) << 63) - 1};
    for (uint64_t r : {uint64_t(1) << 20, uint64_t(2147483647), uint64_t(3037000499)}) {
        values.push_back(r * r - 1);
        values.push_back(r * r);
        values.push_back(r * r + 1);
    }
    for (int i = 0; i < 20000; ++i) values.push_back(random() >> (1 + random() % 63));
    for (const uint64_t v : values) ASSERT_EQ(isqrt64(v), isqrt64_reference(v)) << v;
}

TEST(LpcEstimate, SilenceAndImpulse) {
    LpcFixture fixture;
    LpcCandidates candidates;
    std::memset(&candidates, 0x55, sizeof candidates);
    const uint64_t silence[LPC_LAG_COUNT] = {};
    lpc_analysis(&fixture.encoder, silence, 12, 0, uint64_t(4096) << 30, 4096, 0, 16, &candidates);
    EXPECT_EQ(candidates.max_order, 0);
    EXPECT_EQ(candidates.best_bits, NO_CANDIDATE);
    EXPECT_EQ(candidates.max_precision, 15);
    EXPECT_EQ(best_estimated_order(&candidates), 0u);

    // A single impulse: every order completes, the estimates favour order 1.
    uint64_t impulse[LPC_LAG_COUNT] = {uint64_t(1) << 44};
    lpc_analysis(&fixture.encoder, impulse, 12, 0, uint64_t(3072) << 30, 4096, 0, 16, &candidates);
    EXPECT_EQ(candidates.max_order, 12);
    EXPECT_EQ(best_estimated_order(&candidates), 1u);
    for (int i = 2; i <= 12; ++i) EXPECT_GT(candidates.order_bits[i], candidates.order_bits[1]);
    EXPECT_EQ(candidates.best_bits, candidates.order_bits[1] + 27);
    for (int i = 13; i <= 32; ++i) EXPECT_EQ(candidates.order_bits[i], NO_CANDIDATE);
    // G = E0 / ((E0 >> 12) + 1) = 4095, b = 12, 4095^2 >= 2^23: l = 2b - 25 = -1 -> 0;
    // hint = (0 + 2 * 13 - 10) / 4 = 4.
    EXPECT_EQ(candidates.precision_hint[1], 4);
}

TEST(LpcEstimate, PrecisionHintAndOrderBits) {
    // Order 1 of R_k = 2^40 / 2^k on 4096 samples, checked step by step.
    LpcFixture fixture;
    uint64_t lags[LPC_LAG_COUNT];
    for (uint32_t k = 0; k < LPC_LAG_COUNT; ++k) lags[k] = uint64_t(1) << (40 - k);
    LpcCandidates candidates;
    const uint64_t energy = uint64_t(3000) << 30;
    lpc_analysis(&fixture.encoder, lags, 2, 6, energy, 4096, 1, 15, &candidates);
    const uint64_t e0 = uint64_t(1) << 60;
    const uint64_t e1 = uint64_t(3) << 58;
    const uint64_t g = e0 / ((e1 >> 12) + 1);  // b = 13, g^2 < 2^25: l = 2b - 26 = 0
    EXPECT_EQ(g, 5461u);
    EXPECT_EQ(candidates.precision_hint[1], (0 + 2 * 13 - 10) / 4);
    const uint64_t sum = estimated_abs_sum(e1, 20, 5, energy, 4095);
    EXPECT_EQ(candidates.order_bits[1], rice_estimate(sum, 4095, 14).bits + 1 * (15 + 2 + 4));
}

TEST(LpcQuantize, CarriedErrorAndClamping) {
    // Precision 6 with coefficients below 32: shift 0, range -32..31. The rounding error
    // of each coefficient is carried; 31.625 rounds to 32 and is clamped, carrying 0.625.
    const int64_t a[4] = {31 * UNIT + 3 * UNIT / 8, 31 * UNIT + UNIT / 4, -20 * UNIT, 0};
    int16_t out[4];
    EXPECT_EQ(quantize_coefficients(a, 4, 6, out), 0);
    EXPECT_EQ(out[0], 31);
    EXPECT_EQ(out[1], 31);
    EXPECT_EQ(out[2], -19);
    EXPECT_EQ(out[3], 0);

    // Small coefficients: the shift is capped at 15.
    const int64_t small[2] = {UNIT / 4, -UNIT / 8};
    EXPECT_EQ(quantize_coefficients(small, 2, 15, out), 15);
    EXPECT_EQ(out[0], 8192);
    EXPECT_EQ(out[1], -4096);
    // 1.5 at precision 12: b = 53, shift = 12 + 51 - 53 = 10.
    const int64_t mid[2] = {UNIT + UNIT / 2, -UNIT / 3};
    EXPECT_EQ(quantize_coefficients(mid, 2, 12, out), 10);
    EXPECT_EQ(out[0], 1536);
    EXPECT_EQ(out[1], int16_t((-(UNIT / 3) + (int64_t(1) << 41)) >> 42));
    // A zero predictor (single impulse): shift 15, coefficient 0.
    const int64_t zero[1] = {0};
    EXPECT_EQ(quantize_coefficients(zero, 1, 6, out), 15);
    EXPECT_EQ(out[0], 0);
    // Too large for the precision.
    const int64_t huge[1] = {int64_t(1) << 60};
    EXPECT_EQ(quantize_coefficients(huge, 1, 6, out), -1);
}

}  // namespace
