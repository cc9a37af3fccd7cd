// Replays inputs through a fuzz target without libFuzzer, for CTest and for reproducing a
// crash: every file named on the command line (directories are read whole), or, with no
// arguments, a fixed run of generated inputs (seeded, so a failure names what reproduces it).
// The program's own messages are hidden unless one file is replayed; the driver's lines
// and sanitizer reports still reach standard error.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "common/crc.h"
#include "fuzz_input.h"

// Where sanitizer reports go, when the build has a sanitizer runtime.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace {

// Points standard output and error at /dev/null, keeping a copy of standard error for
// the driver's own lines and for sanitizer reports.
FILE* hide_program_messages() {
    std::fflush(stdout);
    std::fflush(stderr);
    const int kept = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    if (kept < 0 || null < 0) return stderr;
    dup2(null, 1);
    dup2(null, 2);
    close(null);
    if (__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void*>(intptr_t(kept)));
    FILE* report = fdopen(kept, "w");
    return report ? report : stderr;
}

void replay_file(const std::filesystem::path& path, FILE* report) {
    // Named before it runs, so that a crash shows which input caused it.
    std::fprintf(report, "%s\n", path.string().c_str());
    std::fflush(report);
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

// Inputs made of settings bytes, then noise with frame headers strewn in: each header has
// valid codes and a correct CRC-8, so the decoder gets into its subframe and residual
// code often.
void replay_generated(uint32_t seed, int count) {
    std::mt19937 random(seed);
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> input(16 + random() % 3000);
        for (auto& b : input) b = uint8_t(random());
        for (size_t at = 16; at + 7 < input.size(); at += 1 + random() % 400) {
            uint8_t* h = &input[at];
            h[0] = 0xFF;
            h[1] = uint8_t(0xF8 | (random() & 1));
            h[2] = uint8_t((1 + random() % 5) << 4 | random() % 12);  // block sizes 192..4608
            const uint32_t size_code = uint32_t(random() % 7);
            h[3] = uint8_t((random() % 11) << 4 | (size_code == 3 ? 4 : size_code) << 1);
            h[4] = uint8_t(random() % 0x80);
            uint8_t crc = 0;
            for (int b = 0; b < 5; ++b) crc = crc8_update(crc, h[b]);
            h[5] = crc;
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool one_file = argc == 2 && !std::filesystem::is_directory(argv[1]);
    FILE* report = one_file ? stderr : hide_program_messages();
    if (argc == 1) {
        const uint32_t seed = 1;
        std::fprintf(report, "replaying 3000 generated inputs, seed %u\n", seed);
        std::fflush(report);
        replay_generated(seed, 3000);
    }
    size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                replay_file(entry.path(), report);
                ++replayed;
            }
        } else {
            replay_file(path, report);
            ++replayed;
        }
    }
    if (argc > 1) std::fprintf(report, "replayed %zu inputs\n", replayed);
    return 0;
}
