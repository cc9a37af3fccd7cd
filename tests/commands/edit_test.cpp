// --edit through the executable: the blocks a file holds after each kind of edit (as
// --list shows them), the vendor string and the frames kept, and the failures that
// leave the file as it was.
#include <string>
#include <vector>

#include "support/metadata_bytes.h"
#include "support/support.h"

namespace {

std::string tiny_png() {
    return std::string("\x89PNG\r\n\x1a\n", 8) + be_bytes(13, 4) + "IHDR" + be_bytes(30, 4) + be_bytes(20, 4) +
           std::string("\x08\x06\x00\x00\x00", 5) + be_bytes(0, 4);
}

// The metadata lines of --list: those after the MD5 line.
std::string listed_blocks(const TempDir& dir, const std::string& name) {
    const RunResult r = run_vurdo({"--list", name}, "", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t md5 = r.out.find("  MD5 ");
    return md5 == std::string::npos ? r.out : r.out.substr(r.out.find('\n', md5) + 1);
}

TEST(Edit, BlocksAfterEachEdit) {
    TempDir dir;
    write_file(dir.file("in.wav"), make_wave(make_signal(Signal::Noise, 2, 16, 44100, 588 * 75)));
    write_file(dir.file("cover.png"), tiny_png());
    write_file(dir.file("ok.cue"), "FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    write_file(dir.file("long.cue"),
               "FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
               "  TRACK 02 AUDIO\n    INDEX 01 00:01:00\n");
    const RunResult made =
        run_vurdo({"-s", "--padding", "1000", "-T", "ARTIST=A", "-T", "Title=T", "-T", "artist=B", "-T",
                   "REPLAYGAIN_TRACK_GAIN=-1.00 dB", "--picture", "cover.png", "in.wav", "-o", "x.flac"},
                  "", dir.path());
    ASSERT_EQ(made.status, 0) << made.err;
    // Another program's vendor string, of the same length as this one's.
    std::string source = read_file(dir.file("x.flac"));
    const std::string vendor = "vurdo " VURDO_PROJECT_VERSION;
    const std::string other = "other" + std::string(vendor.size() - 5, '!');
    source.replace(source.find(vendor), vendor.size(), other);
    const std::string info = "  STREAMINFO (34 bytes)\n";
    const std::string comments = "  VORBIS_COMMENT (";
    const std::string old_tags = "    ARTIST=A\n    Title=T\n    artist=B\n    REPLAYGAIN_TRACK_GAIN=-1.00 dB\n";
    const std::string cover = "  PICTURE (74 bytes): type 3, image/png, 30x20, 33 bytes of image\n";
    const std::string seek = "  SEEKTABLE (18 bytes): 1 seek points\n";
    const std::string with_x = info + comments + "95 bytes): vendor \"" + other + "\"\n" + old_tags + "    X=1\n" +
                               cover + seek + "  PADDING (993 bytes)\n";
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string err;
        std::string blocks;  // empty: the file as it was
    } cases[] = {
        // Removals first, names in any letter case; ReplayGain and the vendor stay.
        {{"-T", "ARTIST=C", "--remove-tag", "Artist"},
         0,
         "",
         info + comments + "76 bytes): vendor \"" + other + "\"\n    Title=T\n    REPLAYGAIN_TRACK_GAIN=-1.00 dB\n" +
             "    ARTIST=C\n" + cover + seek + "  PADDING (1012 bytes)\n"},
        {{"--remove-all-tags", "-T", "X=1"},
         0,
         "",
         info + comments + "26 bytes): vendor \"" + other + "\"\n    X=1\n" + cover + seek +
             "  PADDING (1062 bytes)\n"},
        // Pictures: the old ones go first, the new ones follow the other blocks; a
        // second front cover is refused.
        {{"--picture-type", "4", "--picture", "cover.png", "--remove-pictures", "--picture", "cover.png"},
         0,
         "",
         info + comments + "88 bytes): vendor \"" + other + "\"\n" + old_tags + seek +
             "  PICTURE (74 bytes): type 4, image/png, 30x20, 33 bytes of image\n" + cover + "  PADDING (922 bytes)\n"},
        {{"--picture", "cover.png"}, 1, "x.flac: already has a picture of type 3, of which a file holds one\n", ""},
        {{"--remove-pictures", "--picture", "cover.png", "--picture", "cover.png"},
         1,
         "x.flac: already has a picture of type 3, of which a file holds one\n",
         ""},
        {{"-T", "A=1", "--picture-type", "4", "--picture", "none.png"}, 1, "none.png: No such file or directory\n", ""},
        // The cue sheet goes after the comments and must fit the audio.
        {{"--cuesheet", "ok.cue"},
         0,
         "",
         info + comments + "88 bytes): vendor \"" + other + "\"\n" + old_tags + "  CUESHEET (480 bytes)\n" + cover +
             seek + "  PADDING (516 bytes)\n"},
        {{"--cuesheet", "long.cue"},
         1,
         "long.cue: line 5: INDEX 01 at 00:01:00 is not before the end of x.flac, 00:01:00\n",
         ""},
        // The same file twice is edited once; a failed input does not stop the next.
        {{"-T", "X=1", "x.flac", "./x.flac"}, 0, "", with_x},
        {{"-T", "X=1", "in.wav", "x.flac"}, 1, "in.wav: not a FLAC stream this decoder takes\n", with_x},
    };
    write_file(dir.file("x.flac"), source);
    const std::string wave = read_file(dir.file("in.wav"));
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments) shown.append(a).append(1, ' ');
        SCOPED_TRACE(shown);
        write_file(dir.file("x.flac"), source);
        std::vector<std::string> arguments = {"--edit"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        if (c.arguments.back() != "x.flac") arguments.push_back("x.flac");
        const RunResult r = run_vurdo(arguments, "", dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        const std::string after = read_file(dir.file("x.flac"));
        if (c.blocks.empty()) {
            EXPECT_TRUE(after == source);
        } else {
            EXPECT_EQ(listed_blocks(dir, "x.flac"), c.blocks);
            EXPECT_EQ(after.size(), source.size());  // written in place
            EXPECT_TRUE(flac_frames(after) == flac_frames(source));
            EXPECT_EQ(run_vurdo({"-t", "-s", "x.flac"}, "", dir.path()).status, 0);
        }
        EXPECT_TRUE(read_file(dir.file("in.wav")) == wave);
    }
}

}  // namespace
