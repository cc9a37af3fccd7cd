// Fuzz target: editing the comments of a FLAC file (what --add-replay-gain does). The
// input's first bytes lay out a file: an optional ID3v2 tag, a STREAMINFO of 34 bytes or
// more, blocks of several types among them VORBIS_COMMENTs made of fields from a small
// list of names (cut anywhere, or stating more or fewer fields than they hold), padding,
// and the frames, which are the input's last bytes; then which names to drop and which
// fields to add. The edit must succeed and leave a file that opens, whose frames and
// leading tag are byte-identical, whose blocks other than the comments (PADDING aside)
// are the old ones in order, and whose comments are exactly the ones asked for: the old
// complete fields of the first VORBIS_COMMENT of at least 8 bytes without the dropped
// names, then the added fields. The expected comments come from how the blocks were
// laid out here, not from reading them back.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/format.h"
#include "formats/comment_editor.h"
#include "formats/flac_reader.h"
#include "fuzz_input.h"
#include "memory_file.h"

namespace {

constexpr const char* NAMES[] = {"ARTIST", "TITLE", "REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_ALBUM_PEAK", "X"};
constexpr uint32_t NAME_COUNT = sizeof NAMES / sizeof NAMES[0];

using Blocks = std::vector<std::pair<uint32_t, std::string>>;

std::string le32(uint64_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(char(uint8_t(value >> (8 * i))));
    return out;
}

std::string take_text(FuzzInput* in, uint32_t most, bool printable) {
    std::string out;
    for (uint32_t n = take_range(in, 0, most); n > 0; --n) {
        const uint8_t byte = take_byte(in);
        out.push_back(printable ? char(0x20 + byte % 0x5F) : char(byte));
    }
    return out;
}

// A VORBIS_COMMENT laid out from the input, with what an editor must make of it.
struct Comments {
    std::string payload;
    bool counts;         // at least 8 bytes: the block whose comments an encode keeps
    std::string vendor;  // the vendor string to keep; VENDOR_STRING when it cannot be read
    std::vector<std::pair<uint32_t, std::string>> complete;  // name index, field
};

Comments take_comments(FuzzInput* in) {
    Comments c;
    const std::string vendor = take_text(in, 6, false);
    const uint32_t held = take_range(in, 0, 4);
    uint32_t stated = held + take_range(in, 0, 2);
    stated = stated == 0 ? 0 : stated - 1;
    if (take_range(in, 0, 15) == 0) stated = 0xFFFFFFFF;
    std::vector<std::pair<uint32_t, std::string>> fields;
    for (uint32_t i = 0; i < held; ++i) {
        const uint32_t name = take_range(in, 0, NAME_COUNT - 1);
        std::string field = NAMES[name];
        const uint8_t case_bits = take_byte(in);
        for (size_t k = 0; k < field.size() && k < 8; ++k) {
            if ((case_bits >> k & 1) && field[k] >= 'A' && field[k] <= 'Z') field[k] = char(field[k] - 'A' + 'a');
        }
        if (take_range(in, 0, 7) != 0) {
            field.push_back('=');
            field += take_text(in, 8, false);
        }
        fields.emplace_back(name, field);
    }
    std::string full = le32(vendor.size()) + vendor + le32(stated);
    for (const auto& field : fields) full += le32(field.second.size()) + field.second;
    const size_t length = take_range(in, 0, 3) == 0 ? take_range(in, 0, uint32_t(full.size())) : full.size();
    c.payload = full.substr(0, length);
    c.counts = length >= 8;
    c.vendor = VENDOR_STRING;
    if (8 + vendor.size() > length) return c;
    c.vendor = vendor;
    size_t at = 8 + vendor.size();
    for (uint32_t i = 0; i < held && i < stated && at + 4 + fields[i].second.size() <= length; ++i) {
        c.complete.push_back(fields[i]);
        at += 4 + fields[i].second.size();
    }
    return c;
}

// The blocks of a file from `at` (just after "fLaC"), PADDING left out; false when
// their headers run past the end. *frames_at is where the frames start.
bool read_blocks(const std::string& file, size_t at, Blocks* blocks, size_t* frames_at) {
    for (bool last = false; !last;) {
        if (at + 4 > file.size()) return false;
        last = (uint8_t(file[at]) & LAST_BLOCK_FLAG) != 0;
        const uint32_t type = uint8_t(file[at]) & BLOCK_TYPE_MASK;
        const size_t length =
            size_t(uint8_t(file[at + 1])) << 16 | size_t(uint8_t(file[at + 2])) << 8 | uint8_t(file[at + 3]);
        if (at + 4 + length > file.size()) return false;
        if (type != METADATA_PADDING) blocks->emplace_back(type, file.substr(at + 4, length));
        at += 4 + length;
    }
    *frames_at = at;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in{data, size};
    const bool id3 = take_flag(&in);
    const std::string prefix = id3 ? std::string("ID3\x04\x00\x00\x00\x00\x00\x03xyz", 13) : "";
    std::string streaminfo("\x10\x00\x10\x00\x00\x00\x00\x00\x00\x00\x0A\xC4\x42\xF0\x00\x00\x00\x00", 18);
    streaminfo += std::string(16, '\0') + take_text(&in, 6, false);

    Blocks blocks = {{METADATA_STREAMINFO, streaminfo}};
    Blocks expected = blocks;
    size_t comments_at = 0;  // in expected; 0 = none yet
    Comments edited;
    static const uint32_t TYPES[] = {METADATA_VORBIS_COMMENT, METADATA_PADDING, METADATA_APPLICATION, METADATA_PICTURE,
                                     9};
    for (uint32_t count = take_range(&in, 0, 6); count > 0; --count) {
        const uint32_t type = TYPES[take_range(&in, 0, 4)];
        if (type == METADATA_VORBIS_COMMENT) {
            Comments comments = take_comments(&in);
            blocks.emplace_back(type, comments.payload);
            expected.emplace_back(type, comments.payload);
            if (comments.counts && comments_at == 0) {
                comments_at = expected.size() - 1;
                edited = comments;
            }
        } else {
            const std::string payload =
                type == METADATA_PADDING ? std::string(take_range(&in, 0, 300), '\0') : take_text(&in, 30, false);
            blocks.emplace_back(type, payload);
            if (type != METADATA_PADDING) expected.emplace_back(type, payload);
        }
    }
    bool drop[NAME_COUNT] = {};
    std::vector<const char*> drop_names;
    for (uint32_t n = take_range(&in, 0, 2); n > 0; --n) {
        const uint32_t name = take_range(&in, 0, NAME_COUNT - 1);
        drop[name] = true;
        drop_names.push_back(NAMES[name]);
    }
    std::vector<std::string> added;
    for (uint32_t n = take_range(&in, 0, 3); n > 0; --n)
        added.push_back(std::string(NAMES[take_range(&in, 0, NAME_COUNT - 1)]) + "=" + take_text(&in, 10, true));
    const std::string frames(reinterpret_cast<const char*>(in.data), in.size);

    std::string file = prefix + "fLaC";
    for (size_t i = 0; i < blocks.size(); ++i) {
        const std::string& payload = blocks[i].second;
        file.push_back(char(blocks[i].first | (i + 1 == blocks.size() ? LAST_BLOCK_FLAG : 0)));
        for (int shift = 16; shift >= 0; shift -= 8) file.push_back(char(uint8_t(payload.size() >> shift)));
        file += payload;
    }
    file += frames;

    // The comments asked for, where the editor must put them.
    std::vector<std::string> fields;
    for (const auto& field : edited.complete) {
        if (!drop[field.first]) fields.push_back(field.second);
    }
    fields.insert(fields.end(), added.begin(), added.end());
    const std::string vendor = comments_at ? edited.vendor : VENDOR_STRING;
    std::string payload = le32(vendor.size()) + vendor + le32(fields.size());
    for (const std::string& field : fields) payload += le32(field.size()) + field;
    // An edit that names no field leaves the comments as they were.
    const bool names_fields = !drop_names.empty() || !added.empty();
    if (names_fields && comments_at) {
        expected[comments_at].second = payload;
    } else if (names_fields) {
        expected.insert(expected.begin() + 1, {METADATA_VORBIS_COMMENT, payload});
    }

    const std::string name = scratch_path("edit.flac");
    {
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out.write(file.data(), std::streamsize(file.size()));
        if (!out) return 0;
    }
    std::vector<const char*> add_fields;
    for (const std::string& field : added) add_fields.push_back(field.c_str());
    CommentEditPath path;
    if (edit_comments(name.c_str(), drop_names.data(), uint32_t(drop_names.size()), add_fields.data(),
                      uint32_t(add_fields.size()), &path) != 0)
        std::abort();
    const std::string result = file_contents(name);
    Blocks after;
    size_t frames_at = 0;
    const size_t start = prefix.size() + 4;
    if (result.compare(0, start, prefix + "fLaC") != 0 || !read_blocks(result, start, &after, &frames_at)) std::abort();
    if (after != expected || result.compare(frames_at, std::string::npos, frames) != 0) std::abort();
    const auto reader = std::make_unique<FlacReader>();
    if (open_flac(reader.get(), name.c_str(), 0, false) != 0) std::abort();
    close_flac(reader.get());
    return 0;
}
