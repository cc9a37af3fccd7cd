// The encoder's public face: configuration, level table, memory plan and the stream
// encoder (RFC 9639 sections 8.2 and 9).
//
// An Encoder takes interleaved samples (32-bit, 16-bit or packed little-endian PCM
// bytes), cuts them into blocks, hands each block to the frame encoder and keeps the
// MD5 of the audio and the frame statistics for STREAMINFO. It never allocates:
// encoder_plan says how much memory to supply, encoder_init lays the work areas out in
// it, and the caller frees it after use. Encoded bytes leave only through the
// write_callback. One thread at a time per Encoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoder/encoder.h"

struct EncoderConfig {
    uint32_t channels;         // 1..8
    uint32_t bits_per_sample;  // 4..32
    uint32_t sample_rate;      // 1..1048575 Hz
    uint64_t total_samples;    // per channel when known, 0 = unknown; below 2^36
    uint32_t level;            // 0..10
    uint32_t block_size;       // 0 = the level's default, else 16..65535
    uint32_t flags;            // ENCODER_NO_MD5 | ENCODER_NO_INTAKE | ENCODER_LOW_MEMORY
};

struct EncoderPlan {
    LevelParameters level;  // the row's parameters, max_lpc_order capped, block_search_shift as used
    uint32_t block_size;
    uint64_t partition_sums_bytes;
    uint64_t lpc_work_bytes;
    uint64_t search_records_bytes;
    uint64_t window_bytes;
    uint64_t residual_bytes;
    uint64_t narrow_copy_bytes;
    uint64_t intake_bytes;
};

// One row of the level table: the level's parameters and its default block size.
struct LevelRow {
    LevelParameters level;
    uint16_t block_size;
};

constexpr uint32_t LEVEL_COUNT = 11;
// Row l holds level l's parameters (levels.cpp).
extern const LevelRow LEVEL_TABLE[LEVEL_COUNT];

// The message for a status (EncoderStatus) as the encode command prints it after the
// input's name: "write or read error" for ENCODER_WRITE_FAILED, "encoder error" for
// every other failure and for codes no status has.
const char* encoder_status_text(int32_t status);

// Checks the configuration and fills the plan. Returns 0, or ENCODER_BAD_CONFIG (-1).
int encoder_plan(const EncoderConfig* config, EncoderPlan* plan);
// The sum of the plan's seven area sizes: the memory encoder_init needs.
uint64_t encoder_plan_total(const EncoderPlan* plan);
// The shortest block the block-size search makes of a block: block_size halved once,
// then again while even and at least 1024, five halvings at most (4096 -> 512).
uint32_t smallest_search_block(uint32_t block_size);

// Lays an encoder out in memory of at least the plan total, 8-byte aligned.
// Returns 0, ENCODER_BAD_CONFIG or ENCODER_NO_MEMORY; the record is untouched on failure.
int encoder_init(Encoder* encoder, const EncoderConfig* config, void* memory, size_t memory_size,
                 EncoderWriteCallback write_callback, void* user);

// Readies an initialised encoder to code the block of index block_index of a stream
// of full blocks (the worker pool's jobs): empty intake, no short block seen, and the
// next header's frame and sample numbers those of that block. The sticky status, the
// bit writer's byte count and the caches carry over.
void encoder_start_job(Encoder* encoder, uint64_t block_index);

// Intake of interleaved samples. Return the frames taken or a negative status.
int32_t encoder_write_int32(Encoder* encoder, const int32_t* samples, size_t frames);
int32_t encoder_write_int16(Encoder* encoder, const int16_t* samples, size_t frames);
int32_t encoder_write_pcm(Encoder* encoder, const uint8_t* bytes, size_t frames);

// Encodes one block of n <= block_size frames (the last one may be short). 0 or a status.
int encode_block(Encoder* encoder, const SampleBlock* block, uint32_t n);
// Encodes the rest, hands over the last bytes, finishes the MD5. 0 or the status.
int encoder_finish(Encoder* encoder);
// The 34-byte STREAMINFO body: provisional before the finish, final after it.
void encoder_streaminfo(const Encoder* encoder, uint8_t out[34]);
// Accounts frames another Encoder produced for the same stream (the worker pool).
int encoder_add_frames(Encoder* encoder, uint32_t samples, const uint32_t* block_sizes, const uint32_t* frame_bytes,
                       uint32_t count);
// Feeds frames of a block to the MD5 as FLAC packs them.
void md5_add_block(Encoder* encoder, const SampleBlock* block, uint32_t frames);
