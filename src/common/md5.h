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
