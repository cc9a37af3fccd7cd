// Processor features by CPUID (see cpu.h).
#include "common/cpu.h"

#include <cstdint>

#if defined(FAST_KERNELS_X86)
#include <cpuid.h>
#endif

std::atomic<bool> kernels_plain_forced{false};

namespace {

#if defined(FAST_KERNELS_X86)
// Bits of CPUID leaf 1 (ECX) and leaf 7 subleaf 0 (EBX), and of XCR0.
constexpr uint32_t LEAF1_SSSE3 = 1u << 9, LEAF1_FMA = 1u << 12, LEAF1_MOVBE = 1u << 22, LEAF1_OSXSAVE = 1u << 27,
                   LEAF1_AVX = 1u << 28, LEAF1_PCLMUL = 1u << 1;
constexpr uint32_t LEAF7_BMI1 = 1u << 3, LEAF7_AVX2 = 1u << 5, LEAF7_BMI2 = 1u << 8;
constexpr uint32_t EXTENDED1_LZCNT = 1u << 5;  // leaf 0x80000001, ECX
constexpr uint32_t XCR0_SSE_AVX = 0x6;         // the XMM and YMM states are saved by the system

CpuFeatures detect() {
    CpuFeatures f{};
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    const uint32_t leaf1 = c;
    f.pclmul = (leaf1 & LEAF1_PCLMUL) && (leaf1 & LEAF1_SSSE3);
    bool avx_state = false;
    if ((leaf1 & LEAF1_OSXSAVE) && (leaf1 & LEAF1_AVX)) {
        uint32_t low = 0, high = 0;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        avx_state = (low & XCR0_SSE_AVX) == XCR0_SSE_AVX;
    }
    uint32_t leaf7 = 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) leaf7 = b;
    uint32_t extended1 = 0;
    if (__get_cpuid(0x80000001u, &a, &b, &c, &d)) extended1 = c;
    f.avx2 = avx_state && (leaf7 & LEAF7_AVX2);
    f.haswell = f.avx2 && (leaf7 & LEAF7_BMI1) && (leaf7 & LEAF7_BMI2) && (extended1 & EXTENDED1_LZCNT) &&
                (leaf1 & LEAF1_FMA) && (leaf1 & LEAF1_MOVBE);
    return f;
}
#else
CpuFeatures detect() { return CpuFeatures{}; }
#endif

}  // namespace

CpuFeatures cpu_features() {
    static const CpuFeatures features = detect();
    return features;
}

void kernels_force_plain(bool plain) { kernels_plain_forced.store(plain, std::memory_order_relaxed); }
