#include "common/md5.h"

#include <cstring>

#include "common/md5_rounds.h"

using md5_rounds::steps;

namespace {

void transform(uint32_t state[4], const uint8_t* block) {
    md5_rounds::md5_block_beside(state, block, [] {});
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

size_t md5_steps_queue(Md5Steps* steps, Md5Context* context, const uint8_t* bytes, size_t length) {
    const size_t used = size_t(context->byte_count & 63);
    if (used != 0) {
        const size_t take = length < 64 - used ? length : 64 - used;
        md5_update(context, bytes, take);
        bytes += take;
        length -= take;
    }
    const size_t blocks = length / 64;
    md5_steps_start(steps, context, bytes, blocks);
    context->byte_count += blocks * 64;
    return length % 64;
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
    // The current block step by step, the rest whole.
    while (m->step != 0 && md5_eight_steps(m)) {
    }
    for (; m->blocks != 0; m->block += 64, --m->blocks) transform(m->state, m->block);
    for (int i = 0; i < 4; ++i) context->state[i] = m->r[i] = m->state[i];
}

void md5_queue_bytes(Md5Queue* queue, Md5Context* context, const uint8_t* bytes, size_t length) {
    const size_t tail = md5_steps_queue(&queue->steps, context, bytes, length);
    queue->tail = bytes + length - tail;
    queue->tail_bytes = uint32_t(tail);
    queue->queued = true;
}

void md5_queue_flush(Md5Queue* queue, Md5Context* context) {
    if (queue->tail == nullptr) return;
    md5_steps_finish(&queue->steps, context);
    md5_update(context, queue->tail, queue->tail_bytes);
    queue->tail = nullptr;
    queue->queued = false;
}
