// UTF-16 file names for a system with a 260-unit limit on plain path names (Win32).
//
// A name shorter than 248 units goes to the system as it is. A longer one is made
// absolute and given the "\\?\" prefix (or "\\?\UNC\" in place of the two leading
// backslashes of a network path), which lifts the limit but also turns off the
// system's own clean-up of the name, hence the absolute form. The lookup of the
// absolute form is passed in, so the prefix rules are plain code that any system can
// run; a Win32 implementation passes a wrapper of GetFullPathNameW. POSIX systems have
// no such limit and open UTF-8 names directly. Pure function, any thread.
#pragma once

#include <cstdint>

// Units from which a name gets the long-path prefix (directories are limited to 248).
constexpr uint32_t LONG_PATH_UNITS = 248;

// Looks up the absolute form of a UTF-16 name, as GetFullPathNameW does: given a
// buffer of `capacity` units that is large enough, it writes the zero-terminated path
// and returns its length without the terminator; otherwise it returns the units needed
// including the terminator (so capacity 0 asks for the size); 0 on failure.
using FullPathLookup = uint32_t (*)(const char16_t* name, uint32_t capacity, char16_t* buffer);

// The UTF-16 name under which the system opens `name` (UTF-8). When the lookup fails
// or memory runs out after the conversion, the plain converted name is returned.
// Returns a new zero-terminated string (delete[]), or null when even the conversion
// ran out of memory.
char16_t* to_wide_path(const char* name, FullPathLookup full_path);
