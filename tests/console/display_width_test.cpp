// Terminal cells of text: wide East Asian characters take two, combining marks none,
// malformed bytes one each, and a cut never splits a character or leaves a mark behind.
#include "console/display_width.h"

#include <string>

#include "support/support.h"

namespace {

TEST(DisplayWidth, CellsOfText) {
    const struct {
        const char* text;
        uint32_t cells;
    } cases[] = {
        {"", 0},
        {"song-01.flac", 12},
        {"\u00e9t\u00e9 \u00c5ngstr\u00f6m", 12},  // Latin letters with diacritics, precomposed
        {"e\u0301te\u0301", 3},                    // été with combining acute accents
        {"\u65e5\u672c\u8a9e\u306e\u66f2", 10},    // kanji and hiragana
        {"\u30ab\u3099", 2},                       // katakana with a combining voiced mark
        {"\uff76\uff9e", 2},                       // halfwidth katakana and its voiced mark
        {"\uff21\uff22", 4},                       // fullwidth Latin letters
        {"\ud55c\uad6d\uc5b4", 6},                 // Hangul syllables
        {"\u4e00\u9fff\u3400", 6},                 // the ends of the CJK blocks
        {"\U00020000\U0002fffd", 4},               // CJK extension B and beyond
        {"a\U0001f3b5b", 4},                       // an emoji
        {"\u0410\u0411 \u03b1\u03b2 \u05d0", 7},   // Cyrillic, Greek, Hebrew
        {"a\u200bb", 2},                           // zero-width space
        {"a\xff\xfe", 3},                          // malformed bytes: one U+FFFD each
        {"\xe6\x97", 2},                           // a wide character cut short
    };
    for (const auto& c : cases) EXPECT_EQ(display_width(c.text), c.cells) << c.text;
}

TEST(DisplayWidth, BytesWithinCellsKeepsWholeCharacters) {
    const std::string kanji = "\u65e5\u672c\u8a9e";  // 3 bytes and 2 cells each
    const std::string accented = "e\u0301x";         // e, a combining mark, x
    const struct {
        std::string text;
        uint32_t cells;
        size_t bytes;
    } cases[] = {
        {"abc", 0, 0}, {"abc", 2, 2},       {"abc", 9, 3},    {kanji, 1, 0},    {kanji, 2, 3},      {kanji, 5, 6},
        {kanji, 6, 9}, {"a" + kanji, 2, 1}, {accented, 1, 3}, {accented, 2, 4}, {"\xff\xff", 1, 1}, {"", 5, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bytes_within_cells(c.text.c_str(), c.cells), c.bytes) << c.text << " in " << c.cells;
        EXPECT_LE(display_width(c.text.substr(0, c.bytes).c_str()), c.cells) << c.text;
    }
}

}  // namespace
