// The MD5 of the audio, hashed one frame behind the decoding.
//
// MD5 is one long chain of dependent additions and rotations that leaves most of the
// processor idle, and so is the decoding of a frame. The bytes of a delivered block are
// therefore queued rather than hashed at once, and the batch kernels (residual_runs.h)
// run eight steps of the queued blocks' hash after each group of codes of the next frame,
// so that the two chains run side by side (in one thread: the processor overlaps them).
// What the kernels leave is hashed when that frame ends, before the next block is queued
// and before the final comparison, so the digest is that of the bytes in order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder/decoder.h"

// Queues length bytes that stay unchanged until hash_queue_flush. Nothing may be queued
// already: decoder_read_frame flushes the queue after every frame it decodes.
void queue_md5(Decoder* decoder, const uint8_t* bytes, size_t length);
// Hashes everything still queued.
void hash_queue_flush(Decoder* decoder);
