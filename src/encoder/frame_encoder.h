// The frame encoder's records and entry points (RFC 9639 sections 9-11).
//
// The frame encoder turns one block of samples into one FLAC frame, or into several
// frames when the block-size search splits it. Its stages have files of their own:
//   bit_writer.cpp       frame header, subframe headers and bodies, CRCs, frame end
//   residual.cpp         fixed predictors, channel statistics, Rice estimates and coding
//   lpc_analysis.cpp     windowed autocorrelation, Levinson-Durbin, LPC plans (lpc_analysis.h)
//   partial_windows.cpp  LPC retried on halves, thirds and pairs of thirds
//   channel_coding.cpp   the choice of subframe kinds and of the stereo assignment
//   block_search.cpp     variable block sizes: recursive splitting of a block
// All state lives in the Encoder record below (parameters, then named parts: work areas,
// bit writer, frame statistics, residual cache, frame scratch), placed by the stream encoder
// (stream/stream_encoder.h) in memory its caller supplies; nothing here allocates.
// Integer arithmetic only. One Encoder is used by one thread at a time.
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

// What one pass over a candidate channel learns (residual.cpp).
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

// The result of one LPC analysis window for one candidate channel (lpc_analysis.cpp).
struct LpcCandidates {
    int64_t reflection[LPC_LAG_COUNT];   // per order 1..32 (index 0 unused), 62 fractional bits
    uint64_t order_bits[LPC_LAG_COUNT];  // per order 1..32: estimated subframe bits; all ones once tried or unavailable
    uint64_t best_bits;                  // smallest order_bits + wasted + 27, or all ones
    int32_t max_order;                   // highest order the recursion completed, 0 = none
    int32_t max_precision;               // copy of max_lpc_precision
    uint8_t precision_hint[LPC_LAG_COUNT];  // per order 1..32: estimated fractional coefficient bits, 4..14
};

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
// Blocks shorter than this are analysed with one window, never with partial windows.
constexpr uint32_t MIN_PARTIAL_BLOCK = 1024;
// The largest max_partition_order of the level table (partition_sums holds 2^(it + 1) sums).
constexpr uint32_t MAX_PLANNED_PARTITION_ORDER = 8;

struct LpcWork;  // lpc_analysis.h; begins with the four slots' autocorrelation arrays

constexpr uint32_t RUN_LENGTH = 256;  // samples per run of the scratch
constexpr uint32_t RUN_HISTORY = 32;  // history samples kept before a run
constexpr uint32_t STAGING_BYTES = 256;

// Residual modes of process_residual.
enum ResidualMode : int { RESIDUAL_COMPUTE = 0, RESIDUAL_WRITE = 1, RESIDUAL_COST = 2, RESIDUAL_FIXED_SUMS = 3 };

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

// What the frames written so far add up to (bit_writer.cpp's record_frame): the frame and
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
    // Format and level parameters (stream/levels.cpp fills them at init).
    uint8_t channels;
    uint8_t bits_per_sample;
    uint8_t max_lpc_order;
    uint8_t max_partition_order;
    uint8_t stereo_search;
    uint8_t extra_lpc_orders;
    uint8_t flags;              // low byte of the configuration's flags
    uint8_t samples_are_16bit;  // bits_per_sample <= 16
    uint8_t max_lpc_precision;
    uint8_t max_rice_parameter;  // 14 up to 16 bits, else 30
    uint8_t partial_windows;
    uint8_t partial_window_shift;
    uint8_t sample_rate_code;
    uint8_t sample_size_code;
    uint8_t block_search_shift;  // nonzero: variable block sizes
    uint8_t finished;
    uint8_t short_block_seen;
    int8_t error;  // sticky status: 0 or negative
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
    uint8_t md5[16];  // all zero until finished
    FrameScratch scratch;
};

// The autocorrelation array of a candidate slot (0 left, 1 right, 2 mid, 3 side): the
// LPC work area begins with these four arrays of LPC_LAG_COUNT lags.
inline uint64_t* slot_lags(Encoder* encoder, int slot) {
    return reinterpret_cast<uint64_t*>(encoder->areas.lpc_work) + size_t(slot) * LPC_LAG_COUNT;
}

// --- bit_writer.cpp ---------------------------------------------------------------------
// Readies the frame encoder's own parts for a new stream: the bit writer, the frame
// statistics (min_block at 0xFFFF), the residual cache (no narrow copy) and the scratch
// start empty. Parameters, callbacks and work areas are left as they are.
void reset_frame_state(Encoder* encoder);
// Makes the next frame's header carry frame number `frames_written` and sample number
// `samples_written`, as though the frames before it had been written, and forgets the
// narrow copy, whose key holds the frame number.
void place_next_frame(Encoder* encoder, uint32_t frames_written, uint64_t samples_written);
void put_bits(Encoder* encoder, uint32_t value, uint32_t count);
void put_byte(Encoder* encoder, uint8_t byte);
void update_crc16(Encoder* encoder);
void hand_over(Encoder* encoder);
uint32_t block_size_code(uint32_t n);
uint8_t sample_rate_code(uint32_t sample_rate);
uint8_t sample_size_code(uint32_t bits_per_sample);
void write_frame_header(Encoder* encoder, uint32_t n, uint32_t assignment);
void extract_channel(const SampleBlock* block, int channel, uint32_t start, uint32_t count, uint32_t shift,
                     int32_t* out);
void extract_channel16(const SampleBlock* block, int channel, uint32_t start, uint32_t count, uint32_t shift,
                       int16_t* out);
void write_subframe(Encoder* encoder, const SampleBlock* block, uint32_t n, SubframePlan* plan);
// Pads the bits written so far with zeros to a byte boundary and moves them to staging.
void align_to_byte(Encoder* encoder);
void end_frame(Encoder* encoder, uint32_t n, uint64_t start_offset);
void record_frame(Encoder* encoder, uint32_t n, uint64_t start_offset, uint32_t frame_bytes);

// --- residual.cpp ------------------------------------------------------------------------
struct RiceEstimate {
    uint64_t bits;
    uint32_t k;
};
struct FixedEstimate {
    int32_t order;  // -1 = none usable
    uint64_t bits;
};
void compute_channel_stats(Encoder* encoder, const SampleBlock* block, int channel, uint32_t n, ChannelStats* stats);
RiceEstimate rice_estimate(uint64_t sum, uint32_t count, uint32_t max_k);
FixedEstimate estimate_fixed(const Encoder* encoder, const ChannelStats* stats, uint32_t n, uint32_t wasted,
                             uint32_t sample_bits);
uint32_t partition_limit(const Encoder* encoder, uint32_t n, uint32_t order);
// LPC residuals over 16-bit samples (SAMPLE_PATH_16BIT) and over split samples, high
// part x >> 12 and low 12 bits (SAMPLE_PATH_SPLIT): out[i] for i < count, with x[-order..-1] as
// history and c[j] the weight of x[i - 1 - j]. The fast kernels (vectorised where the
// machine allows) and the plain ones they must equal. lpc_residual16 runs the kernel
// table's entry (encoder_kernels.h): 256-bit vectors where the processor has AVX2, else 128-bit.
void lpc_residual16(const int16_t* x, uint32_t count, const int32_t* c, uint32_t order, uint32_t shift, int32_t* out);
void lpc_residual16_reference(const int16_t* x, uint32_t count, const int32_t* c, uint32_t order, uint32_t shift,
                              int32_t* out);
void lpc_residual_split(const int16_t* high, const int16_t* low, uint32_t count, const int32_t* c, uint32_t order,
                        uint32_t shift, int32_t* out);
void lpc_residual_split_reference(const int16_t* high, const int16_t* low, uint32_t count, const int32_t* c,
                                  uint32_t order, uint32_t shift, int32_t* out);
// Mode RESIDUAL_COMPUTE returns nonzero when a 64-bit residual does not fit in 32 bits.
// Mode RESIDUAL_COST stores the counted bits in *cost_bits.
int process_residual(Encoder* encoder, const SampleBlock* block, uint32_t n, SubframePlan* plan, int mode,
                     uint64_t* cost_bits = nullptr);
uint64_t choose_partition_order(Encoder* encoder, uint32_t n, SubframePlan* plan);
// Appends the Rice codes of the values, by the kernel table's writer (encoder_kernels.h).
void write_rice_run(Encoder* encoder, const int32_t* values, uint32_t count, uint32_t k);
// The plain writer the fast one must equal bit for bit: one put_bits sequence per code.
void write_rice_run_reference(Encoder* encoder, const int32_t* values, uint32_t count, uint32_t k);

// --- channel_coding.cpp ------------------------------------------------------------------
// Analyses and writes one frame (record null), or fills the record without writing.
// Returns 0 or ENCODER_SAMPLE_RANGE.
int encode_frame(Encoder* encoder, const SampleBlock* block, uint32_t n, SearchRecord* record);
// Bits of a verbatim subframe of n samples of sample_bits bits after `wasted` wasted bits.
uint64_t verbatim_bits(uint32_t n, uint32_t sample_bits, uint32_t wasted);
// Whether an estimated size is so close to (or above) the verbatim size that the plan
// must be counted exactly before it is trusted: within 256 + n / 2 bits of it.
bool near_verbatim(uint64_t estimate, uint64_t verbatim, uint32_t n);
// Replaces the plan's estimated total_bits by the exact count of its subframe, computing
// its residual first unless it is the current one. Returns 0, or nonzero when that
// computation overflows (the plan is then unusable and left as it was).
int count_exactly(Encoder* encoder, const SampleBlock* block, uint32_t n, SubframePlan* plan);
void analyse_channel(Encoder* encoder, const SampleBlock* block, int channel, uint32_t n, const ChannelStats* stats,
                     LpcCandidates* precomputed, SubframePlan* plan, int slot);
// The frame part of encode_block, after the stream-level rules: the block-size search
// when block_search_shift is nonzero and n is block_size, else one frame. Returns 0 or
// the status of encode_frame; write failures are left in error.
int encode_frames(Encoder* encoder, const SampleBlock* block, uint32_t n);

// --- partial_windows.cpp -----------------------------------------------------------------
// The refinement adds its whole-block and half-window estimates to scratch.split_whole
// and scratch.split_halves when block_search_shift is nonzero; the search clears them
// before each candidate block.
inline void clear_split_estimates(Encoder* encoder) {
    encoder->scratch.split_whole = 0;
    encoder->scratch.split_halves = 0;
}
void refine_with_partial_windows(Encoder* encoder, const SampleBlock* block, int channel, uint32_t n,
                                 const ChannelStats* stats, SubframePlan* plan, int slot);

// --- block_search.cpp --------------------------------------------------------------------
int block_search(Encoder* encoder, const SampleBlock* block, uint32_t n, int depth, uint32_t* count,
                 uint64_t* cost_out);
