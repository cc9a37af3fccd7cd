// Every corpus file decodes to what `flac -d` gives, by the fast and the reference path,
// with its MD5 confirmed; seeking in the fixed and the variable block size file lands on
// the reference samples.
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder_fixture.h"
#include "support/support.h"

namespace {

TEST(DecoderCorpus, DecodesLikeFlac) {
    REQUIRE_CORPUS();
    REQUIRE_PEER("flac");
    TempDir dir;
    for (const std::string& name : CORPUS_FLAC_FILES) {
        const std::string path = corpus_dir() + "/" + name;
        const std::string bytes = read_file(path);
        const std::vector<int32_t> reference = reference_decode(path, dir.file("ref.wav")).samples;
        // The fast path as the processor runs it, with the plain kernel tables, and the
        // reference path.
        for (const int way : {0, 1, 2}) {
            MemoryDecoder m;
            KernelTables tables(way == 1);
            ASSERT_EQ(open_memory_flac(&m, bytes), 0) << name;
            m->reference_path = way == 2;
            const DecodeResult result = decode_all(m.get());
            EXPECT_TRUE(result.statuses.empty()) << name << " status " << result.statuses[0].first;
            EXPECT_TRUE(result.samples == reference) << name << " way " << way;
        }
    }
}

TEST(DecoderCorpus, SeeksLikeFlac) {
    REQUIRE_CORPUS();
    REQUIRE_PEER("flac");
    TempDir dir;
    for (const char* name :
         {"cd-stereo-7s.flac", "cd-stereo-25s-variable-blocks.flac", "hires-96k-24bit-stereo.flac"}) {
        const std::string path = corpus_dir() + "/" + name;
        const std::string bytes = read_file(path);
        const std::vector<int32_t> reference = reference_decode(path, dir.file("ref.wav")).samples;
        MemoryDecoder m;
        ASSERT_EQ(open_memory_flac(&m, bytes), 0);
        const uint64_t total = m->info.total_samples;
        for (const uint64_t target :
             {uint64_t(0), uint64_t(4095), uint64_t(4096), total / 3, total / 2 + 77, total - 1, total}) {
            ASSERT_EQ(open_memory_flac(&m, bytes), 0);
            ASSERT_EQ(decoder_seek(m.get(), target), 0) << name << " " << target;
            const DecodeResult result = decode_all(m.get());
            EXPECT_TRUE(result.statuses.empty()) << name << " " << target;
            const std::vector<int32_t> expected(reference.begin() + long(target * 2), reference.end());
            EXPECT_TRUE(result.samples == expected) << name << " " << target;
            if (target < total) {
                EXPECT_EQ(result.first_sample, target) << name;
            }
        }
    }
}

}  // namespace
