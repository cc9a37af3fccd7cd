// The files a batch writes are FLAC files the reference decoder takes: a wildcard of
// WAVE files encoded into another folder with --keep-time and --delete-input, each output
// tested by flac and decoding to its input's audio.
#include <filesystem>
#include <string>

#include "support/support.h"

namespace {

TEST(BatchOutputsInterop, EveryOutputPassesFlacTest) {
    REQUIRE_PEER("flac");
    TempDir dir;
    std::filesystem::create_directory(native_path(dir.file("out")));
    const Audio audio[] = {make_signal(Signal::Mixed, 2, 16, 44100, 30000, 1),
                           make_signal(Signal::Noise, 1, 24, 96000, 20000, 2),
                           make_signal(Signal::Chirp, 6, 16, 48000, 10000, 3)};
    const std::string names[] = {"a", "b", "c"};
    for (size_t i = 0; i < 3; ++i) write_file(dir.file(names[i] + ".wav"), make_wave(audio[i]));
    const RunResult r =
        run_vurdo({"-s", "-8", "--output-dir", "out", "--keep-time", "--delete-input", "*.wav"}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(file_exists(dir.file(names[i] + ".wav"))) << names[i];
        expect_reference_decodes_to(dir.file("out/" + names[i] + ".flac"), audio[i]);
    }
}

}  // namespace
