// Replacing files and ending early, through the executable: an in-place re-encode keeps
// the file's permissions, owner and links; a file size limit and the interrupting signals
// leave no partial file and the old file as it was; a standard output that cannot be
// written fails the run; a truncated FLAC says that it ends early.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/support.h"

namespace {

struct stat stat_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info;
}

// x.flac in the directory, made from `frames` of stereo noise at level 0.
void make_flac(const TempDir& dir, size_t frames) {
    write_file(dir.file("in.wav"), make_wave(make_signal(Signal::Noise, 2, 16, 44100, frames)));
    const RunResult r = run_vurdo({"-s", "-0", "in.wav", "-o", "x.flac"}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
}

TEST(ReplaceFile, KeepsPermissionsOwnerAndLinks) {
    TempDir dir;
    make_flac(dir, 20000);
    const std::string x = dir.file("x.flac");
    ASSERT_EQ(chmod(x.c_str(), 0640), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(x.c_str(), 1234, 1235), 0);
    }
    ASSERT_EQ(symlink("x.flac", dir.file("link.flac").c_str()), 0);
    const std::vector<std::vector<std::string>> runs = {{"-s", "-f", "x.flac"},
                                                        {"-s", "-f", "-o", "x.flac", "x.flac"},
                                                        {"-s", "-f", "link.flac"},
                                                        {"-s", "-f", "in.wav", "-o", "link.flac"}};
    for (const auto& arguments : runs) {
        const std::string shown = arguments.back();
        const ino_t before = stat_of(x).st_ino;
        const RunResult r = run_vurdo(arguments, "", dir.path());
        ASSERT_EQ(r.status, 0) << shown << r.err;
        const struct stat after = stat_of(x);
        EXPECT_NE(after.st_ino, before) << shown;  // a new file took the name
        EXPECT_EQ(after.st_mode & 07777, 0640u) << shown;
        if (root) {
            EXPECT_EQ(after.st_uid, 1234u) << shown;
            EXPECT_EQ(after.st_gid, 1235u) << shown;
        }
        struct stat link {};
        ASSERT_EQ(lstat(dir.file("link.flac").c_str(), &link), 0);
        EXPECT_TRUE(S_ISLNK(link.st_mode)) << shown;
        EXPECT_FALSE(file_exists(dir.file("x.flac.vurdo-tmp")));
        EXPECT_FALSE(file_exists(dir.file("link.flac.vurdo-tmp")));
        EXPECT_EQ(run_vurdo({"-t", "-s", "x.flac"}, "", dir.path()).status, 0) << shown;
    }
}

TEST(ReplaceFile, FileSizeLimitIsAWriteErrorThatKeepsTheOldFile) {
    TempDir dir;
    make_flac(dir, 400000);
    const std::string old = read_file(dir.file("x.flac"));
    ASSERT_GT(old.size(), 200000u);
    // 100 blocks of 512 or 1024 bytes, whichever the shell counts.
    const RunResult r =
        run_process({"sh", "-c", "ulimit -f 100; exec \"$0\" -f -8 x.flac", vurdo_path()}, "", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "x.flac.vurdo-tmp: File too large\nx.flac: write or read error\nx.flac: not written\n");
    EXPECT_EQ(read_file(dir.file("x.flac")), old);
    EXPECT_FALSE(file_exists(dir.file("x.flac.vurdo-tmp")));
}

// Starts vurdo, waits for `partial` to appear, sends the signal; returns the wait status.
int interrupt(const TempDir& dir, const std::vector<std::string>& arguments, const std::string& partial, int signal) {
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        std::vector<char*> argv = {const_cast<char*>(vurdo_path())};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(vurdo_path(), argv.data());
        _exit(127);
    }
    for (int i = 0; i < 2000 && !file_exists(dir.file(partial)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(file_exists(dir.file(partial))) << partial;
    kill(child, signal);
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

TEST(ReplaceFile, InterruptionRemovesThePartialFile) {
    TempDir dir;
    make_flac(dir, 3000000);
    const std::string old = read_file(dir.file("x.flac"));
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const int status = interrupt(dir, {"-f", "-8", "x.flac"}, "x.flac.vurdo-tmp", signal);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << " " << status;
        EXPECT_FALSE(file_exists(dir.file("x.flac.vurdo-tmp"))) << signal;
        EXPECT_EQ(read_file(dir.file("x.flac")), old) << signal;
    }
    const int status = interrupt(dir, {"-8", "in.wav", "-o", "new.flac"}, "new.flac", SIGINT);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_FALSE(file_exists(dir.file("new.flac")));
}

TEST(ReplaceFile, StandardOutputThatCannotBeWrittenFails) {
    if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (const char* option : {"--help", "--version"}) {
        const RunResult r = run_process({"sh", "-c", "exec \"$0\" \"$1\" >/dev/full", vurdo_path(), option});
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.err, "vurdo: standard output: No space left on device\n") << option;
    }
}

TEST(ReplaceFile, TruncatedFlacSaysItEndsEarly) {
    TempDir dir;
    make_flac(dir, 100000);
    std::string cut = read_file(dir.file("x.flac"));
    cut.resize(cut.size() / 2);
    write_file(dir.file("cut.flac"), cut);
    cut.replace(8 + 18, 16, std::string(16, '\0'));  // STREAMINFO without an MD5
    write_file(dir.file("nomd5.flac"), cut);
    // Every command that decodes the whole stream says first that it ends early, then,
    // when there is one, that the MD5 differs.
    const std::string md5 = " of 100000 samples)\ncut.flac: MD5 of the audio differs";
    const struct {
        std::vector<std::string> arguments;
        std::string input;
        std::string then;  // follows the samples delivered
        std::string last;  // the start of the last line
    } cases[] = {
        {{"-t", "cut.flac"}, "cut.flac", md5, "cut.flac: FAILED ("},
        {{"cut.flac", "-o", "again.flac"}, "cut.flac", md5, "again.flac: not written\n"},
        {{"--add-replay-gain", "cut.flac"}, "cut.flac", md5, "cut.flac: no ReplayGain tags written\n"},
        {{"nomd5.flac", "-o", "again.flac"},
         "nomd5.flac",
         " of 100000 samples)\nnomd5.flac: write or read error\n",
         "again.flac: not written\n"},
        {{"--add-replay-gain", "nomd5.flac"},
         "nomd5.flac",
         " of 100000 samples)\nnomd5.flac: no ReplayGain",
         "nomd5.flac: no ReplayGain tags written\n"},
    };
    for (const auto& c : cases) {
        const std::string ends = c.input + ": the stream ends early (";
        const RunResult r = run_vurdo(c.arguments, "", dir.path());
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err.substr(0, ends.size()), ends) << r.err;
        EXPECT_NE(r.err.find(c.then), std::string::npos) << r.err;
        const size_t last_line = r.err.rfind('\n', r.err.size() - 2) + 1;
        EXPECT_EQ(r.err.substr(last_line, c.last.size()), c.last) << r.err;
    }
    EXPECT_FALSE(file_exists(dir.file("again.flac")));
}

}  // namespace
