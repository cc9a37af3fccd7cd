#include "platform/wide_path.h"

#include <string>

#include "platform/utf.h"
#include "support/support.h"

namespace {

int lookup_calls = 0;
std::u16string current_directory = u"C:\\work\\";

// GetFullPathNameW's contract over a fixed current directory.
std::u16string absolute(const char16_t* name) {
    const std::u16string text(name);
    if (text.rfind(u"\\\\", 0) == 0 || (text.size() > 1 && text[1] == u':')) return text;
    return current_directory + text;
}

uint32_t fake_full_path(const char16_t* name, uint32_t capacity, char16_t* buffer) {
    ++lookup_calls;
    const std::u16string full = absolute(name);
    if (capacity < full.size() + 1) return uint32_t(full.size() + 1);
    std::copy(full.begin(), full.end(), buffer);
    buffer[full.size()] = 0;
    return uint32_t(full.size());
}

uint32_t failing_full_path(const char16_t*, uint32_t, char16_t*) {
    ++lookup_calls;
    return 0;
}

// The current directory grows between the size query and the lookup.
uint32_t moving_full_path(const char16_t* name, uint32_t capacity, char16_t* buffer) {
    const uint32_t result = fake_full_path(name, capacity, buffer);
    current_directory += u"deeper\\";
    return result;
}

std::u16string wide_path(const std::string& name, FullPathLookup lookup) {
    char16_t* wide = to_wide_path(name.c_str(), lookup);
    EXPECT_NE(wide, nullptr);
    std::u16string result(wide);
    delete[] wide;
    return result;
}

std::u16string widen(const std::string& text) {
    char16_t* wide = utf8_to_utf16(text.c_str());
    std::u16string result(wide);
    delete[] wide;
    return result;
}

TEST(ToWidePath, LongNamesGetTheLongPathPrefix) {
    const std::string short_name(LONG_PATH_UNITS - 1, 'a');
    const std::string long_name(LONG_PATH_UNITS, 'a');
    // 124 two-byte letters: 248 bytes but 124 units, still short.
    std::string accented;
    for (int i = 0; i < 124; ++i) accented += "\xC3\xA9";
    const std::string unc = "\\\\server\\share\\" + std::string(240, 'u');
    const std::string drive = "D:\\" + std::string(250, 'd');
    const std::string prefixed = "\\\\?\\C:\\" + std::string(250, 'p');
    const std::string device = "\\\\.\\" + std::string(250, 'v');
    const struct {
        const std::string& name;
        std::u16string expected;
        int lookups;
    } cases[] = {
        {short_name, widen(short_name), 0},
        {long_name, u"\\\\?\\C:\\work\\" + widen(long_name), 2},
        {accented, widen(accented), 0},
        {unc, u"\\\\?\\UNC\\server\\share\\" + widen(std::string(240, 'u')), 2},
        {drive, u"\\\\?\\" + widen(drive), 2},
        {prefixed, widen(prefixed), 0},
        {device, widen(device), 0},
    };
    for (const auto& c : cases) {
        lookup_calls = 0;
        EXPECT_EQ(wide_path(c.name, fake_full_path), c.expected) << c.name;
        EXPECT_EQ(lookup_calls, c.lookups) << c.name;
    }
}

TEST(ToWidePath, FailedLookupGivesThePlainName) {
    const std::string long_name(300, 'n');
    lookup_calls = 0;
    EXPECT_EQ(wide_path(long_name, failing_full_path), widen(long_name));
    EXPECT_EQ(lookup_calls, 1);
    EXPECT_EQ(wide_path(long_name, moving_full_path), widen(long_name));
    current_directory = u"C:\\work\\";
}

}  // namespace
