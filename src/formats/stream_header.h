// The header of a FLAC file being written (RFC 9639 section 8): the "fLaC" marker,
// STREAMINFO and the metadata blocks of one encode, written before the frames with a
// provisional STREAMINFO and then, once the frames are written, STREAMINFO and the
// seek points rewritten in place.
//
// The caller owns the file and the list; nothing here allocates. Main thread only.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/format.h"
#include "formats/metadata_builder.h"

// "fLaC" and STREAMINFO with its block header: the first frame follows the blocks after it.
constexpr uint32_t STREAM_HEADER_BYTES = 4 + METADATA_HEADER_LENGTH + STREAMINFO_LENGTH;
constexpr uint32_t STREAMINFO_OFFSET = 8;  // of STREAMINFO's body in the file

// Writes the marker, STREAMINFO (the 34-byte body given) and the list's blocks with
// their headers at the file's position. Returns the bytes handed to the file; a failed
// write shows in the file's error indicator.
uint64_t write_stream_header(FILE* file, const MetadataList* list, const uint8_t streaminfo[STREAMINFO_LENGTH]);

// Rewrites STREAMINFO over its provisional body and, when the list has a seek table,
// completes its points (placeholders for the ones not filled) and writes them over the
// SEEKTABLE block's payload. The file must be the one write_stream_header wrote to,
// from its first byte. Returns 0, or 1 when a seek or write failed (errno tells why).
int rewrite_stream_header(FILE* file, MetadataList* list, const uint8_t streaminfo[STREAMINFO_LENGTH]);
