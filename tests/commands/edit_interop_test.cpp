// --edit against metaflac: the same edit made by `vurdo --edit` and by metaflac on
// copies of one file gives the same blocks as `metaflac --list` shows them, padding
// included (both keep the room in place when the metadata fits, and the old padding
// when the file is rewritten), and both leave the frames byte for byte as they were.
// The order of the blocks is compared as it is (both put a new picture after the last
// block but padding), except after a new cue sheet: metaflac appends it, vurdo puts it
// where the old one was, or after the comments as an encode does.
#include <algorithm>
#include <string>
#include <vector>

#include "support/metadata_bytes.h"
#include "support/support.h"

namespace {

std::string tiny_png(uint32_t width) {
    return std::string("\x89PNG\r\n\x1a\n", 8) + be_bytes(13, 4) + "IHDR" + be_bytes(width, 4) + be_bytes(20, 4) +
           std::string("\x08\x06\x00\x00\x00", 5) + be_bytes(0, 4);
}

// metaflac's listing without the lines that tell where a block stands, one string per
// block; sorted when `any_order`.
std::vector<std::string> listed_blocks(const std::string& flac_path, bool any_order) {
    const RunResult r = run_process({"metaflac", "--list", flac_path});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> kept;
    std::string block;
    size_t at = 0;
    const auto flush = [&] {
        if (!block.empty()) kept.push_back(block);
        block.clear();
    };
    while (at < r.out.size()) {
        size_t end = r.out.find('\n', at);
        end = end == std::string::npos ? r.out.size() : end + 1;
        const std::string line = r.out.substr(at, end - at);
        at = end;
        if (line.rfind("METADATA block #", 0) == 0) {
            flush();
            continue;
        }
        if (line.rfind("  is last:", 0) != 0) block += line;
    }
    flush();
    if (any_order) std::sort(kept.begin(), kept.end());
    return kept;
}

TEST(EditInterop, SameBlocksAsMetaflacAndTheSameFrames) {
    REQUIRE_PEER("metaflac");
    REQUIRE_PEER("flac");
    TempDir dir;
    write_file(dir.file("in.wav"), make_wave(make_signal(Signal::Mixed, 2, 16, 44100, 30 * 588 * 10)));
    write_file(dir.file("a.png"), tiny_png(30));
    write_file(dir.file("b.png"), tiny_png(40));
    write_file(dir.file("disc.cue"),
               "FILE \"disc.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
               "  TRACK 02 AUDIO\n    INDEX 00 00:01:00\n    INDEX 01 00:02:10\n");
    write_file(dir.file("other.cue"), "FILE \"disc.wav\" WAVE\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n");
    // With padding, tags and a back cover, the edits fit in place; without padding
    // every edit that grows the metadata goes through the replace.
    RunResult r = run_vurdo({"-s", "-T", "ARTIST=Someone", "-T", "Title=One", "-T", "artist=Another", "-T",
                             "REPLAYGAIN_TRACK_GAIN=-1.00 dB", "--picture-type", "4", "--picture", "a.png",
                             "--cuesheet", "other.cue", "in.wav", "-o", "padded.flac"},
                            "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_vurdo({"-s", "--no-padding", "-T", "ARTIST=Someone", "in.wav", "-o", "bare.flac"}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string big = "BIG=";
    big.append(20000, 'x');
    const struct {
        const char* source;
        std::vector<std::string> vurdo;
        std::vector<std::string> metaflac;
    } cases[] = {
        {"padded.flac", {"-T", "ALBUM=Ünïcode", "-T", "DATE=2001"}, {"--set-tag=ALBUM=Ünïcode", "--set-tag=DATE=2001"}},
        {"bare.flac", {"-T", "ALBUM=Two"}, {"--set-tag=ALBUM=Two"}},
        {"padded.flac", {"--remove-tag", "ARTIST"}, {"--remove-tag=ARTIST"}},
        {"padded.flac",
         {"--remove-tag", "artist", "-T", "ARTIST=Third"},
         {"--remove-tag=artist", "--set-tag=ARTIST=Third"}},
        {"padded.flac", {"-T", "X=1", "--remove-all-tags"}, {"--remove-all-tags", "--set-tag=X=1"}},
        {"bare.flac", {"--remove-all-tags"}, {"--remove-all-tags"}},
        {"padded.flac", {"-T", big}, {"--set-tag=" + big}},
        {"padded.flac", {"--picture", "b.png"}, {"--import-picture-from=b.png"}},
        {"bare.flac", {"--picture", "b.png"}, {"--import-picture-from=b.png"}},
        {"padded.flac", {"--picture", "b.png", "--remove-pictures"}, {"--remove", "--block-type=PICTURE"}},
        {"padded.flac", {"--remove-pictures"}, {"--remove", "--block-type=PICTURE"}},
        {"padded.flac", {"--cuesheet", "disc.cue"}, {"--remove", "--block-type=CUESHEET"}},
        {"bare.flac", {"--cuesheet", "disc.cue"}, {"--no-cued-seekpoints", "--import-cuesheet-from=disc.cue"}},
    };
    for (const auto& c : cases) {
        std::string shown = c.source;
        for (const std::string& a : c.vurdo) shown.append(1, ' ').append(a, 0, 40);
        SCOPED_TRACE(shown);
        const std::string original = read_file(dir.file(c.source));
        write_file(dir.file("v.flac"), original);
        write_file(dir.file("m.flac"), original);
        std::vector<std::string> arguments = {"--edit"};
        arguments.insert(arguments.end(), c.vurdo.begin(), c.vurdo.end());
        arguments.push_back("v.flac");
        r = run_vurdo(arguments, "", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // metaflac removes a picture or a cue sheet by its own command; what it then
        // adds comes from a second run, as vurdo does it in one.
        std::vector<std::string> metaflac = {"metaflac"};
        metaflac.insert(metaflac.end(), c.metaflac.begin(), c.metaflac.end());
        metaflac.push_back("m.flac");
        r = run_process(metaflac, "", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        if (c.metaflac[0] == "--remove" && c.vurdo[0] == "--picture") {
            r = run_process({"metaflac", "--import-picture-from=b.png", "m.flac"}, "", dir.path());
            ASSERT_EQ(r.status, 0) << r.err;
        }
        if (c.metaflac[0] == "--remove" && c.vurdo[0] == "--cuesheet") {
            r = run_process({"metaflac", "--no-cued-seekpoints", "--import-cuesheet-from=disc.cue", "m.flac"}, "",
                            dir.path());
            ASSERT_EQ(r.status, 0) << r.err;
        }
        // metaflac puts a cue sheet it imports after every other block; vurdo puts it
        // where the encoder does, after the comments, or where the old one was.
        const bool any_order = c.vurdo[0] == "--cuesheet";
        EXPECT_EQ(listed_blocks(dir.file("v.flac"), any_order), listed_blocks(dir.file("m.flac"), any_order));
        const std::string edited = read_file(dir.file("v.flac"));
        EXPECT_TRUE(flac_frames(edited) == flac_frames(original));
        EXPECT_TRUE(flac_frames(read_file(dir.file("m.flac"))) == flac_frames(original));
        r = run_process({"flac", "-t", "-s", "v.flac"}, "", dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

}  // namespace
