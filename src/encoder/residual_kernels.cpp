// The residual kernels: fixed and LPC prediction errors of a run of samples (RFC 9639
// sections 9.2.5 and 9.2.6).
//
// Each kernel computes out[i] = residual at x[i] for i in [0, count), reading
// x[i - order .. i - 1] as history. They are specialised per order so that the inner sum
// unrolls and the loop over samples vectorises, kept beside their plain versions, and
// selected once per run through the tables below and the kernel table
// (encoder_kernels.h). Which kernel a plan may use is its arithmetic's and sample
// path's to say (frame_encoder.h). Nothing here allocates or keeps state.
#include <array>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/cpu.h"
#include "common/format.h"
#include "encoder/encoder_kernels.h"
#include "encoder/frame_encoder.h"

namespace {

template <int Order>
[[gnu::always_inline]] inline void fixed_residual32(const int32_t* x, uint32_t count, int32_t* out) {
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t* p = x + i;
        if constexpr (Order == 0) out[i] = p[0];
        if constexpr (Order == 1) out[i] = p[0] - p[-1];
        if constexpr (Order == 2) out[i] = p[0] - 2 * p[-1] + p[-2];
        if constexpr (Order == 3) out[i] = p[0] - 3 * p[-1] + 3 * p[-2] - p[-3];
        if constexpr (Order == 4) out[i] = p[0] - 4 * p[-1] + 6 * p[-2] - 4 * p[-3] + p[-4];
    }
}
template <int Order>
void fixed_kernel32(const int32_t* x, uint32_t count, int32_t* out) {
    fixed_residual32<Order>(x, count, out);
}
template <int Order>
FAST_AVX2 void fixed_kernel32_avx2(const int32_t* x, uint32_t count, int32_t* out) {
    fixed_residual32<Order>(x, count, out);
}

// Residuals that may not fit: false when one reaches 2^31 in magnitude.
bool fixed_kernel64(const int32_t* x, uint32_t count, uint32_t order, int32_t* out) {
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t r = fixed_residual64(x + i, order);
        if (r < INT32_MIN || r > INT32_MAX) return false;
        out[i] = int32_t(r);
    }
    return true;
}

// LPC with 32-bit sums: the plan guarantees that no partial sum leaves 32 bits. Built for
// the baseline and for AVX2, whose 32-bit vector multiply lets the compiler vectorise it.
template <int Order>
[[gnu::always_inline]] inline void lpc_residual32(const int32_t* x, uint32_t count, const int32_t* c, uint32_t shift,
                                                  int32_t* out) {
    // The coefficients in locals: out might alias them, which would keep the loop scalar.
    int32_t k[Order];
    for (int j = 0; j < Order; ++j) k[j] = c[j];
    for (size_t i = 0; i < count; ++i) {
        const int32_t* p = x + i;
        int32_t sum = 0;
        for (int j = 0; j < Order; ++j) sum += k[j] * p[-1 - j];
        out[i] = p[0] - (sum >> shift);
    }
}
template <int Order>
void lpc_kernel32(const int32_t* x, uint32_t count, const int32_t* c, uint32_t shift, int32_t* out) {
    lpc_residual32<Order>(x, count, c, shift, out);
}
template <int Order>
FAST_AVX2 void lpc_kernel32_avx2(const int32_t* x, uint32_t count, const int32_t* c, uint32_t shift, int32_t* out) {
    lpc_residual32<Order>(x, count, c, shift, out);
}

// LPC with 64-bit sums; with Checked, false when a residual reaches 2^31 in magnitude.
template <int Order, bool Checked>
bool lpc_kernel64(const int32_t* x, uint32_t count, const int32_t* c, uint32_t shift, int32_t* out) {
    for (uint32_t i = 0; i < count; ++i) {
        int64_t sum = 0;
        for (int j = 0; j < Order; ++j) sum += int64_t(c[j]) * x[int(i) - 1 - j];
        const int64_t r = int64_t(x[i]) - (sum >> shift);
        if constexpr (Checked) {
            if (r < INT32_MIN || r > INT32_MAX) return false;
        }
        out[i] = int32_t(r);
    }
    return true;
}

// LPC over a 16-bit copy (sample path 1): products and sums fit 32 bits. The plain
// kernels; the vector kernels below must equal them.
template <int Order>
void lpc_kernel16(const int16_t* x, uint32_t count, const int32_t* c, uint32_t shift, int32_t* out) {
    for (uint32_t i = 0; i < count; ++i) {
        int32_t sum = 0;
        for (int j = 0; j < Order; ++j) sum += c[j] * int32_t(x[int(i) - 1 - j]);
        out[i] = int32_t(x[i]) - (sum >> shift);
    }
}

// LPC over samples split into x >> 12 and x & 0xFFF (sample path 2): two 32-bit sums
// instead of one 64-bit sum; the plan bounds both.
template <int Order>
void lpc_kernel_split(const int16_t* high, const int16_t* low, uint32_t count, const int32_t* c, uint32_t shift,
                      int32_t* out) {
    for (uint32_t i = 0; i < count; ++i) {
        int32_t high_sum = 0, low_sum = 0;
        for (int j = 0; j < Order; ++j) {
            high_sum += c[j] * int32_t(high[int(i) - 1 - j]);
            low_sum += c[j] * int32_t(low[int(i) - 1 - j]);
        }
        const int64_t sum = int64_t(high_sum) * (1 << SPLIT_BITS) + low_sum;
        const int32_t x = int32_t(uint32_t(int32_t(high[i])) << SPLIT_BITS) | int32_t(low[i]);
        out[i] = int32_t(int64_t(x) - (sum >> shift));
    }
}

#if defined(__SSE2__)
// Vector kernels (SSE2, part of every x86-64): eight outputs per step from 16-bit
// samples and 16-bit coefficients with pmaddwd, which multiplies pairs of 16-bit values
// and adds each pair into one 32-bit lane. Coefficients are taken in reverse, so that
// output t is the dot product of (c[order-1], ..., c[0]) with x[t-order .. t-1]; an odd
// order gets a zero coefficient on x[t], which is always readable. The even outputs of a
// step read their pairs from x[i - order + 2p], the odd ones from one sample later; a
// step reads x[i - order .. i + 7]. Sums wrap like the plain kernels' and the plan keeps
// every exact sum within 32 bits, so the order of the additions does not matter.
// Coefficients fit 16 bits: their precision is at most 15.
constexpr uint32_t VECTOR_STEP = 8;

template <int Order>
struct PairedCoefficients {
    static constexpr int PAIRS = (Order + 1) / 2;
    __m128i pairs[PAIRS];

    explicit PairedCoefficients(const int32_t* c) {
        for (int p = 0; p < PAIRS; ++p) {
            const int k = 2 * p;
            const uint32_t first = uint32_t(c[Order - 1 - k]) & 0xFFFF;
            const uint32_t second = k + 1 < Order ? uint32_t(c[Order - 2 - k]) << 16 : 0;
            pairs[p] = _mm_set1_epi32(int32_t(first | second));
        }
    }

    // The 32-bit sums of outputs x[0..3] (first) and x[4..7] (second).
    void sums8(const int16_t* x, __m128i* first, __m128i* second) const {
        __m128i even = _mm_setzero_si128(), odd = _mm_setzero_si128();
        for (int p = 0; p < PAIRS; ++p) {
            const int16_t* base = x - Order + 2 * p;
            even =
                _mm_add_epi32(even, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base)), pairs[p]));
            odd = _mm_add_epi32(odd,
                                _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + 1)), pairs[p]));
        }
        *first = _mm_unpacklo_epi32(even, odd);
        *second = _mm_unpackhi_epi32(even, odd);
    }
};

template <int Order>
void lpc_vector16(const int16_t* x, uint32_t count, const int32_t* c, uint32_t shift, int32_t* out) {
    const PairedCoefficients<Order> coefficients(c);
    const __m128i amount = _mm_cvtsi32_si128(int(shift));
    uint32_t i = 0;
    for (; i + VECTOR_STEP <= count; i += VECTOR_STEP) {
        __m128i first, second;
        coefficients.sums8(x + i, &first, &second);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        const __m128i x0 = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        const __m128i x1 = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi32(x0, _mm_sra_epi32(first, amount)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_sub_epi32(x1, _mm_sra_epi32(second, amount)));
    }
    lpc_kernel16<Order>(x + i, count - i, c, shift, out + i);
}

#if defined(FAST_KERNELS_X86)
// The 16-bit kernel with 256-bit vectors for processors with AVX2 (checked at run time):
// sixteen outputs per step. Within each 128-bit half the even and odd sums interleave as
// in sums8, giving outputs 0-3 and 8-11 (low) and 4-7 and 12-15 (high); the halves are
// then regrouped into outputs 0-7 and 8-15.
template <int Order>
FAST_AVX2 void lpc_vector16_avx2(const int16_t* x, uint32_t count, const int32_t* c, uint32_t shift, int32_t* out) {
    constexpr int PAIRS = (Order + 1) / 2;
    __m256i pairs[PAIRS];
    for (int p = 0; p < PAIRS; ++p) {
        const int k = 2 * p;
        const uint32_t first = uint32_t(c[Order - 1 - k]) & 0xFFFF;
        const uint32_t second = k + 1 < Order ? uint32_t(c[Order - 2 - k]) << 16 : 0;
        pairs[p] = _mm256_set1_epi32(int32_t(first | second));
    }
    const __m128i amount = _mm_cvtsi32_si128(int(shift));
    uint32_t i = 0;
    for (; i + 2 * VECTOR_STEP <= count; i += 2 * VECTOR_STEP) {
        __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
        for (int p = 0; p < PAIRS; ++p) {
            const int16_t* base = x + i - Order + 2 * p;
            even = _mm256_add_epi32(
                even, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base)), pairs[p]));
            odd = _mm256_add_epi32(
                odd, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + 1)), pairs[p]));
        }
        const __m256i low = _mm256_unpacklo_epi32(even, odd);
        const __m256i high = _mm256_unpackhi_epi32(even, odd);
        const __m256i first = _mm256_permute2x128_si256(low, high, 0x20);
        const __m256i second = _mm256_permute2x128_si256(low, high, 0x31);
        const __m256i x0 = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)));
        const __m256i x1 = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i + 8)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_sub_epi32(x0, _mm256_sra_epi32(first, amount)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 8),
                            _mm256_sub_epi32(x1, _mm256_sra_epi32(second, amount)));
    }
    lpc_vector16<Order>(x + i, count - i, c, shift, out + i);
}
#endif

// Split samples: with H and L the high and low sums, the prediction floor((H * 2^12 + L)
// / 2^shift) is H * 2^(12 - shift) + (L >> shift) for shifts up to 12, and
// (H + (L >> 12)) >> (shift - 12) above; the plan bounds H and L so that both stay
// exact in 32 bits, and the residual, like the plain kernel's, keeps the low 32 bits.
template <int Order>
void lpc_vector_split(const int16_t* high, const int16_t* low, uint32_t count, const int32_t* c, uint32_t shift,
                      int32_t* out) {
    const PairedCoefficients<Order> coefficients(c);
    const bool small = shift <= SPLIT_BITS;
    const __m128i high_amount = _mm_cvtsi32_si128(int(small ? SPLIT_BITS - shift : shift - SPLIT_BITS));
    const __m128i low_amount = _mm_cvtsi32_si128(int(small ? shift : SPLIT_BITS));
    uint32_t i = 0;
    for (; i + VECTOR_STEP <= count; i += VECTOR_STEP) {
        __m128i h[2], l[2];
        coefficients.sums8(high + i, &h[0], &h[1]);
        coefficients.sums8(low + i, &l[0], &l[1]);
        const __m128i vh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high + i));
        const __m128i vl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low + i));
        __m128i x[2];
        x[0] = _mm_or_si128(_mm_slli_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(vh, vh), 16), SPLIT_BITS),
                            _mm_srai_epi32(_mm_unpacklo_epi16(vl, vl), 16));
        x[1] = _mm_or_si128(_mm_slli_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(vh, vh), 16), SPLIT_BITS),
                            _mm_srai_epi32(_mm_unpackhi_epi16(vl, vl), 16));
        for (int half = 0; half < 2; ++half) {
            const __m128i low_part = _mm_sra_epi32(l[half], low_amount);
            const __m128i prediction = small ? _mm_add_epi32(_mm_sll_epi32(h[half], high_amount), low_part)
                                             : _mm_sra_epi32(_mm_add_epi32(h[half], low_part), high_amount);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4 * half), _mm_sub_epi32(x[half], prediction));
        }
    }
    lpc_kernel_split<Order>(high + i, low + i, count - i, c, shift, out + i);
}
#endif

using Lpc16 = void (*)(const int16_t*, uint32_t, const int32_t*, uint32_t, int32_t*);
using LpcSplit = void (*)(const int16_t*, const int16_t*, uint32_t, const int32_t*, uint32_t, int32_t*);

template <size_t... I>
constexpr auto make_lpc16(std::index_sequence<I...>) {
    return std::array<Lpc16, sizeof...(I)>{&lpc_kernel16<int(I) + 1>...};
}
template <size_t... I>
constexpr auto make_lpc_split(std::index_sequence<I...>) {
    return std::array<LpcSplit, sizeof...(I)>{&lpc_kernel_split<int(I) + 1>...};
}

constexpr auto LPC16_PLAIN = make_lpc16(std::make_index_sequence<MAX_LPC_ORDER>());
constexpr auto LPC_SPLIT_PLAIN = make_lpc_split(std::make_index_sequence<MAX_LPC_ORDER>());

#if defined(__SSE2__)
template <size_t... I>
constexpr auto make_vector16(std::index_sequence<I...>) {
    return std::array<Lpc16, sizeof...(I)>{&lpc_vector16<int(I) + 1>...};
}
template <size_t... I>
constexpr auto make_vector_split(std::index_sequence<I...>) {
    return std::array<LpcSplit, sizeof...(I)>{&lpc_vector_split<int(I) + 1>...};
}
constexpr auto LPC16_SSE2 = make_vector16(std::make_index_sequence<MAX_LPC_ORDER>());
constexpr auto LPC_SPLIT = make_vector_split(std::make_index_sequence<MAX_LPC_ORDER>());
#else
constexpr auto LPC16_SSE2 = LPC16_PLAIN;
constexpr auto LPC_SPLIT = LPC_SPLIT_PLAIN;
#endif

#if defined(FAST_KERNELS_X86)
template <size_t... I>
constexpr auto make_vector16_avx2(std::index_sequence<I...>) {
    return std::array<Lpc16, sizeof...(I)>{&lpc_vector16_avx2<int(I) + 1>...};
}
constexpr auto LPC16_AVX2 = make_vector16_avx2(std::make_index_sequence<MAX_LPC_ORDER>());
#endif

// The 16-bit kernel of the given order in the kernel table.
Lpc16 lpc16_kernel(uint32_t order) { return encoder_kernels().lpc16[order - 1u]; }

using Fixed32 = void (*)(const int32_t*, uint32_t, int32_t*);
using Lpc32 = void (*)(const int32_t*, uint32_t, const int32_t*, uint32_t, int32_t*);
using Lpc64 = bool (*)(const int32_t*, uint32_t, const int32_t*, uint32_t, int32_t*);

template <size_t... I>
constexpr auto make_fixed32(std::index_sequence<I...>) {
    return std::array<Fixed32, sizeof...(I)>{&fixed_kernel32<int(I)>...};
}
#if defined(FAST_KERNELS_X86)
template <size_t... I>
constexpr auto make_fixed32_avx2(std::index_sequence<I...>) {
    return std::array<Fixed32, sizeof...(I)>{&fixed_kernel32_avx2<int(I)>...};
}
constexpr auto FIXED32_AVX2 = make_fixed32_avx2(std::make_index_sequence<MAX_FIXED_ORDER + 1>());
#endif
template <size_t... I>
constexpr auto make_lpc32(std::index_sequence<I...>) {
    return std::array<Lpc32, sizeof...(I)>{&lpc_kernel32<int(I) + 1>...};
}
#if defined(FAST_KERNELS_X86)
template <size_t... I>
constexpr auto make_lpc32_avx2(std::index_sequence<I...>) {
    return std::array<Lpc32, sizeof...(I)>{&lpc_kernel32_avx2<int(I) + 1>...};
}
constexpr auto LPC32_AVX2 = make_lpc32_avx2(std::make_index_sequence<MAX_LPC_ORDER>());
#endif
template <bool Checked, size_t... I>
constexpr auto make_lpc64(std::index_sequence<I...>) {
    return std::array<Lpc64, sizeof...(I)>{&lpc_kernel64<int(I) + 1, Checked>...};
}

constexpr auto FIXED32 = make_fixed32(std::make_index_sequence<MAX_FIXED_ORDER + 1>());
constexpr auto LPC32 = make_lpc32(std::make_index_sequence<MAX_LPC_ORDER>());
constexpr auto LPC64 = make_lpc64<false>(std::make_index_sequence<MAX_LPC_ORDER>());
constexpr auto LPC64_CHECKED = make_lpc64<true>(std::make_index_sequence<MAX_LPC_ORDER>());

}  // namespace

// The plan's residual over x[0..count) (history before x); false on overflow.
bool residual_kernel(const SubframePlan* plan, const int32_t* coefficients, const int32_t* x, uint32_t count,
                     int32_t* out) {
    if (plan->kind == SUBFRAME_FIXED) {
        if (plan->arithmetic == ARITHMETIC_64_CHECKED) return fixed_kernel64(x, count, plan->order, out);
        encoder_kernels().fixed32[plan->order](x, count, out);
        return true;
    }
    const uint32_t index = plan->order - 1u;
    switch (plan->arithmetic) {
        case ARITHMETIC_32:
            encoder_kernels().lpc32[index](x, count, coefficients, plan->shift, out);
            return true;
        case ARITHMETIC_64_BOUNDED:
            return LPC64[index](x, count, coefficients, plan->shift, out);
        default:
            return LPC64_CHECKED[index](x, count, coefficients, plan->shift, out);
    }
}

void lpc_residual16(const int16_t* x, uint32_t count, const int32_t* c, uint32_t order, uint32_t shift, int32_t* out) {
    lpc16_kernel(order)(x, count, c, shift, out);
}

void lpc_residual16_reference(const int16_t* x, uint32_t count, const int32_t* c, uint32_t order, uint32_t shift,
                              int32_t* out) {
    LPC16_PLAIN[order - 1u](x, count, c, shift, out);
}

void lpc_residual_split(const int16_t* high, const int16_t* low, uint32_t count, const int32_t* c, uint32_t order,
                        uint32_t shift, int32_t* out) {
    LPC_SPLIT[order - 1u](high, low, count, c, shift, out);
}

void lpc_residual_split_reference(const int16_t* high, const int16_t* low, uint32_t count, const int32_t* c,
                                  uint32_t order, uint32_t shift, int32_t* out) {
    LPC_SPLIT_PLAIN[order - 1u](high, low, count, c, shift, out);
}

void residual_kernels_plain(EncoderKernels* kernels) {
    for (uint32_t order = 0; order <= MAX_FIXED_ORDER; ++order) kernels->fixed32[order] = FIXED32[order];
    for (uint32_t i = 0; i < MAX_LPC_ORDER; ++i) kernels->lpc16[i] = LPC16_SSE2[i];
    for (uint32_t i = 0; i < MAX_LPC_ORDER; ++i) kernels->lpc32[i] = LPC32[i];
}

void residual_kernels_avx2([[maybe_unused]] EncoderKernels* kernels) {
#if defined(FAST_KERNELS_X86)
    for (uint32_t order = 0; order <= MAX_FIXED_ORDER; ++order) kernels->fixed32[order] = FIXED32_AVX2[order];
    for (uint32_t i = 0; i < MAX_LPC_ORDER; ++i) kernels->lpc16[i] = LPC16_AVX2[i];
    for (uint32_t i = 0; i < MAX_LPC_ORDER; ++i) kernels->lpc32[i] = LPC32_AVX2[i];
#endif
}
