// The list command: STREAMINFO's values and one line per metadata block of a FLAC input,
// with the details a user looks for (vendor and comments, picture type and size, seek
// point count, application id). It reads metadata only. A payload that does not hold
// what its lengths promise is never an error: each detail is printed only when every
// byte it needs lies inside the block, the bounds computed in 64 bits so that no sum of
// a hostile length wraps around.
#include "commands/commands.h"
#include "common/bits.h"
#include "common/format.h"
#include "console/console.h"
#include "formats/flac_reader.h"
#include "formats/foreign_metadata.h"
#include "formats/vorbis_comment.h"

namespace {

// The names of the block types of RFC 9639 section 8.1, indexed by type.
constexpr const char* BLOCK_TYPE_NAMES[] = {"STREAMINFO",     "PADDING",  "APPLICATION", "SEEKTABLE",
                                            "VORBIS_COMMENT", "CUESHEET", "PICTURE"};
constexpr uint32_t NAMED_BLOCK_TYPES = sizeof BLOCK_TYPE_NAMES / sizeof BLOCK_TYPE_NAMES[0];

constexpr uint32_t APPLICATION_ID_LENGTH = 4;

uint32_t load_be32(const uint8_t* p) { return uint32_t(load_be(p, 4)); }

// Vendor string, then one line per comment (RFC 9639 section 8.6).
void print_vorbis_comment(const uint8_t* data, uint64_t length) {
    CommentFields fields = read_comment_fields(data, length);
    if (fields.vendor_complete) {
        print_to(stdout, ": vendor \"%.*s\"", int(fields.vendor_length), reinterpret_cast<const char*>(data + 4));
    }
    print_to(stdout, "\n");
    const uint8_t* field;
    uint32_t field_length;
    while (next_comment_field(&fields, &field, &field_length))
        print_to(stdout, "    %.*s\n", int(field_length), reinterpret_cast<const char*>(field));
}

// Picture type, MIME type, dimensions and image size (RFC 9639 section 8.8).
void print_picture(const uint8_t* data, uint64_t length) {
    const uint64_t mime_length = load_be32(data + 4);
    if (12 + mime_length > length) return;
    const uint64_t description_length = load_be32(data + 8 + mime_length);
    if (PICTURE_MIN_LENGTH + mime_length + description_length > length) return;
    const uint64_t numbers = 12 + mime_length + description_length;
    print_to(stdout, ": type %u, %.*s, %ux%u, %u bytes of image", load_be32(data), int(mime_length),
             reinterpret_cast<const char*>(data + 8), load_be32(data + numbers), load_be32(data + numbers + 4),
             load_be32(data + numbers + 16));
}

void print_block_line(const MetadataBlock& block) {
    const uint64_t length = block.length;
    const uint8_t* data = block.data;
    print_to(stdout, "  %s (%u bytes)", block.type < NAMED_BLOCK_TYPES ? BLOCK_TYPE_NAMES[block.type] : "reserved type",
             block.length);
    switch (block.type) {
        case METADATA_VORBIS_COMMENT:
            if (length >= VORBIS_COMMENT_MIN_LENGTH) {
                print_vorbis_comment(data, length);
                return;  // every line printed has ended with its newline
            }
            break;
        case METADATA_PICTURE:
            if (length >= PICTURE_MIN_LENGTH) print_picture(data, length);
            break;
        case METADATA_SEEKTABLE:
            print_to(stdout, ": %u seek points", block.length / SEEK_POINT_LENGTH);
            break;
        case METADATA_APPLICATION:
            if (length >= APPLICATION_ID_LENGTH) print_to(stdout, ": id \"%.4s\"", reinterpret_cast<const char*>(data));
            break;
        default:
            break;
    }
    print_to(stdout, "\n");
}

}  // namespace

int list_file(const char* input) {
    FlacReader reader;
    if (open_flac(&reader, input, 0, true) != 0) return 1;
    const StreamInfo& info = reader.decoder.info;
    print_to(stdout, "%s:\n  %u Hz, %u channels, %u bits, %llu samples, blocks %u..%u, frames %u..%u bytes\n  MD5 ",
             input, info.sample_rate, unsigned(info.channels), unsigned(info.bits_per_sample),
             static_cast<unsigned long long>(info.total_samples), unsigned(info.min_block_size),
             unsigned(info.max_block_size), info.min_frame_size, info.max_frame_size);
    for (const uint8_t byte : info.md5) print_to(stdout, "%02x", unsigned(byte));
    print_to(stdout, "\n");
    for (uint32_t i = 0; i < reader.block_count; ++i) print_block_line(reader.blocks[i]);
    print_foreign_chunks(reader.blocks, reader.block_count);
    return 0;
}
