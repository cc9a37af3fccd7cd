// A plan's residual, its partition sums and its residual section (RFC 9639 section
// 9.2.7).
//
// Two kinds of numbers come out of this file's callers: estimates, made from sums of
// residual magnitudes without coding anything, and exact counts, made from the residual
// itself. This file computes the residual of any plan (fixed or LPC) in runs through the
// residual kernels, keeps its per-partition sums in partition_sums, chooses the
// partition order from them, and counts or writes the residual section through the Rice
// writer (rice_writer.cpp). Residual tags let a plan's residual and sums be reused until
// another computation replaces them. Nothing here allocates; runs of at most 256 samples
// live in the encoder's scratch or in the call frame.
#include <algorithm>
#include <cstring>

#include "common/format.h"
#include "encoder/encoder_kernels.h"
#include "encoder/frame_encoder.h"

namespace {

constexpr uint32_t PARAMETER_BITS = 4;  // Rice parameter field, coding method 0
constexpr uint32_t WIDE_PARAMETER_BITS = 5;
constexpr uint32_t NARROW_PARAMETER_MAX = 14;
constexpr uint32_t NARROW_KEY_SPLIT = 256;    // narrow-copy key: channel code + this for the split copy
constexpr uint32_t NARROW_KEY_WIDE = 512;     // ... or + this for a 32-bit copy
constexpr uint32_t NARROW_KEY_WASTED = 1024;  // ... + wasted bits times this

uint32_t next_tag(Encoder* encoder) {
    // 0 means "no residual": the counter skips it when it wraps.
    if (++encoder->cache.tag_counter == 0) ++encoder->cache.tag_counter;
    return encoder->cache.tag_counter;
}

// The narrow copy: the plan's channel, shifted by its wasted bits, copied once per block
// as 16-bit values, as split 16-bit pairs or as 32-bit values, so that the exact
// evaluation of several LPC orders reads it instead of extracting the channel again.
// Returns false when this plan cannot use it; on success *copy points at the samples.
bool narrow_copy_for(Encoder* encoder, const SampleBlock* block, uint32_t n, const SubframePlan* plan,
                     const void** copy) {
    if (plan->kind != SUBFRAME_LPC || encoder->areas.narrow_copy == nullptr || encoder->areas.residual_capacity < n)
        return false;
    const bool wide_area = encoder->bits_per_sample > 16;
    uint32_t variant;
    if (plan->sample_path == SAMPLE_PATH_16BIT) {
        variant = 0;
    } else if (plan->sample_path == SAMPLE_PATH_SPLIT && wide_area) {
        variant = NARROW_KEY_SPLIT;
    } else if (wide_area) {
        variant = NARROW_KEY_WIDE;
    } else {
        return false;
    }
    const uint32_t key = uint32_t(plan->channel) + variant + plan->wasted_bits * NARROW_KEY_WASTED;
    const void* samples = block->samples16 != nullptr ? static_cast<const void*>(block->samples16) : block->samples32;
    *copy = encoder->areas.narrow_copy;
    if (encoder->cache.narrow_key_frame == encoder->statistics.frames_written &&
        encoder->cache.narrow_key_channel == key && encoder->cache.narrow_key_samples == samples &&
        encoder->cache.narrow_key_length == n) {
        return true;
    }
    if (variant == 0) {
        extract_channel16(block, plan->channel, 0, n, plan->wasted_bits,
                          static_cast<int16_t*>(encoder->areas.narrow_copy));
    } else if (variant == NARROW_KEY_WIDE) {
        run_extract(block, plan->channel, 0, n, plan->wasted_bits, static_cast<int32_t*>(encoder->areas.narrow_copy));
    } else {
        int16_t* high = static_cast<int16_t*>(encoder->areas.narrow_copy);
        int16_t* low = high + n;
        int32_t* run = encoder->scratch.run + RUN_HISTORY;
        for (uint32_t start = 0; start < n; start += RUN_LENGTH) {
            const uint32_t count = std::min(RUN_LENGTH, n - start);
            run_extract(block, plan->channel, start, count, plan->wasted_bits, run);
            for (uint32_t i = 0; i < count; ++i) {
                high[start + i] = int16_t(run[i] >> SPLIT_BITS);
                low[start + i] = int16_t(run[i] & ((1 << SPLIT_BITS) - 1));
            }
        }
    }
    encoder->cache.narrow_key_frame = encoder->statistics.frames_written;
    encoder->cache.narrow_key_channel = key;
    encoder->cache.narrow_key_samples = samples;
    encoder->cache.narrow_key_length = n;
    return true;
}

// The whole residual of an LPC plan from the narrow copy into the residual buffer.
// False on overflow (ARITHMETIC_64_CHECKED only).
bool residual_from_copy(const SubframePlan* plan, const void* copy, uint32_t n, int32_t* out) {
    int32_t coefficients[MAX_LPC_ORDER];
    for (uint32_t j = 0; j < plan->order; ++j) coefficients[j] = plan->coefficients[j];
    const uint32_t order = plan->order, count = n - order;
    if (plan->sample_path == SAMPLE_PATH_16BIT) {
        lpc_residual16(static_cast<const int16_t*>(copy) + order, count, coefficients, order, plan->shift, out + order);
        return true;
    }
    if (plan->sample_path == SAMPLE_PATH_SPLIT) {
        const int16_t* high = static_cast<const int16_t*>(copy);
        lpc_residual_split(high + order, high + n + order, count, coefficients, order, plan->shift, out + order);
        return true;
    }
    return residual_kernel(plan, coefficients, static_cast<const int32_t*>(copy) + order, count, out + order);
}

// Walks a plan's residual in runs: the samples of [start, start + count) are extracted
// into the scratch after the previous run's last RUN_HISTORY samples, and the residual
// of positions order.. is computed into out[position - start].
struct ResidualRunner {
    Encoder* encoder;
    const SampleBlock* block;
    const SubframePlan* plan;
    int32_t coefficients[MAX_LPC_ORDER];

    ResidualRunner(Encoder* e, const SampleBlock* b, const SubframePlan* p) : encoder(e), block(b), plan(p) {
        for (uint32_t j = 0; j < MAX_LPC_ORDER; ++j) coefficients[j] = j < p->order ? p->coefficients[j] : 0;
    }

    bool run(uint32_t start, uint32_t count, int32_t* out) {
        const uint32_t skip = start >= plan->order ? 0 : std::min(count, plan->order - start);
        const bool lpc = plan->kind == SUBFRAME_LPC;
        if (lpc && plan->sample_path == SAMPLE_PATH_16BIT) {
            int16_t* x = keep_history(narrow[0], start);
            extract_channel16(block, plan->channel, start, count, plan->wasted_bits, x);
            lpc_residual16(x + skip, count - skip, coefficients, plan->order, plan->shift, out + skip);
            return true;
        }
        int32_t* x = keep_history(encoder->scratch.run, start);
        run_extract(block, plan->channel, start, count, plan->wasted_bits, x);
        if (lpc && plan->sample_path == SAMPLE_PATH_SPLIT) {
            int16_t* high = keep_history(narrow[0], start);
            int16_t* low = keep_history(narrow[1], start);
            for (uint32_t i = 0; i < count; ++i) {
                high[i] = int16_t(x[i] >> SPLIT_BITS);
                low[i] = int16_t(x[i] & ((1 << SPLIT_BITS) - 1));
            }
            lpc_residual_split(high + skip, low + skip, count - skip, coefficients, plan->order, plan->shift,
                               out + skip);
            return true;
        }
        return residual_kernel(plan, coefficients, x + skip, count - skip, out + skip);
    }

private:
    // 16-bit runs of SAMPLE_PATH_16BIT (samples) and SAMPLE_PATH_SPLIT (high and low parts),
    // history first.
    int16_t narrow[2][RUN_HISTORY + RUN_LENGTH];

    // The run area of a history-then-run buffer, with the previous run's last samples moved
    // in front of it.
    template <typename T>
    static T* keep_history(T* buffer, uint32_t start) {
        T* x = buffer + RUN_HISTORY;
        if (start > 0) std::memcpy(buffer, x + RUN_LENGTH - RUN_HISTORY, RUN_HISTORY * sizeof(T));
        return x;
    }
};

// Adds the folded residuals of positions [start, start + count) to the finest partitions.
void add_partition_sums(uint64_t* sums, uint32_t partition_length, uint32_t order, uint32_t start, uint32_t count,
                        const int32_t* values) {
    uint32_t position = std::max(start, order);
    const uint32_t end = start + count;
    const EncoderKernels& kernels = encoder_kernels();
    while (position < end) {
        const uint32_t partition = position / partition_length;
        const uint32_t segment_end = std::min(end, (partition + 1) * partition_length);
        sums[partition] += kernels.sum_folded(values + (position - start), segment_end - position);
        position = segment_end;
    }
}

inline uint32_t partition_index(uint32_t finest, uint32_t order, uint32_t partition) {
    return (2u << finest) - (2u << order) + partition;
}

// The Rice parameters of the plan's chosen partitions, from the kept sums.
void partition_parameters(const Encoder* encoder, uint32_t n, const SubframePlan* plan, uint8_t* parameters) {
    const uint32_t order = plan->partition_order;
    const uint32_t length = n >> order;
    for (uint32_t p = 0; p < (1u << order); ++p) {
        const uint64_t sum = encoder->areas.partition_sums[partition_index(plan->max_partition_order, order, p)];
        parameters[p] = uint8_t(rice_estimate(sum, length - (p == 0 ? plan->order : 0), encoder->max_rice_parameter).k);
    }
}

// Codes or counts [start, start + count) of the residual whose values are given.
struct ResidualConsumer {
    Encoder* encoder;
    const SubframePlan* plan;
    int mode;
    uint32_t partition_length;
    uint32_t parameter_bits;
    uint64_t bits;
    uint8_t parameters[1u << MAX_PLANNED_PARTITION_ORDER];

    void consume(uint32_t start, uint32_t count, const int32_t* values) {
        uint32_t position = std::max(start, uint32_t(plan->order));
        const uint32_t end = start + count;
        const EncoderKernels& kernels = encoder_kernels();
        while (position < end) {
            const uint32_t partition = position / partition_length;
            const uint32_t first = std::max(partition * partition_length, uint32_t(plan->order));
            const uint32_t segment_end = std::min(end, (partition + 1) * partition_length);
            const uint32_t k = parameters[partition];
            const int32_t* segment = values + (position - start);
            if (mode == RESIDUAL_COST) {
                bits += kernels.rice_bits(segment, segment_end - position, k);
            } else {
                if (position == first) put_bits(encoder, k, parameter_bits);
                kernels.write_rice_run(encoder, segment, segment_end - position, k);
            }
            position = segment_end;
        }
    }
};

}  // namespace

int process_residual(Encoder* encoder, const SampleBlock* block, uint32_t n, SubframePlan* plan, int mode,
                     uint64_t* cost_bits) {
    const bool whole = encoder->areas.residual_capacity >= n;
    ResidualRunner runner(encoder, block, plan);
    int32_t local[RUN_LENGTH];

    if (mode == RESIDUAL_WRITE || mode == RESIDUAL_COST) {
        ResidualConsumer consumer{
            encoder, plan, mode, n >> plan->partition_order, plan->coding_method ? WIDE_PARAMETER_BITS : PARAMETER_BITS,
            0,       {}};
        partition_parameters(encoder, n, plan, consumer.parameters);
        consumer.bits = uint64_t(consumer.parameter_bits) << plan->partition_order;
        if (whole && plan->residual_tag == encoder->cache.current_tag) {
            consumer.consume(0, n, encoder->areas.residual);
        } else {
            for (uint32_t start = 0; start < n; start += RUN_LENGTH) {
                const uint32_t count = std::min(RUN_LENGTH, n - start);
                runner.run(start, count, local);
                consumer.consume(start, count, local);
            }
        }
        if (mode == RESIDUAL_COST && cost_bits != nullptr) *cost_bits = consumer.bits;
        return 0;
    }

    const uint32_t finest = plan->max_partition_order;
    const uint32_t partition_length = n >> finest;
    uint64_t* sums = encoder->areas.partition_sums;
    std::fill(sums, sums + (1u << finest), uint64_t(0));
    const bool reuse =
        mode == RESIDUAL_COMPUTE && whole && plan->residual_tag != 0 && plan->residual_tag == encoder->cache.buffer_tag;
    bool ok = true;
    const void* copy = nullptr;
    if (reuse) {
        add_partition_sums(sums, partition_length, plan->order, 0, n, encoder->areas.residual);
    } else if (mode == RESIDUAL_COMPUTE && narrow_copy_for(encoder, block, n, plan, &copy)) {
        ok = residual_from_copy(plan, copy, n, encoder->areas.residual);
        if (ok) add_partition_sums(sums, partition_length, plan->order, 0, n, encoder->areas.residual);
    } else {
        for (uint32_t start = 0; start < n && ok; start += RUN_LENGTH) {
            const uint32_t count = std::min(RUN_LENGTH, n - start);
            int32_t* out = mode == RESIDUAL_FIXED_SUMS ? local
                           : whole                     ? encoder->areas.residual + start
                                                       : encoder->areas.residual;
            ok = runner.run(start, count, out);
            if (ok) add_partition_sums(sums, partition_length, plan->order, start, count, out);
        }
    }
    // Coarser orders: partition i of order o - 1 covers partitions 2i and 2i + 1 of order o.
    for (uint32_t order = finest; order > 0; --order) {
        const uint64_t* finer = sums + partition_index(finest, order, 0);
        uint64_t* coarser = sums + partition_index(finest, order - 1, 0);
        for (uint32_t i = 0; i < (1u << (order - 1)); ++i) coarser[i] = finer[2 * i] + finer[2 * i + 1];
    }

    const uint32_t tag = next_tag(encoder);
    plan->residual_tag = tag;
    if (mode == RESIDUAL_FIXED_SUMS) {
        encoder->cache.current_tag = 0;
        return 0;
    }
    encoder->cache.current_tag = ok ? tag : 0;
    if (whole) encoder->cache.buffer_tag = ok ? tag : 0;
    return ok ? 0 : 1;
}

uint64_t choose_partition_order(Encoder* encoder, uint32_t n, SubframePlan* plan) {
    const uint32_t finest = plan->max_partition_order;
    const uint32_t max_k = encoder->max_rice_parameter;
    const EncoderKernels& kernels = encoder_kernels();
    uint64_t best_bits = NO_CANDIDATE;
    for (uint32_t order = finest + 1; order-- > 0;) {
        const uint32_t length = n >> order;
        const uint64_t* sums = encoder->areas.partition_sums + partition_index(finest, order, 0);
        // The first partition holds the predictor's warm-up samples, not coded.
        const RiceEstimate first = rice_estimate(sums[0], length - plan->order, max_k);
        uint32_t largest = first.k;
        uint64_t bits = first.bits + kernels.rice_estimates(sums + 1, (1u << order) - 1, length, max_k, &largest);
        const bool wide = largest > NARROW_PARAMETER_MAX;
        bits += uint64_t(wide ? WIDE_PARAMETER_BITS : PARAMETER_BITS) << order;
        if (bits < best_bits) {
            best_bits = bits;
            plan->partition_order = uint8_t(order);
            plan->coding_method = wide ? 1 : 0;
        }
    }
    return best_bits + 6;  // 2-bit coding method and 4-bit partition order
}
