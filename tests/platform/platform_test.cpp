// What every system's platform layer must do alike: 64-bit positions, the kind of file
// a name designates, the processor count, working areas, threads with a lock and two
// conditions. Built for POSIX and for Windows.
#include "platform/platform.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

TEST(PlatformFiles, SeekAndTellPast4GiB) {
    TempDir dir;
    FILE* file = platform_open_file(dir.file("sparse").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // Not "far": Windows headers define it.
    const uint64_t distant = (uint64_t(5) << 30) + 3;
    ASSERT_EQ(platform_seek(file, distant), 0);
    EXPECT_EQ(platform_tell(file), int64_t(distant));
    ASSERT_EQ(std::fputc('x', file), 'x');
    ASSERT_EQ(platform_seek(file, 0), 0);
    ASSERT_EQ(platform_seek_end(file), 0);
    EXPECT_EQ(platform_tell(file), int64_t(distant + 1));
    EXPECT_NE(platform_seek(file, uint64_t(INT64_MAX) + 1), 0);
    std::fclose(file);
}

TEST(PlatformFiles, KindOfAName) {
    TempDir dir;
    write_file(dir.file("file"), "x");
    std::filesystem::create_directory(dir.file("folder"));
    EXPECT_EQ(platform_file_kind(dir.file("file").c_str()), PLATFORM_FILE_REGULAR);
    EXPECT_EQ(platform_file_kind(dir.file("folder").c_str()), PLATFORM_FILE_DIRECTORY);
    EXPECT_EQ(platform_file_kind(dir.file("absent").c_str()), PLATFORM_FILE_ABSENT);
}

// A time set is the time read back, before 1970 and after 2038 too, to the 100 ns that
// Windows keeps; a file that is absent says so.
TEST(PlatformFiles, ModificationTimeRoundTrip) {
    TempDir dir;
    const std::string name = dir.file("file");
    write_file(name, "x");
    for (const PlatformFileTime time : {PlatformFileTime{981173106, 500000000}, PlatformFileTime{-86400, 0},
                                        PlatformFileTime{4102444800, 123456700}}) {
        ASSERT_EQ(platform_set_file_time(name.c_str(), &time), 0) << time.seconds;
        PlatformFileTime read;
        ASSERT_EQ(platform_file_time(name.c_str(), &read), 0);
        EXPECT_EQ(read.seconds, time.seconds);
        EXPECT_EQ(read.nanoseconds, time.nanoseconds);
    }
    PlatformFileTime read;
    EXPECT_EQ(platform_file_time(dir.file("absent").c_str(), &read), ENOENT);
    EXPECT_EQ(platform_set_file_time(dir.file("absent").c_str(), &read), ENOENT);
}

struct Walked {
    std::vector<std::string> lines;  // "file NAME", "unreadable NAME", "loop NAME"
};

int record_walk(void* user, PlatformWalkEvent event, const char* name, int) {
    const char* kind = event == PLATFORM_WALK_FILE ? "file " : event == PLATFORM_WALK_LOOP ? "loop " : "unreadable ";
    static_cast<Walked*>(user)->lines.push_back(kind + std::string(name));
    return 0;
}

#ifdef _WIN32
const std::string SEPARATOR = "\\";
#else
const std::string SEPARATOR = "/";
#endif

// Within a folder byte-wise ("B" before "a"), its files before its subfolders however
// the names compare; empty folders add nothing.
TEST(PlatformFiles, WalkOfAFolderTree) {
    TempDir dir;
    const std::string top = dir.file("top");
    for (const char* folder : {"top", "top/a", "top/a/deep", "top/B", "top/empty"}) {
        std::filesystem::create_directory(native_path(dir.file(folder)));
    }
    for (const char* file : {"top/z.flac", "top/A.txt", "top/a/2.flac", "top/a/10.flac", "top/a/deep/x", "top/B/y"}) {
        write_file(dir.file(file), "x");
    }
    Walked walked;
    ASSERT_EQ(platform_walk_folder(top.c_str(), record_walk, &walked), 0);
    const std::string t = top + SEPARATOR;
    const std::vector<std::string> expected = {
        "file " + t + "A.txt",
        "file " + t + "z.flac",
        "file " + t + "B" + SEPARATOR + "y",
        "file " + t + "a" + SEPARATOR + "10.flac",
        "file " + t + "a" + SEPARATOR + "2.flac",
        "file " + t + "a" + SEPARATOR + "deep" + SEPARATOR + "x",
    };
    EXPECT_EQ(walked.lines, expected);
    // A name that ends in a separator gets no second one.
    Walked trailing;
    ASSERT_EQ(platform_walk_folder((t + "B" + SEPARATOR).c_str(), record_walk, &trailing), 0);
    EXPECT_EQ(trailing.lines, std::vector<std::string>{"file " + t + "B" + SEPARATOR + "y"});
}

// A link to a folder above is reported once and not followed; a link to a folder
// elsewhere is walked like a folder.
TEST(PlatformFiles, WalkSkipsALinkLoop) {
    TempDir dir;
    std::filesystem::create_directories(native_path(dir.file("top/inner")));
    std::filesystem::create_directory(native_path(dir.file("other")));
    write_file(dir.file("top/inner/song.flac"), "x");
    write_file(dir.file("other/o.flac"), "x");
    std::error_code error;
    std::filesystem::create_directory_symlink(native_path(dir.file("top")), native_path(dir.file("top/inner/up")),
                                              error);
    if (!error) {
        std::filesystem::create_directory_symlink(native_path(dir.file("other")),
                                                  native_path(dir.file("top/inner/side")), error);
    }
    if (error) GTEST_SKIP() << "no folder links here: " << error.message();
    Walked walked;
    const std::string top = dir.file("top");
    ASSERT_EQ(platform_walk_folder(top.c_str(), record_walk, &walked), 0);
    const std::string inner = top + SEPARATOR + "inner" + SEPARATOR;
    const std::vector<std::string> expected = {"file " + inner + "song.flac",
                                               "file " + inner + "side" + SEPARATOR + "o.flac", "loop " + inner + "up"};
    EXPECT_EQ(walked.lines, expected);
}

TEST(PlatformSystem, ProcessorCount) { EXPECT_GE(platform_processor_count(), 1u); }

// Areas of any size hold every byte asked for, at an address fit for any type; freeing
// null does nothing.
TEST(PlatformMemory, AreasHoldWhatTheyAreAskedFor) {
    for (const size_t bytes : {size_t(0), size_t(1), size_t(4096), (size_t(3) << 20) + 5}) {
        uint8_t* area = static_cast<uint8_t*>(platform_area_allocate(bytes));
        ASSERT_NE(area, nullptr) << bytes;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(area) % alignof(std::max_align_t), 0u);
        for (size_t i = 0; i < bytes; ++i) area[i] = uint8_t(i);
        for (size_t i = 0; i < bytes; i += 4093) EXPECT_EQ(area[i], uint8_t(i));
        platform_area_free(area);
    }
    platform_area_free(nullptr);
}

struct PingPong {
    PlatformLock* lock;
    int turn = 0;  // even: the main thread's move, odd: the worker's
    int rounds = 1000;
};

void worker_moves(void* argument) {
    PingPong* game = static_cast<PingPong*>(argument);
    platform_lock_enter(game->lock);
    for (int i = 0; i < game->rounds; ++i) {
        while (game->turn % 2 == 0) platform_condition_wait(game->lock, 1);
        ++game->turn;
        platform_condition_wake_one(game->lock, 0);
    }
    platform_lock_leave(game->lock);
}

TEST(PlatformThreads, TwoConditionsHandOverTurns) {
    PingPong game;
    game.lock = platform_lock_create();
    ASSERT_NE(game.lock, nullptr);
    PlatformThread* thread = platform_thread_start(worker_moves, &game);
    ASSERT_NE(thread, nullptr);
    platform_lock_enter(game.lock);
    for (int i = 0; i < game.rounds; ++i) {
        while (game.turn % 2 == 1) platform_condition_wait(game.lock, 0);
        ++game.turn;
        platform_condition_wake_all(game.lock, 1);
    }
    while (game.turn != 2 * game.rounds) platform_condition_wait(game.lock, 0);
    platform_lock_leave(game.lock);
    platform_thread_join(thread);
    EXPECT_EQ(game.turn, 2 * game.rounds);
    platform_lock_destroy(game.lock);
}

}  // namespace
