// Input names: wildcard expansion into the input list, and the extension rules that
// name the outputs.
#include <algorithm>
#include <cstring>
#include <new>

#include "cli/command_line.h"
#include "console/console.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t FIRST_CAPACITY = 16;

// Makes room for one more entry. False when memory runs out (the list is unchanged).
bool grow(InputList* list) {
    if (list->count < list->capacity) return true;
    if (list->capacity > UINT32_MAX / 2) return false;
    const uint32_t capacity = list->capacity == 0 ? FIRST_CAPACITY : list->capacity * 2;
    const char** names = new (std::nothrow) const char*[capacity];
    uint8_t* built = new (std::nothrow) uint8_t[capacity];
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
        std::sort(list->names + first, list->names + list->count, compare_names);
        return 0;
    }
    // Nothing matched, or the search could not start: the name stays as written and
    // fails when it is opened.
    if (append(list, argument, false)) return 0;
    print_to(stderr, "vurdo: out of memory\n");
    return 1;
}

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
