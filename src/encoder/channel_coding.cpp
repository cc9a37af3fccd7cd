// Channel coding and subframe choice (RFC 9639 sections 9.2 and 4.2's channel assignments).
//
// For each channel of a block this decides between a constant, verbatim, fixed and LPC
// subframe, and for two-channel input also between the four channel assignments
// (independent, left/side, side/right, mid/side). Cheap decisions come from one
// statistics pass per candidate channel; estimates close to the verbatim size are
// replaced by exact counts before they are trusted. Candidates are compared strictly,
// so the one met first wins a tie. Plans and statistics live in the Encoder's frame
// scratch or in a SearchRecord; nothing is allocated.
#include <algorithm>

#include "common/bits.h"
#include "encoder/frame_encoder.h"
#include "encoder/lpc_analysis.h"

namespace {

constexpr int SLOT_COUNT = 4;
constexpr uint32_t LPC_MIN_BLOCK = 128;       // shorter blocks never use LPC
constexpr uint64_t EXACT_COUNT_MARGIN = 256;  // plus n / 2: estimates this close to verbatim are counted
constexpr uint32_t SUBFRAME_HEADER_BITS = 8;
constexpr uint32_t RESIDUAL_HEADER_BITS = 6;  // residual coding method (2) and partition order (4)
constexpr uint64_t FRAME_OVERHEAD_BITS = 96;  // frame estimate = both subframes + this

// The channel assignments of two-channel input, in the order they are met.
struct StereoMode {
    int first;
    int second;
    uint8_t assignment;  // channel assignment code of the frame header
};
constexpr StereoMode STEREO_MODES[4] = {
    {0, 1, 1},
    {0, CHANNEL_SIDE, 8},
    {CHANNEL_SIDE, 1, 9},
    {CHANNEL_MID, CHANNEL_SIDE, 10},
};
constexpr int SLOT_CHANNELS[SLOT_COUNT] = {0, 1, CHANNEL_MID, CHANNEL_SIDE};

uint32_t channel_width(const Encoder* encoder, int channel) {
    return encoder->bits_per_sample + (channel == CHANNEL_SIDE ? 1u : 0u);
}

uint32_t wasted_bits(const ChannelStats* stats) {
    return stats->sample_or == 0 ? 0 : uint32_t(__builtin_ctz(stats->sample_or));
}

bool out_of_range(const Encoder* encoder, uint32_t magnitude_or) {
    return encoder->bits_per_sample < 32 && (magnitude_or >> (encoder->bits_per_sample - 1)) != 0;
}

bool lpc_possible(Encoder* encoder, uint32_t n) {
    return encoder->level.max_lpc_order != 0 && n >= LPC_MIN_BLOCK && slot_candidates(encoder, 0) != nullptr;
}

// LPC estimates of all four stereo candidates from one window pass over left, right and
// side; the mid lags are derived from those three.
void stereo_lpc_estimates(Encoder* encoder, const SampleBlock* block, uint32_t n) {
    const ChannelStats* stats = encoder->scratch.stats;
    const uint32_t m = std::min<uint32_t>(encoder->level.max_lpc_order, n / 4);
    const uint32_t bits = bit_length((stats[0].magnitude_or | stats[1].magnitude_or | stats[3].magnitude_or) + 1);
    const bool partial = encoder->level.partial_windows != 0 && n >= MIN_PARTIAL_BLOCK;
    const uint64_t* lags[SLOT_COUNT] = {};
    uint64_t energy = 0;
    int32_t shift = 0;
    for (const int slot : {0, 1, 3}) {
        uint64_t* slot_lags_out = nullptr;
        shift = block_autocorrelation(encoder, block, SLOT_CHANNELS[slot], n, bits, m, slot, &slot_lags_out, &energy);
        lags[slot] = slot_lags_out;
    }
    derive_mid_lags(encoder, m, shift, energy, partial);
    lags[2] = slot_lags(encoder, 2);
    for (int slot = 0; slot < SLOT_COUNT; ++slot) {
        if (stats[slot].difference_or == 0) continue;
        const uint32_t wasted = wasted_bits(&stats[slot]);
        const uint32_t sample_bits = channel_width(encoder, SLOT_CHANNELS[slot]) - wasted;
        lpc_analysis(encoder, lags[slot], m, shift, energy, n, wasted, sample_bits, slot_candidates(encoder, slot));
    }
}

// A slot's estimated cost for the stereo choice at stereo_search 1 and 2.
uint64_t estimated_cost(const Encoder* encoder, int slot, uint32_t n, bool with_lpc) {
    const ChannelStats* stats = &encoder->scratch.stats[slot];
    const uint32_t width = channel_width(encoder, SLOT_CHANNELS[slot]);
    if (stats->difference_or == 0) return width + SUBFRAME_HEADER_BITS;
    const uint32_t wasted = wasted_bits(stats);
    const uint32_t sample_bits = width - wasted;
    uint64_t cost =
        std::min(estimate_fixed(encoder, stats, n, wasted, sample_bits).bits, verbatim_bits(n, sample_bits, wasted));
    if (with_lpc) cost = std::min(cost, slot_candidates(const_cast<Encoder*>(encoder), slot)->best_bits);
    return cost;
}

int independent_frame(Encoder* encoder, const SampleBlock* block, uint32_t n) {
    write_frame_header(encoder, n, encoder->channels - 1u);
    ChannelStats* stats = &encoder->scratch.stats[0];
    SubframePlan* plan = &encoder->scratch.plans[0];
    for (int channel = 0; channel < encoder->channels; ++channel) {
        compute_channel_stats(encoder, block, channel, n, stats);
        if (out_of_range(encoder, stats->magnitude_or)) {
            encoder->error = ENCODER_SAMPLE_RANGE;
            return ENCODER_SAMPLE_RANGE;
        }
        analyse_channel(encoder, block, channel, n, stats, nullptr, plan, 0);
        refine_with_partial_windows(encoder, block, channel, n, stats, plan, 0);
        write_subframe(encoder, block, n, plan);
    }
    return ENCODER_OK;
}

}  // namespace

uint64_t verbatim_bits(uint32_t n, uint32_t sample_bits, uint32_t wasted) {
    return uint64_t(n) * sample_bits + wasted + SUBFRAME_HEADER_BITS;
}

bool near_verbatim(uint64_t estimate, uint64_t verbatim, uint32_t n) {
    return verbatim <= estimate + EXACT_COUNT_MARGIN + n / 2;
}

int count_exactly(Encoder* encoder, const SampleBlock* block, uint32_t n, SubframePlan* plan) {
    if (plan->residual_tag != encoder->cache.current_tag) {
        const int status = process_residual(encoder, block, n, plan, RESIDUAL_COMPUTE);
        if (status != 0) return status;
    }
    uint64_t counted = 0;
    process_residual(encoder, block, n, plan, RESIDUAL_COST, &counted);
    plan->total_bits = counted + RESIDUAL_HEADER_BITS + plan->header_bits;
    return 0;
}

void analyse_channel(Encoder* encoder, const SampleBlock* block, int channel, uint32_t n, const ChannelStats* stats,
                     LpcCandidates* precomputed, SubframePlan* plan, int slot) {
    const uint32_t width = channel_width(encoder, channel);
    SubframePlan base{};
    base.channel = int8_t(channel);
    if (stats->difference_or == 0) {
        base.kind = SUBFRAME_CONSTANT;
        base.sample_bits = uint8_t(width);
        base.constant = stats->first_sample;
        base.total_bits = width + SUBFRAME_HEADER_BITS;
        *plan = base;
        return;
    }
    const uint32_t wasted = wasted_bits(stats);
    const uint32_t sample_bits = width - wasted;
    const uint64_t verbatim = verbatim_bits(n, sample_bits, wasted);
    base.wasted_bits = uint8_t(wasted);
    base.sample_bits = uint8_t(sample_bits);
    *plan = base;
    plan->total_bits = NO_CANDIDATE;

    const FixedEstimate fixed = estimate_fixed(encoder, stats, n, wasted, sample_bits);

    if (lpc_possible(encoder, n)) {
        const uint32_t magnitude = (stats->magnitude_or >> wasted) + 1;
        LpcCandidates* candidates = precomputed;
        if (candidates == nullptr) {
            candidates = slot_candidates(encoder, slot);
            const uint32_t m = std::min<uint32_t>(encoder->level.max_lpc_order, n / 4);
            const uint32_t bits = bit_length(stats->magnitude_or + 1);
            uint64_t* lags = nullptr;
            uint64_t energy = 0;
            const int32_t shift = block_autocorrelation(encoder, block, channel, n, bits, m, slot, &lags, &energy);
            lpc_analysis(encoder, lags, m, shift, energy, n, wasted, sample_bits, candidates);
        }
        try_lpc_orders(encoder, block, n, magnitude, &base, candidates, plan, encoder->level.extra_lpc_orders);
    }

    if (fixed.order >= 0 && fixed.bits - (fixed.bits >> 5) <= plan->total_bits) {
        SubframePlan candidate = base;
        candidate.kind = SUBFRAME_FIXED;
        candidate.order = uint8_t(fixed.order);
        candidate.arithmetic = encoder->bits_per_sample > MAX_NARROW_FIXED_BITS ? ARITHMETIC_64_CHECKED : ARITHMETIC_32;
        candidate.max_partition_order = uint8_t(partition_limit(encoder, n, candidate.order));
        // Sums alone keep a better plan's residual in the buffer.
        const bool keep_buffer = encoder->bits_per_sample <= MAX_NARROW_FIXED_BITS && plan->residual_tag != 0 &&
                                 plan->residual_tag == encoder->cache.buffer_tag;
        if (process_residual(encoder, block, n, &candidate, keep_buffer ? RESIDUAL_FIXED_SUMS : RESIDUAL_COMPUTE) ==
            0) {
            candidate.header_bits = uint64_t(sample_bits) * candidate.order + SUBFRAME_HEADER_BITS + wasted;
            candidate.total_bits = candidate.header_bits + choose_partition_order(encoder, n, &candidate);
            if (candidate.total_bits < plan->total_bits) *plan = candidate;
        }
    }

    const uint64_t estimate = plan->total_bits;
    if (estimate < verbatim) {
        if (!near_verbatim(estimate, verbatim, n)) return;
        if (count_exactly(encoder, block, n, plan) == 0 && plan->total_bits < verbatim) return;
    }
    *plan = base;
    plan->kind = SUBFRAME_VERBATIM;
    plan->total_bits = verbatim;
}

int encode_frame(Encoder* encoder, const SampleBlock* block, uint32_t n, SearchRecord* record) {
    const bool stereo = encoder->channels == 2 && encoder->level.stereo_search != 0 && encoder->bits_per_sample < 32;
    if (!stereo) return independent_frame(encoder, block, n);

    ChannelStats* stats = encoder->scratch.stats;
    SubframePlan* plans = encoder->scratch.plans;
    // Left and right first: a sample out of range must not reach the side computation.
    compute_channel_stats(encoder, block, 0, n, &stats[0]);
    compute_channel_stats(encoder, block, 1, n, &stats[1]);
    if (out_of_range(encoder, stats[0].magnitude_or | stats[1].magnitude_or)) {
        encoder->error = ENCODER_SAMPLE_RANGE;
        return ENCODER_SAMPLE_RANGE;
    }
    compute_channel_stats(encoder, block, CHANNEL_MID, n, &stats[2]);
    compute_channel_stats(encoder, block, CHANNEL_SIDE, n, &stats[3]);

    uint64_t costs[SLOT_COUNT];
    const bool analysed = encoder->level.stereo_search >= 3;
    bool with_lpc = false;
    if (analysed) {
        for (int slot = 0; slot < SLOT_COUNT; ++slot) {
            analyse_channel(encoder, block, SLOT_CHANNELS[slot], n, &stats[slot], nullptr, &plans[slot], slot);
            costs[slot] = plans[slot].total_bits;
        }
    } else {
        with_lpc = encoder->level.stereo_search == 2 && lpc_possible(encoder, n);
        if (with_lpc) stereo_lpc_estimates(encoder, block, n);
        for (int slot = 0; slot < SLOT_COUNT; ++slot) costs[slot] = estimated_cost(encoder, slot, n, with_lpc);
    }

    const StereoMode* mode = &STEREO_MODES[0];
    uint64_t best = NO_CANDIDATE;
    for (const StereoMode& candidate : STEREO_MODES) {
        const uint64_t cost = costs[stereo_slot(candidate.first)] + costs[stereo_slot(candidate.second)];
        if (cost < best) {
            best = cost;
            mode = &candidate;
        }
    }

    if (record == nullptr) write_frame_header(encoder, n, mode->assignment);
    const int members[2] = {mode->first, mode->second};
    for (int i = 0; i < 2; ++i) {
        const int channel = members[i];
        const int slot = stereo_slot(channel);
        if (!analysed) {
            LpcCandidates* precomputed =
                with_lpc && stats[slot].difference_or != 0 ? slot_candidates(encoder, slot) : nullptr;
            analyse_channel(encoder, block, channel, n, &stats[slot], precomputed, &plans[slot], slot);
        }
        refine_with_partial_windows(encoder, block, channel, n, &stats[slot], &plans[slot], slot);
        if (record == nullptr) {
            write_subframe(encoder, block, n, &plans[slot]);
        } else {
            record->plans[i] = plans[slot];
        }
    }
    if (record != nullptr) {
        record->assignment = mode->assignment;
        record->length = n;
        record->estimate = record->plans[0].total_bits + record->plans[1].total_bits + FRAME_OVERHEAD_BITS;
    }
    return ENCODER_OK;
}

int encode_frames(Encoder* encoder, const SampleBlock* block, uint32_t n) {
    if (encoder->level.block_search_shift != 0 && n == encoder->block_size) {
        uint32_t count = 0;
        uint64_t cost = 0;
        const int status = block_search(encoder, block, n, 0, &count, &cost);
        if (status != 0) return status;
        uint32_t position = 0;
        for (uint32_t i = 0; i < count; ++i) {
            SearchRecord* record = &encoder->areas.search_records[MAX_SEARCH_DEPTH + i];
            SampleBlock part = advance_block(block, position);
            const uint64_t start_offset = encoder->writer.bytes_written;
            write_frame_header(encoder, record->length, record->assignment);
            write_subframe(encoder, &part, record->length, &record->plans[0]);
            write_subframe(encoder, &part, record->length, &record->plans[1]);
            end_frame(encoder, record->length, start_offset);
            position += record->length;
        }
    } else {
        const uint64_t start_offset = encoder->writer.bytes_written;
        const int status = encode_frame(encoder, block, n, nullptr);
        if (status != 0) return status;
        end_frame(encoder, n, start_offset);
    }
    return encoder->error;
}
