// Queueing the audio bytes for the MD5 and hashing what the kernels left (see md5_queue.h).
#include "decoder/md5_queue.h"

void queue_md5(Decoder* d, const uint8_t* bytes, size_t length) {
    // Whole blocks are hashed straight from the queue, so the digest's pending block is
    // completed first.
    const size_t used = size_t(d->md5_context.byte_count & 63);
    if (used != 0) {
        const size_t take = length < 64 - used ? length : 64 - used;
        md5_update(&d->md5_context, bytes, take);
        bytes += take;
        length -= take;
    }
    const size_t blocks = length / 64;
    md5_steps_start(&d->md5_steps, &d->md5_context, bytes, blocks);
    d->md5_context.byte_count += blocks * 64;
    d->md5_tail = bytes + blocks * 64;
    d->md5_tail_bytes = uint32_t(length % 64);
    d->md5_queued = true;
}

void hash_queue_flush(Decoder* d) {
    if (!d->md5_queued) return;
    md5_steps_finish(&d->md5_steps, &d->md5_context);
    md5_update(&d->md5_context, d->md5_tail, d->md5_tail_bytes);
    d->md5_queued = false;
}
