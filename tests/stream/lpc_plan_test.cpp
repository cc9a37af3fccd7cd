// LPC plans of a real encoder (laid out by encoder_init): the single impulse, the
// precision caps of 16-bit input, the coefficient arithmetic chosen for wide samples,
// and the partial-window refinement's gate, split sums and verbatim rule.
#include <cmath>
#include <cstring>
#include <random>

#include "stream/encode_support.h"

namespace {

// The tests here run the LPC planning functions on an encoder laid out by a real encoder_init and
// inspect candidates, plans and split sums directly instead of a coded stream. PlanFixture owns
// the encoder and the samples; its analyse() fills candidate slot 0, and try_lpc_orders or
// evaluate_lpc_order turn those candidates into a plan. The refinement tests start from
// analyse_channel instead, then call refine_with_partial_windows on the plan it made. Slot 0, the
// partial-window work area and the split sums live in the encoder, so a later call on the same
// fixture replaces or adds to them.
struct PlanFixture {
    EncoderHolder holder;
    Audio audio;
    // Points into this object's own holder, so a copied fixture would still refer to the encoder
    // of the original.
    Encoder* encoder = &holder.encoder;
    SampleBlock block{};

    // The samples start as silence and the block size equals frames, so n() is exactly one full
    // block. Tests overwrite the samples afterwards but must not resize the vector, because block
    // keeps a pointer to its storage. A failed init is reported with EXPECT, since the fatal
    // ASSERT macros cannot be used in a constructor.
    PlanFixture(uint32_t level, uint32_t channels, uint32_t bits, size_t frames) {
        audio.channels = channels;
        audio.bits = bits;
        audio.samples.assign(frames * channels, 0);
        EXPECT_EQ(holder.init(make_config(audio, level, uint32_t(frames))), 0);
        block = SampleBlock{nullptr, audio.samples.data(), channels};
    }
    uint32_t n() const { return uint32_t(audio.frames()); }

    // Whole-block analysis of a channel into slot 0, as analyse_channel makes it.
    LpcCandidates* analyse(int channel, ChannelStats* stats, SubframePlan* template_plan) {
        compute_channel_stats(encoder, &block, channel, n(), stats);
        // Side is the difference of the two channels and needs one bit more than its inputs: with
        // 16 bits, 32767 - (-32768) = 65535 takes 17.
        const uint32_t width = audio.bits + (channel == CHANNEL_SIDE ? 1 : 0);
        *template_plan = SubframePlan{};
        template_plan->channel = int8_t(channel);
        template_plan->sample_bits = uint8_t(width);
        // A best plan copied from this template starts without a cost of its own, so the first
        // order evaluated can take its place.
        template_plan->total_bits = NO_CANDIDATE;
        // The order is limited to a quarter of the block. With 4096 samples that is 1024, so the
        // level's own maximum decides in these tests.
        const uint32_t m = std::min<uint32_t>(encoder->level.max_lpc_order, n() / 4);
        uint64_t* lags = nullptr;
        uint64_t energy = 0;
        // The returned shift belongs to these lags and this energy, so the three go on to
        // lpc_analysis together.
        const int32_t shift = block_autocorrelation(encoder, &block, channel, n(), bit_length(stats->magnitude_or + 1),
                                                    m, 0, &lags, &energy);
        // The result stays in the encoder's slot 0. Use the returned pointer before the next
        // analyse() on the same fixture, which fills the same slot again.
        LpcCandidates* candidates = slot_candidates(encoder, 0);
        lpc_analysis(encoder, lags, m, shift, energy, n(), 0, width, candidates);
        return candidates;
    }
};

// An impulse multiplied by a shifted copy of itself is zero at every lag but 0, so no order can
// predict anything and all reflection coefficients must come out as exactly zero, wherever the
// impulse lies under the window.
TEST(LpcPlan, SingleImpulseGivesZeroFirstOrderPredictor) {
    PlanFixture f(8, 1, 16, 4096);
    f.audio.samples[1000] = 20000;
    ChannelStats stats;
    SubframePlan template_plan;
    LpcCandidates* candidates = f.analyse(0, &stats, &template_plan);
    EXPECT_EQ(candidates->max_order, 12);
    for (int i = 1; i <= 12; ++i) EXPECT_EQ(candidates->reflection[i], 0);
    SubframePlan best = template_plan;
    // analyse() leaves the template's wasted_bits at zero, so the magnitude is not scaled down,
    // although 20000 = 32 * 625 has five zero bits at the bottom.
    try_lpc_orders(f.encoder, &f.block, f.n(), (stats.magnitude_or >> 0) + 1, &template_plan, candidates, &best, 0);
    EXPECT_EQ(best.kind, SUBFRAME_LPC);
    // All orders predict zero equally well, so the lowest wins: each further order would add a
    // warm-up sample and a coefficient without making the residual smaller.
    EXPECT_EQ(best.order, 1);
    EXPECT_EQ(best.coefficients[0], 0);
    EXPECT_EQ(best.precision, 1);
    // 15 is the largest value that FLAC's signed five-bit shift field can hold.
    EXPECT_EQ(best.shift, 15);
    EXPECT_EQ(candidates->order_bits[1], NO_CANDIDATE) << "a tried order is marked";
}

// Zero energy leaves nothing to derive a predictor from. The analysis reports this with order 0
// and best_bits at NO_CANDIDATE, which a caller has to tell apart from a real estimate.
TEST(LpcPlan, SilenceHasNoCandidates) {
    PlanFixture f(8, 1, 16, 4096);
    ChannelStats stats;
    SubframePlan template_plan;
    LpcCandidates* candidates = f.analyse(0, &stats, &template_plan);
    EXPECT_EQ(candidates->max_order, 0);
    EXPECT_EQ(candidates->best_bits, NO_CANDIDATE);
}

TEST(LpcPlan, PrecisionCapsOfSixteenBitInput) {
    // Order 12 on 16-bit input: at most 33 - 16 - 4 = 13 bits, 12 for the side channel,
    // and the field written is the smallest width holding the coefficients.
    PlanFixture f(8, 2, 16, 4096);
    // A fixed seed keeps the signal, and with it the coefficients checked below, the same on every
    // run.
    std::mt19937 random(9);
    for (size_t i = 0; i < 4096; ++i) {
        const double x = double(i);
        // Both channels get the same noise, so it cancels in the side channel, while the sines
        // differ and keep side from being trivial. The peaks stay below 14000 + 9000 + 32 = 23032,
        // inside 16 bits.
        const int noise = int(random() % 64) - 32;
        f.audio.samples[i * 2] = int32_t(14000 * std::sin(0.07 * x) + 9000 * std::sin(0.31 * x)) + noise;
        f.audio.samples[i * 2 + 1] = int32_t(-15000 * std::sin(0.07 * x + 1) + 8000 * std::sin(0.19 * x)) + noise;
    }
    // Side samples are 17 bits wide, which lowers the cap to 33 - 17 - 4 = 12.
    for (const auto& [channel, cap] : {std::pair{0, 13u}, std::pair{CHANNEL_SIDE, 12u}}) {
        SCOPED_TRACE(channel);
        ChannelStats stats;
        SubframePlan template_plan;
        LpcCandidates* candidates = f.analyse(channel, &stats, &template_plan);
        ASSERT_GE(candidates->max_order, 12);
        SubframePlan best = template_plan;
        // The requested precision is 14, above both caps, so the evaluation has to lower it for
        // the checks below to hold.
        evaluate_lpc_order(f.encoder, &f.block, f.n(), candidates, 12, 14, 15, stats.magnitude_or + 1, &template_plan,
                           &best);
        ASSERT_EQ(best.kind, SUBFRAME_LPC);
        EXPECT_EQ(best.order, 12);
        EXPECT_LE(best.precision, cap);
        int32_t widest = 0;
        for (int j = 0; j < 12; ++j) widest = std::max(widest, std::abs(int32_t(best.coefficients[j])));
        // A signed field of p bits holds -2^(p-1) to 2^(p-1) - 1. For p = 13 the widest magnitude
        // must therefore lie between 2048 and 4096, where 4096 is possible only as a negative
        // coefficient.
        EXPECT_GE(widest, 1 << (best.precision - 2)) << "the precision field is not wider than needed";
        EXPECT_LE(widest, 1 << (best.precision - 1));
        // The caps keep the prediction sum inside a signed 32-bit integer: at 13 bits, twelve
        // products of at most 4096 * 32768 add up to at most 1610612736, below 2^31. Side has
        // twice the sample range and half the coefficient range, which gives the same bound.
        EXPECT_EQ(best.arithmetic, ARITHMETIC_32);
        // A bound of 0x8000 means that the magnitudes fit 16-bit samples. Side can exceed it and
        // then has to take the general path.
        EXPECT_EQ(best.sample_path, stats.magnitude_or + 1 <= 0x8000 ? SAMPLE_PATH_16BIT : SAMPLE_PATH_GENERAL);
    }
}

TEST(LpcPlan, ArithmeticOfWideSamples) {
    // 24-bit samples: the plan's arithmetic follows S * D against 2^30, and the split
    // path is taken only within its bounds; either way flac decodes the result (interop).
    PlanFixture f(8, 1, 24, 4096);
    for (size_t i = 0; i < 4096; ++i) f.audio.samples[i] = int32_t(4000000 * std::sin(0.05 * double(i)));
    ChannelStats stats;
    SubframePlan template_plan;
    LpcCandidates* candidates = f.analyse(0, &stats, &template_plan);
    for (uint32_t order = 1; order <= 8; ++order) {
        // Each order starts again from the empty template, so it is judged alone and does not have
        // to beat the order before it.
        SubframePlan best = template_plan;
        const uint64_t d = stats.magnitude_or + 1;
        evaluate_lpc_order(f.encoder, &f.block, f.n(), candidates, order, candidates->precision_hint[order], 15,
                           uint32_t(d), &template_plan, &best);
        ASSERT_EQ(best.kind, SUBFRAME_LPC) << order;
        uint64_t s = 0;
        for (uint32_t j = 0; j < order; ++j) s += uint64_t(std::abs(int32_t(best.coefficients[j])));
        // S * D bounds the sum before the shift. With D = 2^22, S = 256 still gives exactly 2^30
        // and 32-bit sums; S = 10000 needs 64 bits, but with a shift of 12 the prediction is at
        // most 10240000, and adding D gives 14434304, below 2^30, so the residual is bounded
        // without a check.
        const PlanArithmetic arithmetic = s * d <= (1u << 30)                        ? ARITHMETIC_32
                                          : ((s * d) >> best.shift) + d < (1u << 30) ? ARITHMETIC_64_BOUNDED
                                                                                     : ARITHMETIC_64_CHECKED;
        EXPECT_EQ(best.arithmetic, arithmetic) << order;
        // The limits suit samples cut into a high part and 12 low bits, each summed in 32 bits: S
        // up to 0x40000 keeps the low sum within 2^12 * 2^18 = 2^30, and the last term bounds the
        // high sum in the same way.
        const bool split =
            arithmetic == ARITHMETIC_64_BOUNDED && d <= 0x8000000 && s <= 0x40000 && ((d >> 12) + 1) * s <= (1u << 30);
        EXPECT_EQ(best.sample_path, split ? SAMPLE_PATH_SPLIT : SAMPLE_PATH_GENERAL) << order;
    }
}

TEST(LpcPlan, RefinementGateSplitSumsAndVerbatim) {
    // Level 6 refines with partial_window_shift 6; the split sums are gathered only when
    // block_search_shift is nonzero, whatever the gate decides.
    PlanFixture f(6, 1, 16, 4096);
    for (size_t i = 0; i < 4096; ++i) {
        const double x = double(i);
        f.audio.samples[i] = int32_t(i < 2048 ? 3000 * std::sin(0.02 * x) : 12000 * std::sin(0.4 * x));
    }
    // Set by hand after init, because this mono encoder is not planned with a block-size search of
    // its own.
    f.encoder->level.block_search_shift = 9;
    ChannelStats stats;
    compute_channel_stats(f.encoder, &f.block, 0, f.n(), &stats);
    SubframePlan plan;
    // This has to run first: it makes the plan to be refined and leaves in slot 0 the whole-block
    // estimate that the split sums are compared with below.
    analyse_channel(f.encoder, &f.block, 0, f.n(), &stats, nullptr, &plan, 0);
    ASSERT_TRUE(plan.kind == SUBFRAME_LPC || plan.kind == SUBFRAME_FIXED);
    const SubframePlan before = plan;
    // The refinement adds to the split sums, so they are zeroed first to make the values below
    // those of this one call.
    clear_split_estimates(f.encoder);
    // Taken before the refinement, which may replace the plan in place, so that the halves are
    // recomputed below with the widths of the original analysis.
    const uint8_t wasted = plan.wasted_bits, sample_bits = plan.sample_bits;
    refine_with_partial_windows(f.encoder, &f.block, 0, f.n(), &stats, &plan, 0);
    const uint64_t whole = slot_candidates(f.encoder, 0)->best_bits;
    // The halves' estimates again (the refinement reuses the first partial record for
    // the thirds): from the half lags it left in the work area.
    const LpcPartialWork* partial = lpc_partial_work(f.encoder);
    uint64_t halves = 0;
    for (int h = 0; h < 2; ++h) {
        LpcCandidates half;
        // The full block length is passed although the lags cover one half, so each half's
        // estimate is on the scale of a whole block. Two halves that are as hard to predict as the
        // whole then add up to 2 * whole, which is why split_whole is doubled.
        lpc_analysis(f.encoder, partial->half_lags[h][0], 8, partial->window_shift[0], partial->half_energy[h], f.n(),
                     wasted, sample_bits, &half);
        halves += half.best_bits;
    }
    EXPECT_EQ(f.encoder->scratch.split_whole, 2 * whole);
    EXPECT_EQ(f.encoder->scratch.split_halves, halves);
    EXPECT_LT(halves, 2 * whole) << "a signal that changes at the middle favours the halves";
    EXPECT_LE(plan.total_bits, before.total_bits);

    // A steady signal: the halves do not beat the whole by W / 64, the gate of level 6
    // stays closed and the plan is kept byte for byte, the split sums gathered all the same.
    PlanFixture steady(6, 1, 16, 4096);
    std::mt19937 random(4);
    for (size_t i = 0; i < 4096; ++i) {
        steady.audio.samples[i] = int32_t(8000 * std::sin(0.05 * double(i))) + int32_t(random() % 2001) - 1000;
    }
    steady.encoder->level.block_search_shift = 9;
    ChannelStats steady_stats;
    compute_channel_stats(steady.encoder, &steady.block, 0, steady.n(), &steady_stats);
    SubframePlan gated;
    analyse_channel(steady.encoder, &steady.block, 0, steady.n(), &steady_stats, nullptr, &gated, 0);
    const SubframePlan gated_before = gated;
    clear_split_estimates(steady.encoder);
    refine_with_partial_windows(steady.encoder, &steady.block, 0, steady.n(), &steady_stats, &gated, 0);
    const uint64_t steady_whole = slot_candidates(steady.encoder, 0)->best_bits;
    ASSERT_NE(steady.encoder->scratch.split_halves, 0u);
    // Makes sure that this signal really keeps the gate closed, or the byte comparison below would
    // prove nothing. For W = 6400, 2W is 12800 and W / 64 is 100, so the halves would have to
    // total less than 12700 to open it.
    ASSERT_GE((steady_whole >> 6) + steady.encoder->scratch.split_halves, 2 * steady_whole);
    EXPECT_EQ(steady.encoder->scratch.split_whole, 2 * steady_whole);
    EXPECT_EQ(std::memcmp(&gated, &gated_before, sizeof gated), 0);

    // A verbatim plan is never refined and adds nothing to the split sums.
    SubframePlan verbatim = before;
    verbatim.kind = SUBFRAME_VERBATIM;
    const SubframePlan verbatim_before = verbatim;
    // Drops the sums left by the first refinement, so the zeros expected below show that this call
    // added nothing.
    clear_split_estimates(f.encoder);
    refine_with_partial_windows(f.encoder, &f.block, 0, f.n(), &stats, &verbatim, 0);
    EXPECT_EQ(std::memcmp(&verbatim, &verbatim_before, sizeof verbatim), 0);
    EXPECT_EQ(f.encoder->scratch.split_whole, 0u);
    EXPECT_EQ(f.encoder->scratch.split_halves, 0u);
}

// A silent half has no estimate, only NO_CANDIDATE, and adding that marker would ruin the sum. The
// whole-block side must then be left out as well, or the two sums would no longer cover the same
// signal.
TEST(LpcPlan, SilentHalfAddsNothingToSplitSums) {
    PlanFixture f(9, 1, 16, 4096);
    for (size_t i = 2048; i < 4096; ++i) f.audio.samples[i] = int32_t(9000 * std::sin(0.1 * double(i)));
    f.encoder->level.block_search_shift = 9;
    ChannelStats stats;
    compute_channel_stats(f.encoder, &f.block, 0, f.n(), &stats);
    SubframePlan plan;
    analyse_channel(f.encoder, &f.block, 0, f.n(), &stats, nullptr, &plan, 0);
    clear_split_estimates(f.encoder);
    refine_with_partial_windows(f.encoder, &f.block, 0, f.n(), &stats, &plan, 0);
    EXPECT_EQ(lpc_partial_work(f.encoder)->partial[0].best_bits, NO_CANDIDATE);
    EXPECT_EQ(f.encoder->scratch.split_whole, 0u);
    EXPECT_EQ(f.encoder->scratch.split_halves, 0u);
}

}  // namespace
