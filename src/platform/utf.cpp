/*
 * Converts zero-terminated text between UTF-8 and UTF-16 with hand-written bit arithmetic. Towards
 * UTF-8, one walker joins surrogate pairs and feeds the same code points to a measuring pass and
 * then a writing pass, so the buffer is sized exactly. Towards UTF-16, a decoder is called
 * repeatedly, and the length it reports moves the read position. No state is kept between calls,
 * and the caller owns each returned buffer.
 */
#include "platform/utf.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

constexpr char16_t REPLACEMENT_CHARACTER = 0xFFFD;

bool is_high_surrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool is_continuation(uint8_t byte) { return byte >= 0x80 && byte <= 0xBF; }

// Calls emit(code_point) for every code point of the UTF-16 text; lone surrogates are
// passed on as their own values.
template <typename Emit>
void for_each_code_point(const char16_t* wide, Emit emit) {
    for (size_t i = 0; wide[i] != 0; ++i) {
        const uint32_t unit = wide[i];
        // Looking one unit ahead stays inside the string: this unit is not zero, so the next is at
        // worst the terminator, which is no low surrogate.
        if (is_high_surrogate(unit) && is_low_surrogate(wide[i + 1])) {
            // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
            emit(0x10000 + ((unit - 0xD800) << 10) + (uint32_t(wide[i + 1]) - 0xDC00));
            ++i;
        } else {
            emit(unit);
        }
    }
}

size_t utf8_length(uint32_t code_point) {
    return code_point < 0x80 ? 1 : code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
}

}  // namespace

char* utf16_to_utf8(const char16_t* wide) {
    size_t byte_count = 0;
    // Both passes must take their lengths from utf8_length, or the writes below would overrun the
    // buffer.
    for_each_code_point(wide, [&](uint32_t code_point) { byte_count += utf8_length(code_point); });
    char* text = new (std::nothrow) char[byte_count + 1];
    if (!text) return nullptr;
    size_t at = 0;
    for_each_code_point(wide, [&](uint32_t code_point) {
        switch (utf8_length(code_point)) {
            case 1:
                text[at++] = char(code_point);
                break;
            case 2:
                text[at++] = char(0xC0 | code_point >> 6);
                text[at++] = char(0x80 | (code_point & 0x3F));
                break;
            case 3:
                text[at++] = char(0xE0 | code_point >> 12);
                text[at++] = char(0x80 | (code_point >> 6 & 0x3F));
                text[at++] = char(0x80 | (code_point & 0x3F));
                break;
            default:
                text[at++] = char(0xF0 | code_point >> 18);
                text[at++] = char(0x80 | (code_point >> 12 & 0x3F));
                text[at++] = char(0x80 | (code_point >> 6 & 0x3F));
                text[at++] = char(0x80 | (code_point & 0x3F));
                break;
        }
    });
    text[at] = 0;
    return text;
}

uint32_t utf8_next(const char* text, size_t* length) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
    const uint8_t lead = bytes[0];
    *length = lead != 0;
    if (lead < 0x80) return lead;
    // C0 and C1 could only start overlong 2-byte forms, and F5 upwards only values above U+10FFFF,
    // so they get count 0 like a stray continuation byte.
    const size_t count = lead >= 0xC2 && lead <= 0xDF   ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    // The terminating zero is not a continuation byte, so a sequence cut by the end
    // stops at it and never reads past the string.
    bool well_formed = count != 0;
    uint32_t code_point = count == 2 ? lead & 0x1F : count == 3 ? lead & 0x0F : lead & 0x07;
    for (size_t k = 1; well_formed && k < count; ++k) {
        well_formed = is_continuation(bytes[k]);
        // Each continuation byte adds 6 bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        code_point = code_point << 6 | (bytes[k] & 0x3F);
    }
    // Overlong 2-byte forms were already refused by their lead, so only the longer forms need a
    // range check: E0 80 80 would give 0.
    if (well_formed && count == 3 && code_point < 0x800) well_formed = false;
    if (well_formed && count == 4 && (code_point < 0x10000 || code_point > 0x10FFFF)) well_formed = false;
    if (!well_formed) return REPLACEMENT_CHARACTER;
    *length = count;
    return code_point;
}

char16_t* utf8_to_utf16(const char* text) {
    const size_t byte_count = std::strlen(text);
    // Every unit written consumes at least one byte, so byte_count + 1 units always do.
    char16_t* wide = new (std::nothrow) char16_t[byte_count + 1];
    if (!wide) return nullptr;
    size_t out = 0;
    size_t at = 0;
    // No byte before byte_count is zero, so length is at least 1 and the loop always advances.
    while (at < byte_count) {
        size_t length = 0;
        uint32_t code_point = utf8_next(text + at, &length);
        if (code_point >= 0x10000) {
            // The reverse of the pairing above: U+1F600 leaves 0xF600, whose upper bits 0x3D give
            // D83D and lower bits 0x200 give DE00.
            code_point -= 0x10000;
            wide[out++] = char16_t(0xD800 + (code_point >> 10));
            wide[out++] = char16_t(0xDC00 + (code_point & 0x3FF));
        } else {
            wide[out++] = char16_t(code_point);
        }
        at += length;
    }
    wide[out] = 0;
    return wide;
}
