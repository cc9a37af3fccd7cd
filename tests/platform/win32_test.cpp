// The Win32 platform layer: UTF-16 names, the system's wildcard search, long names,
// file identity, replacing a file (also one that another program holds open), console
// detection, 64-bit positions, threads; and the program itself on these points.
#include <windows.h>
// windows.h first: io.h and fcntl.h build on it.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/support.h"

namespace {

using Names = std::vector<std::string>;

const std::string EMOJI_NAME = "\xC3\xBCn\xC3\xAF\xF0\x9F\x98\x80";  // "üni" and U+1F600, a surrogate pair

int collect(void* user, const char* name) {
    static_cast<Names*>(user)->push_back(name);
    return 0;
}

Names find(const std::string& pattern, int* result = nullptr) {
    Names names;
    const int status = platform_find_files(pattern.c_str(), collect, &names);
    if (result) *result = status;
    std::sort(names.begin(), names.end());
    return names;
}

std::wstring wide(const std::string& utf8) { return native_path(utf8).wstring(); }

TEST(Win32Files, DirectoryPartKeepsSlashesBackslashesAndDrives) {
    EXPECT_EQ(platform_directory_part("*.wav"), 0u);
    EXPECT_EQ(platform_directory_part("a\\b/*.wav"), 4u);
    EXPECT_EQ(platform_directory_part("a/b\\*.wav"), 4u);
    EXPECT_EQ(platform_directory_part("C:*.flac"), 2u);
    EXPECT_EQ(platform_directory_part("C:\\music\\*.flac"), 9u);
}

TEST(Win32Files, WildcardsSkipFoldersAndKeepUnicodeNames) {
    TempDir dir;
    for (const std::string& name : {std::string("A.wav"), std::string("b.wav"), EMOJI_NAME + ".wav",
                                    std::string(".hidden.wav"), std::string("c.txt")}) {
        write_file(dir.file(name), "x");
    }
    ASSERT_TRUE(std::filesystem::create_directory(native_path(dir.file("sub.wav"))));
    write_file(dir.file("sub.wav/inner.wav"), "x");
    const Names wavs{".hidden.wav", "A.wav", "b.wav", EMOJI_NAME + ".wav"};
    EXPECT_EQ(find(dir.path() + "/*.wav"), wavs);
    EXPECT_EQ(find(dir.path() + "\\*.wav"), wavs);
    EXPECT_EQ(find(dir.path() + "\\?.wav"), (Names{"A.wav", "b.wav"}));
    EXPECT_EQ(find(dir.path() + "\\sub.wav\\*"), Names{"inner.wav"});  // "." and ".." skipped

    int status = 0;
    EXPECT_EQ(find(dir.path() + "\\*.mp3", &status), Names{});
    EXPECT_EQ(status, -1);
    EXPECT_EQ(find(dir.path() + "\\missing\\*.wav", &status), Names{});
    EXPECT_EQ(status, -1);
}

TEST(Win32Files, UnicodeAndLongNamesOpenAndRemove) {
    TempDir dir;
    // A folder chain longer than MAX_PATH, made with the prefix the program uses too.
    std::string deep = dir.path();
    for (int i = 0; i < 6; ++i) {
        deep += "\\" + std::string(50, char('a' + i));
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + wide(deep)).c_str(), nullptr)) << deep.size();
    }
    for (const std::string& name : {dir.file(EMOJI_NAME + ".flac"), deep + "\\" + EMOJI_NAME + ".flac"}) {
        FILE* file = platform_open_file(name.c_str(), "wb");
        ASSERT_NE(file, nullptr) << name.size();
        std::fputs("\r\n", file);
        std::fclose(file);
        EXPECT_TRUE(platform_same_file(name.c_str(), name.c_str()));
        file = platform_open_file(name.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        char bytes[4] = {};
        EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, file), 2u);  // binary: no line-end translation
        std::fclose(file);
        EXPECT_EQ(platform_remove_file(name.c_str()), 0);
        EXPECT_EQ(platform_open_file(name.c_str(), "rb"), nullptr);
        EXPECT_EQ(platform_remove_file(name.c_str()), ENOENT);
    }
}

TEST(Win32Files, SameFileBySerialNumberAndIndex) {
    TempDir dir;
    write_file(dir.file("a.flac"), "a");
    write_file(dir.file("b.flac"), "a");
    ASSERT_TRUE(CreateHardLinkW(wide(dir.file("link.flac")).c_str(), wide(dir.file("a.flac")).c_str(), nullptr));
    const std::string a = dir.file("a.flac");
    for (const std::string& same : {a, dir.path() + "\\a.flac", dir.path() + "/./a.flac", dir.file("A.FLAC"),
                                    dir.path() + "\\sub\\..\\a.flac", dir.file("link.flac")}) {
        EXPECT_TRUE(platform_same_file(a.c_str(), same.c_str())) << same;
    }
    EXPECT_FALSE(platform_same_file(a.c_str(), dir.file("b.flac").c_str()));
    EXPECT_FALSE(platform_same_file(dir.file("new.flac").c_str(), dir.file("new.flac").c_str()));
}

TEST(Win32Files, ReplaceOverAnExistingFileAndFailuresKeepBoth) {
    TempDir dir;
    write_file(dir.file("new"), "new contents");
    write_file(dir.file("old"), "old");
    EXPECT_EQ(platform_replace_file(dir.file("new").c_str(), dir.file("old").c_str()), 0);
    EXPECT_EQ(read_file(dir.file("old")), "new contents");
    EXPECT_FALSE(file_exists(dir.file("new")));
    EXPECT_EQ(platform_replace_file(dir.file("new").c_str(), dir.file("old").c_str()), ENOENT);
    EXPECT_STREQ(platform_error_text(ENOENT), std::strerror(ENOENT));

    // Held open by another program that shares nothing: the replace fails, both stay.
    write_file(dir.file("new"), "newer");
    const HANDLE held = CreateFileW(wide(dir.file("old")).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const int error = platform_replace_file(dir.file("new").c_str(), dir.file("old").c_str());
    CloseHandle(held);
    EXPECT_NE(error, 0);
    EXPECT_NE(std::string(platform_error_text(error)).find("Permission denied"), std::string::npos)
        << platform_error_text(error);
    EXPECT_EQ(read_file(dir.file("old")), "new contents");
    EXPECT_EQ(read_file(dir.file("new")), "newer");

    // A replacement takes the hidden attribute of the file it replaces, not read-only.
    ASSERT_TRUE(SetFileAttributesW(wide(dir.file("old")).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(platform_copy_identity(dir.file("old").c_str(), dir.file("new").c_str()), 0);
    EXPECT_EQ(GetFileAttributesW(wide(dir.file("new")).c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY),
              DWORD(FILE_ATTRIBUTE_HIDDEN));
    SetFileAttributesW(wide(dir.file("old")).c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(platform_copy_identity(dir.file("none").c_str(), dir.file("new").c_str()), ENOENT);
}

TEST(Win32Console, ConsoleNotPipeNorNul) {
    int pipe_ends[2];
    ASSERT_EQ(_pipe(pipe_ends, 4096, _O_BINARY), 0);
    FILE* piped = _fdopen(pipe_ends[1], "w");
    EXPECT_FALSE(platform_is_console(piped));
    std::fclose(piped);
    _close(pipe_ends[0]);

    // NUL is a character device, which _isatty takes for a terminal; it has no console mode.
    FILE* nul = std::fopen("NUL", "w");
    ASSERT_NE(nul, nullptr);
    EXPECT_FALSE(platform_is_console(nul));
    std::fclose(nul);

    if (!GetConsoleWindow() && !AllocConsole()) GTEST_SKIP() << "no console to attach";
    FILE* console = _wfopen(L"CONOUT$", L"w");
    ASSERT_NE(console, nullptr);
    EXPECT_TRUE(platform_is_console(console));
    // More than one WriteConsoleW piece, with characters outside every ANSI code page.
    std::string text;
    for (int i = 0; i < 3000; ++i) text += EMOJI_NAME + "\xE6\x9B\xB2 ";
    EXPECT_TRUE(platform_console_write(console, text.data(), text.size()));
    std::fclose(console);
}

// The program, started the way a Windows console starts it.

std::string small_wave() { return make_wave(make_signal(Signal::Sine, 2, 16, 44100, 20000)); }

TEST(Win32Program, UnicodeNamesArriveIntactAndRedirectedTextIsUtf8WithCrLf) {
    TempDir dir;
    write_file(dir.file(EMOJI_NAME + ".wav"), small_wave());
    const RunResult encode = run_process_bytes({vurdo_path(), EMOJI_NAME + ".wav"}, "", dir.path());
    EXPECT_EQ(encode.status, 0) << encode.err;
    EXPECT_EQ(encode.err.rfind(EMOJI_NAME + ".wav: " + EMOJI_NAME + ".flac, 20000 samples, ", 0), 0u) << encode.err;
    EXPECT_EQ(encode.err.substr(encode.err.size() - 2), "\r\n");
    const RunResult test = run_vurdo({"-t", "*.flac"}, "", dir.path());
    EXPECT_EQ(test.status, 0) << test.err;
    EXPECT_EQ(test.err.rfind(EMOJI_NAME + ".flac: ok", 0), 0u) << test.err;

    // Audio on standard output is binary: the same bytes as the file decode.
    ASSERT_EQ(run_vurdo({"-d", EMOJI_NAME + ".flac", "out.wav"}, "", dir.path()).status, 0);
    const RunResult piped = run_process_bytes({vurdo_path(), "-d", EMOJI_NAME + ".flac", "-"}, "", dir.path());
    EXPECT_EQ(piped.status, 0);
    EXPECT_TRUE(piped.out == read_file(dir.file("out.wav")));
}

TEST(Win32Program, BadInputsGiveTheirMessageAndStatus) {
    TempDir dir;
    write_file(dir.file("song.wav"), small_wave());
    ASSERT_TRUE(std::filesystem::create_directory(native_path(dir.file("folder.wav"))));
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string err_begins;
    } cases[] = {
        {{"--version"}, 0, ""},
        {{"--bogus"}, 2, "vurdo: unknown option --bogus (vurdo --help)\n"},
        {{"nothing*.wav"}, 1, "nothing*.wav: "},  // no match: the pattern itself fails to open
        {{"folder.wav"}, 1, "folder.wav: "},
        {{"sub\\*.wav"}, 1, "sub\\*.wav: "},
        {{"-d", "song.wav"}, 1, "song.wav: "},
    };
    for (const auto& c : cases) {
        const RunResult result = run_vurdo(c.arguments, "", dir.path());
        EXPECT_EQ(result.status, c.status) << c.arguments[0] << ": " << result.err;
        EXPECT_EQ(result.err.substr(0, c.err_begins.size()), c.err_begins) << c.arguments[0];
    }
}

// A file another program holds open, or a read-only one, is not replaced: the original
// stays and the complete new file is kept under the name the message gives, whichever
// writer replaces it (a re-encode in place, or tags that do not fit the padding, from
// --add-replay-gain or --edit).
TEST(Win32Program, ReplacingAFileHeldOpenKeepsTheOriginal) {
    TempDir dir;
    write_file(dir.file("song.wav"), small_wave());
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"-8", "-f", "song.flac"},
                                                      {"--add-replay-gain", "song.flac"},
                                                      {"--edit", "-T", "A=b", "song.flac"}}) {
        const std::string shown = arguments[0];
        ASSERT_EQ(run_vurdo({"-0", "-f", "--no-padding", "song.wav"}, "", dir.path()).status, 0);
        const std::string original = read_file(dir.file("song.flac"));

        // Another program reads the file and lets others read it, but not replace it.
        const HANDLE held = CreateFileW(wide(dir.file("song.flac")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        const RunResult held_open = run_vurdo(arguments, "", dir.path());
        CloseHandle(held);
        EXPECT_EQ(held_open.status, 1) << shown;
        EXPECT_EQ(held_open.err.rfind("song.flac: cannot replace (Permission denied", 0), 0u) << held_open.err;
        EXPECT_NE(held_open.err.find("; the new file is song.flac.vurdo-tmp\n"), std::string::npos) << held_open.err;
        EXPECT_TRUE(read_file(dir.file("song.flac")) == original) << shown;
        EXPECT_TRUE(file_exists(dir.file("song.flac.vurdo-tmp"))) << shown;

        // A read-only file is not replaced either.
        ASSERT_TRUE(SetFileAttributesW(wide(dir.file("song.flac")).c_str(), FILE_ATTRIBUTE_READONLY));
        const RunResult read_only = run_vurdo(arguments, "", dir.path());
        SetFileAttributesW(wide(dir.file("song.flac")).c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(read_only.status, 1) << shown;
        EXPECT_EQ(read_only.err.rfind("song.flac: cannot replace (Permission denied", 0), 0u) << read_only.err;
        EXPECT_TRUE(read_file(dir.file("song.flac")) == original) << shown;

        // Nothing in the way: the replace succeeds, over the file left before.
        const RunResult free = run_vurdo(arguments, "", dir.path());
        EXPECT_EQ(free.status, 0) << free.err;
        EXPECT_FALSE(file_exists(dir.file("song.flac.vurdo-tmp"))) << shown;
        EXPECT_EQ(run_vurdo({"-t", "song.flac"}, "", dir.path()).status, 0) << shown;
    }
}

}  // namespace
