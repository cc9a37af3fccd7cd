// Opening FLAC inputs: the stream marker (after an optional ID3v2 tag), the metadata
// blocks (RFC 9639 section 8) and STREAMINFO, and the preparation of the frame decoder;
// and the one report of failed frames that every command decoding a stream prints.
//
// A FlacReader owns the input file, the sample area handed to the decoder and the kept
// metadata blocks, and releases them when it is destroyed (or earlier, by close_flac).
// It is a large record (the decoder's input buffer lives inside it, some 4.5 KiB); the
// commands keep it in their own frame or state record. It cannot be copied, since the
// decoder points into it. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/types.h"
#include "decoder/decoder.h"

struct FlacReader {
    FlacReader() = default;
    FlacReader(const FlacReader&) = delete;
    FlacReader& operator=(const FlacReader&) = delete;
    ~FlacReader();

    FILE* file = nullptr;             // standard input when the name is "-"; null when not open
    char* file_buffer = nullptr;      // the file's stdio buffer (not for standard input); freed after it closes
    Decoder decoder;                  // StreamInfo first; ready after a successful open
    void* sample_area = nullptr;      // the decoder's channel arrays
    MetadataBlock* blocks = nullptr;  // kept blocks in stream order (STREAMINFO included)
    uint32_t block_count = 0;
    uint32_t block_capacity = 0;
    bool keep_blocks = false;
    bool dropping_block = false;  // the block being read could not be kept; its pieces are ignored
    uint32_t channel_mask = 0;    // from a WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment that fits; 0 = none
    bool keep_failed = false;     // memory ran out for a kept block: the open fails, never drops it
    bool quiet = false;           // a failed open prints nothing (a look ahead at the metadata)

    // For a rewrite of the metadata (open_flac_for_edit):
    bool keep_whole = false;     // kept blocks hold every byte: empty ones, and STREAMINFO beyond 34
    uint64_t marker_offset = 0;  // where "fLaC" starts: after a leading ID3v2 tag, if any
};

// Opens a FLAC input and prepares its decoder. Returns 0, or 1 after printing
// "%s: %s\n" with the system's text (a folder: "Is a directory") or the decoder's status
// text; the reader then holds nothing that needs closing. What an earlier open left in
// the reader is released first.
int open_flac(FlacReader* reader, const char* name, uint32_t check_flags, bool keep_blocks);
// Opens a FLAC input whose metadata is to be rewritten: as open_flac with every block
// kept, and kept whole, so that the blocks written back are the ones read.
int open_flac_for_edit(FlacReader* reader, const char* name);
// Closes the file (unless standard input) and frees the sample area and kept blocks, at
// once; the destructor does the same. Closing twice is harmless.
void close_flac(FlacReader* reader);

// The failures of one decode of a FLAC stream, reported the same way by test, decode,
// re-encode and ReplayGain measuring.
struct FrameReport {
    const char* name;        // the input, first on every line
    uint64_t expected_end;   // STREAMINFO's count when the stream is read whole from its start; 0 = unchecked
    uint64_t delivered_end;  // one past the last sample of the last frame delivered; the caller keeps it
    uint64_t failures;       // failures reported so far
};
// Reports a failed decoder_read_frame and counts it: "%s: %s near sample %llu\n" with the
// status text, or for a change of format one line per value that changed ("%s: the
// sample rate changes from %u Hz to %u Hz at sample %llu\n"). An MD5 mismatch of a stream
// that stopped short of expected_end, with no failure before it, is preceded by
// "%s: the stream ends early (%llu of %llu samples)\n", the reason for it.
void report_frame_failure(FrameReport* report, const Decoder* decoder, int32_t status);
// The same from what the decoder held when it gave the status: the frame's first sample
// and format (a decode whose frames come from another thread).
void report_frame_status(FrameReport* report, const StreamInfo& info, uint64_t first_sample, const FrameFormat& format,
                         int32_t status);
// Reports audio lost without a status of its own (frames gone with their headers, seen
// only from the next frame's sample number), as "%s: damaged frame near sample %llu\n"
// with the first lost sample, and counts it.
void report_lost_samples(FrameReport* report, uint64_t first_sample);
// At the end of the stream, for callers that need every sample: a stream that stopped
// short of expected_end with no failure before gets "the stream ends early" and counts
// as a failure. Returns true when it did.
bool report_early_end(FrameReport* report);
// Reads the marker and every metadata block through the decoder's input buffer.
// Returns 0, DECODE_UNSUPPORTED, or DECODE_OUT_OF_MEMORY when a block to keep could not
// be copied (a re-encode must not lose it silently).
int32_t read_metadata(Decoder* decoder, uint32_t check_flags);
// The block sink of read_metadata: count bytes at `offset` of a block's payload. Sets
// keep_failed when memory runs out for the block.
void keep_block_piece(FlacReader* reader, uint32_t type, uint32_t length, uint32_t offset, const uint8_t* bytes,
                      size_t count);
