// The decode and test commands through the executable, on files written by flac and
// checked against flac's own decode: WAVE headers and samples byte for byte, raw output,
// first and end samples, standard input and output, damaged and truncated streams, the
// summary lines and statuses.
#include <string>
#include <vector>

#include "common/crc.h"
#include "support/support.h"

namespace {

constexpr uint32_t BLOCK = 1152;  // the block size every test file is encoded with

struct Encoded {
    std::string name;     // relative to the directory
    std::string bytes;    // the FLAC file
    std::string decoded;  // flac -d's WAVE output
    uint64_t samples;
    uint64_t frames;
};

// Encodes the audio with flac (fixed block size, no seek table, no padding) and decodes
// it again with flac -d as the reference.
Encoded encode(const TempDir& dir, const std::string& stem, const Audio& audio, std::vector<std::string> extra = {}) {
    write_file(dir.file(stem + ".in.wav"), make_wave(audio));
    std::vector<std::string> args = {"flac",           "-s",           "-f", "-b",          std::to_string(BLOCK),
                                     "--no-seektable", "--no-padding", "-o", stem + ".flac"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(stem + ".in.wav");
    const RunResult encoded = run_process(args, "", dir.path());
    EXPECT_EQ(encoded.status, 0) << encoded.err;
    const RunResult decoded =
        run_process({"flac", "-s", "-f", "-d", "-o", stem + ".ref.wav", stem + ".flac"}, "", dir.path());
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    return {stem + ".flac", read_file(dir.file(stem + ".flac")), read_file(dir.file(stem + ".ref.wav")), audio.frames(),
            (audio.frames() + BLOCK - 1) / BLOCK};
}

std::string summary(const std::string& name, const char* word, uint64_t samples, uint64_t frames,
                    bool md5_checked = true) {
    return name + ": " + word + " (" + std::to_string(samples) + " samples, " + std::to_string(frames) + " frames" +
           (md5_checked ? "" : ", MD5 not checked") + ")\n";
}

size_t wave_header_length(const std::string& wave) { return wave.substr(36, 4) == "data" ? 44 : 68; }

// The data bytes of a WAVE file written with one of the two header forms (no pad byte).
std::string wave_data(const std::string& wave) {
    const size_t header = wave_header_length(wave);
    const uint32_t size = uint32_t(uint8_t(wave[header - 4]) | uint8_t(wave[header - 3]) << 8 |
                                   uint8_t(wave[header - 2]) << 16 | uint32_t(uint8_t(wave[header - 1])) << 24);
    return wave.substr(header, size);
}

// Start offsets of the frames of a fixed-block-size stream written by flac: sync code,
// the first frame's sample rate code, frame numbers below 128 (one byte), the block size
// code 6 or 7 of a short last frame with its extra bytes, and a matching CRC-8.
std::vector<size_t> frame_offsets(const std::string& flac) {
    size_t at = 4;
    bool last = false;
    while (!last) {
        last = (uint8_t(flac[at]) & 0x80) != 0;
        at += 4 + (size_t(uint8_t(flac[at + 1])) << 16 | size_t(uint8_t(flac[at + 2])) << 8 | uint8_t(flac[at + 3]));
    }
    const uint8_t rate_code = uint8_t(flac[at + 2]) & 0x0F;
    std::vector<size_t> offsets;
    for (size_t i = at; i + 8 <= flac.size(); ++i) {
        if (flac[i] != '\xFF' || flac[i + 1] != '\xF8' || (uint8_t(flac[i + 2]) & 0x0F) != rate_code ||
            uint8_t(flac[i + 4]) != offsets.size()) {
            continue;
        }
        const uint32_t size_code = uint8_t(flac[i + 2]) >> 4;
        const size_t length = 5 + (size_code == 6 ? 1 : size_code == 7 ? 2 : 0);
        uint8_t crc = 0;
        for (size_t k = 0; k < length; ++k) crc = crc8_update(crc, uint8_t(flac[i + k]));
        if (crc == uint8_t(flac[i + length])) offsets.push_back(i);
    }
    return offsets;
}

TEST(DecodeInterop, WaveOutputMatchesFlacByteForByte) {
    REQUIRE_PEER("flac");
    const struct {
        uint32_t channels, bits, rate, frames;
    } cases[] = {
        {2, 16, 44100, 10000}, {2, 24, 96000, 5000}, {3, 16, 44100, 3000}, {6, 24, 48000, 2000},
        {8, 16, 44100, 1000},  {1, 20, 44100, 1001}, {1, 12, 22050, 999},  {1, 8, 8000, 1001},
        {2, 8, 8000, 1000},    {1, 16, 44100, 1},    {2, 32, 44100, 2000},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string stem = std::to_string(c.channels) + "x" + std::to_string(c.bits);
        const Encoded file = encode(dir, stem, make_signal(Signal::Mixed, c.channels, c.bits, c.rate, c.frames));
        const RunResult run = run_vurdo({"-d", file.name, stem + ".wav"}, "", dir.path());
        EXPECT_EQ(run.status, 0) << stem;
        EXPECT_EQ(run.out, "") << stem;
        EXPECT_EQ(run.err, summary(file.name, "decoded", file.samples, file.frames)) << stem;
        EXPECT_EQ(read_file(dir.file(stem + ".wav")), file.decoded) << stem;
    }
}

TEST(DecodeInterop, RawOutputIsTheWaveDataWithSigned8BitSamples) {
    REQUIRE_PEER("flac");
    const struct { uint32_t channels, bits; } cases[] = {{2, 16}, {1, 8}, {2, 8}, {1, 20}, {3, 24}, {1, 12}};
    TempDir dir;
    for (const auto& c : cases) {
        const std::string stem = std::to_string(c.channels) + "x" + std::to_string(c.bits);
        const Encoded file = encode(dir, stem, make_signal(Signal::Noise, c.channels, c.bits, 44100, 3001));
        const RunResult run = run_vurdo({"-d", "--raw", file.name, "-o", stem + ".raw"}, "", dir.path());
        EXPECT_EQ(run.status, 0) << stem;
        EXPECT_EQ(run.err, summary(file.name, "decoded", file.samples, file.frames)) << stem;
        std::string expected = wave_data(file.decoded);
        if (c.bits <= 8) {
            for (char& byte : expected) byte = char(uint8_t(byte) - 128);
        }
        EXPECT_EQ(read_file(dir.file(stem + ".raw")), expected) << stem;
    }
}

TEST(DecodeInterop, SkipAndUntilMatchFlac) {
    REQUIRE_PEER("flac");
    TempDir dir;
    // Long enough for the seek to bisect the audio bytes.
    const Encoded file = encode(dir, "long", make_signal(Signal::Noise, 2, 16, 44100, 100000));
    const struct {
        std::vector<std::string> vurdo;
        std::vector<std::string> flac;
        uint64_t samples;
    } cases[] = {
        {{"--skip", "1000", "--until", "2000"}, {"--skip=1000", "--until=2000"}, 1000},
        {{"--skip", "1"}, {"--skip=1"}, 99999},
        {{"--skip", "54321"}, {"--skip=54321"}, 100000 - 54321},
        {{"--skip", "99999"}, {"--skip=99999"}, 1},
        {{"--until", "1152"}, {"--until=1152"}, 1152},
        {{"--until", "5000"}, {"--until=5000"}, 5000},
        {{"--skip", "3456", "--until", "4608"}, {"--skip=3456", "--until=4608"}, 1152},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::string out = "cut" + std::to_string(index) + ".wav", ref = "ref" + std::to_string(index++) + ".wav";
        std::vector<std::string> args = {"-d"};
        args.insert(args.end(), c.vurdo.begin(), c.vurdo.end());
        args.insert(args.end(), {file.name, "-o", out});
        const RunResult run = run_vurdo(args, "", dir.path());
        std::vector<std::string> flac = {"flac", "-s", "-d", "-o", ref};
        flac.insert(flac.end(), c.flac.begin(), c.flac.end());
        flac.push_back(file.name);
        ASSERT_EQ(run_process(flac, "", dir.path()).status, 0);
        EXPECT_EQ(run.status, 0) << out;
        EXPECT_NE(run.err.find(": decoded (" + std::to_string(c.samples) + " samples, "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(", MD5 not checked)\n"), std::string::npos) << run.err;
        EXPECT_EQ(read_file(dir.file(out)), read_file(dir.file(ref))) << out;
    }
}

// The frame header at `at` when its CRC-8 holds: its coded number and length.
bool header_at(const std::string& flac, size_t at, uint64_t* number, size_t* length) {
    if (at + 16 > flac.size() || flac[at] != '\xFF' || (uint8_t(flac[at + 1]) & 0xFE) != 0xF8) return false;
    const uint8_t lead = uint8_t(flac[at + 4]);
    const size_t count = lead < 0x80 ? 1 : lead >= 0xFE ? 7 : size_t(__builtin_clz(~uint32_t(lead) << 24));
    *number = count == 1 ? lead : lead & (0x7Fu >> count);
    for (size_t i = 1; i < count; ++i) *number = *number << 6 | (uint8_t(flac[at + 4 + i]) & 0x3F);
    const uint32_t size_code = uint8_t(flac[at + 2]) >> 4, rate_code = uint8_t(flac[at + 2]) & 0x0F;
    *length = 4 + count +
              (size_code == 6   ? 1
               : size_code == 7 ? 2
                                : 0) +
              (rate_code == 12   ? 1
               : rate_code >= 13 ? 2
                                 : 0);
    uint8_t crc = 0;
    for (size_t k = 0; k < *length; ++k) crc = crc8_update(crc, uint8_t(flac[at + k]));
    return crc == uint8_t(flac[at + *length]);
}

// flake -v 1 writes variable block sizes under fixed-blocking headers (STREAMINFO's
// minimum 0): seeking and the sample numbers of damaged frames follow the samples, not
// frame number x max_block_size.
TEST(DecodeInterop, FixedBlockingFlagOverVaryingBlockSizesSeeksLikeFlac) {
    REQUIRE_PEER("flac");
    REQUIRE_PEER("flake");
    TempDir dir;
    const uint64_t total = 200000;
    write_file(dir.file("in.wav"), make_wave(make_signal(Signal::Mixed, 2, 16, 44100, total)));
    ASSERT_EQ(run_process({"flake", "-v", "1", "-12", "in.wav", "-o", "fk.flac"}, "", dir.path()).status, 0);
    const std::string flac = read_file(dir.file("fk.flac"));
    ASSERT_NE(flac.substr(8, 2), flac.substr(10, 2)) << "STREAMINFO's minimum and maximum block sizes";
    size_t audio = 4;
    for (bool last = false; !last;) {
        last = (uint8_t(flac[audio]) & 0x80) != 0;
        audio += 4 + (size_t(uint8_t(flac[audio + 1])) << 16 | size_t(uint8_t(flac[audio + 2])) << 8 |
                      uint8_t(flac[audio + 3]));
    }
    ASSERT_EQ(uint8_t(flac[audio + 1]), 0xF8) << "fixed-blocking flag";
    // The first frame's size, from its block-size code, is the first frame border.
    const uint32_t size_code = uint8_t(flac[audio + 2]) >> 4;
    ASSERT_EQ(size_code, 7u);
    const uint64_t border = (uint64_t(uint8_t(flac[audio + 5])) << 8 | uint8_t(flac[audio + 6])) + 1;
    const std::pair<uint64_t, uint64_t> ranges[] = {
        {0, 3000},
        {1, 3000},
        {border, border + 5000},
        {border - 1, border + 1},
        {1000000 / 10, 103000},
        {total / 2 + 7, total},
        {total - 1, total},
    };
    int index = 0;
    for (const auto& [skip, until] : ranges) {
        const std::string out = "cut" + std::to_string(index) + ".raw", ref = "ref" + std::to_string(index++) + ".raw";
        std::vector<std::string> args = {"-d", "-s", "--raw", "--until", std::to_string(until)};
        std::vector<std::string> peer = {"flac",
                                         "-s",
                                         "-d",
                                         "--force-raw-format",
                                         "--endian=little",
                                         "--sign=signed",
                                         "--until=" + std::to_string(until)};
        if (skip != 0) {
            args.insert(args.end(), {"--skip", std::to_string(skip)});
            peer.push_back("--skip=" + std::to_string(skip));
        }
        args.insert(args.end(), {"fk.flac", "-o", out});
        peer.insert(peer.end(), {"-o", ref, "fk.flac"});
        const RunResult run = run_vurdo(args, "", dir.path());
        ASSERT_EQ(run_process(peer, "", dir.path()).status, 0);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_file(dir.file(out)).size(), (until - skip) * 4) << skip;
        EXPECT_EQ(read_file(dir.file(out)), read_file(dir.file(ref))) << skip;
    }
    // A damaged frame in the middle is named by its own first sample, which these headers
    // carry as their number.
    uint64_t number = 0;
    size_t length = 0, at = audio + (flac.size() - audio) / 2;
    while (!header_at(flac, at, &number, &length)) ++at;
    std::string damaged = flac;
    damaged[at + length + 2] = char(damaged[at + length + 2] ^ 0x21);  // in the first subframe
    write_file(dir.file("damaged.flac"), damaged);
    const RunResult run = run_vurdo({"-t", "damaged.flac"}, "", dir.path());
    EXPECT_EQ(run.status, 1);
    const std::string first_line = run.err.substr(0, run.err.find('\n') + 1);
    EXPECT_NE(first_line.find(" near sample " + std::to_string(number) + "\n"), std::string::npos)
        << number << " at " << at << "\n"
        << run.err;
}

TEST(DecodeInterop, SkipAtAndPastTheEndUntilBeyondIt) {
    REQUIRE_PEER("flac");
    TempDir dir;
    const Encoded file = encode(dir, "s", make_signal(Signal::Sine, 2, 16, 44100, 20000));

    RunResult run = run_vurdo({"-d", "--skip", "20000", file.name, "-o", "at.wav"}, "", dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, summary(file.name, "decoded", 0, 0, false));
    const std::string empty = read_file(dir.file("at.wav"));
    EXPECT_EQ(empty.size(), 44u);
    EXPECT_EQ(empty.substr(0, 40), file.decoded.substr(0, 4) + le_bytes(36, 4) + file.decoded.substr(8, 32));
    EXPECT_EQ(empty.substr(40), le_bytes(0, 4));

    run = run_vurdo({"-d", "--skip", "20001", file.name, "-o", "past.wav"}, "", dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, file.name + ": cannot seek (past the end)\n");
    EXPECT_FALSE(file_exists(dir.file("past.wav")));

    // The first header says 99999 samples; it is rewritten with the real count.
    run = run_vurdo({"-d", "--until", "99999", file.name, "-o", "beyond.wav"}, "", dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, summary(file.name, "decoded", file.samples, file.frames, false));
    EXPECT_EQ(read_file(dir.file("beyond.wav")), file.decoded);
}

TEST(DecodeInterop, StandardInputAndOutput) {
    REQUIRE_PEER("flac");
    TempDir dir;
    const Encoded file = encode(dir, "p", make_signal(Signal::Mixed, 1, 8, 8000, 4001));

    RunResult run = run_vurdo({"-d", "-", "-o", "-"}, file.bytes, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, file.decoded);
    EXPECT_EQ(run.err, summary("-", "decoded", file.samples, file.frames));

    run = run_vurdo({"-d", "-", "-o", "in.wav"}, file.bytes, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir.file("in.wav")), file.decoded);

    run = run_vurdo({"-d", "--skip", "10", "-", "-o", "skipped.wav"}, file.bytes, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "-: cannot seek (input cannot seek)\n");
    EXPECT_FALSE(file_exists(dir.file("skipped.wav")));

    run = run_vurdo({"-t", "-"}, file.bytes, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, summary("-", "ok", file.samples, file.frames));
}

TEST(DecodeInterop, UnknownTotalGetsItsHeaderRewritten) {
    REQUIRE_PEER("flac");
    TempDir dir;
    const Encoded file = encode(dir, "u", make_signal(Signal::Noise, 2, 24, 48000, 5001));
    std::string unknown = file.bytes;
    // STREAMINFO's 36-bit total: the low 4 bits of payload byte 13 and bytes 14-17.
    unknown[8 + 13] = char(uint8_t(unknown[8 + 13]) & 0xF0);
    for (int i = 14; i < 18; ++i) unknown[size_t(8 + i)] = 0;
    write_file(dir.file("unknown.flac"), unknown);

    RunResult run = run_vurdo({"-d", "unknown.flac"}, "", dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, summary("unknown.flac", "decoded", file.samples, file.frames));
    EXPECT_EQ(read_file(dir.file("unknown.wav")), file.decoded);

    // Standard output cannot be rewritten: the header keeps its 0 data bytes.
    run = run_vurdo({"-d", "unknown.flac", "-o", "-"}, "", dir.path());
    EXPECT_EQ(run.status, 0);
    const size_t header = wave_header_length(file.decoded);
    ASSERT_EQ(run.out.size(), file.decoded.size());
    EXPECT_EQ(run.out.substr(header - 4, 4), le_bytes(0, 4));
    EXPECT_EQ(run.out.substr(4, 4), le_bytes(header - 8, 4));
    EXPECT_EQ(run.out.substr(header), file.decoded.substr(header));
}

TEST(DecodeInterop, DamagedFramesAreReportedAndSkipped) {
    REQUIRE_PEER("flac");
    TempDir dir;
    const Encoded file = encode(dir, "d", make_signal(Signal::Mixed, 2, 16, 44100, 10 * BLOCK + 100));
    const std::vector<size_t> frames = frame_offsets(file.bytes);
    ASSERT_EQ(frames.size(), file.frames);
    // Frame 3's CRC-16 footer is the two bytes before frame 4.
    std::string bad_crc = file.bytes;
    bad_crc[frames[4] - 1] = char(~bad_crc[frames[4] - 1]);
    write_file(dir.file("crc.flac"), bad_crc);
    const std::string mismatch = "crc.flac: frame CRC-16 mismatch near sample 3456\n";

    RunResult run = run_vurdo({"-t", "--no-md5", "crc.flac"}, "", dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, mismatch + summary("crc.flac", "FAILED", file.samples - BLOCK, file.frames - 1, false));

    // With the MD5 checked the missing frame shows at the end too; -s does not hide a failure.
    run = run_vurdo({"-t", "-s", "crc.flac"}, "", dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.substr(0, mismatch.size()), mismatch);
    EXPECT_NE(run.err.find("crc.flac: MD5 of the audio differs from STREAMINFO near sample "), std::string::npos);
    EXPECT_NE(run.err.find(summary("crc.flac", "FAILED", file.samples - BLOCK, file.frames - 1)), std::string::npos);

    // Decoding goes on past the frame; the output lacks exactly its samples.
    run = run_vurdo({"-d", "--no-md5", "crc.flac", "-o", "crc.wav"}, "", dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, mismatch + summary("crc.flac", "FAILED", file.samples - BLOCK, file.frames - 1, false));
    const std::string data = wave_data(file.decoded);
    const std::string got = read_file(dir.file("crc.wav"));
    EXPECT_EQ(wave_data(got), data.substr(0, 3 * BLOCK * 4) + data.substr(4 * BLOCK * 4));

    // Decoding to WAVE checks the MD5 as well (of the packed output, for whole-byte samples),
    // against STREAMINFO's: one flipped digest bit fails a file whose frames are all intact.
    std::string bad_md5 = file.bytes;
    bad_md5[26] = char(bad_md5[26] ^ 1);  // "fLaC", the block header, 18 bytes of STREAMINFO
    write_file(dir.file("md5.flac"), bad_md5);
    for (const char* format : {"md5.wav", "md5.raw"}) {
        run = run_vurdo({"-d", std::string(format) == "md5.raw" ? "--raw" : "-s", "md5.flac", "-o", format}, "",
                        dir.path());
        EXPECT_EQ(run.status, 1) << format;
        EXPECT_NE(run.err.find("md5.flac: MD5 of the audio differs from STREAMINFO"), std::string::npos) << format;
    }
    run = run_vurdo({"-d", "-f", "d.flac", "-o", "md5.wav"}, "", dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir.file("md5.wav")), file.decoded);

    // Without the CRC check the frame is delivered as decoded, and its audio is intact.
    run = run_vurdo({"-d", "--no-crc", "crc.flac", "-o", "nocrc.wav"}, "", dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, summary("crc.flac", "decoded", file.samples, file.frames));
    EXPECT_EQ(read_file(dir.file("nocrc.wav")), file.decoded);

    // A file cut inside its last frame ends quietly; the count check reports it.
    write_file(dir.file("cut.flac"), file.bytes.substr(0, frames.back() + 10));
    run = run_vurdo({"-t", "--no-md5", "cut.flac"}, "", dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "cut.flac: " + std::to_string(10 * BLOCK) + " samples decoded, STREAMINFO says " +
                           std::to_string(file.samples) + "\n" +
                           summary("cut.flac", "FAILED", 10 * BLOCK, file.frames - 1, false));
}

TEST(DecodeInterop, TestCommandSummaries) {
    REQUIRE_PEER("flac");
    TempDir dir;
    const Encoded file = encode(dir, "t", make_signal(Signal::Sine, 2, 16, 44100, 5000));
    write_file(dir.file("bad.flac"), "fLaC");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"-t", "t.flac"}, 0, summary("t.flac", "ok", file.samples, file.frames)},
        {{"-t", "--no-md5", "t.flac"}, 0, summary("t.flac", "ok", file.samples, file.frames, false)},
        {{"-t", "-s", "t.flac"}, 0, ""},
        {{"-t", "-s", "t.flac", "bad.flac", "t.flac"}, 1, "bad.flac: not a FLAC stream this decoder takes\n"},
        {{"-t", "t.flac", "bad.flac", "t.flac"},
         1,
         summary("t.flac", "ok", file.samples, file.frames) + "bad.flac: not a FLAC stream this decoder takes\n" +
             summary("t.flac", "ok", file.samples, file.frames)},
    };
    for (const auto& c : cases) {
        const RunResult run = run_vurdo(c.args, "", dir.path());
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(DecodeInterop, OutputsThatMustNotBeWritten) {
    REQUIRE_PEER("flac");
    TempDir dir;
    const Encoded file = encode(dir, "o", make_signal(Signal::Sine, 1, 16, 44100, 3000));

    // The input itself, even with -f, under its own name or as another spelling of it.
    RunResult run = run_vurdo({"-d", "-f", "o.flac", "-o", "o.flac"}, "", dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "o.flac: would overwrite the input\n");
    run = run_vurdo({"-d", "-f", "o.flac", "-o", "./o.flac"}, "", dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "./o.flac: would overwrite the input\n");
    write_file(dir.file("x.wav"), file.bytes);  // a FLAC stream named like its output
    run = run_vurdo({"-d", "-f", "x.wav"}, "", dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "x.wav: would overwrite the input\n");
    EXPECT_EQ(read_file(dir.file("o.flac")), file.bytes);
    EXPECT_EQ(read_file(dir.file("x.wav")), file.bytes);

    // An existing output without -f.
    write_file(dir.file("o.wav"), "keep");
    run = run_vurdo({"-d", "o.flac"}, "", dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "o.wav exists (-f to overwrite)\n");
    EXPECT_EQ(read_file(dir.file("o.wav")), "keep");
    run = run_vurdo({"-d", "-f", "o.flac"}, "", dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir.file("o.wav")), file.decoded);

    // A rejected input leaves no output behind.
    write_file(dir.file("bad.flac"), "RIFF....WAVE");
    run = run_vurdo({"-d", "bad.flac"}, "", dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "bad.flac: not a FLAC stream this decoder takes\n");
    EXPECT_FALSE(file_exists(dir.file("bad.wav")));

    // A device that takes nothing.
    if (file_exists("/dev/full")) {
        run = run_vurdo({"-d", "-f", "o.flac", "-o", "/dev/full"}, "", dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.substr(0, 23), "/dev/full: write error\n");
        EXPECT_NE(run.err.find("o.flac: FAILED ("), std::string::npos);
    }
}

}  // namespace
