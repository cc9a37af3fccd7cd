// Frame headers (RFC 9639 section 9.1): the sync search, the decoder's own header reader
// and parse_header_at, which checks a header lying in memory for seeking.
//
// Both readers reject what the format forbids (reserved codes, a malformed coded number,
// a wrong CRC-8) and a channel count other than STREAMINFO's. The frame decoder also
// rejects a block size above STREAMINFO's maximum, and reports a sample rate, channel
// count or bit depth other than STREAMINFO's as a change of format; parse_header_at
// does neither.
// Works on the caller's Decoder; allocates nothing.
#pragma once

#include <cstdint>

#include "common/format.h"
#include "decoder/decoder.h"

// Channel assignments of the frame header (RFC 9639 section 9.1.3).
constexpr uint32_t MAX_INDEPENDENT_ASSIGNMENT = 7;  // 0..7: 1..8 independent channels
constexpr uint32_t ASSIGNMENT_LEFT_SIDE = 8;
constexpr uint32_t ASSIGNMENT_SIDE_RIGHT = 9;
constexpr uint32_t ASSIGNMENT_MID_SIDE = 10;
// Bytes of a header before its CRC-8 byte, at most.
constexpr uint32_t MAX_HEADER_BYTES_BEFORE_CRC = MAX_FRAME_HEADER_LENGTH - 1;

struct FrameHeader {
    uint32_t block_size;         // samples per channel, 1..65536 by the codes
    uint64_t first_sample;       // number of the frame's first sample (per channel)
    uint8_t channel_assignment;  // 0..10
    uint8_t channel_count;       // assignment + 1 for 0..7, otherwise 2
    uint8_t bit_depth;           // the sample-size code's width, or STREAMINFO's when the code is 0
    bool variable_blocks;        // the header carries a sample number, not a frame number
    uint64_t number;             // the frame or sample number of the header
};

// Counts a fixed-blocking frame that decoded: the next frame number starts where it ends.
void frame_decoded(Decoder* decoder, const FrameHeader& header);

// Finds the next sync code and reads the header after it. Returns 1 with `header` filled
// (and output_first_sample set to its first sample), 0 at the end of the stream,
// DECODE_DAMAGED_FRAME, or DECODE_FORMAT_CHANGED with frame_format set. With check_crc
// set and 1 returned, the frame's CRC-16 has been begun.
int32_t read_frame_header(Decoder* decoder, FrameHeader* header);

// Checks the header at `bytes` (16 readable bytes) against the rules of the format and
// STREAMINFO's channel count; true with *first_sample set when it is acceptable.
// *variable_blocks, when given, says whether the header carries a sample number.
bool parse_header_at(const Decoder* decoder, const uint8_t* bytes, uint64_t* first_sample,
                     bool* variable_blocks = nullptr);
