// Checking text that goes into FLAC metadata as UTF-8 (RFC 3629; RFC 9639 sections 8.6
// and 8.8 want Vorbis comments and picture descriptions in it). Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. A zero
// byte is U+0000 and passes.
bool is_well_formed_utf8(const uint8_t* bytes, size_t count);
// The same for a zero-terminated string.
bool is_well_formed_utf8(const char* text);
