// The terminal cells that UTF-8 text takes, so that a line rewritten in place (the
// progress line) can be fitted to the console and never wraps. East Asian wide and
// fullwidth characters take two cells, combining marks and zero-width characters none,
// everything else one. The tables are compact: where they are unsure they count two
// cells rather than one, so that a line comes out short rather than wrapped. A
// malformed byte counts as the one U+FFFD that the console shows for it. Pure
// functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Cells of one code point: 0, 1 or 2.
uint32_t code_point_cells(uint32_t code_point);
// Cells of zero-terminated UTF-8 text.
uint32_t display_width(const char* text);
// The length in bytes of the longest start of `text` that takes at most `cells` cells
// (whole code points only).
size_t bytes_within_cells(const char* text, uint32_t cells);
