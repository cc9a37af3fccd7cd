/*
 * Writes the metadata in front of a FLAC stream and later patches the parts known only after
 * encoding. write_stream_header lays the blocks out in list order; rewrite_stream_header finds the
 * seek table again by adding up the same lengths, so the list's order and block lengths must not
 * change between the two calls.
 */
#include "formats/stream_header.h"

#include <cstring>

#include "platform/platform.h"

uint64_t write_stream_header(FILE* file, const MetadataList* list, const uint8_t streaminfo[STREAMINFO_LENGTH]) {
    uint8_t header[STREAM_HEADER_BYTES] = {'f', 'L', 'a', 'C'};
    header[4] = uint8_t(METADATA_STREAMINFO | (list->count == 0 ? LAST_BLOCK_FLAG : 0));
    header[7] = STREAMINFO_LENGTH;
    std::memcpy(header + STREAMINFO_OFFSET, streaminfo, STREAMINFO_LENGTH);
    std::fwrite(header, 1, sizeof header, file);
    uint64_t bytes = sizeof header;
    for (uint32_t i = 0; i < list->count; ++i) {
        const MetadataBlock& block = list->blocks[i];
        const bool last = i + 1 == list->count;
        // The block length is 24 bits, big-endian: 70000 is stored as 01 11 70. A length of 2^24
        // or more would lose its top bits.
        const uint8_t block_header[METADATA_HEADER_LENGTH] = {uint8_t(block.type | (last ? LAST_BLOCK_FLAG : 0)),
                                                              uint8_t(block.length >> 16), uint8_t(block.length >> 8),
                                                              uint8_t(block.length)};
        std::fwrite(block_header, 1, METADATA_HEADER_LENGTH, file);
        std::fwrite(block.data, 1, block.length, file);
        bytes += METADATA_HEADER_LENGTH + uint64_t(block.length);
    }
    return bytes;
}

int rewrite_stream_header(FILE* file, MetadataList* list, const uint8_t streaminfo[STREAMINFO_LENGTH]) {
    if (platform_seek(file, STREAMINFO_OFFSET) != 0 ||
        std::fwrite(streaminfo, 1, STREAMINFO_LENGTH, file) != STREAMINFO_LENGTH)
        return 1;
    SeekPlan* plan = &list->seek_plan;
    if (!plan->points) return 0;
    finish_seek_table(plan);
    uint64_t offset = STREAM_HEADER_BYTES;
    // With one 100-byte block before the table, offset ends at 42 + 4 + 100 = 146 and the points
    // go to 150. A plan with points needs a SEEKTABLE block in the list: without one, offset would
    // end past the last block, where the frames begin.
    for (uint32_t i = 0; i < list->count; ++i) {
        const MetadataBlock& block = list->blocks[i];
        if (block.type == METADATA_SEEKTABLE) break;
        offset += METADATA_HEADER_LENGTH + uint64_t(block.length);
    }
    const size_t length = size_t(plan->count) * SEEK_POINT_LENGTH;
    if (platform_seek(file, offset + METADATA_HEADER_LENGTH) != 0 ||
        std::fwrite(plan->points, 1, length, file) != length)
        return 1;
    return 0;
}
