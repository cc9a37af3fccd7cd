#include "common/md5.h"

#include <bit>
#include <cstring>

namespace {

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

void transform(uint32_t state[4], const uint8_t* block) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    steps<0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60>(a, b, c, d, block);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void md5_init(Md5Context* context) {
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->byte_count = 0;
}

void md5_update(Md5Context* context, const void* bytes, size_t length) {
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    size_t used = size_t(context->byte_count & 63);
    context->byte_count += length;
    if (used != 0) {
        const size_t take = length < 64 - used ? length : 64 - used;
        std::memcpy(context->block + used, in, take);
        in += take;
        length -= take;
        if (used + take < 64) return;
        transform(context->state, context->block);
    }
    for (; length >= 64; in += 64, length -= 64) transform(context->state, in);
    if (length != 0) std::memcpy(context->block, in, length);
}

void md5_final(Md5Context* context, uint8_t digest[16]) {
    const uint64_t bit_count = context->byte_count * 8;
    static const uint8_t padding[64] = {0x80};
    const size_t used = size_t(context->byte_count & 63);
    md5_update(context, padding, used < 56 ? 56 - used : 120 - used);
    uint8_t length_bytes[8];
    for (int i = 0; i < 8; ++i) length_bytes[i] = uint8_t(bit_count >> (8 * i));
    md5_update(context, length_bytes, 8);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = uint8_t(context->state[i] >> (8 * j));
    }
}

void md5_steps_start(Md5Steps* m, const Md5Context* context, const uint8_t* blocks, size_t count) {
    for (int i = 0; i < 4; ++i) m->state[i] = m->r[i] = context->state[i];
    m->block = blocks;
    m->blocks = count;
    m->step = 0;
}

bool md5_eight_steps(Md5Steps* m) {
    if (m->blocks == 0) return false;
    uint32_t a = m->r[0], b = m->r[1], c = m->r[2], d = m->r[3];
    const uint8_t* block = m->block;
    switch (m->step) {
        case 0:
            steps<0, 4>(a, b, c, d, block);
            break;
        case 8:
            steps<8, 12>(a, b, c, d, block);
            break;
        case 16:
            steps<16, 20>(a, b, c, d, block);
            break;
        case 24:
            steps<24, 28>(a, b, c, d, block);
            break;
        case 32:
            steps<32, 36>(a, b, c, d, block);
            break;
        case 40:
            steps<40, 44>(a, b, c, d, block);
            break;
        case 48:
            steps<48, 52>(a, b, c, d, block);
            break;
        default:
            steps<56, 60>(a, b, c, d, block);
            m->state[0] = m->r[0] = m->state[0] + a;
            m->state[1] = m->r[1] = m->state[1] + b;
            m->state[2] = m->r[2] = m->state[2] + c;
            m->state[3] = m->r[3] = m->state[3] + d;
            m->block += 64;
            --m->blocks;
            m->step = 0;
            return true;
    }
    m->r[0] = a, m->r[1] = b, m->r[2] = c, m->r[3] = d;
    m->step += 8;
    return true;
}

void md5_steps_finish(Md5Steps* m, Md5Context* context) {
    while (md5_eight_steps(m)) {
    }
    for (int i = 0; i < 4; ++i) context->state[i] = m->state[i];
}
