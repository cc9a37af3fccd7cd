#include "platform/utf.h"

#include <cstring>
#include <random>
#include <string>

#include "support/support.h"

namespace {

std::u16string to_utf16(const std::string& text) {
    char16_t* wide = utf8_to_utf16(text.c_str());
    EXPECT_NE(wide, nullptr);
    std::u16string result(wide);
    EXPECT_LE(result.size(), text.size());  // never more units than bytes
    delete[] wide;
    return result;
}

std::string to_utf8(const std::u16string& wide) {
    char* text = utf16_to_utf8(wide.c_str());
    EXPECT_NE(text, nullptr);
    std::string result(text);
    delete[] text;
    return result;
}

std::string hex(const std::u16string& wide) {
    std::string out;
    char unit[8];
    for (char16_t c : wide) {
        std::snprintf(unit, sizeof unit, "%04X ", unsigned(c));
        out += unit;
    }
    return out;
}

std::string hex(const std::string& bytes) {
    std::string out;
    char unit[4];
    for (char c : bytes) {
        std::snprintf(unit, sizeof unit, "%02X ", unsigned(uint8_t(c)));
        out += unit;
    }
    return out;
}

TEST(Utf8ToUtf16, MalformedBytesBecomeOneReplacementEach) {
    const char16_t R = 0xFFFD;
    const struct {
        const char* bytes;
        std::u16string units;
    } cases[] = {
        {"", u""},
        {"A~\x7F", u"A~\x7F"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xDF\xBF", u"\u07FF"},
        {"\xE0\xA0\x80", u"\u0800"},
        {"\xEF\xBF\xBF", u"\uFFFF"},
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        // A sequence cut by the end of the string.
        {"\xC3", {R}},
        {"\xE2\x82", {R, R}},
        {"\xF0\x9F\x98", {R, R, R}},
        {"a\xC3", {u'a', R}},
        // Bytes that can never lead.
        {"\x80", {R}},
        {"\xBF", {R}},
        {"\xC0\x80", {R, R}},
        {"\xC1\xBF", {R, R}},
        {"\xF5\x80\x80\x80", {R, R, R, R}},
        {"\xFF", {R}},
        // A bad continuation: one byte consumed, the next one decoded afresh.
        {"\xE2\x28\xA1", {R, u'(', R}},
        {"\xC3(b", {R, u'(', u'b'}},
        {"\xF0\x9F\x98(", {R, R, R, u'('}},
        // Overlong 3- and 4-byte forms, and values above U+10FFFF.
        {"\xE0\x80\x80", {R, R, R}},
        {"\xE0\x9F\xBF", {R, R, R}},
        {"\xF0\x80\x80\x80", {R, R, R, R}},
        {"\xF0\x8F\xBF\xBF", {R, R, R, R}},
        {"\xF4\x90\x80\x80", {R, R, R, R}},
        // Encoded surrogates are kept as the unit they encode.
        {"\xED\xA0\x80", u"\xD800"},
        {"\xED\xBF\xBF", u"\xDFFF"},
        {"\xED\xA0\xBD\xED\xB8\x80", u"\xD83D\xDE00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(to_utf16(c.bytes)), hex(c.units)) << "input " << hex(std::string(c.bytes));
    }
}

TEST(Utf16ToUtf8, EveryUnitIsWrittenLoneSurrogatesIncluded) {
    const struct {
        std::u16string units;
        const char* bytes;
    } cases[] = {
        {u"", ""},
        {u"A\x7F", "A\x7F"},
        {u"\x80", "\xC2\x80"},
        {u"\x7FF", "\xDF\xBF"},
        {u"\x800", "\xE0\xA0\x80"},
        {u"\xFFFF", "\xEF\xBF\xBF"},
        {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {u"\xD800\xDC00", "\xF0\x90\x80\x80"},
        {u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
        {u"\xD800", "\xED\xA0\x80"},
        {u"\xDC00", "\xED\xB0\x80"},
        {u"\xD800"
         u"A",
         "\xED\xA0\x80"
         "A"},
        {u"\xDE00\xD83D", "\xED\xB8\x80\xED\xA0\xBD"},  // low before high: two lone units
        {u"\xD83D\xD83D\xDE00", "\xED\xA0\xBD\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex(to_utf8(c.units)), hex(std::string(c.bytes))) << hex(c.units);
}

TEST(UtfConversion, EveryCodePointRoundTrips) {
    for (uint32_t code_point = 1; code_point <= 0x10FFFF; ++code_point) {
        std::u16string wide;
        if (code_point >= 0x10000) {
            wide = {char16_t(0xD800 + ((code_point - 0x10000) >> 10)),
                    char16_t(0xDC00 + ((code_point - 0x10000) & 0x3FF))};
        } else {
            wide = {char16_t(code_point)};  // lone surrogates included
        }
        char* text = utf16_to_utf8(wide.c_str());
        char16_t* back = utf8_to_utf16(text);
        ASSERT_EQ(std::u16string(back), wide) << "code point " << code_point;
        delete[] text;
        delete[] back;
    }
}

TEST(UtfConversion, ArbitraryBytesDecodeToTextThatRoundTrips) {
    const uint32_t seed = 12345;
    std::mt19937 random(seed);
    // Bytes biased towards the interesting lead and continuation ranges.
    const uint8_t palette[] = {'a',  '~',  0x80, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0,
                               0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x9F, 0x8F, 0x90};
    for (int round = 0; round < 20000; ++round) {
        std::string bytes(random() % 12, 'x');
        for (char& b : bytes) b = char(palette[random() % sizeof palette]);
        const std::u16string wide = to_utf16(bytes);
        ASSERT_EQ(to_utf16(to_utf8(wide)), wide) << "seed " << seed << " round " << round << ": " << hex(bytes);
    }
}

}  // namespace
