// LPC retried on windows over part of the block: each half, each third and pairs of
// thirds. A signal whose character changes inside the block is often predicted better
// from a part of it. Runs on the plans that will be written, after the stereo mode is
// chosen, and also gathers the two sums on which the block-size search decides whether
// to split (block_search.cpp).
#include <algorithm>

#include "common/bits.h"
#include "encoder/lpc_analysis.h"

namespace {

// Evaluates the single best estimated order of a partial window's analysis.
void evaluate_best_order(Encoder* encoder, const SampleBlock* block, uint32_t n, const LpcCandidates* candidates,
                         uint32_t magnitude, const SubframePlan* template_plan, SubframePlan* best) {
    const uint32_t order = best_estimated_order(candidates);
    if (order == 0) return;
    evaluate_lpc_order(encoder, block, n, candidates, order, candidates->precision_hint[order],
                       uint32_t(candidates->max_precision), magnitude, template_plan, best);
}

struct Third {
    int32_t shift;
    uint64_t energy;
};

}  // namespace

void refine_with_partial_windows(Encoder* encoder, const SampleBlock* block, int channel, uint32_t n,
                                 const ChannelStats* stats, SubframePlan* plan, int slot) {
    if (encoder->level.partial_windows == 0 || encoder->level.max_lpc_order == 0 || n < MIN_PARTIAL_BLOCK) return;
    if (plan->kind != SUBFRAME_FIXED && plan->kind != SUBFRAME_LPC) return;
    const uint32_t m = std::min(uint32_t(encoder->level.max_lpc_order), n / 4);
    LpcWork* work = encoder->areas.lpc_work;
    LpcPartialWork* partial = lpc_partial_work(encoder);
    const uint32_t wasted = plan->wasted_bits;
    const uint32_t sample_bits = plan->sample_bits;
    SubframePlan best = *plan;
    SubframePlan template_plan{};
    template_plan.channel = plan->channel;
    template_plan.wasted_bits = plan->wasted_bits;
    template_plan.sample_bits = plan->sample_bits;
    const uint32_t magnitude = (stats->magnitude_or >> wasted) + 1;

    const int32_t half_shift = partial->window_shift[slot];
    for (int h = 0; h < 2; ++h) {
        lpc_analysis(encoder, partial->half_lags[h][slot], m, half_shift, partial->half_energy[h], n, wasted,
                     sample_bits, &partial->partial[h]);
    }
    const uint64_t whole = slot_candidates(encoder, slot)->best_bits;
    const uint64_t first = partial->partial[0].best_bits;
    const uint64_t second = partial->partial[1].best_bits;
    if (whole == NO_CANDIDATE || first == NO_CANDIDATE || second == NO_CANDIDATE) return;
    if (encoder->level.block_search_shift != 0) {
        encoder->scratch.split_halves += first + second;
        encoder->scratch.split_whole += 2 * whole;
    }
    const uint32_t gate = encoder->level.partial_window_shift;
    if (gate != 0 && (whole >> gate) + first + second >= 2 * whole) return;

    for (int h = 0; h < 2; ++h) {
        evaluate_best_order(encoder, block, n, &partial->partial[h], magnitude, &template_plan, &best);
    }

    if (encoder->level.partial_windows >= 2) {
        const uint32_t bits = bit_length(stats->magnitude_or + 1);
        Third thirds[3];
        for (uint32_t t = 0; t < 3; ++t) {
            const uint32_t start = uint32_t(uint64_t(t) * n / 3);
            const uint32_t end = uint32_t(uint64_t(t + 1) * n / 3);
            thirds[t].shift = windowed_autocorrelation(encoder, block, channel, n, start, end - start, bits, m,
                                                       work->lags[t + 1], &thirds[t].energy);
            lpc_analysis(encoder, work->lags[t + 1], m, thirds[t].shift, thirds[t].energy, n, wasted, sample_bits,
                         &partial->partial[0]);
            evaluate_best_order(encoder, block, n, &partial->partial[0], magnitude, &template_plan, &best);
        }
        if (encoder->level.partial_windows >= 3) {
            // Thirds 1 and 2, 1 and 3 (the middle cut out), 2 and 3.
            static constexpr int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
            for (const auto& pair : pairs) {
                const uint64_t* a = work->lags[pair[0] + 1];
                const uint64_t* b = work->lags[pair[1] + 1];
                for (uint32_t k = 0; k <= m; ++k) work->lags[0][k] = a[k] + b[k];
                const uint64_t energy = thirds[pair[0]].energy + thirds[pair[1]].energy;
                lpc_analysis(encoder, work->lags[0], m, thirds[2].shift, energy, n, wasted, sample_bits,
                             &partial->partial[0]);
                evaluate_best_order(encoder, block, n, &partial->partial[0], magnitude, &template_plan, &best);
            }
        }
    }

    if (best.total_bits >= plan->total_bits) return;
    if (near_verbatim(best.total_bits, verbatim_bits(n, sample_bits, wasted), n)) {
        if (count_exactly(encoder, block, n, &best) != 0) return;
        if (best.total_bits >= plan->total_bits) return;
    }
    *plan = best;
}
