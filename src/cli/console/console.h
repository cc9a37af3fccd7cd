// The border between the program's UTF-8 strings and the system: string conversions,
// the one message printer, and the routines that decide whether an output may be
// written and open it. Every message goes through print_to. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// UTF-16 to UTF-8: surrogate pairs become one code point, lone surrogates survive as
// 3-byte sequences; never rejects content. New zero-terminated string (delete[]), or
// null when memory runs out.
char* utf16_to_utf8(const char16_t* wide);
// UTF-8 to UTF-16: malformed bytes become U+FFFD one byte at a time; encoded surrogates
// are kept. New zero-terminated string (delete[]), or null when memory runs out.
char16_t* utf8_to_utf16(const char* text);

// Formats like printf and writes the whole text to stdout or stderr: to a console as
// the console needs it, to a file or pipe as UTF-8 bytes. A formatting or memory
// failure loses the message silently.
void print_to(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats into a buffer the caller guarantees large enough. Bytes written, or -1.
int format_into(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));

// True when a file of that name can be opened for reading.
bool output_exists(const char* name);
// Opens an output for binary writing: "-" is standard output in binary mode. Refuses an
// existing file unless force_overwrite ("%s exists (-f to overwrite)\n"), reports
// failures ("%s: %s\n"); returns null after printing.
FILE* open_output(const char* name);
