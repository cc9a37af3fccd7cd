// Replacing files and ending early, through the executable, for every writer (encode,
// decode, the metadata rewrite of --add-replay-gain and --edit): a replaced file keeps
// its permissions, owner and links; a file size limit and the interrupting signals leave
// no partial file and the old file as it was; a kill -9 at any moment of an edit leaves
// the old file or the new one whole; a FIFO is written as a stream; a standard output that
// cannot be written fails the run; a truncated FLAC says that it ends early.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

// x.flac in the directory, made from `frames` of stereo noise at level 0, without
// padding, so that --add-replay-gain rewrites the whole file.
void make_flac(const TempDir& dir, size_t frames) {
    write_file(dir.file("in.wav"), make_wave(make_signal(Signal::Noise, 2, 16, 44100, frames)));
    const RunResult r = run_vurdo({"-s", "-0", "--no-padding", "in.wav", "-o", "x.flac"}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
}

// Every writer, through a name or a symbolic link to it: the file written keeps its
// permissions and owner, the link stays a link, and no temporary file is left. A file
// replaced through a temporary file is a new file; a decode writes over its output.
TEST(ReplaceFile, KeepsPermissionsOwnerAndLinks) {
    TempDir dir;
    make_flac(dir, 20000);
    const std::string pristine = read_file(dir.file("x.flac"));
    write_file(dir.file("x.wav"), "old");
    const bool root = geteuid() == 0;
    for (const std::string name : {"x.flac", "x.wav"}) {
        ASSERT_EQ(chmod(dir.file(name).c_str(), 0640), 0);
        if (root) {
            ASSERT_EQ(chown(dir.file(name).c_str(), 1234, 1235), 0);
        }
    }
    ASSERT_EQ(symlink("x.flac", dir.file("link.flac").c_str()), 0);
    ASSERT_EQ(symlink("x.wav", dir.file("link.wav").c_str()), 0);
    const struct {
        std::vector<std::string> arguments;
        std::string target;
        std::string link;
        bool new_file;
    } runs[] = {
        {{"-s", "-f", "x.flac"}, "x.flac", "link.flac", true},
        {{"-s", "-f", "-o", "x.flac", "x.flac"}, "x.flac", "link.flac", true},
        {{"-s", "-f", "link.flac"}, "x.flac", "link.flac", true},
        {{"-s", "-f", "in.wav", "-o", "link.flac"}, "x.flac", "link.flac", true},
        {{"-s", "--add-replay-gain", "x.flac"}, "x.flac", "link.flac", true},
        {{"-s", "--add-replay-gain", "link.flac"}, "x.flac", "link.flac", true},
        {{"-s", "--edit", "-T", "A=b", "x.flac"}, "x.flac", "link.flac", true},
        {{"-s", "--edit", "-T", "A=b", "link.flac"}, "x.flac", "link.flac", true},
        // Nothing to remove: the metadata fits where it was, and is written in place.
        {{"-s", "--edit", "--remove-all-tags", "link.flac"}, "x.flac", "link.flac", false},
        {{"-s", "-f", "-d", "x.flac", "-o", "link.wav"}, "x.wav", "link.wav", false},
    };
    for (const auto& run : runs) {
        std::string shown;
        for (const std::string& a : run.arguments) shown.append(a).append(1, ' ');
        write_file(dir.file("x.flac"), pristine);  // no padding: tags rewrite the whole file
        const std::string target = dir.file(run.target);
        const ino_t before = stat_of(target).st_ino;
        const RunResult r = run_vurdo(run.arguments, "", dir.path());
        ASSERT_EQ(r.status, 0) << shown << r.err;
        const struct stat after = stat_of(target);
        EXPECT_EQ(after.st_ino != before, run.new_file) << shown;
        EXPECT_EQ(after.st_mode & 07777, 0640u) << shown;
        if (root) {
            EXPECT_EQ(after.st_uid, 1234u) << shown;
            EXPECT_EQ(after.st_gid, 1235u) << shown;
        }
        struct stat link {};
        ASSERT_EQ(lstat(dir.file(run.link).c_str(), &link), 0);
        EXPECT_TRUE(S_ISLNK(link.st_mode)) << shown;
        EXPECT_FALSE(file_exists(target + ".vurdo-tmp")) << shown;
        EXPECT_FALSE(file_exists(dir.file(run.link + ".vurdo-tmp"))) << shown;
        EXPECT_EQ(run_vurdo({"-t", "-s", "x.flac"}, "", dir.path()).status, 0) << shown;
    }
    EXPECT_EQ(read_file(dir.file("x.wav")).substr(0, 4), "RIFF");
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

// Starts vurdo in the directory; returns its process id.
pid_t start_vurdo(const TempDir& dir, const std::vector<std::string>& arguments) {
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        std::vector<char*> argv = {const_cast<char*>(vurdo_path())};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(vurdo_path(), argv.data());
        _exit(127);
    }
    return child;
}

// Starts vurdo, waits for `partial` to appear, sends the signal; returns the wait status.
int interrupt(const TempDir& dir, const std::vector<std::string>& arguments, const std::string& partial, int signal) {
    const pid_t child = start_vurdo(dir, arguments);
    for (int i = 0; i < 10000 && !file_exists(dir.file(partial)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(file_exists(dir.file(partial))) << partial;
    kill(child, signal);
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

// Every writer, interrupted while its partial file exists: the partial file goes, and a
// file it was to replace stays as it was.
TEST(ReplaceFile, InterruptionRemovesThePartialFile) {
    TempDir dir;
    make_flac(dir, 3000000);
    const std::string old = read_file(dir.file("x.flac"));
    const struct {
        std::vector<std::string> arguments;
        std::string partial;
    } runs[] = {
        {{"-f", "-8", "x.flac"}, "x.flac.vurdo-tmp"},
        {{"-8", "in.wav", "-o", "new.flac"}, "new.flac"},
        {{"--add-replay-gain", "x.flac"}, "x.flac.vurdo-tmp"},
        {{"--edit", "-T", "A=b", "x.flac"}, "x.flac.vurdo-tmp"},
        {{"-d", "x.flac", "-o", "new.wav"}, "new.wav"},
        {{"-d", "-j", "2", "x.flac", "-o", "new.wav"}, "new.wav"},
    };
    for (const auto& run : runs) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            const std::string shown = run.arguments[0] + " " + run.partial + " " + std::to_string(signal);
            const int status = interrupt(dir, run.arguments, run.partial, signal);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << shown << " " << status;
            EXPECT_FALSE(file_exists(dir.file(run.partial))) << shown;
            EXPECT_EQ(read_file(dir.file("x.flac")), old) << shown;
        }
    }
}

// Starts vurdo, kills it with SIGKILL after `delay`, and waits for it.
void kill_after(const TempDir& dir, const std::vector<std::string>& arguments, std::chrono::microseconds delay) {
    const pid_t child = start_vurdo(dir, arguments);
    std::this_thread::sleep_for(delay);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
}

// An edit killed at any moment, in place over the padding or through the replace,
// leaves the file either as it was or as the edit makes it, never anything between.
// A temporary file may stay behind a kill -9; the file itself is whole.
TEST(ReplaceFile, EditKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
    TempDir dir;
    make_flac(dir, 3000000);
    const std::string bare = read_file(dir.file("x.flac"));
    ASSERT_EQ(run_vurdo({"-s", "-0", "in.wav", "-o", "padded.flac"}, "", dir.path()).status, 0);
    const std::string padded = read_file(dir.file("padded.flac"));
    const std::vector<std::string> arguments = {"--edit", "-T", "TITLE=Edited", "--remove-tag", "NONE", "x.flac"};
    for (const std::string* old : {&bare, &padded}) {
        write_file(dir.file("x.flac"), *old);
        ASSERT_EQ(run_vurdo(arguments, "", dir.path()).status, 0);
        const std::string edited = read_file(dir.file("x.flac"));
        ASSERT_NE(edited, *old);
        uint32_t olds = 0, news = 0;
        for (const int micros :
             {0, 200, 500, 1000, 2000, 3000, 5000, 8000, 12000, 20000, 40000, 80000, 300000, 1500000}) {
            write_file(dir.file("x.flac"), *old);
            std::remove(dir.file("x.flac.vurdo-tmp").c_str());
            kill_after(dir, arguments, std::chrono::microseconds(micros));
            const std::string after = read_file(dir.file("x.flac"));
            EXPECT_TRUE(after == *old || after == edited) << micros << " us, padded " << (old == &padded);
            olds += after == *old;
            news += after == edited;
        }
        // The delays reach both sides of the rewrite.
        EXPECT_GT(olds, 0u);
        EXPECT_GT(news, 0u);
    }
}

// A FIFO given as the output is refused at once without -f, as any existing output is;
// with -f and a reader it is written front to back, as standard output is, and the run
// succeeds.
TEST(ReplaceFile, FifoOutputIsAStream) {
    TempDir dir;
    make_flac(dir, 20000);
    ASSERT_EQ(mkfifo(dir.file("f.fifo").c_str(), 0644), 0);
    const std::string vurdo = vurdo_path();
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"in.wav", "-o", "f.fifo"}, {"-d", "x.flac", "-o", "f.fifo"}}) {
        std::vector<std::string> command = {"timeout", "20", vurdo};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const RunResult refused = run_process(command, "", dir.path());
        EXPECT_EQ(refused.status, 1) << arguments[0];
        EXPECT_EQ(refused.err, "f.fifo exists (-f to overwrite)\n") << arguments[0];
    }
    const RunResult encoded = run_process(
        {"sh", "-c", "cat f.fifo > got.flac & exec timeout 20 \"$0\" -s -f in.wav -o f.fifo", vurdo}, "", dir.path());
    EXPECT_EQ(encoded.status, 0) << encoded.err;
    EXPECT_EQ(encoded.err, "");
    const RunResult decoded = run_process(
        {"sh", "-c", "cat f.fifo > got.wav & exec timeout 20 \"$0\" -s -f -d x.flac -o f.fifo", vurdo}, "", dir.path());
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.err, "");
    ASSERT_EQ(run_vurdo({"-s", "-d", "x.flac", "-o", "file.wav"}, "", dir.path()).status, 0);
    for (int i = 0; i < 200 && read_file(dir.file("got.wav")).size() < read_file(dir.file("file.wav")).size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // cat may still be writing
    }
    EXPECT_EQ(read_file(dir.file("got.wav")), read_file(dir.file("file.wav")));
    const RunResult tested = run_vurdo({"-t", "got.flac"}, "", dir.path());
    EXPECT_EQ(tested.status, 0) << tested.err;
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
