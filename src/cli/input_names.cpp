// Input names: wildcard expansion into the input list, and the extension rules that
// name the outputs.
#include <algorithm>
#include <cstring>
#include <new>

#include "cli/command_line.h"
#include "common/file_names.h"
#include "console/console.h"
#include "platform/platform.h"

namespace {

// Turns command-line arguments into the list of input names and derives output names from inputs.
// add_input appends one argument or the sorted matches of its wildcard; expand_folders then puts
// the files found in folders in the folders' places. Both add entries through append, partly from
// platform callbacks that receive an expansion struct as their user pointer. The built flag beside
// a name records that the string came from new[] and has to be freed; other names stay borrowed
// from the caller.
constexpr uint32_t FIRST_CAPACITY = 16;

// Makes room for one more entry. False when memory runs out (the list is unchanged).
bool grow(InputList* list) {
    if (list->count < list->capacity) return true;
    // Capacities run 16, 32, 64 and so on; doubling 2^31 would wrap the 32-bit value to 0.
    if (list->capacity > UINT32_MAX / 2) return false;
    const uint32_t capacity = list->capacity == 0 ? FIRST_CAPACITY : list->capacity * 2;
    const char** names = new (std::nothrow) const char*[capacity];
    uint8_t* built = new (std::nothrow) uint8_t[capacity];
    // Both arrays must exist before the list is touched. delete[] of a null pointer does nothing,
    // so one failed allocation needs no case of its own.
    if (!names || !built) {
        delete[] names;
        delete[] built;
        return false;
    }
    std::copy(list->names, list->names + list->count, names);
    std::copy(list->built, list->built + list->count, built);
    delete[] list->names;
    delete[] list->built;
    list->names = names;
    list->built = built;
    list->capacity = capacity;
    return true;
}

// On failure the name stays with the caller, so add_match and add_walked delete their path when
// this returns false.
bool append(InputList* list, const char* name, bool built) {
    if (!grow(list)) return false;
    list->names[list->count] = name;
    list->built[list->count] = built ? 1 : 0;
    ++list->count;
    return true;
}

// Plain byte order of the UTF-8 strings, so "A.wav" comes before "b.wav".
bool compare_names(const char* first, const char* second) { return std::strcmp(first, second) < 0; }

struct Expansion {
    InputList* list;
    const char* directory;  // the pattern's directory part, directory_length bytes
    size_t directory_length;
    bool out_of_memory;
};

int add_match(void* user, const char* name) {
    Expansion* expansion = static_cast<Expansion*>(user);
    const size_t name_length = std::strlen(name);
    char* path = new (std::nothrow) char[expansion->directory_length + name_length + 1];
    if (path) {
        std::memcpy(path, expansion->directory, expansion->directory_length);
        std::memcpy(path + expansion->directory_length, name, name_length + 1);
        if (append(expansion->list, path, true)) return 0;
        delete[] path;
    }
    expansion->out_of_memory = true;
    return 1;
}

}  // namespace

int add_input(InputList* list, const char* argument) {
    // A name that designates an existing file is that file, even if it holds '*' or
    // '?' (possible on POSIX file systems, never on Win32 ones).
    if (!std::strpbrk(argument, "*?") || platform_file_kind(argument) != PLATFORM_FILE_ABSENT) {
        if (append(list, argument, false)) return 0;
        print_to(stderr, "vurdo: out of memory\n");
        return 1;
    }
    const uint32_t first = list->count;
    Expansion expansion{list, argument, platform_directory_part(argument), false};
    const int search = platform_find_files(argument, add_match, &expansion);
    if (expansion.out_of_memory || search == PLATFORM_FIND_NO_MEMORY) {
        print_to(stderr, "vurdo: out of memory\n");
        return 1;
    }
    if (list->count > first) {
        // Sorting names alone keeps them paired with built, because the entries from first on all
        // came from add_match with the flag 1. Earlier arguments keep their place.
        std::sort(list->names + first, list->names + list->count, compare_names);
        return 0;
    }
    // Nothing matched, or the search could not start: the name stays as written and
    // fails when it is opened.
    if (append(list, argument, false)) return 0;
    print_to(stderr, "vurdo: out of memory\n");
    return 1;
}

namespace {

struct FolderExpansion {
    InputList* list;
    bool (*takes)(const char* name);
    uint32_t skipped;
    uint32_t unreadable;
    bool out_of_memory;
};

// A loop or unreadable entry is printed and counted, and 0 is returned as for a file taken: one
// loop and two unreadable entries give skipped 3, unreadable 2. Names that pass the filter are
// copied, so the list owns its strings.
int add_walked(void* user, PlatformWalkEvent event, const char* name, int error) {
    FolderExpansion* expansion = static_cast<FolderExpansion*>(user);
    if (event != PLATFORM_WALK_FILE) {
        print_to(stderr, "%s: %s\n", name,
                 event == PLATFORM_WALK_LOOP ? "link loop, skipped" : platform_error_text(error));
        ++expansion->skipped;
        if (event == PLATFORM_WALK_UNREADABLE) ++expansion->unreadable;
        return 0;
    }
    if (!expansion->takes(name)) return 0;
    const size_t length = std::strlen(name);
    char* path = new (std::nothrow) char[length + 1];
    if (path) {
        std::memcpy(path, name, length + 1);
        if (append(expansion->list, path, true)) return 0;
        delete[] path;
    }
    expansion->out_of_memory = true;
    return 1;
}

bool walks_folders(const CommandLine* line) { return line->command != COMMAND_ENCODE || line->recurse; }

bool is_walked_folder(const char* name) {
    return std::strcmp(name, "-") != 0 && platform_file_kind(name) == PLATFORM_FILE_DIRECTORY;
}

}  // namespace

bool is_pcm_name(const char* name) {
    for (const char* extension : {".wav", ".wave", ".rf64", ".bw64", ".w64", ".aif", ".aiff", ".aifc"}) {
        if (has_extension(name, extension)) return true;
    }
    return false;
}

int expand_folders(CommandLine* line) {
    InputList* inputs = &line->inputs;
    if (!walks_folders(line)) return 0;
    bool any = false;
    for (uint32_t i = 0; i < inputs->count && !any; ++i) any = is_walked_folder(inputs->names[i]);
    if (!any) return 0;
    // The new list takes every entry over, the names walked in the folders' places.
    InputList expanded;
    // The filter applies to walked names alone; an input that is not a folder moves over whatever
    // its extension.
    FolderExpansion expansion{&expanded, line->command == COMMAND_ENCODE ? is_pcm_name : is_flac_name, 0, 0, false};
    uint32_t moved = 0;
    for (; moved < inputs->count; ++moved) {
        const char* name = inputs->names[moved];
        if (!is_walked_folder(name)) {
            if (!append(&expanded, name, inputs->built[moved] != 0)) break;
            continue;
        }
        ++line->folders;
        if (platform_walk_folder(name, add_walked, &expansion) != 0) break;
        // The folder's name is not carried over, so an owned one, such as a wildcard match, is
        // freed here, after the walk that uses it.
        if (inputs->built[moved]) delete[] name;
    }
    line->folders_skipped = expansion.skipped;
    line->folders_unreadable = expansion.unreadable;
    // A break leaves moved below count even at the last entry, so equality means that every entry
    // was taken over.
    if (moved == inputs->count) {
        delete[] inputs->names;
        delete[] inputs->built;
        *inputs = expanded;
        return 0;
    }
    // Memory ran out: the entries moved so far belong to the new list, which goes.
    for (uint32_t i = 0; i < moved; ++i) inputs->built[i] = 0;
    // This frees owned names moved from the old list as well as walked ones; the flags cleared
    // above keep the old list from claiming them again.
    for (uint32_t i = 0; i < expanded.count; ++i) {
        if (expanded.built[i]) delete[] expanded.names[i];
    }
    delete[] expanded.names;
    delete[] expanded.built;
    print_to(stderr, "vurdo: out of memory\n");
    return 1;
}

// A dot counts only after the last separator: with ".wav", "a.b/c" keeps 5 bytes and gives
// "a.b/c.wav", while "x.flac" keeps 1 and gives "x.wav". The extension brings its own dot. The
// caller frees the result with delete[]; null means memory ran out.
char* replace_extension(const char* name, const char* extension) {
    const char* dot = std::strrchr(name, '.');
    const char* slash = std::strrchr(name, '/');
    const char* backslash = std::strrchr(name, '\\');
    size_t keep = std::strlen(name);
    if (dot && (!slash || dot > slash) && (!backslash || dot > backslash)) keep = size_t(dot - name);
    const size_t extension_length = std::strlen(extension);
    char* result = new (std::nothrow) char[keep + extension_length + 1];
    if (!result) return nullptr;
    std::memcpy(result, name, keep);
    std::memcpy(result + keep, extension, extension_length + 1);
    return result;
}
