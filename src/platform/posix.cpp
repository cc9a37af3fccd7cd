// POSIX implementation of the platform layer. Arguments already arrive as UTF-8 and a
// terminal takes UTF-8, so no conversion happens here.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/types.h"
#include "platform/folder_listing.h"
#include "platform/platform.h"

char** platform_arguments(int argc, char** argv, int* count) {
    *count = argc;
    return argv;
}

void platform_free_arguments(char**, int, char**) {}

uint32_t platform_processor_count() {
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? uint32_t(count) : 0;
}

size_t platform_directory_part(const char* name) {
    const char* slash = std::strrchr(name, '/');
    return slash ? size_t(slash - name) + 1 : 0;
}

namespace {

// '*' matches any run of bytes, '?' any one byte, everything else itself. On a
// mismatch the last '*' takes one more byte and the match resumes after it.
bool wildcard_match(const char* pattern, const char* name) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name != 0) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == 0;
}

}  // namespace

int platform_find_files(const char* pattern, int (*found)(void* user, const char* name), void* user) {
    const size_t directory_length = platform_directory_part(pattern);
    const std::string directory(pattern, directory_length);
    const char* name_pattern = pattern + directory_length;
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (!dir) return -1;
    int result = 0;
    while (const dirent* entry = readdir(dir)) {
        // Hidden entries match only a pattern that names the dot, as on a shell.
        if (entry->d_name[0] == '.' && name_pattern[0] != '.') continue;
        if (!wildcard_match(name_pattern, entry->d_name)) continue;
        struct stat info;
        const std::string path = directory + entry->d_name;
        if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        result = found(user, entry->d_name);
        if (result != 0) break;
    }
    closedir(dir);
    return result;
}

const char FOLDER_SEPARATOR = '/';

int list_folder(const std::string& path, std::vector<FolderEntry>* entries, FolderIdentity* identity) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return errno;
    struct stat info;
    if (fstat(dirfd(dir), &info) != 0) {
        const int error = errno;
        closedir(dir);
        return error;
    }
    *identity = FolderIdentity{uint64_t(info.st_dev), uint64_t(info.st_ino)};
    const std::string prefix = path.back() == '/' ? path : path + '/';
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        // Hidden entries (and "." and "..") are passed over, as by a wildcard.
        if (entry->d_name[0] == '.') continue;
        // Links are followed; a name that cannot be looked at is taken as a file, whose
        // opening then tells what is wrong with it.
        const bool folder = stat((prefix + entry->d_name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        entries->push_back(FolderEntry{entry->d_name, folder});
    }
    closedir(dir);
    return error;
}

bool platform_is_console(FILE* stream) { return isatty(fileno(stream)) != 0; }

bool platform_console_write(FILE* stream, const char* text, size_t length) {
    return std::fwrite(text, 1, length, stream) == length && std::fflush(stream) == 0;
}

void platform_set_binary(FILE*) {}

uint32_t platform_console_columns(FILE* stream) {
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

uint64_t platform_milliseconds() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

FILE* platform_open_file(const char* name, const char* mode) { return std::fopen(name, mode); }

FILE* platform_create_file(const char* name) {
    // O_EXCL refuses any name that is taken, a symbolic link included (it is not followed).
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        const int error = errno;
        close(fd);
        unlink(name);
        errno = error;
    }
    return file;
}

bool platform_can_seek(FILE* stream) {
    struct stat info;
    return fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode);
}

int platform_remove_file(const char* name) { return std::remove(name) == 0 ? 0 : errno; }

int platform_seek(FILE* stream, uint64_t offset) {
    if (offset > uint64_t(INT64_MAX)) return 1;
    return fseeko(stream, off_t(offset), SEEK_SET) == 0 ? 0 : 1;
}

int platform_seek_end(FILE* stream) { return fseeko(stream, 0, SEEK_END) == 0 ? 0 : 1; }

int64_t platform_tell(FILE* stream) { return int64_t(ftello(stream)); }

bool platform_same_file(const char* first, const char* second) {
    struct stat a, b;
    if (stat(first, &a) != 0 || stat(second, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace {

int sync_path(const char* path, int flags) {
    const int fd = open(path, flags);
    if (fd < 0) return errno;
    const int result = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return result;
}

}  // namespace

int platform_replace_file(const char* source, const char* target) {
    // Write-through: the new file's data reach the disk before it takes the old name,
    // and the directory entry after, so a crash leaves one complete file or the other.
    if (const int error = sync_path(source, O_RDONLY)) return error;
    if (std::rename(source, target) != 0) return errno;
    const char* slash = std::strrchr(target, '/');
    const std::string directory = slash ? std::string(target, size_t(slash - target) + 1) : std::string(".");
    sync_path(directory.c_str(), O_RDONLY | O_DIRECTORY);
    return 0;
}

const char* platform_error_text(int error_number) { return std::strerror(error_number); }

PlatformFileKind platform_file_kind(const char* name) {
    struct stat info;
    if (stat(name, &info) != 0) return PLATFORM_FILE_ABSENT;
    if (S_ISDIR(info.st_mode)) return PLATFORM_FILE_DIRECTORY;
    return S_ISREG(info.st_mode) ? PLATFORM_FILE_REGULAR : PLATFORM_FILE_OTHER;
}

std::string platform_link_target(const char* name) {
    struct stat info;
    if (lstat(name, &info) != 0 || !S_ISLNK(info.st_mode)) return name;
    char* resolved = realpath(name, nullptr);
    if (!resolved) return name;
    std::string target(resolved);
    free(resolved);
    return target;
}

int platform_copy_identity(const char* source, const char* target) {
    struct stat info;
    if (stat(source, &info) != 0) return errno;
    // Owner first (changing it may clear the set-id bits), then the group alone when the
    // owner cannot be given away; neither is an error for an ordinary user.
    if (chown(target, info.st_uid, info.st_gid) != 0 && chown(target, uid_t(-1), info.st_gid) != 0) {
        errno = 0;
    }
    return chmod(target, info.st_mode & 07777) == 0 ? 0 : errno;
}

int platform_file_time(const char* name, PlatformFileTime* time) {
    struct stat info;
    if (stat(name, &info) != 0) return errno;
    time->seconds = int64_t(info.st_mtim.tv_sec);
    time->nanoseconds = int32_t(info.st_mtim.tv_nsec);
    return 0;
}

int platform_set_file_time(const char* name, const PlatformFileTime* time) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    times[1].tv_sec = time_t(time->seconds);
    times[1].tv_nsec = long(time->nanoseconds);
    return utimensat(AT_FDCWD, name, times, 0) == 0 ? 0 : errno;
}

namespace {

// The files to remove on interruption: one slot for each thread that registers one (a
// thread keeps its slot for the life of the process), since several inputs may be decoded
// at once. The handler reads a slot's path only while its flag is set, and the owning
// thread clears the flag before it changes the path. Lock-free atomics are safe in a
// signal handler.
constexpr int INTERRUPTION_SLOTS = int(MAX_THREADS) + 1;
char interruption_paths[INTERRUPTION_SLOTS][PATH_MAX];
std::atomic<int> interruption_armed[INTERRUPTION_SLOTS];
std::atomic<int> interruption_slots_used{0};
thread_local int interruption_slot = -1;  // INTERRUPTION_SLOTS: none left for this thread
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_interruption(int signal_number) {
    const int used = std::min(interruption_slots_used.load(), INTERRUPTION_SLOTS);
    for (int slot = 0; slot < used; ++slot) {
        if (interruption_armed[slot].load(std::memory_order_acquire)) unlink(interruption_paths[slot]);
    }
    // End as the signal ends a process, so the parent sees the usual status.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    raise(signal_number);
}

}  // namespace

void platform_prepare_interruption() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        // A signal ignored by whoever started the program (nohup) stays ignored.
        if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_interruption;
        sigemptyset(&action.sa_mask);
        sigaction(signal_number, &action, nullptr);
    }
}

void platform_remove_on_interruption(const char* name) {
    if (interruption_slot < 0) {
        if (!name) return;
        const int slot = interruption_slots_used.fetch_add(1);
        interruption_slot = slot < INTERRUPTION_SLOTS ? slot : INTERRUPTION_SLOTS;
    }
    if (interruption_slot == INTERRUPTION_SLOTS) return;
    interruption_armed[interruption_slot].store(0, std::memory_order_release);
    if (!name || std::strlen(name) >= PATH_MAX) return;
    std::memcpy(interruption_paths[interruption_slot], name, std::strlen(name) + 1);
    interruption_armed[interruption_slot].store(1, std::memory_order_release);
}

struct PlatformThread {
    std::thread thread;
};

struct PlatformLock {
    std::mutex mutex;
    std::condition_variable conditions[2];
};

// Transparent huge pages: an area in whole 2 MiB pages, aligned to them, with the hint
// that asks for them where the system grants them only on request. One fault then maps
// 2 MiB instead of 4 KiB.
constexpr size_t HUGE_PAGE_BYTES = size_t(2) << 20;

void* platform_area_allocate(size_t bytes) {
    if (bytes > SIZE_MAX - HUGE_PAGE_BYTES) return nullptr;
    const size_t rounded = (std::max<size_t>(bytes, 1) + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
    void* area = ::operator new(rounded, std::align_val_t(HUGE_PAGE_BYTES), std::nothrow);
#ifdef MADV_HUGEPAGE
    if (area) madvise(area, rounded, MADV_HUGEPAGE);  // a hint: without it, small pages
#endif
    return area;
}

void platform_area_free(void* area) { ::operator delete(area, std::align_val_t(HUGE_PAGE_BYTES)); }

PlatformThread* platform_thread_start(void (*entry)(void* argument), void* argument) {
    PlatformThread* thread = new (std::nothrow) PlatformThread;
    if (!thread) return nullptr;
    try {
        thread->thread = std::thread(entry, argument);
    } catch (...) {
        delete thread;
        return nullptr;
    }
    return thread;
}

void platform_thread_join(PlatformThread* thread) {
    thread->thread.join();
    delete thread;
}

PlatformLock* platform_lock_create() { return new (std::nothrow) PlatformLock; }
void platform_lock_destroy(PlatformLock* lock) { delete lock; }
void platform_lock_enter(PlatformLock* lock) { lock->mutex.lock(); }
void platform_lock_leave(PlatformLock* lock) { lock->mutex.unlock(); }

void platform_condition_wait(PlatformLock* lock, int condition) {
    // The caller holds the mutex; adopt it for the wait and hand it back still held.
    std::unique_lock<std::mutex> held(lock->mutex, std::adopt_lock);
    lock->conditions[condition].wait(held);
    held.release();
}

void platform_condition_wake_one(PlatformLock* lock, int condition) { lock->conditions[condition].notify_one(); }
void platform_condition_wake_all(PlatformLock* lock, int condition) { lock->conditions[condition].notify_all(); }
