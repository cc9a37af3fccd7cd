// Editing the comments of a FLAC file: the comments an encode keeps (the first
// VORBIS_COMMENT of at least 8 bytes) are the ones edited, every other block (a second
// VORBIS_COMMENT, a short one, empty blocks, a long STREAMINFO, a leading ID3v2 tag)
// comes back byte for byte, and the frames are never touched, in place over the padding
// and through a new file alike.
#include "formats/comment_editor.h"

#include <string>
#include <utility>
#include <vector>

#include "common/format.h"
#include "support/metadata_bytes.h"
#include "support/support.h"

namespace {

using Blocks = std::vector<std::pair<uint32_t, std::string>>;

const std::string FRAMES("\xFF\xF8\x69\x08\x00\x01\x23\x45\x67\x89", 10);
const char* const DROPPED[] = {"REPLAYGAIN_TRACK_GAIN"};
const char* const ADDED[] = {"REPLAYGAIN_TRACK_GAIN=-1.00 dB"};
const std::string GAIN = ADDED[0];

std::string comments(const std::string& vendor, const std::vector<std::string>& fields) {
    std::string out = le_bytes(vendor.size(), 4) + vendor + le_bytes(fields.size(), 4);
    for (const std::string& field : fields) out += le_bytes(field.size(), 4) + field;
    return out;
}

std::string flac_file(const std::string& prefix, const Blocks& blocks) {
    std::string out = prefix + "fLaC";
    for (size_t i = 0; i < blocks.size(); ++i)
        out += metadata_block(blocks[i].first, blocks[i].second, i + 1 == blocks.size());
    return out + FRAMES;
}

// The blocks of a file after `prefix` bytes, PADDING left out, and what follows them.
Blocks blocks_of(const std::string& file, size_t prefix, std::string* rest) {
    Blocks blocks;
    size_t at = prefix + 4;
    for (bool last = false; !last && at + 4 <= file.size();) {
        last = (uint8_t(file[at]) & 0x80) != 0;
        const uint32_t type = uint8_t(file[at]) & 0x7F;
        const size_t length =
            size_t(uint8_t(file[at + 1])) << 16 | size_t(uint8_t(file[at + 2])) << 8 | uint8_t(file[at + 3]);
        if (type != METADATA_PADDING) blocks.emplace_back(type, file.substr(at + 4, length));
        at += 4 + length;
    }
    *rest = file.substr(at < file.size() ? at : file.size());
    return blocks;
}

TEST(CommentEditor, EditsTheCommentsAnEncodeKeepsAndNothingElse) {
    const std::string info = streaminfo_payload({});
    const std::string long_info = streaminfo_payload({}, 40);
    const std::string padding(300, '\0');
    const std::string short_comment("\x01\x00\x00\x00\x41", 5);
    const std::string second = comments("v2", {"REPLAYGAIN_TRACK_GAIN=+9.00 dB", "TITLE=t"});
    const struct {
        const char* what;
        std::string prefix;
        Blocks before;
        Blocks after;  // PADDING left out
    } cases[] = {
        {"a second VORBIS_COMMENT stays as it was",
         "",
         {{0, info}, {4, comments("v1", {"ARTIST=a", "replaygain_track_gain=+3.00 dB"})}, {4, second}, {1, padding}},
         {{0, info}, {4, comments("v1", {"ARTIST=a", GAIN})}, {4, second}}},
        {"the same without padding, through a new file",
         "",
         {{0, info}, {4, comments("v1", {"ARTIST=a"})}, {4, second}},
         {{0, info}, {4, comments("v1", {"ARTIST=a", GAIN})}, {4, second}}},
        {"a VORBIS_COMMENT too short for its numbers is passed over, as encoding passes it",
         "",
         {{0, info}, {4, short_comment}, {4, comments("v2", {"ARTIST=b"})}, {1, padding}},
         {{0, info}, {4, short_comment}, {4, comments("v2", {"ARTIST=b", GAIN})}}},
        {"a vendor length past the block: this program's vendor, no old field",
         "",
         {{0, info}, {4, le_bytes(100, 4) + "abcd"}, {1, padding}},
         {{0, info}, {4, comments(VENDOR_STRING, {GAIN})}}},
        {"a damaged field ends the old ones",
         "",
         {{0, info}, {4, comments("v", {"A=1", "B=2"}).substr(0, 21)}, {1, padding}},
         {{0, info}, {4, comments("v", {"A=1", GAIN})}}},
        {"no VORBIS_COMMENT: one after STREAMINFO",
         "",
         {{0, info}, {2, "abcdxyz"}, {1, padding}},
         {{0, info}, {4, comments(VENDOR_STRING, {GAIN})}, {2, "abcdxyz"}}},
        {"empty blocks and a long STREAMINFO stay",
         "",
         {{0, long_info}, {9, ""}, {4, comments("v", {})}, {2, ""}, {1, padding}},
         {{0, long_info}, {9, ""}, {4, comments("v", {GAIN})}, {2, ""}}},
        {"a leading ID3v2 tag stays",
         id3v2_tag(20, true),
         {{0, info}, {4, comments("v", {"X=y"})}, {1, padding}},
         {{0, info}, {4, comments("v", {"X=y", GAIN})}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string name = dir.file("a.flac");
        write_file(name, flac_file(c.prefix, c.before));
        CommentEditPath path;
        testing::internal::CaptureStderr();
        const int status = edit_comments(name.c_str(), DROPPED, 1, ADDED, 1, &path);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(status, 0) << err;
        const std::string after = read_file(name);
        EXPECT_EQ(after.substr(0, c.prefix.size()), c.prefix);
        std::string rest;
        EXPECT_EQ(blocks_of(after, c.prefix.size(), &rest), c.after);
        EXPECT_EQ(rest, FRAMES);
    }
}

}  // namespace
