// UTF-8 <-> UTF-16 conversion at the border with the system (RFC 3629, RFC 2781).
//
// The program keeps every string in UTF-8; names and console text become UTF-16 only
// where a system call wants them. The conversions are total: nothing is rejected, so a
// name the system gave us (even one holding a lone surrogate) converts back to itself.
// They live in the platform layer because a wide-character platform implementation
// needs them for every name it hands to the system. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// UTF-16 to UTF-8: a surrogate pair becomes one 4-byte code point; every other unit,
// a lone surrogate included, becomes the 1-, 2- or 3-byte form of its own value.
// Returns a new zero-terminated string (release with delete[]), or null when memory
// runs out.
char* utf16_to_utf8(const char16_t* wide);

// UTF-8 to UTF-16: each malformed byte (bad lead, bad or missing continuation, overlong
// 3- or 4-byte form, value above U+10FFFF) becomes one U+FFFD and decoding resumes at
// the next byte. An encoded surrogate (ED A0..BF xx) is kept as that unit, so the output
// of utf16_to_utf8 always converts back. Returns a new zero-terminated string of at most
// strlen(text) + 1 units (release with delete[]), or null when memory runs out.
char16_t* utf8_to_utf16(const char* text);

// One code point of zero-terminated UTF-8 by the same rules: returns it and stores its
// length in bytes (1 for a malformed byte, which gives U+FFFD; 0 at the terminator).
uint32_t utf8_next(const char* text, size_t* length);
