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
    Decoder decoder;        // StreamInfo first; ready after a successful open
    void* sample_area;      // the decoder's channel arrays
    MetadataBlock* blocks;  // kept blocks in stream order (STREAMINFO included)
    uint32_t block_count;
    uint32_t block_capacity;
    bool keep_blocks;
    bool dropping_block;    // the block being read could not be kept; its pieces are ignored
    uint32_t channel_mask;  // from a WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment that fits; 0 = none
};

// Opens a FLAC input and prepares its decoder. Returns 0, or 1 after printing
// "%s: %s\n" (the reader then holds nothing that needs closing).
int open_flac(FlacReader* reader, const char* name, uint32_t check_flags, bool keep_blocks);
// Closes the file (unless standard input) and frees the sample area and kept blocks.
void close_flac(FlacReader* reader);
// Reads the marker and every metadata block through the decoder's input buffer.
// Returns 0 or DECODE_UNSUPPORTED.
int32_t read_metadata(Decoder* decoder, uint32_t check_flags);
// The block sink of read_metadata: count bytes at `offset` of a block's payload.
void keep_block_piece(FlacReader* reader, uint32_t type, uint32_t length, uint32_t offset, const uint8_t* bytes,
                      size_t count);
