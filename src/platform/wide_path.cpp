#include "platform/wide_path.h"

#include <cstddef>
#include <new>

#include "platform/utf.h"

namespace {

size_t unit_count(const char16_t* text) {
    size_t count = 0;
    while (text[count] != 0) ++count;
    return count;
}

bool starts_with(const char16_t* text, const char16_t* prefix) {
    for (size_t i = 0; prefix[i] != 0; ++i) {
        if (text[i] != prefix[i]) return false;
    }
    return true;
}

// The absolute form of `wide` with its prefix, or null on any failure.
char16_t* prefixed_full_path(const char16_t* wide, FullPathLookup full_path) {
    const uint32_t needed = full_path(wide, 0, nullptr);
    if (needed == 0) return nullptr;
    char16_t* full = new (std::nothrow) char16_t[needed];
    if (!full) return nullptr;
    const uint32_t length = full_path(wide, needed, full);
    // A length that does not fit means the name's meaning changed between the calls
    // (another thread changed the current directory); treat it as a failure.
    if (length == 0 || length >= needed) {
        delete[] full;
        return nullptr;
    }
    const bool unc = full[0] == u'\\' && full[1] == u'\\';
    const char16_t* prefix = unc ? u"\\\\?\\UNC\\" : u"\\\\?\\";
    const char16_t* rest = unc ? full + 2 : full;
    const size_t prefix_units = unit_count(prefix);
    const size_t rest_units = length - size_t(rest - full);
    char16_t* result = new (std::nothrow) char16_t[prefix_units + rest_units + 1];
    if (result) {
        for (size_t i = 0; i < prefix_units; ++i) result[i] = prefix[i];
        for (size_t i = 0; i < rest_units; ++i) result[prefix_units + i] = rest[i];
        result[prefix_units + rest_units] = 0;
    }
    delete[] full;
    return result;
}

}  // namespace

char16_t* to_wide_path(const char* name, FullPathLookup full_path) {
    char16_t* wide = utf8_to_utf16(name);
    if (!wide) return nullptr;
    if (unit_count(wide) < LONG_PATH_UNITS || starts_with(wide, u"\\\\?\\") || starts_with(wide, u"\\\\.\\")) {
        return wide;
    }
    char16_t* prefixed = prefixed_full_path(wide, full_path);
    if (!prefixed) return wide;
    delete[] wide;
    return prefixed;
}
