// ReplayGain through the executable: tags written in place over the padding or by
// replacing the file when the padding is too small (frames byte for byte the same, the
// file's mode kept), earlier ReplayGain fields replaced rather than repeated, files that
// fail to decode left alone with status 1, short and silent tracks, and tags that do
// not depend on the thread count.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/support.h"

namespace {

uint32_t le32(const std::string& bytes, size_t at) {
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}

// A FLAC file's metadata as the tests look at it.
struct Parsed {
    size_t audio_offset = 0;
    std::vector<std::string> comments;
    uint32_t padding = 0;  // payload bytes of PADDING
};

Parsed parse(const std::string& flac) {
    Parsed p;
    size_t at = 4;
    for (bool last = false; !last && at + 4 <= flac.size();) {
        last = (uint8_t(flac[at]) & 0x80) != 0;
        const uint32_t type = uint8_t(flac[at]) & 0x7F;
        const size_t length =
            size_t(uint8_t(flac[at + 1])) << 16 | size_t(uint8_t(flac[at + 2])) << 8 | size_t(uint8_t(flac[at + 3]));
        const std::string payload = flac.substr(at + 4, length);
        if (type == 1) p.padding += uint32_t(length);
        if (type == 4) {
            size_t c = 4 + le32(payload, 0);
            const uint32_t count = le32(payload, c);
            c += 4;
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t n = le32(payload, c);
                p.comments.push_back(payload.substr(c + 4, n));
                c += 4 + n;
            }
        }
        at += 4 + length;
    }
    p.audio_offset = at;
    return p;
}

std::vector<std::string> replaygain_fields(const Parsed& p) {
    std::vector<std::string> out;
    for (const std::string& c : p.comments) {
        std::string name = c.substr(0, c.find('='));
        for (char& ch : name) ch = char(std::toupper(uint8_t(ch)));
        if (name.rfind("REPLAYGAIN_", 0) == 0) out.push_back(c);
    }
    return out;
}

std::string frames_of(const std::string& flac) { return flac.substr(parse(flac).audio_offset); }

ino_t inode_of(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0 ? s.st_ino : 0;
}

std::string music(uint32_t channels, uint32_t rate, size_t frames, uint32_t seed = 1) {
    return make_wave(make_signal(Signal::Mixed, channels, 16, rate, frames, seed));
}

TEST(ReplayGain, EncodeTagsInPlaceOverThePadding) {
    TempDir dir;
    write_file(dir.file("a.wav"), music(2, 44100, 100000, 1));
    write_file(dir.file("b.wav"), music(2, 44100, 60000, 2));
    ASSERT_EQ(run_vurdo({"-s", "a.wav", "-o", "plain.flac"}, "", dir.path()).status, 0);
    const RunResult r = run_vurdo({"--replay-gain", "a.wav", "b.wav"}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string a = read_file(dir.file("a.flac")), plain = read_file(dir.file("plain.flac"));
    EXPECT_EQ(a.size(), plain.size());  // the tags took room from the padding
    EXPECT_EQ(frames_of(a), frames_of(plain));
    const Parsed p = parse(a);
    EXPECT_EQ(
        p.padding, 8192 - (parse(a).audio_offset - parse(plain).audio_offset) - [&] {
            size_t grown = 0;
            for (const std::string& f : replaygain_fields(p)) grown += 4 + f.size();
            return grown;
        }());
    const auto fields = replaygain_fields(p);
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0].rfind("REPLAYGAIN_TRACK_GAIN=", 0), 0u);
    EXPECT_EQ(fields[0].substr(fields[0].size() - 3), " dB");
    EXPECT_EQ(fields[0].size(), std::string("REPLAYGAIN_TRACK_GAIN=-0.00 dB").size()) << fields[0];
    EXPECT_EQ(fields[1].rfind("REPLAYGAIN_TRACK_PEAK=", 0), 0u);
    EXPECT_EQ(fields[1].size(), std::string("REPLAYGAIN_TRACK_PEAK=0.000000").size()) << fields[1];
    EXPECT_EQ(fields[2].rfind("REPLAYGAIN_ALBUM_GAIN=", 0), 0u);
    EXPECT_EQ(fields[3].rfind("REPLAYGAIN_ALBUM_PEAK=", 0), 0u);
    // Both tracks carry the same album values.
    const auto b_fields = replaygain_fields(parse(read_file(dir.file("b.flac"))));
    ASSERT_EQ(b_fields.size(), 4u);
    EXPECT_EQ(b_fields[2], fields[2]);
    EXPECT_EQ(b_fields[3], fields[3]);
    EXPECT_EQ(run_vurdo({"-t", "-s", "a.flac", "b.flac"}, "", dir.path()).status, 0);
}

TEST(ReplayGain, TooLittlePaddingReplacesTheFileKeepingFramesAndMode) {
    TempDir dir;
    write_file(dir.file("a.wav"), music(2, 48000, 50000));
    ASSERT_EQ(run_vurdo({"-s", "--no-padding", "a.wav"}, "", dir.path()).status, 0);
    const std::string before = read_file(dir.file("a.flac"));
    chmod(dir.file("a.flac").c_str(), 0640);
    [[maybe_unused]] const ino_t inode = inode_of(dir.file("a.flac"));
    const RunResult r = run_vurdo({"--add-replay-gain", "a.flac"}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("padding too small"), std::string::npos) << r.err;
    const std::string after = read_file(dir.file("a.flac"));
#ifndef _WIN32  // stat gives every file inode 0 on Windows, and no Unix mode
    EXPECT_NE(inode_of(dir.file("a.flac")), inode);
#endif
    EXPECT_EQ(frames_of(after), frames_of(before));
    EXPECT_EQ(replaygain_fields(parse(after)).size(), 4u);
    EXPECT_EQ(parse(after).padding, 0u);
    EXPECT_FALSE(file_exists(dir.file("a.flac.vurdo-tmp")));
#ifndef _WIN32
    struct stat s;
    ASSERT_EQ(stat(dir.file("a.flac").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0640u);
#endif
    // With room now made in place: the same inode, the same size.
    write_file(dir.file("b.wav"), music(1, 44100, 30000));
    ASSERT_EQ(run_vurdo({"-s", "b.wav"}, "", dir.path()).status, 0);
    const ino_t b_inode = inode_of(dir.file("b.flac"));
    const size_t b_size = read_file(dir.file("b.flac")).size();
    ASSERT_EQ(run_vurdo({"-s", "--add-replay-gain", "b.flac"}, "", dir.path()).status, 0);
    EXPECT_EQ(inode_of(dir.file("b.flac")), b_inode);
    EXPECT_EQ(read_file(dir.file("b.flac")).size(), b_size);
}

TEST(ReplayGain, EarlierFieldsAreReplacedNotRepeated) {
    TempDir dir;
    write_file(dir.file("a.wav"), music(2, 44100, 40000));
    ASSERT_EQ(run_vurdo({"-s", "-T", "replaygain_track_gain=+9.99 dB", "-T", "ARTIST=x", "-T",
                         "REPLAYGAIN_REFERENCE_LOUDNESS=89.0 dB", "-T", "REPLAYGAIN_ALBUM_PEAK=1.5", "a.wav"},
                        "", dir.path())
                  .status,
              0);
    // A FLAC input re-encoded with --replay-gain, then tagged again twice.
    ASSERT_EQ(run_vurdo({"-s", "--replay-gain", "a.flac", "b.flac"}, "", dir.path()).status, 0);
    ASSERT_EQ(run_vurdo({"-s", "--add-replay-gain", "b.flac"}, "", dir.path()).status, 0);
    ASSERT_EQ(run_vurdo({"-s", "--add-replay-gain", "b.flac"}, "", dir.path()).status, 0);
    const Parsed p = parse(read_file(dir.file("b.flac")));
    EXPECT_EQ(replaygain_fields(p).size(), 4u);
    ASSERT_EQ(p.comments.size(), 5u);
    EXPECT_EQ(p.comments[0], "ARTIST=x");
    for (const std::string& c : p.comments) EXPECT_EQ(c.find("9.99"), std::string::npos);
}

TEST(ReplayGain, FileThatFailsToDecodeGetsNoTags) {
    TempDir dir;
    write_file(dir.file("a.wav"), music(2, 44100, 80000, 3));
    write_file(dir.file("b.wav"), music(2, 44100, 80000, 4));
    ASSERT_EQ(run_vurdo({"-s", "a.wav", "b.wav"}, "", dir.path()).status, 0);
    std::string bad = read_file(dir.file("b.flac"));
    const size_t middle = parse(bad).audio_offset + (bad.size() - parse(bad).audio_offset) / 2;
    bad[middle] = char(bad[middle] ^ 0x55);
    write_file(dir.file("b.flac"), bad);
    const RunResult r = run_vurdo({"--add-replay-gain", "b.flac", "a.flac"}, "", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("b.flac: no ReplayGain tags written\n"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.file("b.flac")), bad);
    EXPECT_EQ(replaygain_fields(parse(read_file(dir.file("a.flac")))).size(), 4u);  // the rest still tagged
    // Not a FLAC stream at all, or missing: the same.
    write_file(dir.file("c.flac"), "not flac");
    EXPECT_EQ(run_vurdo({"--add-replay-gain", "c.flac", "missing.flac"}, "", dir.path()).status, 1);
    EXPECT_EQ(read_file(dir.file("c.flac")), "not flac");
}

TEST(ReplayGain, ShortAndSilentTracksGetNoGain) {
    TempDir dir;
    write_file(dir.file("short.wav"), music(2, 44100, 17000));  // under 400 ms
    write_file(dir.file("quiet.wav"), make_wave(make_signal(Signal::Silence, 2, 16, 44100, 44100)));
    const RunResult r = run_vurdo({"--replay-gain", "short.wav", "quiet.wav"}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("short.flac: shorter than one 400 ms block: no ReplayGain track gain\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("quiet.flac: silent (every 400 ms block below the gates): no ReplayGain track gain\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("vurdo: silent (every 400 ms block below the gates): no ReplayGain album gain\n"),
              std::string::npos)
        << r.err;
    const auto quiet = replaygain_fields(parse(read_file(dir.file("quiet.flac"))));
    EXPECT_EQ(quiet, (std::vector<std::string>{
                         "REPLAYGAIN_TRACK_PEAK=0.000000",
                         "REPLAYGAIN_ALBUM_PEAK=" +
                             replaygain_fields(parse(read_file(dir.file("short.flac"))))[1].substr(22)}));
}

TEST(ReplayGain, TagsDoNotDependOnThreads) {
    TempDir dir;
    write_file(dir.file("a.wav"), music(2, 44100, 200000, 5));
    write_file(dir.file("b.wav"), music(6, 48000, 90000, 6));
    ASSERT_EQ(run_vurdo({"-s", "-j", "1", "--replay-gain", "a.wav", "b.wav"}, "", dir.path()).status, 0);
    const std::string a1 = read_file(dir.file("a.flac")), b1 = read_file(dir.file("b.flac"));
    ASSERT_EQ(run_vurdo({"-s", "-f", "-j", "3", "--replay-gain", "a.wav", "b.wav"}, "", dir.path()).status, 0);
    EXPECT_EQ(read_file(dir.file("a.flac")), a1);
    EXPECT_EQ(read_file(dir.file("b.flac")), b1);
    // Measuring the written files gives the same tags as measuring while encoding.
    ASSERT_EQ(run_vurdo({"-s", "--add-replay-gain", "a.flac", "b.flac"}, "", dir.path()).status, 0);
    EXPECT_EQ(read_file(dir.file("a.flac")), a1);
    EXPECT_EQ(read_file(dir.file("b.flac")), b1);
}

// One file named twice, under two spellings, is one track of the album: counted and
// tagged once, when encoding and when tagging existing files.
TEST(ReplayGain, FileNamedTwiceCountsOnce) {
    TempDir dir;
    write_file(dir.file("a.wav"), make_wave(make_signal(Signal::Sine, 2, 16, 44100, 100000)));
    write_file(dir.file("b.wav"), music(2, 44100, 50000, 3));
    ASSERT_EQ(run_vurdo({"-s", "--replay-gain", "a.wav", "b.wav"}, "", dir.path()).status, 0);
    const std::string a1 = read_file(dir.file("a.flac")), b1 = read_file(dir.file("b.flac"));
    ASSERT_NE(replaygain_fields(parse(a1))[0].substr(22), replaygain_fields(parse(a1))[2].substr(22));
    RunResult r = run_vurdo({"-s", "-f", "--replay-gain", "a.wav", "./a.wav", "b.wav"}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("a.flac")), a1);
    EXPECT_EQ(read_file(dir.file("b.flac")), b1);
    r = run_vurdo({"--add-replay-gain", "a.flac", "./a.flac", "b.flac"}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("a.flac")), a1);
    EXPECT_EQ(read_file(dir.file("b.flac")), b1);
    EXPECT_EQ(r.err.find("./a.flac"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("a.flac: ReplayGain"), 0u) << r.err;
}

TEST(ReplayGain, WithoutTheOptionNothingChanges) {
    TempDir dir;
    write_file(dir.file("a.wav"), music(2, 44100, 50000));
    const RunResult plain = run_vurdo({"a.wav"}, "", dir.path());
    EXPECT_EQ(plain.err.find("ReplayGain"), std::string::npos);
    EXPECT_TRUE(replaygain_fields(parse(read_file(dir.file("a.flac")))).empty());
    // Standard output cannot be tagged afterwards: said once, the stream unchanged.
    const RunResult piped = run_vurdo({"--replay-gain", "-o", "-", "a.wav"}, "", dir.path());
    EXPECT_EQ(piped.status, 0);
    EXPECT_NE(piped.err.find("a.wav: standard output gets no ReplayGain tags\n"), std::string::npos) << piped.err;
}

}  // namespace
