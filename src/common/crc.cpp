#include "common/crc.h"

#include <array>

#include "common/cpu.h"

#if defined(FAST_KERNELS_X86)
#include <immintrin.h>
#endif

namespace {

constexpr uint16_t CRC16_POLYNOMIAL = 0x8005;
constexpr uint8_t CRC8_POLYNOMIAL = 0x07;
constexpr int CRC16_SLICES = 8;

using Crc16Tables = std::array<std::array<uint16_t, 256>, CRC16_SLICES>;

constexpr Crc16Tables make_crc16_tables() {
    Crc16Tables tables{};
    for (int byte = 0; byte < 256; ++byte) {
        uint16_t crc = uint16_t(byte << 8);
        for (int bit = 0; bit < 8; ++bit) crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ CRC16_POLYNOMIAL : crc << 1);
        tables[0][byte] = crc;
    }
    // Table k: the byte followed by k zero bytes, i.e. table k-1 shifted through one more zero byte.
    for (int k = 1; k < CRC16_SLICES; ++k) {
        for (int byte = 0; byte < 256; ++byte) {
            const uint16_t previous = tables[k - 1][byte];
            tables[k][byte] = uint16_t((previous << 8) ^ tables[0][previous >> 8]);
        }
    }
    return tables;
}

constexpr Crc16Tables CRC16_TABLES = make_crc16_tables();

}  // namespace

uint8_t crc8_update(uint8_t crc, uint8_t byte) {
    crc = uint8_t(crc ^ byte);
    for (int bit = 0; bit < 8; ++bit) crc = uint8_t(crc & 0x80 ? (crc << 1) ^ CRC8_POLYNOMIAL : crc << 1);
    return crc;
}

uint16_t crc16_update_byte(uint16_t crc, uint8_t byte) {
    return uint16_t((crc << 8) ^ CRC16_TABLES[0][(crc >> 8) ^ byte]);
}

namespace {

uint16_t crc16_tables(uint16_t crc, const uint8_t* bytes, size_t length) {
    const auto& t = CRC16_TABLES;
    // Eight bytes per step: the CRC's two bytes fold into the first two input bytes, and
    // each of the eight bytes is then pushed through the number of zero bytes behind it.
    while (length >= 8) {
        const unsigned b0 = bytes[0] ^ (crc >> 8), b1 = bytes[1] ^ (crc & 0xFF);
        crc = uint16_t(t[7][b0] ^ t[6][b1] ^ t[5][bytes[2]] ^ t[4][bytes[3]] ^ t[3][bytes[4]] ^ t[2][bytes[5]] ^
                       t[1][bytes[6]] ^ t[0][bytes[7]]);
        bytes += 8;
        length -= 8;
    }
    while (length-- > 0) crc = crc16_update_byte(crc, *bytes++);
    return crc;
}

#if defined(FAST_KERNELS_X86)
// Carry-less folding (PCLMULQDQ). The message read most significant bit first is a
// polynomial M, and the CRC of a message is M * x^16 mod P. A 16-byte block is a 128-bit
// number S whose bit i is the coefficient of x^i; the CRC register joins a message by
// adding it to its first 16 bits. S followed by a block B is S * x^128 + B, and S * x^128
// = S_high * x^192 + S_low * x^128, which mod P is a sum of two 64-by-16-bit carry-less
// products: at most 80 bits, again a 16-byte "message" with the same CRC. Four such
// sums run side by side, 64 bytes apart, to hide the multiplier's latency; they are then
// folded into one, whose 16 bytes go through the tables. Only the speed differs from the
// tables, never the CRC.
constexpr uint64_t x_power_mod_p(uint32_t n) {
    uint32_t r = 1;
    for (uint32_t i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x10000) r ^= 0x10000 | CRC16_POLYNOMIAL;
    }
    return r;
}

constexpr size_t FOLDING_MINIMUM_BYTES = 128;

__attribute__((target("pclmul,ssse3"))) inline __m128i fold(__m128i s, __m128i k, __m128i block) {
    // k holds x^n mod P in its low half and x^(n+64) mod P in its high half.
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(s, k, 0x00), _mm_clmulepi64_si128(s, k, 0x11)), block);
}

// 16 bytes as a number whose most significant byte is the first.
__attribute__((target("pclmul,ssse3"))) inline __m128i load_reversed(const uint8_t* bytes, __m128i reverse) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), reverse);
}

__attribute__((target("pclmul,ssse3"))) uint16_t crc16_folding(uint16_t crc, const uint8_t* bytes, size_t length) {
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i k128 = _mm_set_epi64x(int64_t(x_power_mod_p(192)), int64_t(x_power_mod_p(128)));
    const __m128i k512 = _mm_set_epi64x(int64_t(x_power_mod_p(576)), int64_t(x_power_mod_p(512)));
    __m128i s[4];
    for (int i = 0; i < 4; ++i) s[i] = load_reversed(bytes + 16 * i, reverse);
    s[0] = _mm_xor_si128(s[0], _mm_set_epi64x(int64_t(uint64_t(crc) << 48), 0));
    size_t done = 64;
    for (; length - done >= 64; done += 64) {
        for (int i = 0; i < 4; ++i) s[i] = fold(s[i], k512, load_reversed(bytes + done + 16 * i, reverse));
    }
    __m128i sum = fold(fold(fold(s[0], k128, s[1]), k128, s[2]), k128, s[3]);
    for (; length - done >= 16; done += 16) sum = fold(sum, k128, load_reversed(bytes + done, reverse));
    alignas(16) uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), _mm_shuffle_epi8(sum, reverse));
    return crc16_tables(crc16_tables(0, last, 16), bytes + done, length - done);
}

// Short runs cost more to fold than to look up.
uint16_t crc16_pclmul(uint16_t crc, const uint8_t* bytes, size_t length) {
    return length >= FOLDING_MINIMUM_BYTES ? crc16_folding(crc, bytes, length) : crc16_tables(crc, bytes, length);
}
#endif

constexpr ChecksumKernels CHECKSUM_PLAIN = {.crc16 = crc16_tables};

ChecksumKernels detected_kernels() {
    ChecksumKernels k = CHECKSUM_PLAIN;
#if defined(FAST_KERNELS_X86)
    if (cpu_features().pclmul) k.crc16 = crc16_pclmul;
#endif
    return k;
}

}  // namespace

const ChecksumKernels& checksum_kernels() {
    static const ChecksumKernels detected = detected_kernels();
    return kernels_forced_plain() ? CHECKSUM_PLAIN : detected;
}

uint16_t crc16_update(uint16_t crc, const uint8_t* bytes, size_t length) {
    return checksum_kernels().crc16(crc, bytes, length);
}
