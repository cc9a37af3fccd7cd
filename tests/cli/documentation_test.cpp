// The man page and the bash completion name every option the help text shows, so that
// an option added to the program without them fails here.
#include <cctype>
#include <string>
#include <vector>

#include "cli/help_text.h"
#include "support/support.h"

namespace {

// The options of the help text: every word of the option column that begins with '-'.
std::vector<std::string> help_options() {
    std::vector<std::string> options;
    const std::string help = EXPECTED_HELP;
    size_t line_start = 0;
    while (line_start < help.size()) {
        const size_t line_end = help.find('\n', line_start);
        const std::string line = help.substr(line_start, line_end - line_start);
        line_start = line_end + 1;
        if (line.rfind("  -", 0) != 0) continue;
        // The option column is 20 wide; a longer option runs on past it.
        const std::string column = line.substr(2);
        size_t at = 0;
        while ((at = column.find('-', at)) != std::string::npos && at < 20) {
            if (at > 0 && column[at - 1] != ' ' && column[at - 1] != '/') {
                ++at;
                continue;
            }
            size_t end = at + 1;
            while (end < column.size() && (std::isalnum(static_cast<unsigned char>(column[end])) || column[end] == '-'))
                ++end;
            options.push_back(column.substr(at, end - at));
            at = end;
        }
    }
    return options;
}

// The word stands alone: white space or a quote on either side.
bool has_word(const std::string& text, const std::string& word) {
    const auto apart = [](char c) { return c == ' ' || c == '\n' || c == '"'; };
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const size_t end = at + word.size();
        if (at > 0 && apart(text[at - 1]) && end < text.size() && apart(text[end])) return true;
    }
    return false;
}

TEST(Documentation, ManPageAndCompletionNameEveryOption) {
    const std::vector<std::string> options = help_options();
    ASSERT_GE(options.size(), 25u);
    std::string man = read_file(VURDO_MAN_PAGE);
    // roff writes a minus sign as "\-".
    for (size_t at = 0; (at = man.find("\\-", at)) != std::string::npos;) man.erase(at, 1);
    const std::string completion = read_file(VURDO_BASH_COMPLETION);
    for (const std::string& option : options) {
        EXPECT_NE(man.find(option), std::string::npos) << "man page lacks " << option;
    }
    for (const std::string& option : options) {
        if (option == "--") continue;
        EXPECT_TRUE(has_word(completion, option)) << "completion lacks " << option;
    }
    for (const char* section : {".SH EXIT STATUS", ".SH EXAMPLES", ".SH OPTIONS"}) {
        EXPECT_NE(man.find(section), std::string::npos) << section;
    }
}

}  // namespace
