#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/support.h"

namespace {

int collect(void* user, const char* name) {
    static_cast<std::vector<std::string>*>(user)->push_back(name);
    return 0;
}

std::vector<std::string> find(const std::string& pattern, int* result = nullptr) {
    std::vector<std::string> names;
    const int status = platform_find_files(pattern.c_str(), collect, &names);
    if (result) *result = status;
    std::sort(names.begin(), names.end());
    return names;
}

using Names = std::vector<std::string>;

TEST(PlatformFiles, DirectoryPart) {
    EXPECT_EQ(platform_directory_part("*.wav"), 0u);
    EXPECT_EQ(platform_directory_part("a/b/*.wav"), 4u);
    EXPECT_EQ(platform_directory_part("/x"), 1u);
    EXPECT_EQ(platform_directory_part("dir/"), 4u);
}

TEST(PlatformFiles, FindFilesMatchesStarAndQuestionMarkOnly) {
    TempDir dir;
    for (const char* name : {"A.wav", "b.wav", "bb.wav", "c.txt", ".hidden.wav", "[ab].wav", "abcab"}) {
        write_file(dir.file(name), "x");
    }
    ASSERT_EQ(mkdir(dir.file("sub.wav").c_str(), 0755), 0);
    write_file(dir.file("sub.wav/inner.wav"), "x");
    const std::string d = dir.path() + "/";
    const struct {
        std::string pattern;
        Names expected;
    } cases[] = {
        {"*.wav", {"A.wav", "[ab].wav", "b.wav", "bb.wav"}},  // no directory, no hidden entry
        {"?.wav", {"A.wav", "b.wav"}},
        {".*", {".hidden.wav"}},
        {"[ab]*", {"[ab].wav"}},  // brackets are plain characters
        {"*ab", {"abcab"}},       // the star retries after a false start
        {"a*c*b", {"abcab"}},
        {"*.WAV", {}},  // case-sensitive, as the file system is
        {"sub.wav/*", {"inner.wav"}},
        {"*", {"A.wav", "[ab].wav", "abcab", "b.wav", "bb.wav", "c.txt"}},
    };
    for (const auto& c : cases) EXPECT_EQ(find(d + c.pattern), c.expected) << c.pattern;

    int status = 0;
    EXPECT_EQ(find(d + "missing/*.wav", &status), Names{});
    EXPECT_EQ(status, -1);

    // A nonzero answer stops the search and is returned.
    int seen = 0;
    const int stopped = platform_find_files(
        (d + "*.wav").c_str(), [](void* user, const char*) { return ++*static_cast<int*>(user) == 1 ? 7 : 0; }, &seen);
    EXPECT_EQ(stopped, 7);
    EXPECT_EQ(seen, 1);
}

TEST(PlatformFiles, SameFileByIdentity) {
    TempDir dir;
    write_file(dir.file("a.flac"), "a");
    write_file(dir.file("b.flac"), "a");
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(link(dir.file("a.flac").c_str(), dir.file("link.FLAC").c_str()), 0);
    const std::string a = dir.file("a.flac");
    EXPECT_TRUE(platform_same_file(a.c_str(), a.c_str()));
    EXPECT_TRUE(platform_same_file(a.c_str(), (dir.path() + "/./a.flac").c_str()));
    EXPECT_TRUE(platform_same_file(a.c_str(), dir.file("sub/../a.flac").c_str()));
    EXPECT_TRUE(platform_same_file(a.c_str(), dir.file("link.FLAC").c_str()));
    EXPECT_FALSE(platform_same_file(a.c_str(), dir.file("b.flac").c_str()));
    EXPECT_FALSE(platform_same_file(a.c_str(), dir.file("A.flac").c_str()));
    EXPECT_FALSE(platform_same_file(dir.file("new.flac").c_str(), dir.file("new.flac").c_str()));
}

TEST(PlatformFiles, OpenRemoveReplaceAndErrorText) {
    TempDir dir;
    errno = 0;
    EXPECT_EQ(platform_open_file(dir.file("none").c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_STREQ(platform_error_text(ENOENT), std::strerror(ENOENT));
    EXPECT_EQ(platform_remove_file(dir.file("none").c_str()), ENOENT);

    write_file(dir.file("new"), "new contents");
    write_file(dir.file("old"), "old");
    EXPECT_EQ(platform_replace_file(dir.file("new").c_str(), dir.file("old").c_str()), 0);
    EXPECT_EQ(read_file(dir.file("old")), "new contents");
    EXPECT_FALSE(file_exists(dir.file("new")));
    EXPECT_EQ(platform_replace_file(dir.file("new").c_str(), dir.file("old").c_str()), ENOENT);

    EXPECT_EQ(platform_remove_file(dir.file("old").c_str()), 0);
    EXPECT_FALSE(file_exists(dir.file("old")));
}

TEST(PlatformConsole, TerminalIsAConsoleAPipeIsNot) {
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    FILE* piped = fdopen(pipe_ends[1], "w");
    EXPECT_FALSE(platform_is_console(piped));
    std::fclose(piped);
    close(pipe_ends[0]);

    int master = -1;
    FILE* terminal = open_raw_terminal(&master);
    ASSERT_NE(terminal, nullptr);
    EXPECT_TRUE(platform_is_console(terminal));
    const std::string text = "\xC3\xA9t\xC3\xA9 \xE2\x98\x83\n";  // UTF-8 goes to the terminal as it is
    EXPECT_TRUE(platform_console_write(terminal, text.data(), text.size()));
    char received[64] = {};
    EXPECT_EQ(read(master, received, sizeof received), ssize_t(text.size()));
    EXPECT_EQ(std::string(received), text);
    std::fclose(terminal);
    close(master);
}

}  // namespace
