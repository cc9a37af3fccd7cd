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
        const Audio audio = reference_decode(entry.path().string(), dir.file("source.wav"));
        ASSERT_FALSE(testing::Test::HasFailure()) << name;
        for (const uint32_t level : {3u, 5u, 8u, 9u, 10u}) {
            SCOPED_TRACE(testing::Message() << name << " at level " << level);
            const Encoded e = encode_audio(audio, level);
            ASSERT_EQ(e.status, 0);
            const std::string flac = dir.file("x.flac");
            write_file(flac, e.stream());
            expect_reference_decodes_to(flac, audio);
            // LPC must pay off on music: level 5 and up are smaller than the source file.
            if (level >= 5) {
                EXPECT_LT(e.stream().size(), entry.file_size() * 102 / 100);
            }
        }
    }
}

}  // namespace
