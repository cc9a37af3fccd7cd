// Decoding and testing the real-music corpus: every file decodes to exactly what flac -d
// writes, passes -t, and lands on the same samples as flac for a first and end sample.
#include <string>
#include <vector>

#include "support/support.h"

namespace {

TEST(DecodeCorpus, EveryFileMatchesFlac) {
    REQUIRE_CORPUS();
    REQUIRE_PEER("flac");
    TempDir dir;
    for (const std::string& name : CORPUS_FLAC_FILES) {
        const std::string input = corpus_dir() + "/" + name;
        const RunResult reference = run_process({"flac", "-s", "-f", "-d", "-o", dir.file("ref.wav"), input});
        ASSERT_EQ(reference.status, 0) << name << ": " << reference.err;
        const RunResult run = run_vurdo({"-d", "-f", "-s", input, "-o", dir.file("out.wav")});
        EXPECT_EQ(run.status, 0) << name << ": " << run.err;
        EXPECT_EQ(run.err, "") << name;
        EXPECT_TRUE(read_file(dir.file("out.wav")) == read_file(dir.file("ref.wav"))) << name;
        const RunResult test = run_vurdo({"-t", input});
        EXPECT_EQ(test.status, 0) << name;
        EXPECT_NE(test.err.find(": ok ("), std::string::npos) << name << ": " << test.err;
    }
}

TEST(DecodeCorpus, SkipAndUntilMatchFlac) {
    REQUIRE_CORPUS();
    REQUIRE_PEER("flac");
    TempDir dir;
    for (const char* name : {"cd-stereo-25s-variable-blocks.flac", "hires-96k-20bit-stereo.flac"}) {
        const std::string input = corpus_dir() + "/" + name;
        for (const auto& [skip, until] : std::vector<std::pair<std::string, std::string>>{
                 {"1", "0"}, {"123457", "654321"}, {"700000", "0"}, {"4095", "4097"}}) {
            std::vector<std::string> flac = {"flac", "-s", "-d", "-f", "-o", dir.file("ref.wav"), "--skip=" + skip};
            std::vector<std::string> vurdo = {"-d", "-f", "-s", "--skip", skip, input, "-o", dir.file("out.wav")};
            if (until != "0") {
                flac.push_back("--until=" + until);
                vurdo.insert(vurdo.begin() + 1, {"--until", until});
            }
            flac.push_back(input);
            ASSERT_EQ(run_process(flac).status, 0) << name;
            const RunResult run = run_vurdo(vurdo);
            EXPECT_EQ(run.status, 0) << name << " " << skip << ": " << run.err;
            EXPECT_TRUE(read_file(dir.file("out.wav")) == read_file(dir.file("ref.wav"))) << name << " " << skip;
        }
    }
}

}  // namespace
