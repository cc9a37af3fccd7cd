// The 64 steps of the MD5 block function (RFC 1321 section 3.4), inline, for md5.cpp and
// for loops that run a block's steps between steps of work of their own
// (md5_block_beside): MD5 is one chain of dependent additions and rotations that leaves
// most of the processor idle, and another chain beside it in the same loop body runs
// almost for free. Called with the block's state in local variables, the steps stay in
// registers; through md5_eight_steps (md5.h) they go through memory at every call.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "common/md5.h"

namespace md5_rounds {

constexpr uint32_t SINE_TABLE[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
inline uint32_t rotate_left(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// One step of round r: a := b + ((a + f(b, c, d) + x[g] + T[i]) <<< s). The 64 steps are
// written out in full; a loop with a switch on the round costs about twice as much.
// The steps form one dependency chain through b, so the additions are ordered to keep it
// short: x[g] + T[i] is added to a (known four steps ago) first, and only the part of f that
// needs b comes last. The second round's G = (b & d) | (c & ~d) takes two disjoint bit sets, so it
// is their sum and c & ~d can be added before b is ready. About 12% faster than adding
// a + f + x + T in that order.
template <int Round>
inline void step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t, int s) {
    a += x + t;
    if constexpr (Round == 0) {
        a += d ^ (b & (c ^ d));
    } else if constexpr (Round == 1) {
        a += c & ~d;
        a += b & d;
    } else if constexpr (Round == 2) {
        a += b ^ (c ^ d);
    } else {
        a += c ^ (b | ~d);
    }
    a = b + rotate_left(a, s);
}

// Message word g of a block; the words are little-endian.
inline uint32_t word(const uint8_t* block, int g) {
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t x;
        std::memcpy(&x, block + 4 * g, sizeof x);
        return x;
    } else {
        const uint8_t* b = block + 4 * g;
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
}

// The message word of step i, and the rotations of each round's four steps.
constexpr int word_index(int i) {
    const int r = i / 16;
    return r == 0 ? i : r == 1 ? (5 * i + 1) & 15 : r == 2 ? (3 * i + 5) & 15 : (7 * i) & 15;
}
constexpr int ROTATIONS[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Steps I to I + 3 (I a multiple of 4), the registers taking their turns as a.
template <int I>
inline void four_steps(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint8_t* block) {
    constexpr int R = I / 16;
    step<R>(a, b, c, d, word(block, word_index(I)), SINE_TABLE[I], ROTATIONS[R][0]);
    step<R>(d, a, b, c, word(block, word_index(I + 1)), SINE_TABLE[I + 1], ROTATIONS[R][1]);
    step<R>(c, d, a, b, word(block, word_index(I + 2)), SINE_TABLE[I + 2], ROTATIONS[R][2]);
    step<R>(b, c, d, a, word(block, word_index(I + 3)), SINE_TABLE[I + 3], ROTATIONS[R][3]);
}

template <int... I>
inline void steps(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint8_t* block) {
    (four_steps<I>(a, b, c, d, block), ...);
}

// Steps I to I + 7, then work().
template <int I, typename Work>
[[gnu::always_inline]] inline void eight_steps_then(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d,
                                                    const uint8_t* block, Work& work) {
    steps<I, I + 4>(a, b, c, d, block);
    work();
}

template <int... I, typename Work>
[[gnu::always_inline]] inline void blocks_of_eight(uint32_t state[4], const uint8_t* block, Work& work) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    (eight_steps_then<I>(a, b, c, d, block, work), ...);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// One whole block: the steps of `state` over the 64 bytes at `block`, with work() called
// after each eight steps (eight times).
template <typename Work>
[[gnu::always_inline]] inline void md5_block_beside(uint32_t state[4], const uint8_t* block, Work&& work) {
    blocks_of_eight<0, 8, 16, 24, 32, 40, 48, 56>(state, block, work);
}

// The next whole block of `steps`, which is at a block's start and has one left, run
// beside work as by md5_block_beside; `steps` then stands at the start of the block after.
template <typename Work>
[[gnu::always_inline]] inline void md5_next_block_beside(Md5Steps* steps, Work&& work) {
    md5_block_beside(steps->state, steps->block, work);
    for (int i = 0; i < 4; ++i) steps->r[i] = steps->state[i];
    steps->block += 64;
    --steps->blocks;
}

}  // namespace md5_rounds
