// The operating-system services the program uses, behind one small interface.
//
// posix.cpp implements it for Linux and other POSIX systems; win32.cpp implements
// the same functions with the wide-character calls (GetCommandLineW, FindFirstFileW,
// WriteConsoleW, MoveFileExW, ...). Names are UTF-8 everywhere above this layer; a
// Win32 implementation converts them at the call, with to_wide_path (wide_path.h) for
// file names and the conversions of utf.h for arguments and console text. All
// functions may be called from the main thread; the thread primitives at the end from
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// --- Command line -------------------------------------------------------------------

// The program's arguments as UTF-8 strings. Returns the array (argument 0 first) and
// sets *count, or returns null when memory runs out. POSIX hands argv back unchanged;
// release the result with platform_free_arguments either way.
char** platform_arguments(int argc, char** argv, int* count);
void platform_free_arguments(char** arguments, int count, char** argv);

// Number of processors the system reports (0 when it cannot tell).
uint32_t platform_processor_count();

// Length of the directory part of a name or pattern: up to and including its last
// separator ('/' on POSIX; '/', '\\' or a drive's "C:" on Win32), 0 when it has none.
size_t platform_directory_part(const char* name);

// Calls found(user, name) for every entry of the pattern's directory (its directory
// part, or the current directory) whose name matches the rest of the pattern, where
// '*' stands for any run of characters and '?' for any one, and every other character
// for itself. Directories are skipped. POSIX: a name that begins with '.' matches only
// a pattern that begins with '.'. Win32: the system's own matching (FindFirstFileW),
// which ignores letter case and also tries each entry's 8.3 short name.
// Entries come in the order the system yields them.
// name is the bare entry name (UTF-8); the caller puts the directory part in front.
// found returns 0 to go on, nonzero to stop the search, which then returns that value.
// Returns 0 when the search ran to the end, -1 when it could not start (nothing
// matched, on Win32), PLATFORM_FIND_NO_MEMORY when a found name could not be converted.
constexpr int PLATFORM_FIND_NO_MEMORY = -2;
int platform_find_files(const char* pattern, int (*found)(void* user, const char* name), void* user);

// Walks a folder and every folder beneath it, symbolic links (Win32: reparse points)
// followed, and calls visit(user, event, name, error) for each file and for each folder
// that is skipped. Within a folder the entries are sorted byte-wise by their UTF-8
// names, as wildcard matches are, and its files come before its subfolders, each of
// which is walked in that order. POSIX: entries whose names begin with '.' are passed
// over, as a wildcard without a leading '.' passes them over. Win32: entries marked both
// hidden and system (the system's own folders) are passed over. name is the folder's
// name as given, a separator ('/' on POSIX, '\\' on Win32, none after one it already
// ends with), and the path below it. A folder is skipped with PLATFORM_WALK_UNREADABLE
// and its errno value when it cannot be listed, and with PLATFORM_WALK_LOOP (error 0)
// when it is one of the folders that lead to it (same device and file identity: a link
// to a folder above). visit returns 0 to go on, nonzero to stop the walk, which then
// returns that value. Returns 0 when the walk ran to the end, or PLATFORM_FIND_NO_MEMORY.
enum PlatformWalkEvent { PLATFORM_WALK_FILE, PLATFORM_WALK_UNREADABLE, PLATFORM_WALK_LOOP };
int platform_walk_folder(const char* folder,
                         int (*visit)(void* user, PlatformWalkEvent event, const char* name, int error), void* user);

// --- Console and standard streams -----------------------------------------------------

// True when the stream is an interactive console (terminal).
bool platform_is_console(FILE* stream);
// Writes UTF-8 text to a console stream, converting it as the console needs (a Win32
// console takes UTF-16 in pieces; a POSIX terminal takes the UTF-8 bytes). When the
// conversion itself runs out of memory the bytes go out through the stream as they
// are. Returns false when the console write fails or stalls; the rest is then dropped.
bool platform_console_write(FILE* stream, const char* text, size_t length);
// Switches standard input or output to binary mode (no line-end translation).
void platform_set_binary(FILE* stream);
// Width of the console behind the stream in character cells, 0 when unknown.
uint32_t platform_console_columns(FILE* stream);

// --- Time ----------------------------------------------------------------------------

// Milliseconds on a clock that only moves forward, from an arbitrary start. Any thread.
uint64_t platform_milliseconds();

// --- Files ------------------------------------------------------------------------------

// Opens a file by UTF-8 name with a stdio mode ("rb", "wb"). Null with errno set on failure.
FILE* platform_open_file(const char* name, const char* mode);
// Creates a new file for binary writing, only if nothing at all sits at the name
// (O_CREAT|O_EXCL; CREATE_NEW on Win32): never writes through an existing file, link
// or hard link. Null with errno set on failure (EEXIST when the name is taken).
FILE* platform_create_file(const char* name);
// True when the stream's position can be set (a disk file); false for a pipe, a FIFO or
// a console.
bool platform_can_seek(FILE* stream);
// Removes a file by name; a symbolic link is removed itself, never what it leads to.
// Returns 0 or an errno value.
int platform_remove_file(const char* name);
// 64-bit positioning: 0 on success, nonzero on failure; tell gives -1 on failure.
int platform_seek(FILE* stream, uint64_t offset);
int platform_seek_end(FILE* stream);
int64_t platform_tell(FILE* stream);
// True when both names designate one existing file (same device and file identity),
// whatever the spelling: "song.flac", "./song.flac" and a hard link are one file.
bool platform_same_file(const char* first, const char* second);
// Replaces `target` by `source` with a rename (POSIX rename; Win32 MoveFileExW, which
// may also copy across volumes; the callers keep both names in one folder), and returns
// only when the data is on disk. Returns 0 or an errno value (EXDEV across file systems
// on POSIX).
int platform_replace_file(const char* source, const char* target);
// The system's text for an errno value.
const char* platform_error_text(int error_number);

// What a name designates, links followed, judged by the file's status: nothing is opened
// for reading or writing, so a FIFO or a device answers at once. OTHER: a FIFO, a device.
enum PlatformFileKind { PLATFORM_FILE_ABSENT, PLATFORM_FILE_REGULAR, PLATFORM_FILE_DIRECTORY, PLATFORM_FILE_OTHER };
PlatformFileKind platform_file_kind(const char* name);
// The name of the file a symbolic link leads to (links followed to the end), or the name
// itself when it is not a link or cannot be resolved.
std::string platform_link_target(const char* name);
// Gives `target` the permission bits of `source` and, where the process may set them, its
// owner and group, so that a file written to replace `source` keeps its identity.
// Returns 0 or an errno value (the permission bits could not be set).
int platform_copy_identity(const char* source, const char* target);

// A file's modification time: seconds and nanoseconds since 1970-01-01 UTC.
struct PlatformFileTime {
    int64_t seconds = 0;
    int32_t nanoseconds = 0;  // 0..999999999
};
// The modification time of the file a name designates, links followed. Returns 0 or an
// errno value.
int platform_file_time(const char* name, PlatformFileTime* time);
// Sets the modification time of the file a name designates, links followed; the access
// time stays as it is. Returns 0 or an errno value.
int platform_set_file_time(const char* name, const PlatformFileTime* time);

// --- Process -------------------------------------------------------------------------

// Called once at start: a write beyond the file size limit fails with its error instead
// of ending the process, and an interruption (Ctrl+C, termination, the terminal closing)
// removes the file registered below before the process ends as that signal ends it.
void platform_prepare_interruption();
// Registers the calling thread's one file to remove on interruption (a partial output),
// or none with null; each thread has its own, so inputs decoded at once each register
// theirs. The handler only removes the files: it is safe at any moment of the program.
void platform_remove_on_interruption(const char* name);

// --- Memory ----------------------------------------------------------------------------

// A large working area that several threads share (the worker pool's, the decoding
// pipeline's): at least `bytes`, uninitialised, backed by large pages where the system
// offers them, since touching a fresh page costs a fault, and on virtual machines a
// costly one. Null on failure. Any thread.
void* platform_area_allocate(size_t bytes);
// Releases an area of platform_area_allocate; null does nothing.
void platform_area_free(void* area);

// --- Threads ---------------------------------------------------------------------------

struct PlatformThread;  // opaque
struct PlatformLock;    // a mutex with two condition variables bound to it

// Starts a thread running entry(argument) with the default stack size. Null on failure.
PlatformThread* platform_thread_start(void (*entry)(void* argument), void* argument);
// Waits for the thread to end and releases it.
void platform_thread_join(PlatformThread* thread);

PlatformLock* platform_lock_create();  // null when it cannot be made
void platform_lock_destroy(PlatformLock* lock);
void platform_lock_enter(PlatformLock* lock);
void platform_lock_leave(PlatformLock* lock);
// Sleeps on condition 0 or 1 (releasing the lock while asleep), no time-out.
void platform_condition_wait(PlatformLock* lock, int condition);
void platform_condition_wake_one(PlatformLock* lock, int condition);
void platform_condition_wake_all(PlatformLock* lock, int condition);
