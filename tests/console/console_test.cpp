#include "console/console.h"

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

TEST(FormatInto, WritesAndCounts) {
    char buffer[64];
    EXPECT_EQ(format_into(buffer, "%s.vurdo-tmp", "song.flac"), 19);
    EXPECT_STREQ(buffer, "song.flac.vurdo-tmp");
    EXPECT_EQ(format_into(buffer, "%s", ""), 0);
    EXPECT_STREQ(buffer, "");
}

class OpenOutput : public testing::Test {
protected:
    void SetUp() override { force_overwrite = 0; }
    void TearDown() override { force_overwrite = 0; }
    TempDir dir;
};

TEST_F(OpenOutput, RefusesAnExistingFileUnlessForced) {
    const std::string name = dir.file("out.flac");
    write_file(name, "keep me");
    EXPECT_TRUE(output_exists(name.c_str()));
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_output(name.c_str()), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), name + " exists (-f to overwrite)\n");
    EXPECT_EQ(read_file(name), "keep me");

    force_overwrite = 1;
    FILE* file = open_output(name.c_str());
    ASSERT_NE(file, nullptr);
    std::fputs("new", file);
    std::fclose(file);
    EXPECT_EQ(read_file(name), "new");
}

TEST_F(OpenOutput, CreatesANewFile) {
    const std::string name = dir.file("new.wav");
    EXPECT_FALSE(output_exists(name.c_str()));
    FILE* file = open_output(name.c_str());
    ASSERT_NE(file, nullptr);
    std::fputs("\r\n\n", file);  // binary: no line-end translation
    std::fclose(file);
    EXPECT_EQ(read_file(name), "\r\n\n");
}

TEST_F(OpenOutput, ReportsWhatTheSystemSays) {
    const std::string name = dir.file("missing/out.wav");
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_output(name.c_str()), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), name + ": " + std::strerror(ENOENT) + "\n");

    ASSERT_TRUE(std::filesystem::create_directory(dir.file("taken")));
    force_overwrite = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_output(dir.file("taken").c_str()), nullptr);
#ifdef _WIN32
    const int directory_error = EACCES;  // the runtime's answer for a folder opened as a file
#else
    const int directory_error = EISDIR;
#endif
    EXPECT_EQ(testing::internal::GetCapturedStderr(), dir.file("taken") + ": " + std::strerror(directory_error) + "\n");
}

TEST_F(OpenOutput, DashIsStandardOutput) { EXPECT_EQ(open_output("-"), stdout); }

}  // namespace
