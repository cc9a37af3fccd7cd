// Win32 implementation of the platform layer. The system speaks UTF-16: arguments come
// from GetCommandLineW, every file name goes through to_wide_path (long names get the
// "\\?\" prefix), and console text is written with WriteConsoleW. Streams stay the
// runtime's: _wfopen, _fseeki64/_ftelli64, _setmode. Threads use the runtime's thread
// start with one critical section and two condition variables.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: the other system headers build on its types.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <shellapi.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/types.h"
#include "platform/folder_listing.h"
#include "platform/platform.h"
#include "platform/utf.h"
#include "platform/wide_path.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Win32 wide characters are UTF-16 units");

namespace {

const wchar_t* as_wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
const char16_t* as_utf16(const wchar_t* text) { return reinterpret_cast<const char16_t*>(text); }

uint32_t full_path_lookup(const char16_t* name, uint32_t capacity, char16_t* buffer) {
    return GetFullPathNameW(as_wide(name), capacity, reinterpret_cast<wchar_t*>(buffer), nullptr);
}

// The UTF-16 name the system opens, or null (errno ENOMEM) when memory runs out.
char16_t* system_name(const char* name) {
    char16_t* wide = to_wide_path(name, full_path_lookup);
    if (!wide) errno = ENOMEM;
    return wide;
}

// A file that another program holds open without sharing it. msvcrt's error numbers stop
// well below this value, so it cannot be taken for one of them.
constexpr int ERROR_NUMBER_IN_USE = 0x1000;

// The error number for a failed call's GetLastError, so that the message says what the
// user can do about it.
int error_number_of(DWORD error) {
    switch (error) {
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE:
            return ERROR_NUMBER_IN_USE;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_CURRENT_DIRECTORY:
            return EACCES;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_INVALID_NAME:
        case ERROR_DIRECTORY:
        case ERROR_FILENAME_EXCED_RANGE:
            return EINVAL;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        default:
            return EIO;
    }
}

}  // namespace

// --- Command line -------------------------------------------------------------------

char** platform_arguments(int argc, char** argv, int* count) {
    int wide_count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wide_count);
    if (!wide || wide_count <= 0) {
        // The system could not split its command line: the runtime's arguments serve.
        if (wide) LocalFree(wide);
        *count = argc;
        return argv;
    }
    char** arguments = new (std::nothrow) char*[size_t(wide_count) + 1]();
    bool complete = arguments != nullptr;
    for (int i = 0; complete && i < wide_count; ++i) {
        arguments[i] = utf16_to_utf8(as_utf16(wide[i]));
        complete = arguments[i] != nullptr;
    }
    LocalFree(wide);
    if (!complete) {
        platform_free_arguments(arguments, wide_count, argv);
        return nullptr;
    }
    *count = wide_count;
    return arguments;
}

void platform_free_arguments(char** arguments, int count, char** argv) {
    if (!arguments || arguments == argv) return;
    for (int i = 0; i < count; ++i) delete[] arguments[i];
    delete[] arguments;
}

uint32_t platform_processor_count() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return uint32_t(info.dwNumberOfProcessors);
}

size_t platform_directory_part(const char* name) {
    size_t length = 0;
    for (size_t i = 0; name[i] != 0; ++i) {
        if (name[i] == '/' || name[i] == '\\') length = i + 1;
    }
    // "C:name" is relative to drive C's current directory: the drive is the directory part.
    if (length == 0 && name[0] != 0 && name[1] == ':') length = 2;
    return length;
}

int platform_find_files(const char* pattern, int (*found)(void* user, const char* name), void* user) {
    char16_t* wide = system_name(pattern);
    if (!wide) return -1;
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(as_wide(wide), &entry);
    delete[] wide;
    if (search == INVALID_HANDLE_VALUE) return -1;
    int result = 0;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;  // ".", ".." and folders
        char* name = utf16_to_utf8(as_utf16(entry.cFileName));
        if (!name) {
            result = PLATFORM_FIND_NO_MEMORY;
            break;
        }
        result = found(user, name);
        delete[] name;
    } while (result == 0 && FindNextFileW(search, &entry));
    FindClose(search);
    return result;
}

// --- Console and standard streams -----------------------------------------------------

namespace {

HANDLE stream_handle(FILE* stream) {
    const int descriptor = _fileno(stream);
    if (descriptor < 0) return INVALID_HANDLE_VALUE;
    return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

// Units per WriteConsoleW call: larger writes fail on some consoles.
constexpr DWORD CONSOLE_PIECE_UNITS = 16384;

}  // namespace

bool platform_is_console(FILE* stream) {
    // Not _isatty: the NUL device is a character device but not a console.
    const HANDLE handle = stream_handle(stream);
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

bool platform_console_write(FILE* stream, const char* text, size_t length) {
    char* copy = new (std::nothrow) char[length + 1];
    char16_t* wide = nullptr;
    if (copy) {
        std::memcpy(copy, text, length);
        copy[length] = 0;
        wide = utf8_to_utf16(copy);
        delete[] copy;
    }
    if (!wide) return std::fwrite(text, 1, length, stream) == length && std::fflush(stream) == 0;
    size_t units = 0;
    while (wide[units] != 0) ++units;
    const HANDLE handle = stream_handle(stream);
    bool complete = true;
    for (size_t done = 0; done < units;) {
        const DWORD piece = units - done < CONSOLE_PIECE_UNITS ? DWORD(units - done) : CONSOLE_PIECE_UNITS;
        DWORD written = 0;
        if (!WriteConsoleW(handle, as_wide(wide + done), piece, &written, nullptr) || written == 0) {
            complete = false;
            break;
        }
        done += written;
    }
    delete[] wide;
    return complete;
}

void platform_set_binary(FILE* stream) {
    std::fflush(stream);
    _setmode(_fileno(stream), _O_BINARY);
}

// --- Files ------------------------------------------------------------------------------

FILE* platform_open_file(const char* name, const char* mode) {
    wchar_t wide_mode[8];
    size_t i = 0;
    for (; mode[i] != 0 && i + 1 < sizeof wide_mode / sizeof wide_mode[0]; ++i) wide_mode[i] = wchar_t(mode[i]);
    wide_mode[i] = 0;
    char16_t* wide = system_name(name);
    if (!wide) return nullptr;
    FILE* file = _wfopen(as_wide(wide), wide_mode);
    const int error = errno;
    delete[] wide;
    errno = error;
    return file;
}

FILE* platform_create_file(const char* name) {
    char16_t* wide = system_name(name);
    if (!wide) return nullptr;
    // CREATE_NEW fails on any name that is taken, whatever it is or leads to. Sharing as
    // the runtime's own streams share.
    const HANDLE handle = CreateFileW(as_wide(wide), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        delete[] wide;
        errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST : error_number_of(error);
        return nullptr;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    FILE* file = descriptor >= 0 ? _fdopen(descriptor, "wb") : nullptr;
    if (!file) {
        const int error = errno != 0 ? errno : EIO;
        if (descriptor >= 0) {
            _close(descriptor);
        } else {
            CloseHandle(handle);
        }
        DeleteFileW(as_wide(wide));
        errno = error;
    }
    delete[] wide;
    return file;
}

bool platform_can_seek(FILE* stream) {
    const HANDLE handle = stream_handle(stream);
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetFileType(handle) == FILE_TYPE_DISK;
}

int platform_remove_file(const char* name) {
    char16_t* wide = system_name(name);
    if (!wide) return ENOMEM;
    const int result = _wremove(as_wide(wide)) == 0 ? 0 : errno;
    delete[] wide;
    return result;
}

int platform_seek(FILE* stream, uint64_t offset) {
    if (offset > uint64_t(INT64_MAX)) return 1;
    return _fseeki64(stream, int64_t(offset), SEEK_SET) == 0 ? 0 : 1;
}

int platform_seek_end(FILE* stream) { return _fseeki64(stream, 0, SEEK_END) == 0 ? 0 : 1; }

int64_t platform_tell(FILE* stream) { return _ftelli64(stream); }

namespace {

// The volume and the file index of an existing file or folder; false when it cannot be
// opened. Opening for no access at all, with every sharing mode, works even on a file
// that another program holds open.
bool file_identity(const char* name, BY_HANDLE_FILE_INFORMATION* info) {
    char16_t* wide = system_name(name);
    if (!wide) return false;
    const HANDLE file = CreateFileW(as_wide(wide), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    delete[] wide;
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(file, info) != 0;
    CloseHandle(file);
    return known;
}

}  // namespace

const char FOLDER_SEPARATOR = '\\';

int list_folder(const std::string& path, std::vector<FolderEntry>* entries, FolderIdentity* identity) {
    // Opened with backup semantics, a folder's identity is that of the folder a
    // reparse point (a link or a junction) leads to.
    BY_HANDLE_FILE_INFORMATION info;
    if (!file_identity(path.c_str(), &info)) return error_number_of(GetLastError());
    *identity = FolderIdentity{info.dwVolumeSerialNumber, uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    const char last = path.back();
    char16_t* wide = system_name((last == '/' || last == '\\' ? path + "*" : path + "\\*").c_str());
    if (!wide) return ENOMEM;
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(as_wide(wide), &entry);
    delete[] wide;
    if (search == INVALID_HANDLE_VALUE) {
        // A drive's root folder has no "." entry: nothing found there means empty.
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : error_number_of(error);
    }
    int result = 0;
    do {
        const wchar_t* name = entry.cFileName;
        if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
        // The system's own entries ("System Volume Information", "$RECYCLE.BIN"), which
        // Explorer does not show either and which a user cannot read.
        const DWORD system_entry = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
        if ((entry.dwFileAttributes & system_entry) == system_entry) continue;
        char* utf8 = utf16_to_utf8(as_utf16(name));
        if (!utf8) {
            result = ENOMEM;
            break;
        }
        entries->push_back(FolderEntry{utf8, (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
        delete[] utf8;
    } while (FindNextFileW(search, &entry));
    if (result == 0 && GetLastError() != ERROR_NO_MORE_FILES) result = error_number_of(GetLastError());
    FindClose(search);
    return result;
}

bool platform_same_file(const char* first, const char* second) {
    BY_HANDLE_FILE_INFORMATION a, b;
    if (!file_identity(first, &a) || !file_identity(second, &b)) return false;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

int platform_replace_file(const char* source, const char* target) {
    char16_t* from = system_name(source);
    char16_t* to = from ? system_name(target) : nullptr;
    int result = ENOMEM;
    if (from && to) {
        // Write-through covers the move itself; the new file's data go to the disk first,
        // so the name never designates a file whose data are still in the cache.
        const HANDLE file = CreateFileW(as_wide(from), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            FlushFileBuffers(file);
            CloseHandle(file);
        }
        const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH;
        const DWORD attributes = GetFileAttributesW(as_wide(to));
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
            // Windows refuses to replace a read-only file; say so before trying, whatever
            // the file system would do.
            result = EACCES;
        } else {
            result = MoveFileExW(as_wide(from), as_wide(to), flags) ? 0 : error_number_of(GetLastError());
        }
    }
    delete[] from;
    delete[] to;
    return result;
}

int platform_copy_identity(const char* source, const char* target) {
    // Access rights come from the folder's inherited ACL; what a file carries of its own
    // are attributes. Read-only is not passed on: a read-only file is never replaced,
    // and a read-only copy could not be removed after a failed replace.
    constexpr DWORD CARRIED = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    char16_t* from = system_name(source);
    char16_t* to = from ? system_name(target) : nullptr;
    int result = ENOMEM;
    if (from && to) {
        const DWORD source_attributes = GetFileAttributesW(as_wide(from));
        const DWORD target_attributes = GetFileAttributesW(as_wide(to));
        if (source_attributes == INVALID_FILE_ATTRIBUTES || target_attributes == INVALID_FILE_ATTRIBUTES) {
            result = error_number_of(GetLastError());
        } else {
            DWORD attributes = (target_attributes & ~CARRIED) | (source_attributes & CARRIED);
            if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
            result = SetFileAttributesW(as_wide(to), attributes) ? 0 : error_number_of(GetLastError());
        }
    }
    delete[] from;
    delete[] to;
    return result;
}

namespace {

// Opens a name for its metadata only, sharing everything: a file that another program
// holds open is still found. Links are followed.
HANDLE open_for_metadata(const char16_t* name) {
    return CreateFileW(as_wide(name), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

namespace {

// FILETIME counts 100-nanosecond ticks from 1601-01-01 UTC.
constexpr int64_t TICKS_PER_SECOND = 10000000;
constexpr int64_t SECONDS_1601_TO_1970 = 11644473600;

}  // namespace

int platform_file_time(const char* name, PlatformFileTime* time) {
    char16_t* wide = system_name(name);
    if (!wide) return ENOMEM;
    const HANDLE handle = open_for_metadata(wide);
    delete[] wide;
    if (handle == INVALID_HANDLE_VALUE) return error_number_of(GetLastError());
    FILETIME written;
    const bool read = GetFileTime(handle, nullptr, nullptr, &written);
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (!read) return error_number_of(error);
    const int64_t ticks = int64_t((uint64_t(written.dwHighDateTime) << 32) | written.dwLowDateTime);
    time->seconds = ticks / TICKS_PER_SECOND - SECONDS_1601_TO_1970;
    time->nanoseconds = int32_t(ticks % TICKS_PER_SECOND) * 100;
    return 0;
}

int platform_set_file_time(const char* name, const PlatformFileTime* time) {
    char16_t* wide = system_name(name);
    if (!wide) return ENOMEM;
    const HANDLE handle =
        CreateFileW(as_wide(wide), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    delete[] wide;
    if (handle == INVALID_HANDLE_VALUE) return error_number_of(GetLastError());
    const uint64_t ticks =
        uint64_t((time->seconds + SECONDS_1601_TO_1970) * TICKS_PER_SECOND + time->nanoseconds / 100);
    FILETIME written;
    written.dwLowDateTime = DWORD(ticks);
    written.dwHighDateTime = DWORD(ticks >> 32);
    const bool set = SetFileTime(handle, nullptr, nullptr, &written);
    const DWORD error = GetLastError();
    CloseHandle(handle);
    return set ? 0 : error_number_of(error);
}

PlatformFileKind platform_file_kind(const char* name) {
    char16_t* wide = system_name(name);
    if (!wide) return PLATFORM_FILE_ABSENT;
    const HANDLE handle = open_for_metadata(wide);
    delete[] wide;
    if (handle == INVALID_HANDLE_VALUE) return PLATFORM_FILE_ABSENT;
    BY_HANDLE_FILE_INFORMATION info;
    // A disk file or a folder; devices (NUL, CON) and pipes are something else.
    PlatformFileKind kind = PLATFORM_FILE_OTHER;
    if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info)) {
        kind =
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PLATFORM_FILE_DIRECTORY : PLATFORM_FILE_REGULAR;
    }
    CloseHandle(handle);
    return kind;
}

std::string platform_link_target(const char* name) {
    char16_t* wide = system_name(name);
    if (!wide) return name;
    const DWORD attributes = GetFileAttributesW(as_wide(wide));
    std::string result = name;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        const HANDLE handle = open_for_metadata(wide);
        if (handle != INVALID_HANDLE_VALUE) {
            wchar_t buffer[32768];
            const DWORD length = GetFinalPathNameByHandleW(handle, buffer, DWORD(sizeof buffer / sizeof buffer[0]),
                                                           FILE_NAME_NORMALIZED);
            CloseHandle(handle);
            if (length > 0 && length < sizeof buffer / sizeof buffer[0]) {
                // "\\?\C:\..." or "\\?\UNC\server\share\...": the plain form; the prefix
                // comes back when the name is opened, if it is long.
                std::u16string target(as_utf16(buffer), length);
                if (target.rfind(u"\\\\?\\UNC\\", 0) == 0) {
                    target = u"\\\\" + target.substr(8);
                } else if (target.rfind(u"\\\\?\\", 0) == 0) {
                    target = target.substr(4);
                }
                char* utf8 = utf16_to_utf8(target.c_str());
                if (utf8) {
                    result = utf8;
                    delete[] utf8;
                }
            }
        }
    }
    delete[] wide;
    return result;
}

namespace {

// The files to remove on interruption, one for each thread that registers one. The
// console's control handler runs on a thread of its own, so a lock guards the table.
constexpr int INTERRUPTION_SLOTS = int(MAX_THREADS) + 1;
struct InterruptionSlot {
    DWORD thread;    // the owner, 0 when the slot is free
    char16_t* path;  // owned, null when nothing is registered
};
InterruptionSlot interruption_slots[INTERRUPTION_SLOTS];
SRWLOCK interruption_lock = SRWLOCK_INIT;

BOOL WINAPI on_console_event(DWORD event) {
    // Ctrl+C, Ctrl+Break, the console closing, logoff and shutdown all end the process.
    // The runtime's streams are closed first: a file open without delete sharing (every
    // stream of the runtime) cannot be removed.
    (void)event;
    _fcloseall();
    AcquireSRWLockExclusive(&interruption_lock);
    for (InterruptionSlot& slot : interruption_slots) {
        if (slot.path) DeleteFileW(as_wide(slot.path));
    }
    ReleaseSRWLockExclusive(&interruption_lock);
    return FALSE;  // the next handler, the system's, ends the process as usual
}

}  // namespace

void platform_prepare_interruption() { SetConsoleCtrlHandler(on_console_event, TRUE); }

void platform_remove_on_interruption(const char* name) {
    char16_t* wide = name ? system_name(name) : nullptr;
    const DWORD self = GetCurrentThreadId();
    AcquireSRWLockExclusive(&interruption_lock);
    InterruptionSlot* mine = nullptr;
    InterruptionSlot* free_slot = nullptr;
    for (InterruptionSlot& slot : interruption_slots) {
        if (slot.thread == self) {
            mine = &slot;
            break;
        }
        if (!free_slot && slot.thread == 0) free_slot = &slot;
    }
    if (!mine && wide) mine = free_slot;
    if (mine) {
        delete[] mine->path;
        mine->path = wide;
        mine->thread = wide ? self : 0;
        wide = nullptr;
    }
    ReleaseSRWLockExclusive(&interruption_lock);
    delete[] wide;
}

uint32_t platform_console_columns(FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    const HANDLE handle = stream_handle(stream);
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info)) return 0;
    return uint32_t(info.srWindow.Right - info.srWindow.Left + 1);
}

uint64_t platform_milliseconds() { return GetTickCount64(); }

const char* platform_error_text(int error_number) {
    if (error_number == ERROR_NUMBER_IN_USE) return "Permission denied: the file is open in another program";
    return std::strerror(error_number);
}

// --- Threads ---------------------------------------------------------------------------

struct PlatformThread {
    HANDLE handle;
    void (*entry)(void* argument);
    void* argument;
};

struct PlatformLock {
    CRITICAL_SECTION section;
    CONDITION_VARIABLE conditions[2];
};

namespace {

unsigned __stdcall thread_main(void* record) {
    PlatformThread* thread = static_cast<PlatformThread*>(record);
    thread->entry(thread->argument);
    return 0;
}

}  // namespace

// Large pages need a privilege that programs are seldom given; committed memory is
// mapped page by page as it is touched.
void* platform_area_allocate(size_t bytes) {
    return VirtualAlloc(nullptr, bytes > 0 ? bytes : 1, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void platform_area_free(void* area) {
    if (area) VirtualFree(area, 0, MEM_RELEASE);
}

PlatformThread* platform_thread_start(void (*entry)(void* argument), void* argument) {
    PlatformThread* thread = new (std::nothrow) PlatformThread{nullptr, entry, argument};
    if (!thread) return nullptr;
    // _beginthreadex, not CreateThread: the runtime sets up its per-thread state.
    const uintptr_t handle = _beginthreadex(nullptr, 0, thread_main, thread, 0, nullptr);
    if (handle == 0) {
        delete thread;
        return nullptr;
    }
    thread->handle = reinterpret_cast<HANDLE>(handle);
    return thread;
}

void platform_thread_join(PlatformThread* thread) {
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
    delete thread;
}

PlatformLock* platform_lock_create() {
    PlatformLock* lock = new (std::nothrow) PlatformLock;
    if (!lock) return nullptr;
    InitializeCriticalSection(&lock->section);
    InitializeConditionVariable(&lock->conditions[0]);
    InitializeConditionVariable(&lock->conditions[1]);
    return lock;
}

void platform_lock_destroy(PlatformLock* lock) {
    if (!lock) return;
    DeleteCriticalSection(&lock->section);
    delete lock;
}

void platform_lock_enter(PlatformLock* lock) { EnterCriticalSection(&lock->section); }
void platform_lock_leave(PlatformLock* lock) { LeaveCriticalSection(&lock->section); }

void platform_condition_wait(PlatformLock* lock, int condition) {
    SleepConditionVariableCS(&lock->conditions[condition], &lock->section, INFINITE);
}

void platform_condition_wake_one(PlatformLock* lock, int condition) {
    WakeConditionVariable(&lock->conditions[condition]);
}

void platform_condition_wake_all(PlatformLock* lock, int condition) {
    WakeAllConditionVariable(&lock->conditions[condition]);
}
