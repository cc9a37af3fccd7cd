// The encode command checked by the peers: every file vurdo writes passes `flac -t`
// and decodes with `flac -d` to the input samples exactly; the metadata it writes reads
// back with `metaflac --list` as intended; a re-encoded FLAC keeps its blocks.
#include <string>
#include <vector>

#include "support/support.h"

namespace {

// Runs the vurdo executable on generated sound and lets flac and metaflac judge what it wrote, so
// a mistake shared by vurdo's own encoder and decoder cannot hide. A test builds its input in a
// fresh temporary directory, runs the command there, and passes the output to the helpers for
// acceptance, for a sample-by-sample comparison or for a text listing of the metadata. The later
// tests start from a FLAC file made by flac itself, with one more block spliced in, to see what
// re-encoding keeps, replaces or leaves alone when it fails.
void expect_flac_accepts(const std::string& flac_path) {
    const RunResult r = run_process({"flac", "-t", "-s", flac_path});
    EXPECT_EQ(r.status, 0) << flac_path << ": " << r.err;
}

// The sizes are asserted before the loop because it indexes both vectors. Samples are interleaved,
// so index 7 of a stereo stream is reported as sample 3, channel 1. A failed ASSERT returns from
// this helper alone; the calling test goes on.
void expect_same_audio(const Audio& got, const Audio& want) {
    EXPECT_EQ(got.channels, want.channels);
    EXPECT_EQ(got.bits, want.bits);
    EXPECT_EQ(got.sample_rate, want.sample_rate);
    ASSERT_EQ(got.samples.size(), want.samples.size());
    for (size_t i = 0; i < want.samples.size(); ++i)
        ASSERT_EQ(got.samples[i], want.samples[i])
            << "sample " << i / want.channels << " channel " << i % want.channels;
}

// A failing metaflac is recorded without ending the test, since ASSERT cannot be used in a
// function that returns a value; the caller then searches whatever was printed.
std::string metaflac_list(const std::string& flac_path) {
    const RunResult r = run_process({"metaflac", "--list", flac_path});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The newline pins the end of the match, so "METADATA block #1" does not match "METADATA block
// #10". The start is not pinned: text earlier on the same line is allowed.
bool has_line(const std::string& listing, const std::string& line) {
    return listing.find(line + "\n") != std::string::npos;
}

TEST(EncodeInterop, RoundTripsEveryFormat) {
    REQUIRE_PEER("flac");
    // The rows vary level, block size, threads, channels, width and signal. The 100-frame row is a
    // stream shorter than one 4096-sample block, and the 4-bit and 12-bit rows have widths that do
    // not fill their bytes.
    const struct {
        uint32_t channels, bits, rate;
        size_t frames;
        Signal signal;
        std::vector<std::string> options;
    } cases[] = {
        {2, 16, 44100, 70000, Signal::Mixed, {}},
        {2, 16, 44100, 70000, Signal::Noise, {"-0"}},
        {2, 16, 44100, 70000, Signal::Mixed, {"-8"}},
        {2, 16, 44100, 30000, Signal::Chirp, {"-9"}},
        {2, 16, 44100, 30000, Signal::Mixed, {"-10"}},
        {2, 16, 44100, 40000, Signal::Mixed, {"-b", "1152"}},
        {2, 16, 44100, 70000, Signal::Mixed, {"-j", "2"}},
        {1, 16, 44100, 100, Signal::Sine, {}},
        {1, 8, 8000, 20000, Signal::Mixed, {}},
        {2, 12, 22050, 20000, Signal::Mixed, {}},
        {6, 20, 48000, 20000, Signal::Mixed, {}},
        {2, 24, 96000, 30000, Signal::FullScaleNoise, {}},
        {2, 24, 96000, 30000, Signal::Mixed, {"-j", "2"}},
        {8, 16, 44100, 10000, Signal::Mixed, {}},
        {2, 32, 48000, 10000, Signal::Mixed, {}},
        {1, 32, 48000, 10000, Signal::FullScaleNoise, {}},
        {3, 4, 16000, 5000, Signal::Square, {}},
    };
    for (const auto& c : cases) {
        // Names the first and last option, which shows both halves of a pair such as "-b 1152"; a
        // lone option appears twice, as "-0 -0".
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.bits) + " bits, " +
                     (c.options.empty() ? std::string("defaults") : c.options[0] + " " + c.options.back()));
        TempDir dir;
        const Audio audio = make_signal(c.signal, c.channels, c.bits, c.rate, c.frames);
        write_file(dir.file("in.wav"), make_wave(audio));
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"-s", "in.wav", "out.flac"});
        const RunResult r = run_vurdo(arguments, "", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        // With -s a successful run prints nothing, so a stray warning fails here even though the
        // status is 0.
        EXPECT_EQ(r.err, "");
        expect_flac_accepts(dir.file("out.flac"));
        expect_same_audio(reference_decode(dir.file("out.flac")), audio);
    }
}

TEST(EncodeInterop, ThreadsGiveTheSameFile) {
    // Every input form the pool takes: 16-bit samples (copied), 8-bit bytes (widened to
    // 16 bits), 24-bit PCM bytes (through the job encoders' intake) and a FLAC input's
    // 32-bit samples; a stream of many jobs and a short last job, at the fast levels
    // where the MD5 is most of the work and at the slower ones.
    REQUIRE_PEER("flac");
    TempDir dir;
    write_file(dir.file("cd.wav"), make_wave(make_signal(Signal::Mixed, 2, 16, 44100, 200000)));
    write_file(dir.file("low.wav"), make_wave(make_signal(Signal::Mixed, 1, 8, 8000, 70001)));
    write_file(dir.file("hires.wav"), make_wave(make_signal(Signal::Mixed, 2, 24, 96000, 90000)));
    // Made from the 24-bit WAVE, so the FLAC input brings samples wider than 16 bits to the pool.
    ASSERT_EQ(run_vurdo({"-s", "-0", "-o", "source.flac", "hires.wav"}, "", dir.path()).status, 0);
    for (const char* input : {"cd.wav", "low.wav", "hires.wav", "source.flac"}) {
        for (const char* level : {"-0", "-2", "-5", "-8"}) {
            // The run without -j is the reference for this input and level. -f is needed because
            // one.flac is left over from the round before.
            ASSERT_EQ(run_vurdo({level, "-s", "-f", "-o", "one.flac", input}, "", dir.path()).status, 0);
            const std::string one = read_file(dir.file("one.flac"));
            for (const char* threads : {"2", "3", "4"}) {
                ASSERT_EQ(
                    run_vurdo({level, "-j", threads, "-s", "-f", "-o", "many.flac", input}, "", dir.path()).status, 0);
                // Whole files are compared, so metadata and the MD5 must agree as well as the
                // frames. EXPECT_TRUE on the comparison keeps a failure from printing both
                // binaries.
                EXPECT_TRUE(read_file(dir.file("many.flac")) == one) << input << " " << level << " -j " << threads;
            }
            // Checking the reference is enough: the threaded files have just been compared with it
            // byte for byte.
            expect_flac_accepts(dir.file("one.flac"));
        }
    }
}

TEST(EncodeInterop, EightBitSamplesLoseTheirBias) {
    REQUIRE_PEER("flac");
    TempDir dir;
    // The length is given because the data starts with a zero byte, which would otherwise end the
    // string at once.
    const std::string data("\x00\x80\xFF\x01\x7F", 5);
    // PCM tag 1, one channel, 8000 Hz, 8000 bytes a second, one byte a frame, 8 bits a sample.
    const std::string fmt =
        le_bytes(1, 2) + le_bytes(1, 2) + le_bytes(8000, 4) + le_bytes(8000, 4) + le_bytes(1, 2) + le_bytes(8, 2);
    // The RIFF size is 42: 4 for "WAVE", 24 for the fmt chunk with its header, 8 for the data
    // header, and 6 for five samples and the pad byte. The data chunk's own size stays 5, so the
    // pad must not become a sixth sample.
    write_file(dir.file("in.wav"), "RIFF" + le_bytes(4 + 24 + 8 + 6, 4) + "WAVEfmt " + le_bytes(16, 4) + fmt + "data" +
                                       le_bytes(5, 4) + data + std::string(1, '\0'));
    ASSERT_EQ(run_vurdo({"-s", "in.wav"}, "", dir.path()).status, 0);
    const Audio got = reference_decode(dir.file("in.flac"));
    EXPECT_EQ(got.bits, 8u);
    // WAVE stores 8-bit samples unsigned around 128, so subtracting 128 turns 0x00 into -128, 0x80
    // into 0, 0xFF into 127, 0x01 into -127 and 0x7F into -1.
    EXPECT_EQ(got.samples, (std::vector<int32_t>{-128, 0, 127, -127, -1}));
}

TEST(EncodeInterop, TwentyBitSamplesAreTheContainersTopBits) {
    REQUIRE_PEER("flac");
    TempDir dir;
    Audio audio;
    audio.channels = 1;
    audio.bits = 20;
    audio.sample_rate = 48000;
    // Includes both ends of the 20-bit range, 2^19 - 1 and -2^19, where a wrong shift or sign
    // extension shows.
    audio.samples = {0, 1, -1, 524287, -524288, 12345, -54321};
    std::string wave = make_wave(audio);
    // Noise in the four padding bits below each sample must not reach the output.
    const size_t data = wave.find("data") + 8;
    // A mono sample takes three little-endian bytes, so byte 3 * i is the lowest and its low four
    // bits are the padding. Sample 1 is stored as 10 00 00, becomes 1F 00 00 here, and must still
    // decode to 1.
    for (size_t i = 0; i < audio.samples.size(); ++i) wave[data + 3 * i] = char(uint8_t(wave[data + 3 * i]) | 0x0F);
    write_file(dir.file("in.wav"), wave);
    ASSERT_EQ(run_vurdo({"-s", "in.wav"}, "", dir.path()).status, 0);
    expect_flac_accepts(dir.file("in.flac"));
    expect_same_audio(reference_decode(dir.file("in.flac")), audio);
}

TEST(EncodeInterop, StandardOutputStreamDecodes) {
    REQUIRE_PEER("flac");
    TempDir dir;
    const Audio audio = make_signal(Signal::Mixed, 2, 16, 44100, 50000);
    // Both ends are pipes, so the encoder cannot go back to complete the header; the decoder has
    // to manage with the provisional one.
    const RunResult r = run_vurdo({"-o", "-", "-s", "-"}, make_wave(audio));
    ASSERT_EQ(r.status, 0) << r.err;
    write_file(dir.file("piped.flac"), r.out);
    expect_same_audio(reference_decode(dir.file("piped.flac")), audio);
}

// A signature and an IHDR chunk are enough to describe the picture: 300 by 200, 8 bits a channel,
// colour type 6 (RGBA), hence the depth of 32 expected in the listing. The lengths are explicit
// because the strings hold zero bytes.
std::string tiny_png() {
    return std::string("\x89PNG\r\n\x1a\n", 8) + be_bytes(13, 4) + "IHDR" + be_bytes(300, 4) + be_bytes(200, 4) +
           std::string("\x08\x06\x00\x00\x00", 5) + be_bytes(0, 4);
}
// An APP0 segment comes before the SOF2 frame header, so the reader must step over a segment by
// its length to find the size. SOF2 stores height before width, here 480 then 640, and 8 bits
// times 3 components gives a depth of 24.
std::string tiny_jpeg() {
    return std::string("\xFF\xD8\xFF\xE0", 4) + be_bytes(16, 2) + "JFIF" + std::string(10, '\0') +
           std::string("\xFF\xC2", 2) + be_bytes(17, 2) + std::string(1, 8) + be_bytes(480, 2) + be_bytes(640, 2) +
           std::string(1, 3) + std::string(9, '\0') + std::string("\xFF\xD9", 2);
}
// The size is little-endian, unlike PNG and JPEG. The low three bits of 0xF7 are 7, which means a
// colour table of 2^(7+1) = 256 entries.
std::string tiny_gif() { return "GIF89a" + le_bytes(16, 2) + le_bytes(32, 2) + std::string("\xF7\x00\x00", 3); }

TEST(EncodeInterop, TagsPicturesSeekTableAndPadding) {
    REQUIRE_PEER("metaflac");
    TempDir dir;
    // 1000000 samples last about 22.7 seconds, long enough for several seek points.
    write_file(dir.file("in.wav"), make_wave(make_signal(Signal::Mixed, 2, 16, 44100, 1000000)));
    write_file(dir.file("a.png"), tiny_png());
    write_file(dir.file("b.jpg"), tiny_jpeg());
    write_file(dir.file("c.gif"), tiny_gif());
    const RunResult r =
        run_vurdo({"-s", "-T", "ARTIST=Somebody", "-T", "TITLE=Ünïcode", "--picture", "a.png", "--picture-type", "4",
                   "--picture", "b.jpg", "--picture", "c.gif", "--padding", "1000", "in.wav"},
                  "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    expect_flac_accepts(dir.file("in.flac"));
    const std::string listing = metaflac_list(dir.file("in.flac"));
    // Sample 441000, ten seconds in, lies in frame 107, which starts at 107 * 4096 = 438272: a
    // seek point names the start of a frame, not the time aimed at. Its offset is left open
    // because it depends on the compressed sizes.
    for (const char* line :
         {"  vendor string: vurdo " VURDO_PROJECT_VERSION, "  comments: 2", "    comment[0]: ARTIST=Somebody",
          "    comment[1]: TITLE=Ünïcode", "  MIME type: image/png", "  width: 300", "  height: 200", "  depth: 32",
          "  type: 4 (Cover (back))", "  MIME type: image/jpeg", "  width: 640", "  height: 480", "  depth: 24",
          "  MIME type: image/gif", "  colors: 256", "  seek points: 3",
          "    point 0: sample_number=0, stream_offset=0, frame_samples=4096",
          "    point 1: sample_number=438272, stream_offset=", "  length: 1000"}) {
        EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
    }
    // STREAMINFO, VORBIS_COMMENT, three pictures, SEEKTABLE, PADDING.
    EXPECT_TRUE(has_line(listing, "METADATA block #6")) << listing;
    // Blocks are numbered from 0, so the seven blocks end at #6.
    EXPECT_FALSE(has_line(listing, "METADATA block #7"));
    // The seek points agree with the frames flac finds when it seeks through them.
    const RunResult seek = run_process(
        {"flac", "-d", "-s", "-f", "--skip=900000", "--until=900100", "-o", dir.file("part.wav"), dir.file("in.flac")});
    // Sample 900000 is more than twenty seconds in, so flac has to jump far into the stream. The
    // status alone is checked here, not the decoded part.
    EXPECT_EQ(seek.status, 0) << seek.err;
}

TEST(EncodeInterop, NoSeekTableAndNoPadding) {
    REQUIRE_PEER("metaflac");
    TempDir dir;
    write_file(dir.file("in.wav"), make_wave(make_signal(Signal::Sine, 1, 16, 8000, 1000)));
    // With both optional blocks off, the comment block comes last and must carry the last-block
    // flag; without it a reader would take the first audio frame for another block header.
    ASSERT_EQ(run_vurdo({"-s", "--no-seektable", "--no-padding", "in.wav"}, "", dir.path()).status, 0);
    const std::string listing = metaflac_list(dir.file("in.flac"));
    EXPECT_TRUE(has_line(listing, "METADATA block #1"));
    EXPECT_FALSE(has_line(listing, "METADATA block #2")) << listing;
    EXPECT_TRUE(has_line(listing, "  is last: true"));
}

// Inserts a metadata block right after STREAMINFO (which flac never marks as last).
std::string insert_block(const std::string& flac, uint8_t type, const std::string& payload) {
    // 42 is 4 bytes of "fLaC", 4 of block header and 34 of STREAMINFO. The type byte is written
    // without the 0x80 flag, so the blocks that follow are still read. The length field has three
    // bytes, which limits the payload to 2^24 - 1.
    return flac.substr(0, 42) + std::string(1, char(type)) + be_bytes(payload.size(), 3) + payload + flac.substr(42);
}

// A FLAC file made by flac with tags, a picture, a cue sheet's worth of APPLICATION data,
// its own seek table and padding.
Audio make_tagged_flac(const TempDir& dir, const std::string& name) {
    const Audio audio = make_signal(Signal::Mixed, 2, 16, 44100, 120000);
    write_file(dir.file("src.wav"), make_wave(audio));
    write_file(dir.file("cover.png"), tiny_png());
    const RunResult r =
        run_process({"flac", "-s", "-f", "-T", "ARTIST=Old", "-T", "ALBUM=Kept", "-T", "YEAR=1999", "--picture",
                     dir.file("cover.png"), "-o", dir.file("made.flac"), dir.file("src.wav")});
    EXPECT_EQ(r.status, 0) << r.err;
    // Type 2 is APPLICATION, whose first four payload bytes are its ID: "TEST" reads back as
    // 54455354.
    write_file(dir.file(name), insert_block(read_file(dir.file("made.flac")), 2, "TEST application data"));
    // The source samples are returned so that callers compare against them rather than against a
    // decode of the file.
    return audio;
}

TEST(EncodeInterop, ReencodedFlacKeepsItsMetadata) {
    REQUIRE_PEER("metaflac");
    TempDir dir;
    const Audio audio = make_tagged_flac(dir, "x.flac");
    const RunResult r = run_vurdo({"-s", "-T", "NEW=tag", "x.flac", "y.flac"}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    expect_flac_accepts(dir.file("y.flac"));
    expect_same_audio(reference_decode(dir.file("y.flac")), audio);
    const std::string listing = metaflac_list(dir.file("y.flac"));
    // The kept tags come first in their old order and the new one is added after them, while the
    // vendor string becomes vurdo's.
    for (const char* line : {"  vendor string: vurdo " VURDO_PROJECT_VERSION, "  comments: 4",
                             "    comment[0]: ARTIST=Old", "    comment[1]: ALBUM=Kept", "    comment[2]: YEAR=1999",
                             "    comment[3]: NEW=tag", "  application ID: 54455354", "  MIME type: image/png",
                             "  width: 300", "  type: 3 (SEEKTABLE)", "  type: 1 (PADDING)"}) {
        EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
    }
    // One seek table and one padding block: the input's are made anew, not copied.
    EXPECT_EQ(listing.find("(SEEKTABLE)"), listing.rfind("(SEEKTABLE)"));
    // find and rfind also agree when nothing matches; the loop above has already shown that there
    // is a match.
    EXPECT_EQ(listing.find("(PADDING)"), listing.rfind("(PADDING)"));

    // Without the kept blocks an empty comment block is still written, hence "comments: 0" rather
    // than no such block.
    ASSERT_EQ(run_vurdo({"-s", "--no-keep", "x.flac", "z.flac"}, "", dir.path()).status, 0);
    const std::string bare = metaflac_list(dir.file("z.flac"));
    EXPECT_NE(bare.find("  comments: 0"), std::string::npos) << bare;
    EXPECT_EQ(bare.find("APPLICATION"), std::string::npos);
    EXPECT_EQ(bare.find("PICTURE"), std::string::npos);
}

TEST(EncodeInterop, InPlaceReencodeReplacesTheFile) {
    REQUIRE_PEER("flac");
    TempDir dir;
    const Audio audio = make_tagged_flac(dir, "x.flac");
    // No output is named, and the name derived from x.flac is x.flac itself. This gets its own
    // message, not the one for an output that exists.
    const RunResult refused = run_vurdo({"x.flac"}, "", dir.path());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "x.flac: would replace itself (-f to re-encode in place)\n");
    const RunResult r = run_vurdo({"-f", "-8", "-V", "x.flac"}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The match stops before the percentage, which depends on the compressed size.
    EXPECT_NE(r.err.find("x.flac: x.flac, 120000 samples, "), std::string::npos) << r.err;
    // The leading newline requires the verified line to start on its own line, after the summary.
    EXPECT_NE(r.err.find("\nx.flac: verified\n"), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(dir.file("x.flac.vurdo-tmp")));
    expect_flac_accepts(dir.file("x.flac"));
    expect_same_audio(reference_decode(dir.file("x.flac")), audio);
    EXPECT_NE(metaflac_list(dir.file("x.flac")).find("comment[0]: ARTIST=Old"), std::string::npos);
}

TEST(EncodeInterop, FailedInPlaceReencodeKeepsTheOriginal) {
    REQUIRE_PEER("flac");
    TempDir dir;
    make_tagged_flac(dir, "x.flac");
    std::string damaged = read_file(dir.file("x.flac"));
    // Metadata sits at the front, so 3000 bytes from the end is audio. The XOR is sure to change
    // the byte, which the frame's CRC then exposes, and damage this late means much of the new
    // file has been encoded before the failure.
    damaged[damaged.size() - 3000] = char(damaged[damaged.size() - 3000] ^ 0x55);
    write_file(dir.file("x.flac"), damaged);
    const RunResult r = run_vurdo({"-f", "x.flac"}, "", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(" near sample "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("x.flac: write or read error\n"), std::string::npos) << r.err;
    // The file must be the damaged one byte for byte: the new stream may replace it after a
    // complete encode, not before.
    EXPECT_EQ(read_file(dir.file("x.flac")), damaged);
    EXPECT_FALSE(file_exists(dir.file("x.flac.vurdo-tmp")));
}

TEST(EncodeInterop, VerifyReportsSuccess) {
    REQUIRE_PEER("flac");
    TempDir dir;
    write_file(dir.file("in.wav"), make_wave(make_signal(Signal::Mixed, 2, 24, 48000, 30000)));
    const RunResult r = run_vurdo({"-V", "in.wav"}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("in.flac: verified\n"), std::string::npos) << r.err;
    // -f is needed since the first run left in.flac behind; -s must silence the verified line as
    // well as the summary.
    const RunResult quiet = run_vurdo({"-V", "-s", "-f", "in.wav"}, "", dir.path());
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

}  // namespace
