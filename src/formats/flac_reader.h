// Opening FLAC inputs: the stream marker (after an optional ID3v2 tag), the metadata
// blocks (RFC 9639 section 8) and STREAMINFO, and the preparation of the frame decoder.
//
// A FlacReader is a large record (the decoder's input buffer lives inside it) that
// callers keep in their own frame. It owns the input file, the sample area handed to
// the decoder and the kept metadata blocks. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/types.h"
#include "decoder/decoder.h"

struct FlacReader {
    FILE* file;             // standard input when the name is "-"
    char* file_buffer;      // the file's stdio buffer (not for standard input); freed after it closes
    Decoder decoder;        // StreamInfo first; ready after a successful open
    void* sample_area;      // the decoder's channel arrays
    MetadataBlock* blocks;  // kept blocks in stream order (STREAMINFO included)
    uint32_t block_count;
    uint32_t block_capacity;
    bool keep_blocks;
    bool dropping_block;    // the block being read could not be kept; its pieces are ignored
    uint32_t channel_mask;  // from a WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment that fits; 0 = none
    bool keep_failed;       // memory ran out for a kept block: the open fails, never drops it

    // For a rewrite of the metadata (open_flac_for_edit):
    bool keep_whole;         // kept blocks hold every byte: empty ones, and STREAMINFO beyond 34
    uint64_t marker_offset;  // where "fLaC" starts: after a leading ID3v2 tag, if any
};

// Opens a FLAC input and prepares its decoder. Returns 0, or 1 after printing
// "%s: %s\n" (the reader then holds nothing that needs closing).
int open_flac(FlacReader* reader, const char* name, uint32_t check_flags, bool keep_blocks);
// Opens a FLAC input whose metadata is to be rewritten: as open_flac with every block
// kept, and kept whole, so that the blocks written back are the ones read.
int open_flac_for_edit(FlacReader* reader, const char* name);
// Prints the message of a failed decoder_read_frame: "%s: %s near sample %llu\n" with
// the status text, or for a change of format one line per value that changed
// ("%s: the sample rate changes from %u Hz to %u Hz at sample %llu\n").
void print_frame_error(const char* name, const Decoder* decoder, int32_t status);
// Prints "%s: the stream ends early (%llu of %llu samples)\n": samples delivered against
// STREAMINFO's total.
void print_ends_early(const char* name, uint64_t delivered, uint64_t total);
// Closes the file (unless standard input) and frees the sample area and kept blocks.
void close_flac(FlacReader* reader);
// Reads the marker and every metadata block through the decoder's input buffer.
// Returns 0, DECODE_UNSUPPORTED, or DECODE_OUT_OF_MEMORY when a block to keep could not
// be copied (a re-encode must not lose it silently).
int32_t read_metadata(Decoder* decoder, uint32_t check_flags);
// The block sink of read_metadata: count bytes at `offset` of a block's payload. Sets
// keep_failed when memory runs out for the block.
void keep_block_piece(FlacReader* reader, uint32_t type, uint32_t length, uint32_t offset, const uint8_t* bytes,
                      size_t count);
