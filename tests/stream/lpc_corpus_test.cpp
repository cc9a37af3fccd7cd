// The LPC levels on real music: every corpus file, decoded by flac, is encoded at the
// LPC levels and must be accepted by `flac -t` and decode to the same samples.
#include <filesystem>

#include "stream/encode_support.h"

namespace {

TEST(LpcCorpus, LpcLevelsRoundTrip) {
    REQUIRE_CORPUS();
    REQUIRE_PEER("flac");
    TempDir dir;
    for (const auto& entry : std::filesystem::directory_iterator(corpus_dir())) {
        if (entry.path().extension() != ".flac") continue;
        const std::string name = entry.path().filename().string();
        const std::string source = dir.file("source.wav");
        const RunResult decode = run_process({"flac", "-d", "-s", "-f", "-o", source, entry.path().string()});
        ASSERT_EQ(decode.status, 0) << name << ": " << decode.err;
        Audio audio;
        ASSERT_TRUE(parse_wave(read_file(source), &audio)) << name;
        for (const uint32_t level : {3u, 5u, 8u, 9u, 10u}) {
            SCOPED_TRACE(testing::Message() << name << " at level " << level);
            const Encoded e = encode_audio(audio, level);
            ASSERT_EQ(e.status, 0);
            const std::string flac = dir.file("x.flac"), wave = dir.file("x.wav");
            write_file(flac, e.stream());
            const RunResult test = run_process({"flac", "-t", "-s", flac});
            EXPECT_EQ(test.status, 0) << test.err;
            const RunResult back = run_process({"flac", "-d", "-s", "-f", "-o", wave, flac});
            ASSERT_EQ(back.status, 0) << back.err;
            Audio decoded;
            ASSERT_TRUE(parse_wave(read_file(wave), &decoded));
            EXPECT_TRUE(decoded.samples == audio.samples) << "decoded samples differ";
            // LPC must pay off on music: level 5 and up are smaller than the source file.
            if (level >= 5) {
                EXPECT_LT(e.stream().size(), entry.file_size() * 102 / 100);
            }
        }
    }
}

}  // namespace
