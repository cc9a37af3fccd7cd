// Queueing the audio bytes for the MD5 and hashing what the kernels left (see md5_queue.h).
#include "decoder/md5_queue.h"

void queue_md5(Decoder* d, const uint8_t* bytes, size_t length) {
    const size_t tail = md5_steps_queue(&d->md5_steps, &d->md5_context, bytes, length);
    d->md5_tail = bytes + length - tail;
    d->md5_tail_bytes = uint32_t(tail);
    d->md5_queued = true;
}

void hash_queue_flush(Decoder* d) {
    if (!d->md5_queued) return;
    md5_steps_finish(&d->md5_steps, &d->md5_context);
    md5_update(&d->md5_context, d->md5_tail, d->md5_tail_bytes);
    d->md5_queued = false;
}
