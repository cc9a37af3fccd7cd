// ASCII letter case, for names that the formats and the command line compare without
// case: file-name extensions, Vorbis comment field names (RFC 9639 section 8.6 compares
// them with ASCII letters folded). Bytes outside A-Z and a-z are compared as they are.
#pragma once

#include <cstddef>

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// True when the count bytes at a and b are equal, ASCII letter case ignored.
inline bool equal_ignoring_ascii_case(const void* a, const void* b, size_t count) {
    const char* x = static_cast<const char*>(a);
    const char* y = static_cast<const char*>(b);
    for (size_t i = 0; i < count; ++i) {
        if (ascii_lower(x[i]) != ascii_lower(y[i])) return false;
    }
    return true;
}
