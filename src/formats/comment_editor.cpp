#include "formats/comment_editor.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/format.h"
#include "console/console.h"
#include "console/output_file.h"
#include "formats/cue_sheet.h"
#include "formats/flac_reader.h"
#include "formats/metadata_builder.h"
#include "formats/vorbis_comment.h"
#include "platform/platform.h"

namespace {

constexpr size_t COPY_BYTES = 65536;

struct Block {
    uint32_t type;
    std::string payload;
};

// The metadata of a FLAC file as found on disk.
struct FileMetadata {
    uint64_t marker_offset;  // where "fLaC" starts (after an ID3v2 tag, if any)
    uint64_t audio_offset;   // the first frame's first byte
    std::vector<Block> blocks;
    size_t comments;  // the VORBIS_COMMENT block that holds the comments; blocks.size() when none
};

// The metadata as the opener read it, every block kept whole.
FileMetadata file_metadata(const FlacReader& reader) {
    FileMetadata metadata;
    metadata.marker_offset = reader.marker_offset;
    metadata.audio_offset = reader.decoder.audio_offset;
    for (uint32_t i = 0; i < reader.block_count; ++i) {
        const MetadataBlock& block = reader.blocks[i];
        metadata.blocks.push_back(
            Block{block.type, std::string(reinterpret_cast<const char*>(block.data), block.length)});
    }
    metadata.comments = first_comment_block(reader.blocks, reader.block_count);
    return metadata;
}

// The new VORBIS_COMMENT payload: the old vendor string (this program's when there is
// none to keep), the complete old fields not dropped (none when all are), then the
// added ones.
std::string build_comments(const Block* old, const MetadataEdit& edit) {
    std::string vendor = VENDOR_STRING;
    std::vector<std::string> fields;
    if (old) {
        const uint8_t* payload = reinterpret_cast<const uint8_t*>(old->payload.data());
        CommentFields walk = read_comment_fields(payload, old->payload.size());
        if (walk.fields_follow) vendor.assign(reinterpret_cast<const char*>(payload + 4), walk.vendor_length);
        const uint8_t* field;
        uint32_t length;
        while (next_comment_field(&walk, &field, &length)) {
            bool dropped = edit.drop_all_comments;
            for (uint32_t d = 0; d < edit.drop_count && !dropped; ++d)
                dropped = comment_has_name(field, length, edit.drop_names[d]);
            if (!dropped) fields.emplace_back(reinterpret_cast<const char*>(field), length);
        }
    }
    for (uint32_t i = 0; i < edit.add_count; ++i) fields.emplace_back(edit.add[i]);
    uint64_t size = comment_header_bytes(vendor.size());
    for (const std::string& field : fields) size += comment_field_bytes(field.size());
    if (size > MAX_METADATA_LENGTH) return std::string();
    std::string payload(size_t(size), '\0');
    uint8_t* out = write_comment_header(reinterpret_cast<uint8_t*>(payload.data()), vendor.data(),
                                        uint32_t(vendor.size()), uint32_t(fields.size()));
    for (const std::string& field : fields) out = write_comment_field(out, field.data(), uint32_t(field.size()));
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

constexpr uint32_t LAST_SINGLE_PICTURE_TYPE = 3;  // types 1 (file icon), 2 (other icon), 3 (front cover)

// The picture type of a PICTURE payload (its first 4 bytes, big-endian).
uint32_t picture_type(const std::string& payload) {
    if (payload.size() < 4) return UINT32_MAX;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(payload.data());
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The blocks the edit makes from files: its pictures, then its cue sheet (when it names
// one), fitted to the file's audio. False after the builder's message.
bool build_new_blocks(const char* name, const FlacReader& reader, const MetadataEdit& edit,
                      std::vector<Block>* pictures, std::string* cuesheet) {
    for (uint32_t i = 0; i < edit.picture_count; ++i) {
        uint32_t length = 0;
        uint8_t* payload = build_picture(&edit.pictures[i], &length);
        if (!payload) return false;
        pictures->push_back(Block{METADATA_PICTURE, std::string(reinterpret_cast<const char*>(payload), length)});
        delete[] payload;
    }
    if (edit.cuesheet) {
        const StreamInfo& info = reader.decoder.info;
        const CueAudio audio{name, info.sample_rate, info.channels, info.bits_per_sample, info.total_samples};
        uint32_t length = 0;
        uint8_t* payload = build_cuesheet(edit.cuesheet, &audio, &length);
        if (!payload) return false;
        cuesheet->assign(reinterpret_cast<const char*>(payload), length);
        delete[] payload;
    }
    return true;
}

int apply_edit(const char* name, FILE*& file, const FileMetadata& metadata, const MetadataEdit& edit,
               const std::vector<Block>& new_pictures, const std::string* cuesheet, CommentEditPath* path) {
    // The blocks to keep, with the new comments in place of the old (or after
    // STREAMINFO), the new cue sheet in place of the first old one, and the padding
    // they leave.
    std::vector<Block> blocks;
    const Block* old_comments = nullptr;
    size_t comments_at = SIZE_MAX;
    size_t cuesheet_at = SIZE_MAX;
    uint64_t old_padding = 0;
    bool any_padding = false;
    for (size_t i = 0; i < metadata.blocks.size(); ++i) {
        const Block& block = metadata.blocks[i];
        if (block.type == METADATA_PADDING) {
            old_padding += block.payload.size();
            any_padding = true;
            continue;
        }
        if (block.type == METADATA_PICTURE && edit.drop_pictures) continue;
        if (block.type == METADATA_CUESHEET && cuesheet) {
            if (cuesheet_at == SIZE_MAX) {
                cuesheet_at = blocks.size();
                blocks.push_back(Block{METADATA_CUESHEET, *cuesheet});
            }
            continue;
        }
        if (i == metadata.comments) {
            old_comments = &block;
            comments_at = blocks.size();
        }
        blocks.push_back(block);
    }
    if (edit.drop_all_comments || edit.drop_count > 0 || edit.add_count > 0) {
        const std::string comments = build_comments(old_comments, edit);
        if (comments.empty()) {
            print_to(stderr, "%s: tags too big for a FLAC metadata block\n", name);
            return 1;
        }
        if (old_comments) {
            blocks[comments_at].payload = comments;
        } else {
            comments_at = 1;
            blocks.insert(blocks.begin() + 1, Block{METADATA_VORBIS_COMMENT, comments});
        }
    }
    if (cuesheet && cuesheet_at == SIZE_MAX) {
        const size_t at = comments_at == SIZE_MAX ? 1 : comments_at + 1;
        blocks.insert(blocks.begin() + ptrdiff_t(at), Block{METADATA_CUESHEET, *cuesheet});
    }
    // A file holds one picture each of the types 1, 2 and 3 (RFC 9639 section 8.8).
    for (const Block& picture : new_pictures) {
        const uint32_t type = picture_type(picture.payload);
        for (const Block& block : blocks) {
            if (type >= 1 && type <= LAST_SINGLE_PICTURE_TYPE && block.type == METADATA_PICTURE &&
                picture_type(block.payload) == type) {
                print_to(stderr, "%s: already has a picture of type %u, of which a file holds one\n", name,
                         unsigned(type));
                return 1;
            }
        }
        blocks.push_back(picture);
    }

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

int edit_metadata(const char* name, const MetadataEdit* edit, CommentEditPath* path) {
    FlacReader reader;
    if (open_flac_for_edit(&reader, name) != 0) return 1;
    int result = 1;
    try {
        const FileMetadata metadata = file_metadata(reader);
        std::vector<Block> pictures;
        std::string cuesheet;
        if (build_new_blocks(name, reader, *edit, &pictures, &cuesheet)) {
            result =
                apply_edit(name, reader.file, metadata, *edit, pictures, edit->cuesheet ? &cuesheet : nullptr, path);
        }
    } catch (const std::bad_alloc&) {
        print_to(stderr, "%s: %s\n", name, "out of memory");
    }
    close_flac(&reader);
    return result;
}

int edit_comments(const char* name, const char* const* drop_names, uint32_t drop_count, const char* const* add,
                  uint32_t add_count, CommentEditPath* path) {
    MetadataEdit edit;
    edit.drop_names = drop_names;
    edit.drop_count = drop_count;
    edit.add = add;
    edit.add_count = add_count;
    return edit_metadata(name, &edit, path);
}
