// MD5 message digest exactly as RFC 1321 defines it.
//
// FLAC stores the MD5 of the audio in STREAMINFO (RFC 9639 section 8.2): every sample
// as a little-endian two's-complement integer of (bits_per_sample + 7) / 8 bytes,
// channels interleaved. The encoder, the worker pool and the decoder all hash through
// this one implementation. A context is a plain record owned by its caller; it
// allocates nothing and may be used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct Md5Context {
    uint32_t state[4];    // A, B, C, D of RFC 1321
    uint64_t byte_count;  // bytes hashed so far
    uint8_t block[64];    // pending bytes of the current 64-byte block, byte_count % 64 valid
};

// Starts a new digest.
void md5_init(Md5Context* context);
// Adds length bytes; any length, including 0.
void md5_update(Md5Context* context, const void* bytes, size_t length);
// Pads, finishes and writes the 16-byte digest. The context must be re-initialised before reuse.
void md5_final(Md5Context* context, uint8_t digest[16]);

// Whole 64-byte blocks hashed eight steps at a time, for loops that interleave the hash
// with work of their own. MD5 is one chain of dependent additions and rotations that
// leaves most of the processor idle; a few of its steps between the steps of another such
// chain keep both going. The blocks continue a context whose byte count is a multiple of
// 64 and which is not used meanwhile; the caller adds their bytes to its byte_count.
struct Md5Steps {
    uint32_t state[4];     // the digest's state before the current block
    uint32_t r[4];         // a, b, c, d within the current block (state at its start)
    const uint8_t* block;  // the current block
    size_t blocks;         // blocks left, the current one included
    uint32_t step;         // the current block's next step: 0, 8, ..., 56
};

// Takes over the context's state for `count` blocks at `blocks`.
void md5_steps_start(Md5Steps* steps, const Md5Context* context, const uint8_t* blocks, size_t count);
// Hands `length` bytes, unchanged until md5_steps_finish, to `steps`: the context's pending
// block is completed by md5_update, the whole blocks after it are taken over (and counted
// in byte_count), and the tail, fewer than 64 bytes, is left to the caller: its length is
// returned and it ends the bytes.
size_t md5_steps_queue(Md5Steps* steps, Md5Context* context, const uint8_t* bytes, size_t length);
// Hashes the blocks left and hands the state back to the context.
void md5_steps_finish(Md5Steps* steps, Md5Context* context);
// The next eight steps; false, doing nothing, when no block is left. A caller that runs
// it in a loop of its own keeps the record in a local variable meanwhile (measured
// faster than one reached through another record).
bool md5_eight_steps(Md5Steps* steps);

// Audio bytes queued for the MD5 rather than hashed at once, so that their hash runs
// beside other work. MD5 is one long chain of dependent additions and rotations that
// leaves most of the processor idle, and so is the work of the decoder's and the
// encoder's hot loops. The owner queues a block's bytes; its hot loops run eight steps of
// the queued whole blocks (md5_eight_steps, or md5_rounds.h for a whole block's steps)
// between steps of their own work, so that the two chains run side by side in one thread;
// and md5_queue_flush hashes what they left, and the tail, before anything new is queued
// and before the digest is finished, so that the digest is that of the bytes in order.
// A hot loop copies `steps` into a local variable and back when it is done, which keeps
// the state in registers meanwhile.
struct Md5Queue {
    Md5Steps steps;       // the queued whole blocks
    const uint8_t* tail;  // the bytes after them, fewer than 64; null when nothing is queued
    uint32_t tail_bytes;  // its length
    bool queued;          // steps may have blocks left; a loop that ends them may clear it
    uint8_t pace;         // the owner's own, for how its loops spread the steps; kept as set
};

// Queues `length` bytes, unchanged until md5_queue_flush, for `context`, which is not used
// meanwhile. Nothing may be queued already.
void md5_queue_bytes(Md5Queue* queue, Md5Context* context, const uint8_t* bytes, size_t length);
// Hashes everything still queued into `context`; nothing when nothing is queued.
void md5_queue_flush(Md5Queue* queue, Md5Context* context);
