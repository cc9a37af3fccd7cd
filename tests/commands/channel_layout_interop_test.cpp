// The speaker layout of a WAVE_FORMAT_EXTENSIBLE input through FLAC, both ways with the
// reference tools: vurdo writes the WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment that flac
// writes and reads, keeps it on re-encoding, and decodes a stream that carries it to
// the WAVE flac writes, byte for byte.
#include <string>

#include "common/bits.h"
#include "support/support.h"

namespace {

// A WAVE_FORMAT_EXTENSIBLE file of the audio with the given speaker mask.
std::string wave_with_mask(const Audio& audio, uint32_t mask) {
    std::string wave = make_wave(audio);
    if (wave.substr(20, 2) != std::string("\xFE\xFF", 2)) {
        // make_wave writes the plain form for 1-2 channels of 8 or 16 bits: extend it.
        const std::string data = wave.substr(36);
        std::string fmt = wave.substr(20, 16);
        fmt.replace(0, 2, le_bytes(0xFFFE, 2));
        fmt += le_bytes(22, 2) + le_bytes(audio.bits, 2) + le_bytes(0, 4) +
               std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
        const std::string body = "WAVEfmt " + le_bytes(40, 4) + fmt + data;
        wave = "RIFF" + le_bytes(body.size(), 4) + body;
    }
    wave.replace(40, 4, le_bytes(mask, 4));
    return wave;
}

std::string tags(const std::string& flac_path) {
    const RunResult r = run_process({"metaflac", "--export-tags-to=-", flac_path});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The format tag and the speaker mask of a WAVE header (mask 0 for the plain form).
std::string header_layout(const std::string& wave) {
    const bool extensible = wave.substr(20, 2) == std::string("\xFE\xFF", 2);
    char text[32];
    std::snprintf(text, sizeof text, "%s 0x%X", extensible ? "extensible" : "plain",
                  extensible ? load_le32(reinterpret_cast<const uint8_t*>(wave.data()) + 40) : 0);
    return text;
}

TEST(ChannelLayoutInterop, MaskTravelsBothWays) {
    REQUIRE_PEER("flac");
    REQUIRE_PEER("metaflac");
    const struct {
        uint32_t channels, bits, mask;
        const char* tag;  // the comment vurdo writes, or "" for none
    } cases[] = {
        {6, 16, 0x60F, "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x060F\n"},
        {4, 24, 0x107, "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x0107\n"},
        {1, 16, 0x1, "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x0001\n"},
        {6, 16, 0x3F, ""},  // the default for six channels
        {2, 16, 0x3, ""},
        {2, 16, 0x7, ""},  // three speakers for two channels: meaningless
        {2, 16, 0x0, ""},  // no speakers stated
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, mask " + std::to_string(c.mask));
        TempDir dir;
        const Audio audio = make_signal(Signal::Mixed, c.channels, c.bits, 48000, 5000);
        write_file(dir.file("in.wav"), wave_with_mask(audio, c.mask));
        const RunResult encoded = run_vurdo({"-s", "in.wav"}, "", dir.path());
        ASSERT_EQ(encoded.status, 0) << encoded.err;
        EXPECT_EQ(tags(dir.file("in.flac")), c.tag);
        // Re-encoding keeps the comment.
        ASSERT_EQ(run_vurdo({"-s", "in.flac", "-o", "again.flac"}, "", dir.path()).status, 0);
        EXPECT_EQ(tags(dir.file("again.flac")), c.tag);
        // With the comment, flac and vurdo decode either file to the same WAVE. Without
        // it vurdo writes the default mask, or the plain header where that suffices (flac
        // 1.4 has 0x60F, not 0x3F, as its default for six channels).
        const bool stated = c.tag[0] != '\0';
        const std::string expected = stated            ? header_layout(wave_with_mask(audio, c.mask))
                                     : c.channels == 2 ? "plain 0x0"
                                     : c.channels == 6 ? "extensible 0x3F"
                                                       : "unexpected";
        for (const char* name : {"in.flac", "again.flac"}) {
            ASSERT_EQ(run_vurdo({"-s", "-d", "-f", name, "-o", "vurdo.wav"}, "", dir.path()).status, 0);
            const std::string ours = read_file(dir.file("vurdo.wav"));
            EXPECT_EQ(header_layout(ours), expected) << name;
            if (!stated) continue;
            ASSERT_EQ(run_process({"flac", "-s", "-d", "-f", dir.file(name), "-o", dir.file("flac.wav")}).status, 0);
            EXPECT_TRUE(ours == read_file(dir.file("flac.wav"))) << name << ": vurdo's WAVE differs from flac's";
        }
    }
}

// flac's own stream with the comment decodes to flac's WAVE; a comment whose mask does not
// fit the channel count is ignored (flac itself would write it into the header).
TEST(ChannelLayoutInterop, FlacsCommentIsReadAndAnUnfitOneIgnored) {
    REQUIRE_PEER("flac");
    REQUIRE_PEER("metaflac");
    TempDir dir;
    const Audio audio = make_signal(Signal::Mixed, 6, 24, 96000, 5000);
    write_file(dir.file("in.wav"), wave_with_mask(audio, 0x60F));
    ASSERT_EQ(run_process({"flac", "-s", dir.file("in.wav"), "-o", dir.file("flac.flac")}).status, 0);
    ASSERT_EQ(run_process({"flac", "-s", "-d", dir.file("flac.flac"), "-o", dir.file("flac.wav")}).status, 0);
    ASSERT_EQ(run_vurdo({"-s", "-d", "flac.flac", "-o", "vurdo.wav"}, "", dir.path()).status, 0);
    EXPECT_EQ(header_layout(read_file(dir.file("vurdo.wav"))), "extensible 0x60F");
    EXPECT_TRUE(read_file(dir.file("vurdo.wav")) == read_file(dir.file("flac.wav")))
        << "vurdo's WAVE differs from flac's";

    ASSERT_EQ(run_process({"metaflac", "--remove-all-tags", "--set-tag=WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x0007",
                           dir.file("flac.flac")})
                  .status,
              0);
    ASSERT_EQ(run_vurdo({"-s", "-d", "-f", "flac.flac", "-o", "vurdo.wav"}, "", dir.path()).status, 0);
    EXPECT_EQ(header_layout(read_file(dir.file("vurdo.wav"))), "extensible 0x3F");
}

}  // namespace
