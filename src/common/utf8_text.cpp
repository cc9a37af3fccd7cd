/*
 * Walks the bytes once, one code point at a time, and stops at the first that breaks a sequence;
 * the string overload runs the same walk up to the terminator.
 */
#include "common/utf8_text.h"

#include <cstring>

bool is_well_formed_utf8(const uint8_t* bytes, size_t count) {
    const uint8_t* const end = bytes + count;
    while (bytes < end) {
        const uint8_t lead = *bytes++;
        if (lead < 0x80) continue;
        // A stray follower (80..BF) cannot lead, and C0 and C1 would only start overlong forms.
        if (lead < 0xC2 || lead > 0xF4) return false;
        const size_t followers = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        // Keeps the reads below inside the range: a final E2 82 needs two followers but has one
        // left.
        if (size_t(end - bytes) < followers) return false;
        // The second byte's range narrows after E0 (overlong), ED (surrogates),
        // F0 (overlong) and F4 (above U+10FFFF).
        const uint8_t low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
        const uint8_t high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
        if (*bytes < low || *bytes > high) return false;
        ++bytes;
        for (size_t k = 1; k < followers; ++k, ++bytes) {
            if (*bytes < 0x80 || *bytes > 0xBF) return false;
        }
    }
    return true;
}

bool is_well_formed_utf8(const char* text) {
    return is_well_formed_utf8(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}
