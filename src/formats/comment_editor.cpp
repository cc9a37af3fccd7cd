#include "formats/comment_editor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/bits.h"
#include "common/format.h"
#include "console/console.h"
#include "console/output_file.h"
#include "platform/platform.h"

namespace {

constexpr const char* NOT_FLAC = "not a FLAC stream this decoder takes";
constexpr size_t COPY_BYTES = 65536;
constexpr uint32_t ID3_HEADER_LENGTH = 10;
constexpr uint32_t ID3_FOOTER_LENGTH = 10;

struct Block {
    uint32_t type;
    std::string payload;
};

// The metadata of a FLAC file as found on disk.
struct FileMetadata {
    uint64_t marker_offset;  // where "fLaC" starts (after an ID3v2 tag, if any)
    uint64_t audio_offset;   // the first frame's first byte
    std::vector<Block> blocks;
};

bool read_exact(FILE* file, void* bytes, size_t count) { return std::fread(bytes, 1, count, file) == count; }

// Reads the marker and every block. False when the file is no FLAC stream.
bool read_file_metadata(FILE* file, FileMetadata* metadata) {
    uint8_t head[ID3_HEADER_LENGTH];
    if (!read_exact(file, head, 4)) return false;
    metadata->marker_offset = 0;
    if (std::memcmp(head, "ID3", 3) == 0) {
        if (!read_exact(file, head + 4, ID3_HEADER_LENGTH - 4)) return false;
        uint64_t size = 0;
        for (int i = 6; i < 10; ++i) size = size << 7 | (head[i] & 0x7F);
        if (head[5] & 0x10) size += ID3_FOOTER_LENGTH;
        metadata->marker_offset = ID3_HEADER_LENGTH + size;
        if (platform_seek(file, metadata->marker_offset) != 0 || !read_exact(file, head, 4)) return false;
    }
    if (std::memcmp(head, "fLaC", 4) != 0) return false;
    uint64_t offset = metadata->marker_offset + 4;
    for (bool last = false; !last;) {
        uint8_t header[METADATA_HEADER_LENGTH];
        if (!read_exact(file, header, sizeof header)) return false;
        last = (header[0] & LAST_BLOCK_FLAG) != 0;
        const uint32_t type = header[0] & BLOCK_TYPE_MASK;
        const uint32_t length = uint32_t(load_be(header + 1, 3));
        const bool first = metadata->blocks.empty();
        if (type == METADATA_INVALID || first != (type == METADATA_STREAMINFO)) return false;
        if (first && length < STREAMINFO_LENGTH) return false;
        metadata->blocks.push_back(Block{type, std::string(length, '\0')});
        if (length > 0 && !read_exact(file, metadata->blocks.back().payload.data(), length)) return false;
        offset += METADATA_HEADER_LENGTH + uint64_t(length);
    }
    metadata->audio_offset = offset;
    return true;
}

uint32_t le32(const std::string& bytes, size_t at) {
    return load_le32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

void put_le32(std::string* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out->push_back(char(uint8_t(value >> (8 * i))));
}

bool same_name(const char* field, size_t field_length, const char* name) {
    if (std::strlen(name) != field_length) return false;
    for (size_t i = 0; i < field_length; ++i) {
        char a = field[i], b = name[i];
        if (a >= 'a' && a <= 'z') a = char(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z') b = char(b - 'a' + 'A');
        if (a != b) return false;
    }
    return true;
}

// The new VORBIS_COMMENT payload. A damaged block keeps its vendor string and the
// complete comments before the damage.
std::string build_comments(const Block* old, const char* const* drop_names, uint32_t drop_count, const char* const* add,
                           uint32_t add_count) {
    std::string vendor = VENDOR_STRING;
    std::vector<std::string> fields;
    if (old && old->payload.size() >= VORBIS_COMMENT_MIN_LENGTH) {
        const std::string& p = old->payload;
        const uint32_t vendor_length = le32(p, 0);
        if (uint64_t(vendor_length) + VORBIS_COMMENT_MIN_LENGTH <= p.size()) {
            vendor = p.substr(4, vendor_length);
            const uint32_t count = le32(p, 4 + vendor_length);
            size_t at = VORBIS_COMMENT_MIN_LENGTH + size_t(vendor_length);
            for (uint32_t i = 0; i < count && p.size() - at >= 4; ++i) {
                const uint32_t length = le32(p, at);
                if (length > p.size() - at - 4) break;
                const std::string field = p.substr(at + 4, length);
                at += 4 + size_t(length);
                const size_t equals = field.find('=');
                const size_t name_length = equals == std::string::npos ? field.size() : equals;
                bool dropped = false;
                for (uint32_t d = 0; d < drop_count && !dropped; ++d)
                    dropped = same_name(field.data(), name_length, drop_names[d]);
                if (!dropped) fields.push_back(field);
            }
        }
    }
    for (uint32_t i = 0; i < add_count; ++i) fields.emplace_back(add[i]);
    std::string payload;
    put_le32(&payload, uint32_t(vendor.size()));
    payload += vendor;
    put_le32(&payload, uint32_t(fields.size()));
    for (const std::string& field : fields) {
        put_le32(&payload, uint32_t(field.size()));
        payload += field;
    }
    return payload;
}

void append_block(std::string* out, uint32_t type, const std::string& payload, bool last) {
    const uint32_t length = uint32_t(payload.size());
    out->push_back(char(uint8_t(type | (last ? LAST_BLOCK_FLAG : 0))));
    out->push_back(char(uint8_t(length >> 16)));
    out->push_back(char(uint8_t(length >> 8)));
    out->push_back(char(uint8_t(length)));
    *out += payload;
}

// The metadata region (every block with its header) with `padding` bytes of PADDING at
// the end, or none when padding is negative.
std::string serialise(const std::vector<Block>& blocks, int64_t padding) {
    std::string out;
    for (size_t i = 0; i < blocks.size(); ++i)
        append_block(&out, blocks[i].type, blocks[i].payload, padding < 0 && i + 1 == blocks.size());
    if (padding >= 0) append_block(&out, METADATA_PADDING, std::string(size_t(padding), '\0'), true);
    return out;
}

// Copies `count` bytes from `from` (or to its end when count is all ones) to `to`.
bool copy_bytes(FILE* from, FILE* to, uint64_t count) {
    std::vector<uint8_t> buffer(COPY_BYTES);
    while (count > 0) {
        const size_t want = count < COPY_BYTES ? size_t(count) : COPY_BYTES;
        const size_t got = std::fread(buffer.data(), 1, want, from);
        if (got > 0 && std::fwrite(buffer.data(), 1, got, to) != got) return false;
        if (got < want) return count == UINT64_MAX && !std::ferror(from);
        if (count != UINT64_MAX) count -= got;
    }
    return true;
}

// Builds a new file from the old file's leading tag, the new metadata and the old
// frames, through a temporary file that replaces the file (the file a link leads to)
// once complete. The file is untouched on failure.
int replace_through_temporary(const char* name, FILE*& original, const FileMetadata& metadata,
                              const std::string& region) {
    OutputFile out;
    if (output_open(&out, name, OUTPUT_REWRITE) != 0) return 1;
    bool good = platform_seek(original, 0) == 0 && copy_bytes(original, out.stream, metadata.marker_offset) &&
                std::fwrite("fLaC", 1, 4, out.stream) == 4 &&
                std::fwrite(region.data(), 1, region.size(), out.stream) == region.size() &&
                platform_seek(original, metadata.audio_offset) == 0 && copy_bytes(original, out.stream, UINT64_MAX);
    good = output_close(&out) == 0 && good;
    std::fclose(original);  // a file that is open cannot be replaced everywhere
    original = nullptr;
    if (!good) {
        print_to(stderr, "%s: write error\n", out.written.c_str());
        return 1;
    }
    return output_commit(&out);
}

int edit(const char* name, FILE*& file, const char* const* drop_names, uint32_t drop_count, const char* const* add,
         uint32_t add_count, CommentEditPath* path) {
    FileMetadata metadata;
    if (!read_file_metadata(file, &metadata)) {
        print_to(stderr, "%s: %s\n", name, NOT_FLAC);
        return 1;
    }
    // The blocks to keep, with the new comments where the old ones were (or after
    // STREAMINFO), and the padding they leave.
    std::vector<Block> blocks;
    const Block* old_comments = nullptr;
    uint64_t old_padding = 0;
    bool any_padding = false;
    for (const Block& block : metadata.blocks) {
        if (block.type == METADATA_PADDING) {
            old_padding += block.payload.size();
            any_padding = true;
        } else if (block.type != METADATA_VORBIS_COMMENT || !old_comments) {
            if (block.type == METADATA_VORBIS_COMMENT) old_comments = &block;
            blocks.push_back(block);
        }
    }
    const std::string comments = build_comments(old_comments, drop_names, drop_count, add, add_count);
    if (comments.size() > MAX_METADATA_LENGTH) {
        print_to(stderr, "%s: tags too big for a FLAC metadata block\n", name);
        return 1;
    }
    bool placed = false;
    for (Block& block : blocks) {
        if (block.type == METADATA_VORBIS_COMMENT) {
            block.payload = comments;
            placed = true;
        }
    }
    if (!placed) blocks.insert(blocks.begin() + 1, Block{METADATA_VORBIS_COMMENT, comments});

    uint64_t needed = 0;
    for (const Block& block : blocks) needed += METADATA_HEADER_LENGTH + block.payload.size();
    const uint64_t room = metadata.audio_offset - metadata.marker_offset - 4;
    const uint64_t spare = room - needed;  // meaningful when room >= needed
    if (room == needed ||
        (room >= needed + METADATA_HEADER_LENGTH && spare - METADATA_HEADER_LENGTH <= MAX_METADATA_LENGTH)) {
        const std::string region = serialise(blocks, room == needed ? -1 : int64_t(spare - METADATA_HEADER_LENGTH));
        const int error = output_write_over(name, metadata.marker_offset + 4, region.data(), region.size());
        if (error != 0) {
            print_to(stderr, "%s: %s\n", name, platform_error_text(error));
            return 1;
        }
        *path = COMMENT_EDIT_IN_PLACE;
        return 0;
    }
    const int64_t padding =
        any_padding ? int64_t(old_padding > MAX_METADATA_LENGTH ? MAX_METADATA_LENGTH : old_padding) : -1;
    const int result = replace_through_temporary(name, file, metadata, serialise(blocks, padding));
    *path = COMMENT_EDIT_REPLACED;
    return result;
}

}  // namespace

int edit_comments(const char* name, const char* const* drop_names, uint32_t drop_count, const char* const* add,
                  uint32_t add_count, CommentEditPath* path) {
    FILE* file = platform_open_file(name, "rb");
    if (!file) {
        print_to(stderr, "%s: %s\n", name, platform_error_text(errno));
        return 1;
    }
    int result = 1;
    try {
        result = edit(name, file, drop_names, drop_count, add, add_count, path);
    } catch (const std::bad_alloc&) {
        print_to(stderr, "%s: %s\n", name, "out of memory");
    }
    if (file) std::fclose(file);
    return result;
}
