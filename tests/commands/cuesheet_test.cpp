// --cuesheet through the executable: the CUESHEET block a disc image's sheet gives, byte
// for byte; the sheet replacing the one of a FLAC input; every sheet that is malformed or
// does not fit the audio refused with its file and line, and nothing written.
#include <string>
#include <utility>
#include <vector>

#include "support/metadata_bytes.h"
#include "support/pcm_files.h"
#include "support/support.h"

namespace {

constexpr size_t CD_FRAME = 588;  // samples per CD frame at 44100 Hz

std::string cd_image(size_t samples, uint32_t rate = 44100, uint32_t channels = 2) {
    return make_wave(make_signal(Signal::Mixed, channels, 16, rate, samples));
}

// The metadata blocks of a FLAC file: type and payload, in file order.
std::vector<std::pair<uint32_t, std::string>> blocks_of(const std::string& flac) {
    std::vector<std::pair<uint32_t, std::string>> blocks;
    size_t at = 4;
    bool last = false;
    while (!last && at + 4 <= flac.size()) {
        const uint8_t head = uint8_t(flac[at]);
        const size_t length =
            size_t(uint8_t(flac[at + 1])) << 16 | size_t(uint8_t(flac[at + 2])) << 8 | size_t(uint8_t(flac[at + 3]));
        blocks.emplace_back(head & 0x7F, flac.substr(at + 4, length));
        last = (head & 0x80) != 0;
        at += 4 + length;
    }
    return blocks;
}

std::vector<std::string> cuesheets_of(const std::string& flac) {
    std::vector<std::string> sheets;
    for (const auto& [type, payload] : blocks_of(flac)) {
        if (type == 5) sheets.push_back(payload);
    }
    return sheets;
}

// A CUESHEET payload written out field by field (RFC 9639 section 8.7).
struct TrackBytes {
    uint64_t offset;
    uint32_t number;
    std::string isrc;  // empty or 12 characters
    bool audio;
    bool pre_emphasis;
    std::vector<std::pair<uint64_t, uint32_t>> indices;  // offset from the track, number
};

std::string cuesheet_payload(const std::string& catalog, const std::vector<TrackBytes>& tracks) {
    std::string out = catalog + std::string(128 - catalog.size(), '\0') + be_bytes(88200, 8) + '\x80' +
                      std::string(258, '\0') + char(tracks.size());
    for (const TrackBytes& track : tracks) {
        out += be_bytes(track.offset, 8) + char(track.number) + track.isrc + std::string(12 - track.isrc.size(), '\0');
        out += char((track.audio ? 0 : 0x80) | (track.pre_emphasis ? 0x40 : 0));
        out += std::string(13, '\0') + char(track.indices.size());
        for (const auto& [offset, number] : track.indices)
            out += be_bytes(offset, 8) + char(number) + std::string(3, '\0');
    }
    return out;
}

const char* const DISC_SHEET =
    "REM GENRE Rock\n"
    "CATALOG 0123456789012\n"
    "PERFORMER \"Someone\"\n"
    "TITLE \"An Album\"\n"
    "FILE \"disc image.wav\" WAVE\n"
    "  TRACK 01 AUDIO\n"
    "    TITLE \"One\"\n"
    "    ISRC USRC17607839\n"
    "    FLAGS DCP PRE\n"
    "    INDEX 01 00:00:00\n"
    "  TRACK 02 MODE1/2352\n"
    "    PREGAP 00:02:00\n"
    "    INDEX 00 00:01:00\n"
    "    INDEX 01 00:01:10\n"
    "    INDEX 02 00:02:74\n"
    "  TRACK 03 AUDIO\n"
    "    INDEX 01 00:03:00\n"
    "    POSTGAP 00:00:10\n";

TEST(Cuesheet, DiscImageGivesItsBlock) {
    TempDir dir;
    const size_t samples = 5 * 75 * CD_FRAME;  // 5 s
    write_file(dir.file("disc.wav"), cd_image(samples));
    write_file(dir.file("disc.cue"), DISC_SHEET);
    const RunResult r = run_vurdo({"-s", "--cuesheet", "disc.cue", "disc.wav"}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string flac = read_file(dir.file("disc.flac"));
    const std::string want = cuesheet_payload(
        "0123456789012", {
                             {0, 1, "USRC17607839", true, true, {{0, 1}}},
                             {75 * CD_FRAME, 2, "", false, false, {{0, 0}, {10 * CD_FRAME, 1}, {149 * CD_FRAME, 2}}},
                             {225 * CD_FRAME, 3, "", true, false, {{0, 1}}},
                             {samples, 170, "", true, false, {}},
                         });
    EXPECT_EQ(cuesheets_of(flac), std::vector<std::string>{want});
    // The block follows the VORBIS_COMMENT, where the blocks kept from a FLAC input go.
    const auto blocks = blocks_of(flac);
    ASSERT_GE(blocks.size(), 3u);
    EXPECT_EQ(blocks[1].first, 4u);
    EXPECT_EQ(blocks[2].first, 5u);

    const RunResult listed = run_vurdo({"--list", "disc.flac"}, "", dir.path());
    EXPECT_NE(listed.out.find("\n  CUESHEET (" + std::to_string(want.size()) + " bytes)\n"), std::string::npos)
        << listed.out;
}

// A byte-order mark, CR LF line ends and keywords in small letters read as the plain text.
TEST(Cuesheet, TextFormsReadAlike) {
    TempDir dir;
    write_file(dir.file("disc.wav"), cd_image(3 * 75 * CD_FRAME));
    const std::string plain = "FILE a.wav WAVE\nTRACK 1 AUDIO\nINDEX 1 0:00:00\nTRACK 2 AUDIO\nINDEX 1 0:01:05\n";
    std::string crlf = "\xEF\xBB\xBF";
    for (const char c : std::string(plain)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string lower = "file a.wav wave\ntrack 01 audio\nindex 01 00:00:00\ntrack 02 audio\nindex 01 00:01:05";
    std::vector<std::string> sheets;
    for (const std::string& text : {plain, crlf, lower}) {
        write_file(dir.file("disc.cue"), text);
        const RunResult r = run_vurdo({"-s", "-f", "--cuesheet", "disc.cue", "disc.wav"}, "", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> found = cuesheets_of(read_file(dir.file("disc.flac")));
        ASSERT_EQ(found.size(), 1u);
        sheets.push_back(found[0]);
    }
    EXPECT_EQ(sheets[1], sheets[0]);
    EXPECT_EQ(sheets[2], sheets[0]);
}

// Re-encoding a FLAC file keeps its CUESHEET block, unless --cuesheet brings one: then
// the new sheet replaces it.
TEST(Cuesheet, ReplacesTheBlockOfAFlacInput) {
    TempDir dir;
    const size_t samples = 4 * 75 * CD_FRAME;
    write_file(dir.file("disc.wav"), cd_image(samples));
    write_file(dir.file("old.cue"), "FILE x WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    write_file(dir.file("new.cue"),
               "FILE x WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:02:00\n");
    ASSERT_EQ(run_vurdo({"-s", "--cuesheet", "old.cue", "disc.wav", "old.flac"}, "", dir.path()).status, 0);
    const std::vector<std::string> old_sheet = cuesheets_of(read_file(dir.file("old.flac")));
    ASSERT_EQ(old_sheet.size(), 1u);

    ASSERT_EQ(run_vurdo({"-s", "old.flac", "kept.flac"}, "", dir.path()).status, 0);
    EXPECT_EQ(cuesheets_of(read_file(dir.file("kept.flac"))), old_sheet);

    const RunResult r = run_vurdo({"-s", "--cuesheet", "new.cue", "old.flac", "new.flac"}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string want = cuesheet_payload("", {{0, 1, "", true, false, {{0, 1}}},
                                                   {150 * CD_FRAME, 2, "", true, false, {{0, 1}}},
                                                   {samples, 170, "", true, false, {}}});
    EXPECT_EQ(cuesheets_of(read_file(dir.file("new.flac"))), std::vector<std::string>{want});
}

TEST(Cuesheet, SheetsThatDoNotFitAreRefusedAndNothingIsWritten) {
    const std::string head = "FILE \"disc.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    const std::string cd = cd_image(3 * 75 * CD_FRAME);  // 3 s
    const struct {
        const char* what;
        std::string sheet;
        std::string wave;
        std::string message;
    } cases[] = {
        {"index at the end", head + "  TRACK 02 AUDIO\n    INDEX 01 00:03:00\n", cd,
         "disc.cue: line 5: INDEX 01 at 00:03:00 is not before the end of disc.wav, 00:03:00\n"},
        {"index past the end", head + "    INDEX 02 00:02:00\n    INDEX 03 10:00:00\n", cd,
         "disc.cue: line 5: INDEX 03 at 10:00:00 is not before the end of disc.wav, 00:03:00\n"},
        {"track skipped", head + "  TRACK 03 AUDIO\n    INDEX 01 00:01:00\n", cd,
         "disc.cue: line 4: TRACK 03 after TRACK 01: track numbers go up one at a time\n"},
        {"track repeated", head + "  TRACK 01 AUDIO\n    INDEX 01 00:01:00\n", cd,
         "disc.cue: line 4: TRACK 01 after TRACK 01: track numbers go up one at a time\n"},
        {"time going back", head + "  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n  TRACK 03 AUDIO\n    INDEX 01 00:01:74\n",
         cd, "disc.cue: line 7: INDEX 01 at 00:01:74 does not come after the index before it, at 00:02:00\n"},
        {"time standing still", head + "    INDEX 02 00:00:00\n", cd,
         "disc.cue: line 4: INDEX 02 at 00:00:00 does not come after the index before it, at 00:00:00\n"},
        {"index skipped", head + "    INDEX 03 00:01:00\n", cd,
         "disc.cue: line 4: INDEX 03 after INDEX 01: index numbers go up one at a time\n"},
        {"first index 02", "TRACK 01 AUDIO\nINDEX 02 00:00:00\n", cd,
         "disc.cue: line 2: the first INDEX of a track is 00 or 01, not 02\n"},
        {"image not from the start", "TRACK 01 AUDIO\nINDEX 01 00:00:01\n", cd,
         "disc.cue: line 2: the first INDEX is at 00:00:01; the image starts at 00:00:00\n"},
        {"track without INDEX 01", head + "  TRACK 02 AUDIO\n    INDEX 00 00:01:00\n", cd,
         "disc.cue: line 4: TRACK 02 has no INDEX 01\n"},
        {"next track before INDEX 01",
         head + "  TRACK 02 AUDIO\n    INDEX 00 00:01:00\n  TRACK 03 AUDIO\n    INDEX 01 00:02:00\n", cd,
         "disc.cue: line 4: TRACK 02 has no INDEX 01\n"},
        {"seconds 60", "TRACK 01 AUDIO\nINDEX 01 00:60:00\n", cd,
         "disc.cue: line 2: INDEX wants a number from 00 to 99 and a time MM:SS:FF (seconds below 60, frames below "
         "75)\n"},
        {"frame 75", "TRACK 01 AUDIO\nINDEX 01 00:00:75\n", cd,
         "disc.cue: line 2: INDEX wants a number from 00 to 99 and a time MM:SS:FF (seconds below 60, frames below "
         "75)\n"},
        {"index word missing", "TRACK 01 AUDIO\nINDEX 00:00:00\n", cd,
         "disc.cue: line 2: INDEX wants a number from 00 to 99 and a time MM:SS:FF (seconds below 60, frames below "
         "75)\n"},
        {"index with more", "TRACK 01 AUDIO\nINDEX 01 00:00:00 00:00:01\n", cd,
         "disc.cue: line 2: INDEX wants a number from 00 to 99 and a time MM:SS:FF (seconds below 60, frames below "
         "75)\n"},
        {"track 0", "TRACK 00 AUDIO\nINDEX 01 00:00:00\n", cd,
         "disc.cue: line 1: TRACK wants a number from 1 to 99 and a type (AUDIO, MODE1/2352, ...)\n"},
        {"track type", "TRACK 01 VIDEO\nINDEX 01 00:00:00\n", cd, "disc.cue: line 1: unknown track type \"VIDEO\"\n"},
        {"index before track", "FILE x WAVE\nINDEX 01 00:00:00\n", cd, "disc.cue: line 2: INDEX before any TRACK\n"},
        {"catalog", "CATALOG 123456789012\n" + head, cd,
         "disc.cue: line 1: CATALOG wants the 13 digits of a media catalog number\n"},
        {"isrc", "TRACK 01 AUDIO\nISRC US-RC1-76-07839\nINDEX 01 00:00:00\n", cd,
         "disc.cue: line 2: ISRC wants 12 characters: 5 capital letters or digits, then 7 digits\n"},
        {"flag", "TRACK 01 AUDIO\nFLAGS PRE LOUD\nINDEX 01 00:00:00\n", cd,
         "disc.cue: line 2: unknown flag \"LOUD\" (DCP, 4CH, PRE, SCMS)\n"},
        {"pregap", "TRACK 01 AUDIO\nPREGAP 2\nINDEX 01 00:00:00\n", cd,
         "disc.cue: line 2: PREGAP and POSTGAP want a time MM:SS:FF\n"},
        {"unknown command", head + "    INDX 02 00:01:00\n", cd, "disc.cue: line 4: unknown command \"INDX\"\n"},
        {"one file per track", head + "FILE \"02.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n", cd,
         "disc.cue: line 4: a second FILE: the sheet must describe one image, the audio being encoded\n"},
        {"no track", "REM nothing\nFILE x WAVE\n", cd, "disc.cue: no TRACK in the sheet\n"},
        {"empty", "", cd, "disc.cue: no TRACK in the sheet\n"},
        {"UTF-16",
         std::string("\xFF\xFE"
                     "T\0R\0",
                     6),
         cd, "disc.cue: UTF-16 text; a cue sheet is read as UTF-8\n"},
        {"48 kHz", head, cd_image(48000, 48000),
         "disc.cue: disc.wav is 48000 Hz, 2 channels, 16 bits; a cue sheet is CD-DA: 44100 Hz, 2 channels, 16 "
         "bits\n"},
        {"mono", head, cd_image(3 * 75 * CD_FRAME, 44100, 1),
         "disc.cue: disc.wav is 44100 Hz, 1 channels, 16 bits; a cue sheet is CD-DA: 44100 Hz, 2 channels, 16 bits\n"},
        {"part of a CD frame", head, cd_image(3 * 75 * CD_FRAME + 1),
         "disc.cue: disc.wav holds 132301 samples, not whole CD frames of 588: not a CD image\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir.file("disc.wav"), c.wave);
        write_file(dir.file("disc.cue"), c.sheet);
        const RunResult r = run_vurdo({"--cuesheet", "disc.cue", "disc.wav"}, "", dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(file_exists(dir.file("disc.flac")));
    }
}

TEST(Cuesheet, SheetFileAndLengthMustBeThere) {
    TempDir dir;
    write_file(dir.file("disc.cue"), "TRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    write_file(dir.file("disc.wav"), cd_image(75 * CD_FRAME));

    const RunResult missing = run_vurdo({"--cuesheet", "none.cue", "disc.wav"}, "", dir.path());
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err.rfind("none.cue: ", 0), 0u) << missing.err;
    EXPECT_FALSE(file_exists(dir.file("disc.flac")));

    // A piped WAVE of unknown length (data size all ones) leaves no lead-out to write.
    std::string piped = cd_image(75 * CD_FRAME);
    const size_t data = piped.find("data");
    piped.replace(data + 4, 4, le_bytes(0xFFFFFFFF, 4));
    const RunResult unknown = run_vurdo({"--cuesheet", "disc.cue", "-", "-o", "out.flac"}, piped, dir.path());
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err,
              "disc.cue: the length of - is not known in advance; a cue sheet needs it for the lead-out\n");
    EXPECT_FALSE(file_exists(dir.file("out.flac")));

    const RunResult last = run_vurdo({"disc.wav", "--cuesheet"}, "", dir.path());
    EXPECT_EQ(last.status, 2);
    EXPECT_EQ(last.err, "vurdo: unknown option --cuesheet (vurdo --help)\n");
}

}  // namespace
