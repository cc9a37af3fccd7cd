#include "common/file_names.h"

#include <cstring>

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace

bool has_extension(const char* name, const char* extension) {
    const size_t name_length = std::strlen(name);
    const size_t extension_length = std::strlen(extension);
    if (name_length < extension_length) return false;
    const char* tail = name + name_length - extension_length;
    for (size_t i = 0; i < extension_length; ++i) {
        if (ascii_lower(tail[i]) != ascii_lower(extension[i])) return false;
    }
    return true;
}

bool is_flac_name(const char* name) { return has_extension(name, ".flac") || has_extension(name, ".fla"); }
