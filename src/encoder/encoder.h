// The frame encoder's public face: the Encoder record with its parts, the statuses, the
// callbacks, and the entry points the stream encoder calls (RFC 9639 sections 9-11).
//
// All state of an encoding lives in the Encoder record below (format and level
// parameters, then named parts: work areas, bit writer, frame statistics, residual
// cache, frame scratch), placed by the stream encoder (stream/stream_encoder.h) in
// memory its caller supplies; nothing in the encoder allocates. Encoded bytes leave only
// through write_callback. The stages that turn a block into frames, with their
// prototypes, are the frame encoder's own (frame_encoder.h). Integer arithmetic only.
// One Encoder is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/format.h"
#include "common/md5.h"

// Encoder statuses. Stored ones are sticky: every later call returns them.
enum EncoderStatus : int32_t {
    ENCODER_OK = 0,
    ENCODER_BAD_CONFIG = -1,    // returned only
    ENCODER_WRITE_FAILED = -2,  // stored
    ENCODER_NO_MEMORY = -3,     // returned only
    ENCODER_BAD_CALL = -4,      // stored
    ENCODER_SAMPLE_RANGE = -5,  // stored
};

// EncoderConfig flags.
constexpr uint32_t ENCODER_NO_MD5 = 1;
constexpr uint32_t ENCODER_NO_INTAKE = 2;
constexpr uint32_t ENCODER_LOW_MEMORY = 4;

// write_callback(user, bytes, count) -> 0 on success. Receives the frame stream in
// order, in pieces whose sizes carry no meaning.
using EncoderWriteCallback = int (*)(void* user, const uint8_t* bytes, size_t count);
// frame_callback(user, first_sample, start_offset, block_size, frame_bytes), after every frame.
using EncoderFrameCallback = void (*)(void* user, uint64_t first_sample, uint64_t start_offset, uint32_t block_size,
                                      uint32_t frame_bytes);

// The level's parameters: a row of the level table (stream/levels.cpp) as the memory
// plan adjusts it for the stream (max_lpc_order capped, block_search_shift 0 when the
// stream keeps a fixed block size). What each one does is said where the frame encoder
// reads it.
struct LevelParameters {
    uint8_t max_lpc_order;         // highest LPC order, 0 = no LPC subframes
    uint8_t max_partition_order;   // highest Rice partition order
    uint8_t stereo_search;         // how the stereo assignment is chosen, 0..3
    uint8_t extra_lpc_orders;      // LPC orders counted exactly beyond the best estimated one
    uint8_t max_lpc_precision;     // upper bound of the quantized coefficients' precision in bits
    uint8_t partial_windows;       // which partial-block windows are tried, 0..3
    uint8_t partial_window_shift;  // gate of the partial-window refinement, 0 = always
    uint8_t block_search_shift;    // 0 = fixed block size, else the split test's tolerance shift
};

// A block of interleaved input samples: sample of channel c at position i is at
// index i * stride + c of whichever pointer is set (samples16 first).
struct SampleBlock {
    const int16_t* samples16;  // or null
    const int32_t* samples32;  // used when samples16 is null
    uint32_t stride;           // samples per sample frame = channels
};

// The same block from sample frame `position` on.
inline SampleBlock advance_block(const SampleBlock* block, uint32_t position) {
    const size_t offset = size_t(position) * block->stride;
    SampleBlock part = *block;
    if (part.samples16 != nullptr) {
        part.samples16 += offset;
    } else {
        part.samples32 += offset;
    }
    return part;
}

// Channel codes of extract_channel and of plans: 0..7 input channels, 8 mid, 9 side.
constexpr int CHANNEL_MID = 8;
constexpr int CHANNEL_SIDE = 9;
// The index of a two-channel block's channel among left, right, mid and side (0..3), as
// the stereo search and the kernel tables order them.
constexpr int stereo_slot(int channel) { return channel == CHANNEL_MID ? 2 : channel == CHANNEL_SIDE ? 3 : channel; }

enum SubframeKind : uint8_t { SUBFRAME_CONSTANT = 0, SUBFRAME_VERBATIM = 1, SUBFRAME_FIXED = 2, SUBFRAME_LPC = 3 };

// How a plan's residual may be computed.
enum PlanArithmetic : uint8_t {
    ARITHMETIC_32 = 0,          // 32-bit sums
    ARITHMETIC_64_BOUNDED = 1,  // the sums need 64 bits, but every prediction stays below 2^30
    ARITHMETIC_64_CHECKED = 2,  // 64-bit sums and a test that each residual fits in 32 bits
};

// Which copy of the samples an LPC residual is computed from.
enum SamplePath : uint8_t {
    SAMPLE_PATH_GENERAL = 0,  // 32-bit samples
    SAMPLE_PATH_16BIT = 1,    // 16-bit samples (arithmetic 32)
    SAMPLE_PATH_SPLIT = 2,    // x >> SPLIT_BITS and the low SPLIT_BITS bits, both 16-bit (arithmetic 64_BOUNDED)
};
constexpr uint32_t SPLIT_BITS = 12;  // low part of a sample on the split path

// The widest bits_per_sample whose fixed residuals always fit in 32 bits: a side sample
// has bits_per_sample + 1 bits and order 4's coefficients (1, -4, 6, -4, 1) add up to
// 16 = 2^4 in magnitude, so |residual| < 2^(26 + 1 - 1 + 4) = 2^30 at 26 bits, while 27
// bits may reach 2^31.
constexpr uint32_t MAX_NARROW_FIXED_BITS = 26;

// How one subframe is coded.
struct SubframePlan {
    uint8_t kind;                         // SubframeKind
    uint8_t order;                        // fixed 0..4, LPC 1..32
    uint8_t wasted_bits;                  // removed from every sample, 0 = none
    uint8_t sample_bits;                  // width of the coded samples (after wasted bits)
    uint8_t precision;                    // LPC: coefficient precision in bits, 1..15
    uint8_t shift;                        // LPC: quantization shift, 0..15
    PlanArithmetic arithmetic;            // how the residual may be computed
    uint8_t partition_order;              // chosen Rice partition order
    uint8_t max_partition_order;          // finest order whose partition sums are kept
    uint8_t coding_method;                // 0: 4-bit Rice parameters, 1: 5-bit
    SamplePath sample_path;               // LPC: which copy of the samples the residual reads
    int8_t channel;                       // 0..7 input channel, 8 mid, 9 side
    int32_t constant;                     // value of a constant subframe
    uint32_t residual_tag;                // tag of the residual computation of this plan
    uint64_t header_bits;                 // bits before the residual section
    uint64_t total_bits;                  // whole subframe, estimated or counted; all ones = no candidate
    int16_t coefficients[MAX_LPC_ORDER];  // LPC, first `order` used; weight of x[t - 1 - j]
};

constexpr uint64_t NO_CANDIDATE = ~uint64_t(0);

// What one pass over a candidate channel learns (channel_stats.cpp).
struct ChannelStats {
    uint64_t abs_sum[5];         // order k: sum of |fixed residual| over samples k..n-1
    uint64_t abs_or[5];          // order k: OR of those magnitudes (usable only below 2^31); kept
                                 // exactly only from 27 bits on, where residuals may not fit
    uint64_t chunk_estimate[5];  // order k: Rice bits with one partition per 256 samples
    uint32_t sample_or;          // OR of all samples; trailing zeros = wasted bits
    uint32_t magnitude_or;       // OR of (x ^ (x >> 31))
    uint32_t difference_or;      // OR of (first ^ x); 0 = constant
    int32_t first_sample;
};

constexpr uint32_t LPC_LAG_COUNT = MAX_LPC_ORDER + 1;  // lags 0..32, or orders 1..32 with index 0 unused

// One analysed candidate frame of the block-size search (block_search.cpp).
struct SearchRecord {
    SubframePlan plans[2];  // first and second subframe of the chosen stereo mode
    uint64_t estimate;      // both plans' total_bits + the frame's header and CRC bits
    uint32_t length;        // samples in the candidate block
    uint8_t assignment;     // channel assignment code: 1, 8, 9 or 10
};

// Bytes the memory plan gives one SearchRecord and the LPC work area (without and with
// partial windows). They are the plan's published figures, which callers size memory by
// and whose totals are fixed numbers, so they are not sizeof values: this
// implementation's records are smaller, and static_asserts (here and in lpc_analysis.h)
// keep them within.
constexpr uint32_t SEARCH_RECORD_BYTES = 240;
constexpr uint32_t LPC_WORK_BYTES = 5616;
constexpr uint32_t LPC_WORK_PARTIAL_BYTES = 7760;
static_assert(sizeof(SearchRecord) <= SEARCH_RECORD_BYTES);
// The block-size search splits a block at depths 0 .. MAX_SEARCH_DEPTH - 1 only, so a
// block becomes at most MAX_SEARCH_FRAMES frames; search_records[0 .. MAX_SEARCH_DEPTH)
// are scratch, one per recursion depth, and the output list follows them. Blocks shorter
// than MIN_SPLIT_BLOCK are never split (halves stay at 512 samples or more).
constexpr uint32_t MAX_SEARCH_DEPTH = 5;
constexpr uint32_t MAX_SEARCH_FRAMES = 1u << MAX_SEARCH_DEPTH;
constexpr uint32_t MIN_SPLIT_BLOCK = 1024;
struct LpcWork;  // lpc_analysis.h; begins with the four slots' autocorrelation arrays

constexpr uint32_t RUN_LENGTH = 256;  // samples per run of the scratch
constexpr uint32_t RUN_HISTORY = 32;  // history samples kept before a run
constexpr uint32_t STAGING_BYTES = 256;

// The bit writer (bit_writer.cpp). acc's low `pending` bits are not yet emitted (0..31
// between calls); whole words go to staging, which goes to the write callback when full.
struct BitWriter {
    uint64_t acc;
    uint64_t bytes_written;  // every byte ever placed in staging since init
    uint32_t pending;
    uint32_t fill;     // bytes used in staging, 0..256
    uint32_t crc_pos;  // staging bytes already folded into crc16
    uint32_t crc16;
    uint8_t staging[STAGING_BYTES];
};

// What the frames written so far add up to (frame_writer.cpp's record_frame): the frame and
// sample numbers of the next header, and STREAMINFO's minimum and maximum sizes.
struct FrameStatistics {
    uint64_t samples_written;  // samples per channel in completed frames
    uint32_t frames_written;
    uint32_t min_frame_bytes;
    uint32_t max_frame_bytes;
    uint16_t min_block;  // starts at 0xFFFF
    uint16_t max_block;
    uint16_t last_block;
};

// What is kept from one residual computation to the next (residual.cpp), keyed so that a
// new block recomputes what it needs. Every computation takes the next tag_counter.
struct ResidualCache {
    uint32_t tag_counter;
    uint32_t current_tag;         // plan whose sums are in partition_sums; 0 = none
    uint32_t buffer_tag;          // plan whose whole residual is in residual; 0 = none
    uint32_t narrow_key_frame;    // narrow-copy key: frames_written, NARROW_KEY_INVALID = none
    uint32_t narrow_key_channel;  // channel code, +256 split copy, +512 32-bit copy
    uint32_t narrow_key_length;
    const void* narrow_key_samples;
};
constexpr uint32_t NARROW_KEY_INVALID = 0xFFFFFFFF;

// The work areas in the caller's memory, in the memory plan's order (encoder_init lays
// them out); fixed for the encoder's life.
struct WorkAreas {
    uint64_t* partition_sums;      // 2^(max_partition_order + 1) entries
    LpcWork* lpc_work;             // null without LPC
    SearchRecord* search_records;  // null without block-size search
    uint16_t* window;              // analysis window, first quarter of a segment
    int32_t* residual;             // max(block_size, 256) samples, or 256 with ENCODER_LOW_MEMORY
    void* narrow_copy;             // 16-bit or 32-bit copy of one channel, or null
    void* intake;                  // one block of interleaved samples, 16-bit when samples_are_16bit
    uint32_t residual_capacity;    // samples for whole-block reuse; 0 with ENCODER_LOW_MEMORY
};

// Per-frame working state of the analysis: nothing in it outlives a block except the
// window table's key.
struct FrameScratch {
    uint64_t split_whole;  // block-size search estimates (partial_windows.cpp)
    uint64_t split_halves;
    uint64_t window_energy;  // of the window table, 30 fractional bits
    uint32_t window_length;  // segment length the window table was made for; 0 = none
    ChannelStats stats[4];   // per slot: left, right, mid, side (or the channel being coded)
    SubframePlan plans[4];
    int32_t run[RUN_HISTORY + RUN_LENGTH];  // history then one run of samples
};

struct Encoder {
    // Format and level parameters (stream/levels.cpp plans them, encoder_init sets them).
    uint8_t channels;
    uint8_t bits_per_sample;
    uint8_t flags;               // low byte of the configuration's flags
    uint8_t samples_are_16bit;   // bits_per_sample <= 16
    uint8_t max_rice_parameter;  // 14 up to 16 bits, else 30
    uint8_t sample_rate_code;
    uint8_t sample_size_code;
    uint8_t finished;
    uint8_t short_block_seen;
    int8_t error;           // sticky status: 0 or negative
    LevelParameters level;  // level.block_search_shift nonzero: variable block sizes
    uint32_t sample_rate;
    uint32_t block_size;
    uint64_t total_samples;  // configured; 0 = unknown
    EncoderWriteCallback write_callback;
    void* user;
    EncoderFrameCallback frame_callback;  // null unless the caller sets it

    // The intake (stream/stream_encoder.cpp).
    uint32_t intake_fill;  // sample frames in intake
    uint32_t md5_done;     // sample frames at the start of the current block already hashed

    WorkAreas areas;
    BitWriter writer;
    FrameStatistics statistics;
    ResidualCache cache;
    Md5Context md5_context;
    // The bytes of the block being encoded (common/md5.h), queued by the stream encoder and
    // flushed when the block is encoded; the channel statistics and the Rice writer run
    // their steps meanwhile, the writer a block's 64 steps with 16 turns of its loop
    // (md5_queue.pace 1, samples of up to 3 bytes) or 8 (pace 0).
    Md5Queue md5_queue;
    // Bytes, in FLAC's packing, of someone else's stream that the next block encoded hashes
    // into md5_context beside its own work, queued as its own bytes would be; set by a
    // worker pool, for one block at a time, on a job encoder that keeps no MD5 of its own
    // (ENCODER_NO_MD5). The block takes them all and clears the field.
    const uint8_t* md5_ride;
    size_t md5_ride_bytes;
    uint8_t md5[16];  // all zero until finished
    FrameScratch scratch;
};

// --- What the stream encoder calls -----------------------------------------------------
// Readies the frame encoder's own parts for a new stream: the bit writer, the frame
// statistics (min_block at 0xFFFF), the residual cache (no narrow copy) and the scratch
// start empty. Parameters, callbacks and work areas are left as they are.
void reset_frame_state(Encoder* encoder);
// Makes the next frame's header carry frame number `frames_written` and sample number
// `samples_written`, as though the frames before it had been written, and forgets the
// narrow copy, whose key holds the frame number.
void place_next_frame(Encoder* encoder, uint32_t frames_written, uint64_t samples_written);
// The frame-header codes of a sample rate and a sample size (RFC 9639 section 9.1);
// 0 when the header cannot carry the value and STREAMINFO's stands.
uint8_t sample_rate_code(uint32_t sample_rate);
uint8_t sample_size_code(uint32_t bits_per_sample);
// The frame part of encode_block, after the stream-level rules: the block-size search
// when level.block_search_shift is nonzero and n is block_size, else one frame. Returns
// 0 or the status of encode_frame; write failures are left in error.
int encode_frames(Encoder* encoder, const SampleBlock* block, uint32_t n);
// Accounts one frame of n samples and frame_bytes bytes that began at start_offset:
// STREAMINFO's statistics, the frame_callback, the next header's numbers.
void record_frame(Encoder* encoder, uint32_t n, uint64_t start_offset, uint32_t frame_bytes);
// Folds the staging bytes into the frame's CRC-16 and hands them to write_callback
// (unless a write has failed before: then they are dropped); staging is empty after.
void hand_over(Encoder* encoder);
