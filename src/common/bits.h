// Small bit and byte helpers shared by the encoder, the decoder and the file formats.
#pragma once

#include <cstdint>

// Number of significant bits of v: 0 for 0, 1 for 1, 2 for 2 and 3, 3 for 4.
constexpr uint32_t bit_length(uint32_t v) { return v == 0 ? 0 : 32 - uint32_t(__builtin_clz(v)); }
constexpr uint32_t bit_length64(uint64_t v) { return v == 0 ? 0 : 64 - uint32_t(__builtin_clzll(v)); }

// Big-endian and little-endian loads and stores of n bytes (n = 1..8).
inline uint64_t load_be(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}
inline void store_be(uint8_t* p, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}
inline uint32_t load_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void store_le(uint8_t* p, uint64_t v, int n) {
    for (int i = 0; i < n; ++i, v >>= 8) p[i] = uint8_t(v);
}
