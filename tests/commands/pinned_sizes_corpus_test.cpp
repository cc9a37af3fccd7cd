// Compressed sizes pinned: a few corpus files encoded at every level, on one thread and
// on two, must give exactly the frame bytes recorded in pinned_sizes.csv (their count
// and their MD5). The encoder is deterministic, so a change in size is a decision made
// on purpose, never an accident: when a row differs, the test writes the whole table as
// it now is to pinned_sizes.actual.csv in the working directory; compare, and copy it
// over the pinned file only when the change is meant.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/md5.h"
#include "support/support.h"

namespace {

const char* const PINNED_TABLE = VURDO_TESTS_DIR "/commands/pinned_sizes.csv";
const char* const CSV_HEADER = "file,level,threads,frame_bytes,frames_md5";

// 16-bit stereo, mono, 7.1, 8-bit stereo and 24-bit 96 kHz stereo.
const std::vector<std::string> PINNED_FILES = {"cd-stereo-7s.flac", "cd-mono.flac", "cd-8-channels.flac",
                                               "cd-8bit-stereo.flac", "hires-96k-24bit-stereo.flac"};

// The bytes after the metadata blocks of a FLAC file: fLaC, then blocks whose 4-byte
// headers carry the last-block flag (bit 7 of the first byte) and a 24-bit length.
std::string frame_bytes(const std::string& flac) {
    size_t position = 4;
    for (;;) {
        if (position + 4 > flac.size()) return {};
        const bool last = (uint8_t(flac[position]) & 0x80) != 0;
        const size_t length = size_t(uint8_t(flac[position + 1])) << 16 | size_t(uint8_t(flac[position + 2])) << 8 |
                              size_t(uint8_t(flac[position + 3]));
        position += 4 + length;
        if (last) break;
    }
    return position <= flac.size() ? flac.substr(position) : std::string();
}

std::string md5_hex(const std::string& bytes) {
    Md5Context context;
    md5_init(&context);
    md5_update(&context, bytes.data(), bytes.size());
    uint8_t digest[16];
    md5_final(&context, digest);
    std::string hex;
    for (const uint8_t byte : digest) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

TEST(PinnedSizes, EveryLevelOnOneAndTwoThreadsGivesThePinnedFrames) {
    REQUIRE_CORPUS();
    REQUIRE_PEER("flac");
    std::ifstream table_file(PINNED_TABLE);
    ASSERT_TRUE(table_file) << PINNED_TABLE;
    std::vector<std::string> pinned;
    for (std::string line; std::getline(table_file, line);)
        if (!line.empty()) pinned.push_back(line);
    ASSERT_FALSE(pinned.empty());
    EXPECT_EQ(pinned[0], CSV_HEADER);

    std::vector<std::string> actual = {CSV_HEADER};
    for (const std::string& file : PINNED_FILES) {
        TempDir dir;
        reference_decode(corpus_dir() + "/" + file, dir.file("in.wav"));
        for (int level = 0; level <= 10; ++level) {
            const std::string level_option = std::string("-").append(std::to_string(level));
            for (const int threads : {1, 2}) {
                const RunResult r = run_vurdo({"-s", level_option, "-j", std::to_string(threads), "in.wav", "out.flac"},
                                              "", dir.path());
                ASSERT_EQ(r.status, 0) << file << " -" << level << " -j " << threads << ": " << r.err;
                const std::string frames = frame_bytes(read_file(dir.file("out.flac")));
                std::remove(dir.file("out.flac").c_str());
                std::ostringstream row;
                row << file << ',' << level << ',' << threads << ',' << frames.size() << ',' << md5_hex(frames);
                actual.push_back(row.str());
            }
        }
    }
    EXPECT_EQ(actual.size(), pinned.size());
    bool same = actual.size() == pinned.size();
    for (size_t i = 1; i < actual.size() && i < pinned.size(); ++i) {
        EXPECT_EQ(actual[i], pinned[i]) << "row " << i;
        same = same && actual[i] == pinned[i];
    }
    if (!same) {
        std::ofstream out("pinned_sizes.actual.csv");
        for (const std::string& line : actual) out << line << '\n';
    }
}

}  // namespace
