#include "common/file_names.h"

#include <cstring>

#include "common/ascii.h"

bool has_extension(const char* name, const char* extension) {
    const size_t name_length = std::strlen(name);
    const size_t extension_length = std::strlen(extension);
    return name_length >= extension_length &&
           equal_ignoring_ascii_case(name + name_length - extension_length, extension, extension_length);
}

bool is_flac_name(const char* name) { return has_extension(name, ".flac") || has_extension(name, ".fla"); }
