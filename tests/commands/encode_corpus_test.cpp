// Real music through the encode command: every corpus file, decoded by flac to WAVE,
// encoded by vurdo, must pass `flac -t` and decode to the same samples; re-encoding the
// corpus FLAC file itself must give the same audio too.
#include <string>
#include <vector>

#include "support/support.h"

namespace {

TEST(EncodeCorpus, EveryFileRoundTrips) {
    REQUIRE_CORPUS();
    REQUIRE_PEER("flac");
    for (const std::string& file : CORPUS_FLAC_FILES) {
        SCOPED_TRACE(file);
        TempDir dir;
        const std::string source = corpus_dir() + "/" + file;
        const Audio original = reference_decode(source, dir.file("in.wav"));
        for (const auto& arguments : {std::vector<std::string>{"-s", "in.wav", "from-wave.flac"},
                                      std::vector<std::string>{"-s", "-8", "-j", "2", source, "from-flac.flac"}}) {
            const std::string output = dir.file(arguments.back());
            const RunResult r = run_vurdo(arguments, "", dir.path());
            ASSERT_EQ(r.status, 0) << r.err;
            const RunResult test = run_process({"flac", "-t", "-s", output});
            EXPECT_EQ(test.status, 0) << test.err;
            const Audio decoded = reference_decode(output);
            EXPECT_EQ(decoded.bits, original.bits);
            EXPECT_EQ(decoded.channels, original.channels);
            EXPECT_EQ(decoded.sample_rate, original.sample_rate);
            EXPECT_TRUE(decoded.samples == original.samples) << arguments.back();
        }
    }
}

}  // namespace
