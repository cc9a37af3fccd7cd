// Placeholder until LPC analysis lands: no LPC candidates, no refinement, no search.
#include "encoder/lpc_analysis.h"

int32_t windowed_autocorrelation(Encoder*, const SampleBlock*, int, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                 uint64_t*, uint64_t*) {
    return 0;
}
int32_t block_autocorrelation(Encoder*, const SampleBlock*, int, uint32_t, uint32_t, uint32_t, int, uint64_t**,
                              uint64_t*) {
    return 0;
}
void derive_mid_lags(Encoder*, uint32_t, int32_t, uint64_t, bool) {}
void lpc_analysis(Encoder*, const uint64_t*, uint32_t, int32_t, uint64_t, uint32_t, uint32_t, uint32_t,
                  LpcCandidates* candidates) {
    candidates->max_order = 0;
    candidates->best_bits = NO_CANDIDATE;
}
LpcCandidates* slot_candidates(Encoder*, int) { return nullptr; }
void try_lpc_orders(Encoder*, const SampleBlock*, uint32_t, uint32_t, const SubframePlan*, LpcCandidates*,
                    SubframePlan*, uint32_t) {}
void refine_with_partial_windows(Encoder*, const SampleBlock*, int, uint32_t, const ChannelStats*, SubframePlan*,
                                 int) {}
int block_search(Encoder*, const SampleBlock*, uint32_t, int, uint32_t*, uint64_t*) { return 0; }
