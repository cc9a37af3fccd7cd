// --cuesheet against the reference: the same disc image and sheet encoded by vurdo and
// by `flac --cuesheet=` give the same CUESHEET block as metaflac lists and exports it,
// and the same audio; the sheet metaflac exports reads back into the same block.
#include <string>

#include "support/support.h"

namespace {

constexpr size_t CD_FRAME = 588;

// metaflac's view of the CUESHEET block, without the lines that tell where it stands.
std::string listed_cuesheet(const std::string& flac_path) {
    const RunResult r = run_process({"metaflac", "--list", "--block-type=CUESHEET", flac_path});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string kept;
    size_t at = 0;
    while (at < r.out.size()) {
        size_t end = r.out.find('\n', at);
        end = end == std::string::npos ? r.out.size() : end + 1;
        const std::string line = r.out.substr(at, end - at);
        if (line.rfind("METADATA block #", 0) != 0 && line.rfind("  is last:", 0) != 0) kept += line;
        at = end;
    }
    return kept;
}

// The sheet metaflac exports, its FILE line (which names the FLAC file) left out.
std::string exported_cuesheet(const std::string& flac_path) {
    const RunResult r = run_process({"metaflac", "--export-cuesheet-to=-", flac_path});
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t file = r.out.find("FILE \"");
    if (file == std::string::npos) return r.out;
    return r.out.substr(0, file) + r.out.substr(r.out.find('\n', file) + 1);
}

TEST(CuesheetInterop, SameBlockAndAudioAsTheReference) {
    REQUIRE_PEER("flac");
    REQUIRE_PEER("metaflac");
    const struct {
        const char* what;
        size_t frames;  // CD frames of audio
        std::string sheet;
    } cases[] = {
        {"one track", 75, "FILE \"disc.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"},
        {"a ripper's sheet", 20 * 75,
         "\xEF\xBB\xBFREM GENRE Rock\r\nREM DATE 2001\r\nCATALOG 1234567890123\r\nPERFORMER \"Someone\"\r\n"
         "TITLE \"An Album\"\r\nFILE \"disc.wav\" WAVE\r\n  TRACK 01 AUDIO\r\n    TITLE \"One\"\r\n"
         "    ISRC USRC17607839\r\n    FLAGS PRE DCP\r\n    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n"
         "    TITLE \"Two\"\r\n    PREGAP 00:02:00\r\n    INDEX 00 00:05:00\r\n    INDEX 01 00:07:10\r\n"
         "    INDEX 02 00:08:20\r\n  TRACK 03 AUDIO\r\n    INDEX 01 00:12:74\r\n    POSTGAP 00:01:00\r\n"},
        {"hidden first track and a data track", 12 * 75,
         "FILE \"disc.bin\" BINARY\n  TRACK 05 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:33\n"
         "  TRACK 06 MODE1/2352\n    INDEX 01 00:04:00\n  TRACK 07 AUDIO\n    FLAGS 4CH\n    INDEX 00 00:10:00\n"
         "    INDEX 01 00:11:74\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const Audio audio = make_signal(Signal::Mixed, 2, 16, 44100, c.frames * CD_FRAME);
        write_file(dir.file("disc.wav"), make_wave(audio));
        write_file(dir.file("disc.cue"), c.sheet);
        const RunResult ours = run_vurdo({"-s", "--cuesheet", "disc.cue", "disc.wav", "vurdo.flac"}, "", dir.path());
        ASSERT_EQ(ours.status, 0) << ours.err;
        const RunResult theirs = run_process(
            {"flac", "-s", "--cuesheet=" + dir.file("disc.cue"), dir.file("disc.wav"), "-o", dir.file("flac.flac")});
        ASSERT_EQ(theirs.status, 0) << theirs.err;

        const std::string listed = listed_cuesheet(dir.file("vurdo.flac"));
        EXPECT_NE(listed.find("type: 5 (CUESHEET)"), std::string::npos) << listed;
        EXPECT_EQ(listed, listed_cuesheet(dir.file("flac.flac")));
        EXPECT_EQ(exported_cuesheet(dir.file("vurdo.flac")), exported_cuesheet(dir.file("flac.flac")));
        // The sheet metaflac exports reads back into the same block.
        const std::string exported = "--export-cuesheet-to=" + dir.file("exported.cue");
        ASSERT_EQ(run_process({"metaflac", exported, dir.file("vurdo.flac")}).status, 0);
        const RunResult again =
            run_vurdo({"-s", "--cuesheet", "exported.cue", "disc.wav", "again.flac"}, "", dir.path());
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(listed_cuesheet(dir.file("again.flac")), listed);
        expect_reference_decodes_to(dir.file("vurdo.flac"), audio);
        expect_reference_decodes_to(dir.file("flac.flac"), audio);
    }
}

}  // namespace
