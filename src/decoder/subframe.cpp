// Subframe headers, warm-up samples, LPC parameters and partitioned residuals (see subframe.h).
#include "decoder/subframe.h"

#include <cstring>

#include "common/format.h"
#include "decoder/bit_reader.h"

namespace {

constexpr uint32_t SUBFRAME_CONSTANT = 0;
constexpr uint32_t SUBFRAME_VERBATIM = 1;
constexpr uint32_t SUBFRAME_FIXED_FIRST = 8;  // 8..12: fixed orders 0..4
constexpr uint32_t SUBFRAME_FIXED_LAST = SUBFRAME_FIXED_FIRST + MAX_FIXED_ORDER;
constexpr uint32_t SUBFRAME_LPC_FIRST = 32;  // 32..63: LPC orders 1..32
constexpr uint32_t SUBFRAME_LPC_ORDER_BIAS = 31;
constexpr uint32_t WIDE_SAMPLE_BITS = 33;  // the side channel of 32-bit stereo
constexpr uint32_t INVALID_PRECISION_CODE = 15;
constexpr uint32_t ESCAPED_WIDTH_BITS = 5;

// The partitioning of a residual (RFC 9639 section 9.2.7).
struct Partitioning {
    uint32_t parameter_bits;  // 4 for coding method 0, 5 for method 1
    uint32_t escape;          // the parameter value that marks an escaped partition
    uint32_t count;           // 2^partition order
    uint32_t size;            // samples per partition; the first holds size - order residuals
};

bool read_partitioning(Decoder* d, uint32_t block_size, uint32_t order, Partitioning* p) {
    const uint32_t method = read_bits(d, 2);
    if (method > 1) return false;
    p->parameter_bits = method == 0 ? 4 : 5;
    p->escape = (1u << p->parameter_bits) - 1;
    const uint32_t partition_order = read_bits(d, 4);
    p->count = 1u << partition_order;
    if ((block_size & (p->count - 1)) != 0) return false;
    p->size = block_size >> partition_order;
    return p->size >= order;
}

// Raw residuals of an escaped partition: r bits each, or all zero for r = 0.
void read_escaped(Decoder* d, int32_t* residuals, uint32_t count) {
    const uint32_t raw_bits = read_bits(d, ESCAPED_WIDTH_BITS);
    for (uint32_t i = 0; i < count; ++i) residuals[i] = raw_bits == 0 ? 0 : int32_t(read_signed(d, raw_bits));
}

// Residuals only, partition by partition; `plain` keeps every Rice code on the field reader.
bool decode_residual_only(Decoder* d, int32_t* residuals, uint32_t block_size, uint32_t order, bool plain) {
    Partitioning p;
    if (!read_partitioning(d, block_size, order, &p)) return false;
    uint32_t start = order;
    for (uint32_t i = 1; i <= p.count; ++i) {
        const uint32_t end = i * p.size;
        const uint32_t k = read_bits(d, p.parameter_bits);
        if (k == p.escape) {
            read_escaped(d, residuals + start, end - start);
        } else {
            if (plain) {
                read_rice_block_plain(d, residuals + start, end - start, k);
            } else {
                read_rice_block(d, residuals + start, end - start, k);
            }
            if (ran_past_end(d)) return false;
        }
        start = end;
    }
    return !ran_past_end(d);
}

// Adds the prediction to residuals already in place.
void restore_places(int32_t* samples, uint32_t count, uint32_t order, const LpcPredictor* lpc) {
    if (lpc) {
        restore_lpc(samples, count, lpc);
    } else {
        restore_fixed(samples, count, order);
    }
}

uint32_t run_batch(Decoder* d, int32_t* samples, uint32_t count, uint32_t k, uint32_t order, const LpcPredictor* lpc,
                   bool wide_sums) {
    const bool four = k <= FOUR_PER_WINDOW_MAX_PARAMETER;
    if (!lpc) return decode_run_fixed(d, samples, count, k, order, four);
    return wide_sums ? decode_run_lpc64(d, samples, count, k, lpc, four)
                     : decode_run_lpc32(d, samples, count, k, lpc, four);
}

// Reads the LPC parameters after the warm-up samples; false for a precision code of 15 or
// a negative shift. Chooses 32-bit sums when the coefficient magnitudes allow it.
bool read_lpc_parameters(Decoder* d, uint32_t order, uint32_t sample_width, LpcPredictor* lpc, bool* wide_sums) {
    const uint32_t precision_code = read_bits(d, 4);
    if (precision_code == INVALID_PRECISION_CODE) return false;
    const uint32_t precision = precision_code + 1;
    const int64_t shift = read_signed(d, 5);
    if (shift < 0) return false;
    lpc->order = order;
    lpc->shift = uint32_t(shift);
    uint32_t magnitude_sum = 0;
    for (uint32_t j = 0; j < order; ++j) {
        const int32_t c = int32_t(read_signed(d, precision));
        lpc->coefficients[j] = c;
        magnitude_sum += uint32_t(c < 0 ? -int64_t(c) : c);
    }
    // With every sample inside sample_width bits, |sum| <= magnitude_sum * 2^(width - 1),
    // which stays inside 32 bits under this bound.
    *wide_sums = sample_width > MAX_BITS_PER_SAMPLE || magnitude_sum > (uint32_t(INT32_MAX) >> (sample_width - 1));
    return true;
}

// Subframe header: zero bit, type, wasted bits. False for a set zero bit or when the
// wasted bits leave no sample bits.
bool read_subframe_header(Decoder* d, uint32_t width, uint32_t* type, uint32_t* wasted_bits, uint32_t* sample_width) {
    if (read_bits(d, 1) != 0) return false;
    *type = read_bits(d, 6);
    *wasted_bits = read_bits(d, 1) != 0 ? read_unary(d) + 1 : 0;
    if (*wasted_bits >= width) return false;
    *sample_width = width - *wasted_bits;
    return true;
}

bool is_fixed(uint32_t type) { return type >= SUBFRAME_FIXED_FIRST && type <= SUBFRAME_FIXED_LAST; }
bool is_lpc(uint32_t type) { return type >= SUBFRAME_LPC_FIRST; }

}  // namespace

bool decode_residual(Decoder* d, int32_t* samples, uint32_t block_size, uint32_t order, const LpcPredictor* lpc,
                     bool wide_sums) {
    if (d->reference_path) {
        if (!decode_residual_only(d, samples, block_size, order, true)) return false;
        if (lpc) {
            restore_lpc_reference(samples + order, block_size - order, lpc);
        } else {
            restore_fixed_reference(samples + order, block_size - order, order);
        }
        return true;
    }
    Partitioning p;
    if (!read_partitioning(d, block_size, order, &p)) return false;
    uint32_t start = order;
    for (uint32_t i = 1; i <= p.count; ++i) {
        const uint32_t end = i * p.size;
        const uint32_t k = read_bits(d, p.parameter_bits);
        if (k == p.escape) {
            read_escaped(d, samples + start, end - start);
            restore_places(samples + start, end - start, order, lpc);
        } else if (k > MAX_WINDOW_RICE_PARAMETER) {
            read_rice_block(d, samples + start, end - start, k);
            restore_places(samples + start, end - start, order, lpc);
            if (ran_past_end(d)) return false;
        } else {
            uint32_t n = start;
            while (n < end) {
                const uint32_t done = run_batch(d, samples + n, end - n, k, order, lpc, wide_sums);
                n += done;
                if (done == RUN_MAX_SAMPLES || n == end) continue;
                // The next group did not fit its window or the buffer is nearly used up:
                // a few codes by the field reader, which also refills the buffer.
                const uint32_t few = end - n < 4 ? end - n : 4;
                read_rice_block(d, samples + n, few, k);
                restore_places(samples + n, few, order, lpc);
                n += few;
            }
            if (ran_past_end(d)) return false;
        }
        start = end;
    }
    return !ran_past_end(d);
}

bool decode_residual_plain(Decoder* d, int32_t* residuals, uint32_t block_size, uint32_t order) {
    return decode_residual_only(d, residuals, block_size, order, d->reference_path);
}

bool decode_subframe(Decoder* d, int32_t* samples, uint32_t block_size, uint32_t width) {
    uint32_t type, wasted_bits, sample_width;
    if (!read_subframe_header(d, width, &type, &wasted_bits, &sample_width)) return false;
    if (type == SUBFRAME_CONSTANT) {
        const int32_t value = int32_t(read_signed(d, sample_width));
        for (uint32_t n = 0; n < block_size; ++n) samples[n] = value;
    } else if (type == SUBFRAME_VERBATIM) {
        for (uint32_t n = 0; n < block_size; ++n) samples[n] = int32_t(read_signed(d, sample_width));
    } else if (is_fixed(type) || is_lpc(type)) {
        const bool lpc_type = is_lpc(type);
        const uint32_t order = lpc_type ? type - SUBFRAME_LPC_ORDER_BIAS : type - SUBFRAME_FIXED_FIRST;
        if (order > block_size) return false;
        for (uint32_t n = 0; n < order; ++n) samples[n] = int32_t(read_signed(d, sample_width));
        LpcPredictor lpc;
        bool wide_sums = false;
        if (lpc_type && !read_lpc_parameters(d, order, sample_width, &lpc, &wide_sums)) return false;
        if (!decode_residual(d, samples, block_size, order, lpc_type ? &lpc : nullptr, wide_sums)) return false;
    } else {
        return false;
    }
    if (wasted_bits > 0) {
        for (uint32_t n = 0; n < block_size; ++n) samples[n] = int32_t(uint32_t(samples[n]) << wasted_bits);
    }
    return true;
}

bool decode_subframe_wide(Decoder* d, int64_t* samples, uint32_t block_size) {
    uint32_t type, wasted_bits, sample_width;
    if (!read_subframe_header(d, WIDE_SAMPLE_BITS, &type, &wasted_bits, &sample_width)) return false;
    if (type == SUBFRAME_CONSTANT) {
        const int64_t value = read_signed(d, sample_width);
        for (uint32_t n = 0; n < block_size; ++n) samples[n] = value;
    } else if (type == SUBFRAME_VERBATIM) {
        for (uint32_t n = 0; n < block_size; ++n) samples[n] = read_signed(d, sample_width);
    } else if (is_fixed(type) || is_lpc(type)) {
        const bool lpc_type = is_lpc(type);
        const uint32_t order = lpc_type ? type - SUBFRAME_LPC_ORDER_BIAS : type - SUBFRAME_FIXED_FIRST;
        if (order > block_size) return false;
        for (uint32_t n = 0; n < order; ++n) samples[n] = read_signed(d, sample_width);
        LpcPredictor lpc;
        bool wide_sums = false;
        if (lpc_type && !read_lpc_parameters(d, order, sample_width, &lpc, &wide_sums)) return false;
        // The residuals go to the upper half of the array: writing sample n (bytes 8n..8n+7)
        // only ever covers residuals below n, which are used already.
        uint8_t* const residual_bytes = reinterpret_cast<uint8_t*>(samples) + size_t(block_size) * 4;
        int32_t* const residuals = reinterpret_cast<int32_t*>(residual_bytes);
        if (!decode_residual_plain(d, residuals, block_size, order)) return false;
        static constexpr int64_t FIXED_WEIGHTS[MAX_FIXED_ORDER + 1][MAX_FIXED_ORDER] = {
            {0, 0, 0, 0}, {1, 0, 0, 0}, {2, -1, 0, 0}, {3, -3, 1, 0}, {4, -6, 4, -1}};
        const int64_t* const weights = lpc_type ? nullptr : FIXED_WEIGHTS[order];
        for (uint32_t n = order; n < block_size; ++n) {
            // Unsigned sums: a malformed stream may grow without bound, and then wraps.
            uint64_t sum = 0;
            for (uint32_t j = 0; j < order; ++j) {
                const int64_t weight = lpc_type ? lpc.coefficients[j] : weights[j];
                sum += uint64_t(weight) * uint64_t(samples[n - 1 - j]);
            }
            const uint64_t prediction = lpc_type ? uint64_t(int64_t(sum) >> lpc.shift) : sum;
            int32_t residual;
            std::memcpy(&residual, residual_bytes + size_t(n) * 4, sizeof residual);
            samples[n] = int64_t(prediction + uint64_t(int64_t(residual)));
        }
    } else {
        return false;
    }
    if (wasted_bits > 0) {
        for (uint32_t n = 0; n < block_size; ++n) samples[n] = int64_t(uint64_t(samples[n]) << wasted_bits);
    }
    return true;
}
