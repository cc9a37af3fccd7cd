#include "common/md5.h"

#include <bit>
#include <cstring>

#include "common/md5_steps.h"

namespace {

using namespace md5_detail;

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
    for (int i = 0; i < 4; ++i) m->state[i] = context->state[i];
    m->block = blocks;
    m->blocks = count;
    m->step = 0;
}

void md5_steps_finish(Md5Steps* m, Md5Context* context) {
    while (md5_eight_steps(m)) {
    }
    for (int i = 0; i < 4; ++i) context->state[i] = m->state[i];
}
