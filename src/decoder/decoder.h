// The frame decoder's public face: the Decoder record, its statuses and operations.
//
// A Decoder is one open FLAC input (RFC 9639 sections 9-11). It lives inside the
// caller's FlacReader (formats/flac_reader.h), which fills StreamInfo, installs the
// callbacks and hands over one sample array per channel; the decoder itself never
// allocates. decoder_read_frame finds the next frame, decodes it through the bit
// reader, checks the header CRC-8, the frame CRC-16 and at the end the MD5 of the
// audio, and delivers one block of 32-bit samples per channel by pointer.
// One thread at a time; the only shared state is the constant CRC tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/md5.h"
#include "common/types.h"

struct DecoderKernels;

// Statuses; 0 is the end of the stream.
enum DecodeStatus : int32_t {
    DECODE_END = 0,
    DECODE_ERROR = -1,
    DECODE_READ_ERROR = -2,
    DECODE_UNSUPPORTED = -3,
    DECODE_OUT_OF_MEMORY = -4,
    DECODE_DAMAGED_FRAME = -5,
    DECODE_CRC_MISMATCH = -6,
    DECODE_MD5_MISMATCH = -7,
    DECODE_FORMAT_CHANGED = -8,  // a frame's rate, channels or bit depth differ from STREAMINFO's
};

// What a frame header says about the audio; compared with STREAMINFO's values.
struct FrameFormat {
    uint32_t sample_rate;
    uint32_t channels;
    uint32_t bits_per_sample;
};

constexpr uint32_t DECODER_BUFFER_BYTES = 4096;  // the bit reader's input buffer
constexpr uint32_t CRC_CARRY_BYTES = 24;
constexpr uint64_t SEEK_WINDOW = 8256;  // bisection stops at a byte range this long

// read(user, destination, maximum) -> bytes placed; 0 at the end or on an error.
using DecoderReadCallback = size_t (*)(void* user, uint8_t* destination, size_t maximum);
// seek(user, absolute offset) -> 0 on success, nonzero on failure.
using DecoderSeekCallback = int (*)(void* user, uint64_t offset);

struct Decoder {
    StreamInfo info;               // must stay the first member: the opener fills it
    uint64_t audio_offset;         // stream offset of the first frame
    int32_t* output[8];            // per channel, the samples of the last delivered block
    uint64_t output_first_sample;  // sample number of output[c][0]; during decoding the frame's first sample
    uint64_t lost_end;             // one past the last sample of the latest frame whose header was accepted but whose
                                   // samples were not delivered (damaged, CRC-16 mismatch, another format); 0 = none
    bool bytes_skipped;            // the sync search before the last frame header passed over bytes: frames follow each
                                   // other directly, so something between them was lost
    DecoderReadCallback read;
    DecoderSeekCallback seek;  // null when the input cannot seek
    uint64_t stream_length;    // bytes; 0 = unknown
    void* user;                // passed to read and seek
    uint32_t check_flags;      // CHECK_CRC | CHECK_MD5

    // Bit reader (bit_reader.h). Invariant: the cache_bits valid bits of cache are the
    // stream bits immediately before cur, followed by overrun zero bytes once at_end.
    const uint8_t* cur;  // next buffer byte not yet moved into the cache
    const uint8_t* end;  // one past the last valid buffer byte
    uint64_t cache;      // unconsumed bits, next bit at the top, zeros below the valid ones
    int32_t cache_bits;  // valid bits in cache, 0..64
    uint32_t overrun;    // zero bytes supplied after the input ended
    bool at_end;         // read reported the end; it is not called again

    bool ready;              // the opener has finished
    bool md5_finished;       // the end-of-stream MD5 comparison has been made
    uint64_t buffer_offset;  // stream offset of buffer[0]
    int32_t*
        channel_buffers[8];  // per channel, where subframes are decoded (64-bit places for the 33-bit side channel)
    uint64_t seek_target;    // first sample the next delivered block must start with
    bool seek_pending;       // frames are skipped and trimmed up to seek_target

    // A stream cannot change its format between frames (a WAVE file or a new FLAC stream
    // could not hold it): such frames are not delivered. The first frame of each run in a
    // foreign format gives DECODE_FORMAT_CHANGED; the rest of the run is skipped silently.
    // Fixed-blocking headers carry frame numbers, and a frame starts at number x
    // max_block_size only while every block has that size. Some encoders vary the sizes
    // under frame numbers (STREAMINFO's minimum then differs from its maximum, or a frame's
    // size disagrees with the next one's number): first samples are then counted on from
    // the last frame decoded, and seeking decodes from the first frame.
    bool counted_positions;
    bool numbers_count_frames;   // counted stream: a header has shown which kind of number
    bool numbers_count_samples;  // its encoder writes
    bool position_known;         // next_frame_number and next_first_sample hold
    uint64_t next_frame_number;  // the fixed-blocking frame after the last one decoded,
    uint64_t next_first_sample;  // and its first sample
    bool seek_bisected;          // the pending seek trusted frame number x max_block_size

    FrameFormat frame_format;     // of the last frame header read
    FrameFormat reported_format;  // of the run being skipped, when format_reported
    bool format_reported;         // a foreign run has been reported and not yet left

    // Frame CRC-16, computed lazily over byte ranges of the buffer (bit_reader.h).
    uint16_t crc16;
    bool check_crc;
    bool crc_active;                 // a frame is being decoded and crc16 must follow it
    uint64_t crc_offset;             // stream offset up to which crc16 is computed
    uint8_t carry[CRC_CARRY_BYTES];  // bytes from carry_offset on that left the buffer before the CRC covered them
    uint32_t carry_count;
    uint64_t carry_offset;

    Md5Context md5_context;  // over the delivered samples
    bool md5_by_caller;      // the caller packs each delivered block itself and hands its
                             // bytes to decoder_hash_later; the decoder still compares at the end
    uint8_t* md5_pack;       // the delivered block packed as the MD5 takes it (in the sample area)
    // The delivered block's bytes (common/md5.h), hashed by the batch kernels (residual_runs.h)
    // while the next frame decodes; decoder_read_frame flushes it after every frame.
    Md5Queue md5_queue;
    bool reference_path;            // decode residuals by the plain field reader and generic
                                    // restorations (tests hold the fast path to it); 0 normally
    const DecoderKernels* kernels;  // the batch routines' table (decoder_kernels.h), taken with the sample area
    alignas(8) uint8_t buffer[DECODER_BUFFER_BYTES];
};

// Reads the next chunk of input into buffer; false when no byte came (end or error).
// Used by the metadata reader as well as by the bit reader's refill.
bool fill_buffer(Decoder* decoder);

// Hands the sample area to a decoder whose StreamInfo is filled: checks the stream
// limits (-3) and the area (at least decoder_sample_area_bytes, 8-byte aligned; else -4),
// lays out the channel arrays and the MD5's packing area, sets check_crc,
// starts the MD5 and marks the decoder ready. Returns 0 or the status.
int32_t decoder_set_sample_area(Decoder* decoder, void* area, size_t area_bytes);
// Bytes of sample area the stream needs: channels x max_block_size x 4 (x 8 for 32-bit
// stereo), and a block packed for the MD5.
size_t decoder_sample_area_bytes(const StreamInfo* info);

// With md5_by_caller: the MD5 covers these bytes of the block just delivered, which the
// caller keeps unchanged until the next decoder_read_frame returns (they are hashed while
// that frame decodes).
void decoder_hash_later(Decoder* decoder, const uint8_t* bytes, size_t length);

// Decodes the next frame: the number of samples per channel now at output[0..channels-1]
// starting at output_first_sample, 0 at the end of the stream, or a negative status.
// After a failed frame the next call searches on from where the bad data ended.
int32_t decoder_read_frame(Decoder* decoder);

// Positions the decoder so that the next delivered block starts at sample `target`
// (bisecting the audio bytes; the SEEKTABLE is not used). Stops MD5 checking for good.
// Returns 0, DECODE_ERROR (not ready, or target beyond a known total) or
// DECODE_READ_ERROR (the input cannot seek, or a seek failed).
int32_t decoder_seek(Decoder* decoder, uint64_t target);

// The text of a status, as the commands print it ("damaged frame", ...); "error" for
// any value without a text of its own. After DECODE_FORMAT_CHANGED the values that
// differ are in frame_format.
const char* decoder_status_text(int32_t status);
