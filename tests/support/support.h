// Shared helpers of the test suite: running vurdo and the peer tools as processes,
// temporary directories, files, WAVE building and synthesized signals.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/cpu.h"

// Holds every codec's kernel table to its plain kernels while it lives (plain true), or
// leaves the detected ones in place: `for (bool plain : {false, true}) { KernelTables
// tables(plain); ... }` runs a test both ways. Set before an encoder or decoder starts.
class KernelTables {
public:
    explicit KernelTables(bool plain) { kernels_force_plain(plain); }
    ~KernelTables() { kernels_force_plain(false); }
    KernelTables(const KernelTables&) = delete;
    KernelTables& operator=(const KernelTables&) = delete;
};

struct RunResult {
    std::string out;  // standard output
    std::string err;  // standard error
    int status;       // exit status, or 128 + signal
};

// Runs argv[0] (searched in PATH) with the arguments, feeding `input` to standard input,
// in directory `cwd` when not empty. On Windows the CR LF line ends of text-mode output
// come back as "\n" (see run_process_bytes).
RunResult run_process(const std::vector<std::string>& argv, const std::string& input = "", const std::string& cwd = "");
#ifdef _WIN32
// run_process without turning the CR LF line ends of text-mode output back into "\n".
RunResult run_process_bytes(const std::vector<std::string>& argv, const std::string& input = "",
                            const std::string& cwd = "");
#endif
#ifndef _WIN32
// A pseudo-terminal in raw mode (no line-end translation): the terminal side opened for
// writing, its master end in *master (the caller closes both).
FILE* open_raw_terminal(int* master);
#endif
// Runs the vurdo executable under test.
RunResult run_vurdo(const std::vector<std::string>& arguments, const std::string& input = "",
                    const std::string& cwd = "");
const char* vurdo_path();

// True when the tool is on PATH.
bool have_tool(const char* tool);

// Skips the test when a peer tool is missing, or fails it when the environment
// variable CI is set (CI must never pass by skipping).
#define REQUIRE_PEER(tool)                                                        \
    do {                                                                          \
        if (!have_tool(tool)) {                                                   \
            if (std::getenv("CI")) FAIL() << "peer tool missing in CI: " << tool; \
            GTEST_SKIP() << "peer tool missing: " << tool;                        \
        }                                                                         \
    } while (0)

// The corpus of real music (../shared/corpus); skips the test when it is absent.
std::string corpus_dir();
// Its FLAC files, by name: CD audio (stereo with fixed and variable blocks, mono, 8
// channels, 8 and 12 bits), DAT and 96 kHz audio of 20 and 24 bits.
extern const std::vector<std::string> CORPUS_FLAC_FILES;
#define REQUIRE_CORPUS()                                                                 \
    do {                                                                                 \
        if (corpus_dir().empty()) GTEST_SKIP() << "corpus not found: " VURDO_CORPUS_DIR; \
    } while (0)

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The file system's name for a UTF-8 name (on Windows, the UTF-16 name).
std::filesystem::path native_path(const std::string& utf8);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// Little-endian and big-endian byte strings.
std::string le_bytes(uint64_t value, int count);
std::string be_bytes(uint64_t value, int count);

// Interleaved samples of one stream.
struct Audio {
    uint32_t channels = 2;
    uint32_t bits = 16;
    uint32_t sample_rate = 44100;
    std::vector<int32_t> samples;  // interleaved, frames() * channels
    size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// A WAVE file of the audio: plain header for 1-2 channels of 8 or 16 bits, else
// WAVE_FORMAT_EXTENSIBLE; samples in (bits + 7) / 8-byte containers, left-justified.
std::string make_wave(const Audio& audio);
// Parses a WAVE file written by vurdo or a peer (integer PCM) back into audio;
// returns false when it is not one.
bool parse_wave(const std::string& bytes, Audio* audio);

// The audio of a FLAC file as the reference flac decodes it, through a WAVE file (flac
// writes raw samples only for 8, 16, 24 and 32 bits) at wave_path, or beside the FLAC file
// when that is empty; a failure is a test failure.
Audio reference_decode(const std::string& flac_path, const std::string& wave_path = "");
// Has the reference flac test a FLAC file and decode it, and expects exactly the channels,
// width and samples of `audio`.
void expect_reference_decodes_to(const std::string& flac_path, const Audio& audio);

// A baseline JPEG image of the size given, with three components and no picture data:
// SOI, APP0, SOF0, EOI (what a cover sniffer reads).
std::string tiny_jpeg(uint32_t width, uint32_t height);

// Signals for round trips. Values stay inside the signed range of `bits`.
enum class Signal { Silence, Sine, Noise, Square, Impulses, Chirp, Dc, FullScaleNoise, Mixed };
Audio make_signal(Signal kind, uint32_t channels, uint32_t bits, uint32_t sample_rate, size_t frames,
                  uint32_t seed = 1);
