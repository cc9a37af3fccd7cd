/*
 * Builds the metadata blocks of one encode in memory and keeps them, in file order, in a
 * MetadataList that owns their payloads. build_metadata_blocks runs first on an empty list;
 * add_cuesheet_block may then slip a sheet in near the front. The seek table lives in two buffers:
 * a zeroed payload in the list that holds its place, and the points in the SeekPlan, which
 * record_seek_point fills frame by frame and finish_seek_table completes. Payloads are sized
 * before they are written, so each size sum must agree with the writes that follow it.
 * free_metadata_list ends the cycle.
 */
#include "formats/metadata_builder.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/utf8_text.h"
#include "console/console.h"
#include "formats/vorbis_comment.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t VENDOR_LENGTH = uint32_t(std::char_traits<char>::length(VENDOR_STRING));
// The first length that no longer fits a block, so lengths are tested against it with >=.
constexpr uint64_t BLOCK_LENGTH_LIMIT = uint64_t(MAX_METADATA_LENGTH) + 1;
// The smallest double too large for uint64_t; converting it or anything above would be undefined.
constexpr double TWO_TO_64 = 18446744073709551616.0;

void put_be32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(value >> (24 - 8 * i));
}

void put_be64(uint8_t* out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out[i] = uint8_t(value >> (56 - 8 * i));
}

uint32_t get_be16(const uint8_t* in) { return uint32_t(in[0]) << 8 | in[1]; }
uint32_t get_be32(const uint8_t* in) { return get_be16(in) << 16 | get_be16(in + 2); }
uint32_t get_le16(const uint8_t* in) { return uint32_t(in[0]) | uint32_t(in[1]) << 8; }

uint64_t get_be64(const uint8_t* in) { return uint64_t(get_be32(in)) << 32 | get_be32(in + 4); }

// A payload of `length` bytes, zeroed; at least one byte so that an empty block still
// owns an allocation. Null when memory runs out.
uint8_t* new_payload(uint64_t length) { return new (std::nothrow) uint8_t[length > 0 ? length : 1](); }

// Takes ownership of data and checks no capacity. Callers keep within it: the comment, kept blocks
// and pictures stop at 60, then SEEKTABLE, PADDING and an added CUESHEET bring at most 63 of the
// 64 slots into use.
void append(MetadataList* list, uint32_t type, uint32_t length, uint8_t* data) {
    list->blocks[list->count++] = MetadataBlock{type, length, data};
}

// The complete comments of the kept VORBIS_COMMENT block: where they start, how many
// bytes they take and how many there are.
struct KeptComments {
    // Points into the kept block, which must outlive this record.
    const uint8_t* bytes;
    uint64_t byte_count;
    uint32_t count;
};

// Runs the field reader to its end just to move its position and counter. The comments can then be
// copied as one run of bytes, without splitting or re-encoding them. All zero when there is no
// kept block to read.
KeptComments find_kept_comments(const MetadataBlock* kept, uint32_t kept_count) {
    KeptComments comments = {nullptr, 0, 0};
    if (!kept) return comments;
    const uint32_t index = first_comment_block(kept, kept_count);
    if (index == kept_count) return comments;
    CommentFields fields = read_comment_fields(kept[index].data, kept[index].length);
    const uint8_t* field;
    uint32_t field_length;
    while (next_comment_field(&fields, &field, &field_length)) continue;
    comments.bytes = kept[index].data + fields.fields_start;
    comments.byte_count = fields.position - fields.fields_start;
    // The number of fields really read, not the number the block states, so that the count written
    // later agrees with the bytes copied.
    comments.count = fields.read;
    return comments;
}

// Plans the seek table and appends its zeroed block; without memory there is none.
void plan_seek_table(MetadataList* list, double seconds, uint32_t sample_rate, uint64_t total_samples) {
    const double product = double(sample_rate) * seconds;
    // An interval longer than any stream gives a single point instead of an
    // out-of-range conversion.
    uint64_t interval = product >= TWO_TO_64 ? UINT64_MAX : uint64_t(product);
    // A product below 1 truncates to 0, which would divide by zero on the next line and keep
    // record_seek_point from ever advancing.
    if (interval == 0) interval = 1;
    // Rounds up, as sample 0 is a target too. At 44100 Hz and 10 seconds the interval is 441000;
    // 1000000 samples give 999999 / 441000 + 1 = 3 points, at 0, 441000 and 882000. total_samples
    // must not be 0 here, or the subtraction wraps.
    uint64_t count = (total_samples - 1) / interval + 1;
    if (count > MAX_SEEK_POINTS) {
        // Widens the interval, rounded up, so that the largest table still spans the stream:
        // 100000000 samples give 1526. Rounding up can leave the last points without a frame;
        // finish_seek_table turns those into placeholders.
        interval = (total_samples + MAX_SEEK_POINTS - 1) / MAX_SEEK_POINTS;
        count = MAX_SEEK_POINTS;
    }
    const uint32_t length = uint32_t(count) * SEEK_POINT_LENGTH;
    SeekPlan& plan = list->seek_plan;
    plan.points = new (std::nothrow) uint8_t[length];
    if (!plan.points) return;
    uint8_t* payload = new_payload(length);
    // Both buffers or neither: points that are not null mean that the list has a SEEKTABLE block
    // to receive them.
    if (!payload) {
        delete[] plan.points;
        plan.points = nullptr;
        return;
    }
    // The plan is complete before the first frame arrives; target 0 makes that frame the first
    // point.
    plan.interval = interval;
    plan.next_target = 0;
    plan.filled = 0;
    plan.count = uint32_t(count);
    append(list, METADATA_SEEKTABLE, length, payload);
}

// Reads a whole image file. Null after a message.
uint8_t* read_image(const char* name, uint64_t* size) {
    FILE* file = platform_open_file(name, "rb");
    if (!file) {
        print_to(stderr, "%s: %s\n", name, platform_error_text(errno));
        return nullptr;
    }
    // The size is measured from the position at opening. When a tell or seek fails, size stays 0
    // and the check below turns the file away.
    const int64_t start = platform_tell(file);
    int64_t end = -1;
    if (start >= 0 && platform_seek_end(file) == 0) end = platform_tell(file);
    *size = 0;
    if (end > start && platform_seek(file, uint64_t(start)) == 0) *size = uint64_t(end - start);
    if (*size == 0 || *size > MAX_PICTURE_FILE_BYTES) {
        print_to(stderr, "%s: empty, or too big for a FLAC metadata block\n", name);
        std::fclose(file);
        return nullptr;
    }
    uint8_t* bytes = new (std::nothrow) uint8_t[*size];
    // Running out of memory and a short read both end in the read error message; delete[] accepts
    // the null pointer.
    const bool complete = bytes && std::fread(bytes, 1, *size, file) == *size;
    std::fclose(file);
    if (!complete) {
        delete[] bytes;
        print_to(stderr, "%s: read error\n", name);
        return nullptr;
    }
    return bytes;
}

// Walks JPEG markers to the first start-of-frame segment (SOF0..SOF15 but DHT C4,
// JPG C8 and DAC CC), which holds the dimensions and the component count.
void sniff_jpeg(const uint8_t* bytes, uint64_t size, ImageInfo* info) {
    if (size < 12) return;
    // Skips the two-byte start marker that sniff_image has already matched.
    uint64_t position = 2;
    // position + 9 is the furthest byte read in the loop, the component count, so this one test
    // covers every access below.
    while (position + 9 < size) {
        if (bytes[position] != 0xFF) {
            position += 1;
            continue;
        }
        const uint8_t marker = bytes[position + 1];
        // These markers stand alone, with no length field after them.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            position += 2;
        } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // After the marker's two bytes come a 2-byte length and a precision byte, so height is
            // at 5, width at 7 and the component count at 9. Three components give a depth of 24.
            info->height = get_be16(bytes + position + 5);
            info->width = get_be16(bytes + position + 7);
            info->depth = 8 * uint32_t(bytes[position + 9]);
            return;
        } else {
            // The segment length counts its own two bytes but not the marker: a length of 16 moves
            // on by 18. Even a length of 0 moves on by 2, so the walk always ends.
            position += 2 + uint64_t(get_be16(bytes + position + 2));
        }
    }
}

// The text of a --tag-from-file file, byte for byte (a last line break included, as the
// reference encoder keeps it). False after "%s: ..." when it cannot be read, is too big
// for a block, or is not UTF-8 text free of NUL bytes.
bool read_tag_file(const char* name, std::string* text) {
    FILE* file = platform_open_file(name, "rb");
    if (!file) {
        print_to(stderr, "%s: %s\n", name, platform_error_text(errno));
        return false;
    }
    char piece[4096];
    size_t got = 0;
    // Reading stops once the text reaches the limit, so a huge file costs at most about one piece
    // more than a block before it is refused.
    while ((got = std::fread(piece, 1, sizeof piece, file)) > 0 && text->size() < BLOCK_LENGTH_LIMIT)
        text->append(piece, got);
    // The error flag has to be taken before fclose, after which the stream may no longer be used.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        print_to(stderr, "%s: read error\n", name);
        return false;
    }
    if (text->size() >= BLOCK_LENGTH_LIMIT) {
        print_to(stderr, "%s: too big for a FLAC metadata block\n", name);
        return false;
    }
    if (text->find('\0') != std::string::npos ||
        !is_well_formed_utf8(reinterpret_cast<const uint8_t*>(text->data()), text->size())) {
        print_to(stderr, "%s: a tag's value is UTF-8 text (RFC 9639 8.6); this file is not, or holds a NUL byte\n",
                 name);
        return false;
    }
    return true;
}

// Each tag's NAME=VALUE text: as given, or NAME= and the text of the file a
// --tag-from-file names. False after a message.
bool tag_texts(const EncodeOptions* options, std::vector<std::string>* texts) {
    for (uint32_t i = 0; i < options->tag_count; ++i) {
        const char* tag = options->tags[i];
        if (!options->tag_from_file || !options->tag_from_file[i]) {
            texts->emplace_back(tag);
            continue;
        }
        // A tag marked in tag_from_file must contain '=', since the file name is whatever follows
        // the first one.
        const char* equals = std::strchr(tag, '=');
        std::string value;
        if (!read_tag_file(equals + 1, &value)) return false;
        // Keeps the name with its '=': "LYRICS=words.txt" contributes the 7 characters "LYRICS=",
        // and the file's text follows.
        texts->emplace_back(tag, size_t(equals + 1 - tag));
        texts->back() += value;
    }
    return true;
}

// What the PICTURE block states: the --picture fields given, the rest sniffed from the
// image. A stated MIME type with stated dimensions takes any file as it is; a stated MIME
// type without them must be the kind the file shows. False after a message.
bool picture_info(const PictureArg* picture, const uint8_t* image, uint64_t size, ImageInfo* info) {
    const bool sniffed = sniff_image(image, size, info);
    if (picture->mime_type) {
        // The order matters: info->mime_type is null when nothing was recognised, so !sniffed must
        // come before strlen. Lengths are compared first because the stated type is handled by
        // length, not as a terminated string.
        if (!picture->has_dimensions && (!sniffed || std::strlen(info->mime_type) != picture->mime_length ||
                                         std::memcmp(info->mime_type, picture->mime_type, picture->mime_length) != 0)) {
            print_to(stderr, "%s: not %.*s as far as can be seen; give its WxHxDEPTH in --picture\n", picture->file,
                     int(picture->mime_length), picture->mime_type);
            return false;
        }
    } else if (!sniffed) {
        print_to(stderr, "%s: not a PNG, JPEG or GIF file\n", picture->file);
        return false;
    }
    // Stated dimensions replace all four sniffed numbers together, never a mix of both.
    if (picture->has_dimensions) {
        info->width = picture->width;
        info->height = picture->height;
        info->depth = picture->depth;
        info->colours = picture->colours;
    }
    return true;
}

}  // namespace

// Clears info first, so that whatever the image does not show stays 0 and the MIME type stays null
// on failure. Each branch checks the size before it reads its fields.
bool sniff_image(const uint8_t* bytes, uint64_t size, ImageInfo* info) {
    static const uint8_t png_signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    *info = ImageInfo{nullptr, 0, 0, 0, 0};
    // After the 8-byte signature come the first chunk's length and type, then width at 16, height
    // at 20, bit depth at 24 and colour type at 25.
    if (size >= 25 && std::memcmp(bytes, png_signature, 8) == 0) {
        // Channels per PNG colour type; the undefined types 1 and 5 count as 1.
        static const uint32_t png_channels[7] = {1, 1, 3, 1, 2, 1, 4};
        info->mime_type = "image/png";
        info->width = get_be32(bytes + 16);
        info->height = get_be32(bytes + 20);
        // Bits per sample times channels: 8 bits with colour type 6 give 32. The colour type is
        // byte 25, hence the need for 26 bytes; without it, or with a type above 6, depth stays 0.
        if (size >= 26 && bytes[25] <= 6) info->depth = uint32_t(bytes[24]) * png_channels[bytes[25]];
        return true;
    }
    if (size <= 4) return false;
    // Two bytes are enough to call it JPEG. If no start-of-frame is found, the result is still
    // true, with zero dimensions.
    if (bytes[0] == 0xFF && bytes[1] == 0xD8) {
        info->mime_type = "image/jpeg";
        sniff_jpeg(bytes, size, info);
        return true;
    }
    if (size >= 11 && std::memcmp(bytes, "GIF8", 4) == 0) {
        info->mime_type = "image/gif";
        info->width = get_le16(bytes + 6);
        info->height = get_le16(bytes + 8);
        const uint8_t flags = bytes[10];
        // The low three bits hold the colour table's size exponent less one, and the top bit says
        // whether there is a table: flags 0xF7 give depth 8 and 256 colours.
        info->depth = (flags & 7u) + 1;
        info->colours = (flags & 0x80) ? 1u << info->depth : 0;
        return true;
    }
    return false;
}

// Gathers all texts first, adds up the exact size in 64 bits, then writes header, kept comments
// and new tags in one pass. Kept comments come before the tags, and a tag does not replace a kept
// comment of the same name. The caller owns the result.
uint8_t* build_vorbis_comment(const MetadataBlock* kept, uint32_t kept_count, const EncodeOptions* options,
                              uint32_t* length) {
    const KeptComments comments = find_kept_comments(kept, kept_count);
    std::vector<std::string> tags;
    if (!tag_texts(options, &tags)) return nullptr;
    uint64_t total = comment_header_bytes(VENDOR_LENGTH) + comments.byte_count;
    for (const std::string& tag : tags) total += comment_field_bytes(tag.size());
    if (total >= BLOCK_LENGTH_LIMIT) {
        print_to(stderr, "tags too big for a FLAC metadata block\n");
        return nullptr;
    }
    uint8_t* payload = new_payload(total);
    if (!payload) return nullptr;
    uint8_t* out = write_comment_header(payload, VENDOR_STRING, VENDOR_LENGTH, comments.count + options->tag_count);
    // With no kept comments the source pointer is null, which memcpy must not be given even for
    // zero bytes.
    if (comments.byte_count > 0) std::memcpy(out, comments.bytes, comments.byte_count);
    out += comments.byte_count;
    for (const std::string& tag : tags) out = write_comment_field(out, tag.data(), uint32_t(tag.size()));
    *length = uint32_t(total);
    return payload;
}

uint8_t* build_picture(const PictureArg* picture, uint32_t* length) {
    uint64_t size = 0;
    uint8_t* image = read_image(picture->file, &size);
    if (!image) return nullptr;
    ImageInfo info;
    if (!picture_info(picture, image, size, &info)) {
        delete[] image;
        return nullptr;
    }
    const char* mime_type = picture->mime_type ? picture->mime_type : info.mime_type;
    const uint32_t mime_length = picture->mime_type ? picture->mime_length : uint32_t(std::strlen(info.mime_type));
    const uint32_t description_length = picture->description_length;
    // PICTURE_MIN_LENGTH has to cover the eight 4-byte fields written below, 32 bytes. The sum is
    // in 64 bits so that long texts cannot wrap it before the check.
    const uint64_t total = uint64_t(mime_length) + description_length + PICTURE_MIN_LENGTH + size;
    if (total > MAX_METADATA_LENGTH) {
        delete[] image;
        print_to(stderr, "%s: empty, or too big for a FLAC metadata block\n", picture->file);
        return nullptr;
    }
    uint8_t* payload = new_payload(total);
    if (payload) {
        uint8_t* out = payload;
        put_be32(out, picture->type);
        put_be32(out + 4, mime_length);
        std::memcpy(out + 8, mime_type, mime_length);
        out += 8 + mime_length;
        put_be32(out, description_length);
        if (description_length > 0) std::memcpy(out + 4, picture->description, description_length);
        // Moves past the description alone, so the offsets from here on still include the 4 bytes
        // of its length field. With "image/png" and no description, out is at 17, width goes to 21
        // and the image to 41, which is 32 + 9.
        out += description_length;
        put_be32(out + 4, info.width);
        put_be32(out + 8, info.height);
        put_be32(out + 12, info.depth);
        put_be32(out + 16, info.colours);
        put_be32(out + 20, uint32_t(size));
        std::memcpy(out + 24, image, size);
        *length = uint32_t(total);
    }
    delete[] image;
    return payload;
}

int build_metadata_blocks(MetadataList* list, const MetadataBlock* kept, uint32_t kept_count,
                          const EncodeOptions* options, uint32_t sample_rate, uint64_t total_samples,
                          bool output_is_stdout) {
    uint32_t length = 0;
    uint8_t* comment = build_vorbis_comment(kept, kept_count, options, &length);
    if (!comment) return 1;
    append(list, METADATA_VORBIS_COMMENT, length, comment);

    // The limit counts the VORBIS_COMMENT already in the list and leaves slots free for the blocks
    // appended or inserted later.
    for (uint32_t i = 0; kept && i < kept_count && list->count < MAX_KEPT_AND_PICTURE_BLOCKS; ++i) {
        const MetadataBlock& block = kept[i];
        // Lets through APPLICATION and the types from CUESHEET up. An old SEEKTABLE would hold
        // offsets of the former frames, the comments are already merged above, and padding is set
        // by the options.
        if (block.type != METADATA_APPLICATION && block.type < METADATA_CUESHEET) continue;
        if (block.type == METADATA_CUESHEET && options->cuesheet) continue;
        uint8_t* copy = new_payload(block.length);
        if (!copy) continue;
        if (block.length > 0) std::memcpy(copy, block.data, block.length);
        append(list, block.type, block.length, copy);
    }

    for (uint32_t i = 0; i < options->picture_count && list->count < MAX_KEPT_AND_PICTURE_BLOCKS; ++i) {
        uint8_t* picture = build_picture(&options->pictures[i], &length);
        if (!picture) return 1;
        append(list, METADATA_PICTURE, length, picture);
    }

    // Zero total_samples stands for an unknown length, and plan_seek_table subtracts 1 from it.
    // Standard output gets no table because the points are known only after the frames are
    // written.
    if (options->seek_interval > 0 && total_samples != 0 && !output_is_stdout)
        plan_seek_table(list, options->seek_interval, sample_rate, total_samples);

    if (options->padding > 0) {
        uint8_t* padding = new_payload(options->padding);
        if (padding) append(list, METADATA_PADDING, options->padding, padding);
    }
    return 0;
}

int add_cuesheet_block(MetadataList* list, const char* cue_file, const CueAudio* audio) {
    uint32_t length = 0;
    // Built before the list is touched, so a failure leaves the list as it was.
    uint8_t* payload = build_cuesheet(cue_file, audio, &length);
    if (!payload) return 1;
    const uint32_t at = list->count > 0 ? 1 : 0;
    // Shifts from the end so that no entry is overwritten before it has moved: with 3 blocks, 2
    // goes to 3 and 1 to 2, then slot 1 takes the sheet. Only the entries move; the payloads stay
    // where they are.
    for (uint32_t i = list->count; i > at; --i) list->blocks[i] = list->blocks[i - 1];
    list->blocks[at] = MetadataBlock{METADATA_CUESHEET, length, payload};
    ++list->count;
    return 0;
}

// Expects frames in stream order, as next_target only grows. A point states the start of the frame
// that holds the target, not the target itself: with target 441000 and frames of 4096, the frame
// from 438272 to 442367 gives a point at 438272.
void record_seek_point(SeekPlan* plan, uint64_t first_sample, uint64_t start_offset, uint32_t block_size) {
    if (!plan->points || plan->filled >= plan->count) return;
    const uint64_t frame_end = first_sample + block_size;
    while (plan->next_target < frame_end) {
        // Several targets can fall into one frame. With an interval of 1000, a first frame of 4096
        // samples takes targets 0 to 4000 but stores one point, and next_target ends at 5000.
        const bool repeats = plan->filled > 0 &&
                             get_be64(plan->points + (plan->filled - 1) * uint64_t(SEEK_POINT_LENGTH)) == first_sample;
        if (!repeats) {
            uint8_t* point = plan->points + plan->filled * uint64_t(SEEK_POINT_LENGTH);
            put_be64(point, first_sample);
            put_be64(point + 8, start_offset);
            // The frame's sample count is stored as 16 bits, high byte first: 4096 becomes 0x10
            // 0x00.
            point[16] = uint8_t(block_size >> 8);
            point[17] = uint8_t(block_size);
            ++plan->filled;
        }
        plan->next_target += plan->interval;
        // Leaves as soon as the table is full; another turn of the loop would write past the end
        // of points.
        if (plan->filled >= plan->count) return;
    }
}

// Call it once the last frame has been recorded. Placeholders carry the highest sample number and
// fill the tail, so the table stays in ascending order.
void finish_seek_table(SeekPlan* plan) {
    if (!plan->points) return;
    for (uint32_t i = plan->filled; i < plan->count; ++i) {
        uint8_t* point = plan->points + i * uint64_t(SEEK_POINT_LENGTH);
        put_be64(point, SEEK_PLACEHOLDER);
        // The points buffer was allocated without zeroing, so the remaining 10 bytes, offset and
        // sample count, must be cleared here.
        std::memset(point + 8, 0, SEEK_POINT_LENGTH - 8);
    }
}

void free_metadata_list(MetadataList* list) {
    for (uint32_t i = 0; i < list->count; ++i) delete[] list->blocks[i].data;
    list->count = 0;
    delete[] list->seek_plan.points;
    // Resetting the plan and the count lets a second call find nothing to free, and
    // record_seek_point do nothing.
    list->seek_plan = SeekPlan{};
}
