#include "console/console.h"

#include "console/output_file.h"

#ifndef _WIN32
#include <poll.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/types.h"
#include "support/support.h"

namespace {

std::string contents(FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char chunk[4096];
    size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, count);
    return text;
}

TEST(PrintTo, ShortAndLongMessagesArriveWhole) {
    // Lengths around the local buffer: 1023 bytes fit with the terminator, 1024 do not.
    for (size_t length : {size_t(0), size_t(1), MESSAGE_BUFFER_BYTES - 1, MESSAGE_BUFFER_BYTES,
                          MESSAGE_BUFFER_BYTES + 1, size_t(100000)}) {
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        const std::string name(length, 'n');
        print_to(file, "%s", name.c_str());
        EXPECT_EQ(contents(file), name) << length;
        std::fclose(file);
    }
    // A long message built from several arguments, with UTF-8 passed through as bytes.
    FILE* file = std::tmpfile();
    const std::string name = std::string(2000, 'x') + "\xE6\x9B\xB2.flac";
    print_to(file, "%s: %s (%llu samples)\n", name.c_str(), "\xC3\xA9", 123ULL);
    EXPECT_EQ(contents(file), name + ": \xC3\xA9 (123 samples)\n");
    std::fclose(file);
}

// A Windows console is tested in win32_test.cpp.
#ifndef _WIN32
TEST(PrintTo, TerminalGetsBufferedTextFirstThenTheMessage) {
    int master = -1;
    FILE* terminal = open_raw_terminal(&master);
    ASSERT_NE(terminal, nullptr);
    std::setvbuf(terminal, nullptr, _IOFBF, 256);
    std::fputs("before ", terminal);  // still in the stream's buffer
    print_to(terminal, "%s\n", "\xE6\x9B\xB2");
    char received[64] = {};
    size_t got = 0;
    while (got < 11) {
        // The message must reach the terminal before print_to returns; a stream that
        // kept it buffered would leave nothing to read (the wait only guards a hang).
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 5000) != 1) break;
        const ssize_t n = read(master, received + got, sizeof received - 1 - got);
        if (n <= 0) break;
        got += size_t(n);
    }
    EXPECT_EQ(std::string(received, got), "before \xE6\x9B\xB2\n");
    std::fclose(terminal);
    close(master);
}
#endif

class OpenOutput : public testing::Test {
protected:
    void SetUp() override { force_overwrite = 0; }
    void TearDown() override { force_overwrite = 0; }
    TempDir dir;
};

// Writes `text` to a freshly opened output, closes and commits it.
int write_output(const std::string& name, OutputPolicy policy, const char* text) {
    OutputFile file;
    if (output_open(&file, name.c_str(), policy) != 0) return 1;
    std::fputs(text, file.stream);
    if (output_close(&file) != 0) return 1;
    return output_commit(&file);
}

TEST_F(OpenOutput, RefusesAnExistingFileUnlessForced) {
    const std::string name = dir.file("out.flac");
    write_file(name, "keep me");
    for (const OutputPolicy policy : {OUTPUT_OVERWRITE, OUTPUT_REPLACE}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(write_output(name, policy, "new"), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), name + " exists (-f to overwrite)\n");
        EXPECT_EQ(read_file(name), "keep me");
    }
    force_overwrite = 1;
    EXPECT_EQ(write_output(name, OUTPUT_OVERWRITE, "new"), 0);
    EXPECT_EQ(read_file(name), "new");
    EXPECT_EQ(write_output(name, OUTPUT_REPLACE, "newer"), 0);
    EXPECT_EQ(read_file(name), "newer");
    force_overwrite = 0;
    EXPECT_EQ(write_output(name, OUTPUT_REWRITE, "rewritten"), 0);  // a tag edit needs no -f
    EXPECT_EQ(read_file(name), "rewritten");
    EXPECT_FALSE(file_exists(name + ".vurdo-tmp"));
}

TEST_F(OpenOutput, CreatesANewFileAndAbandoningRemovesIt) {
    const std::string name = dir.file("new.wav");
    EXPECT_EQ(write_output(name, OUTPUT_OVERWRITE, "\r\n\n"), 0);
    EXPECT_EQ(read_file(name), "\r\n\n");  // binary: no line-end translation
    OutputFile file;
    ASSERT_EQ(output_open(&file, dir.file("partial.flac").c_str(), OUTPUT_REPLACE), 0);
    EXPECT_TRUE(file.seekable);
    EXPECT_TRUE(output_abandon(&file));
    EXPECT_FALSE(file_exists(dir.file("partial.flac")));
}

TEST_F(OpenOutput, ReportsWhatTheSystemSays) {
    const std::string name = dir.file("missing/out.wav");
    testing::internal::CaptureStderr();
    EXPECT_EQ(write_output(name, OUTPUT_OVERWRITE, ""), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), name + ": " + std::strerror(ENOENT) + "\n");
    // A folder is no file to overwrite, with -f or without.
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("taken")));
    for (const int force : {0, 1}) {
        force_overwrite = force;
        testing::internal::CaptureStderr();
        EXPECT_EQ(write_output(dir.file("taken"), OUTPUT_REPLACE, ""), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), dir.file("taken") + ": " + std::strerror(EISDIR) + "\n");
    }
}

// A name left at the temporary name, whatever it is, is removed and never written
// through: a hard link there shares its file with another name, which keeps its bytes.
TEST_F(OpenOutput, ReplacingNeverWritesThroughALeftoverTemporaryName) {
    const std::string name = dir.file("out.flac");
    write_file(name, "old");
    write_file(dir.file("victim.txt"), "victim");
    std::error_code error;
    std::filesystem::create_hard_link(native_path(dir.file("victim.txt")), native_path(name + ".vurdo-tmp"), error);
    if (error) write_file(name + ".vurdo-tmp", "leftover");  // no hard links here: an earlier run's leftover
    for (const OutputPolicy policy : {OUTPUT_REPLACE, OUTPUT_REWRITE}) {
        force_overwrite = 1;
        EXPECT_EQ(write_output(name, policy, "new"), 0);
        EXPECT_EQ(read_file(name), "new");
        EXPECT_EQ(read_file(dir.file("victim.txt")), "victim");
        EXPECT_FALSE(file_exists(name + ".vurdo-tmp"));
        std::filesystem::create_hard_link(native_path(dir.file("victim.txt")), native_path(name + ".vurdo-tmp"), error);
    }
}

TEST_F(OpenOutput, DashIsStandardOutput) {
    OutputFile file;
    ASSERT_EQ(output_open(&file, "-", OUTPUT_OVERWRITE), 0);
    EXPECT_EQ(file.stream, stdout);
    EXPECT_TRUE(file.standard_output);
    EXPECT_FALSE(file.seekable);
    EXPECT_TRUE(output_is_stream("-"));
    EXPECT_EQ(output_close(&file), 0);
    EXPECT_EQ(output_commit(&file), 0);
}

}  // namespace
