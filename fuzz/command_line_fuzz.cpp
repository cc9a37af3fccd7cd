// Fuzz target: the command line alone. The input is the argument list, arguments
// separated by zero bytes; it is parsed, checked and dispatched exactly as the program
// does, but to commands that only look at what they are given, so no file is opened,
// read or written (an input naming a folder, which would be walked, is passed over). The parse must end with status 0,
// 1 or 2, hand every command values inside the documented ranges, and never read a string it does not own (ASan).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "common/format.h"
#include "common/types.h"
#include "fuzz_input.h"
#include "platform/platform.h"

namespace {

constexpr size_t MAX_ARGUMENTS = 64;

// Every string a command receives is read to its end, so a dangling one shows up.
void touch(const char* text) {
    if (!text) std::abort();
    volatile size_t length = std::strlen(text);
    (void)length;
}

int check_encode(const char* input, const char* output, const EncodeOptions* options) {
    touch(input);
    touch(output);
    if (options->level < 0 || options->level > 10) std::abort();
    if (options->threads < 1 || options->threads > int32_t(MAX_THREADS)) std::abort();
    // The block size and the seek interval are the encoder's to check.
    if (options->padding > MAX_METADATA_LENGTH) std::abort();
    for (uint32_t i = 0; i < options->tag_count; ++i) {
        touch(options->tags[i]);
        if (!std::strchr(options->tags[i], '=')) std::abort();
    }
    for (uint32_t i = 0; i < options->picture_count; ++i) {
        const PictureArg& picture = options->pictures[i];
        touch(picture.file);
        if (picture.type > 20) std::abort();
        // The parts of the long form lie inside the argument, before the file name.
        if (picture.mime_type && picture.mime_type + picture.mime_length >= picture.file) std::abort();
        if (picture.description && picture.description + picture.description_length >= picture.file) std::abort();
    }
    return 0;
}

int check_decode(const char* input, const char* output, int raw, uint32_t check_flags, const DecodeRange& range, bool) {
    touch(input);
    for (const SamplePosition* position : {&range.skip, &range.until}) {
        if (position->text) touch(position->text);
        if (position->origin != POSITION_START && position != &range.until) std::abort();
    }
    if (output) touch(output);
    if ((raw != 0 && raw != 1) || check_flags > (CHECK_CRC | CHECK_MD5)) std::abort();
    return 0;
}

int check_list(const char* input) {
    touch(input);
    return 1;
}

const CommandTable CHECKING_COMMANDS = {check_encode, check_decode, check_list};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Argument 0 is the program's name and never looked at.
    std::vector<std::string> strings = {"vurdo"};
    std::string current;
    for (size_t i = 0; i < size && strings.size() < MAX_ARGUMENTS; ++i) {
        if (data[i] == 0) {
            strings.push_back(current);
            current.clear();
        } else {
            current.push_back(char(data[i]));
        }
    }
    if (!current.empty() && strings.size() < MAX_ARGUMENTS) strings.push_back(current);
    // A folder named as an input is walked for its files, which would read the file
    // system ("/", "..") instead of the command line: such inputs are passed over.
    for (size_t i = 1; i < strings.size(); ++i) {
        if (platform_file_kind(strings[i].c_str()) == PLATFORM_FILE_DIRECTORY) return 0;
    }
    std::vector<char*> arguments;
    for (std::string& s : strings) arguments.push_back(s.data());
    arguments.push_back(nullptr);
    // Lines whose effects go past the command table are parsed, not run: --edit and
    // --add-replay-gain rewrite files, --delete-input removes the inputs of commands that
    // succeed (as the checking ones do), --keep-time sets times and --replay-gain tags the
    // outputs. "--delete-input *" once removed every file of the fuzzer's working folder.
    CommandLine line;
    const int parsed = parse_command_line(&line, int(strings.size()), arguments.data());
    const bool changes_files = line.command == COMMAND_EDIT || line.command == COMMAND_ADD_REPLAY_GAIN ||
                               line.delete_input || line.keep_time || line.replay_gain;
    free_command_line(&line);
    if (parsed < PARSE_RUN || parsed > 2) std::abort();
    if (parsed == PARSE_RUN && changes_files) return 0;
    const int status = run_command_line_with(&CHECKING_COMMANDS, int(strings.size()), arguments.data());
    if (status < 0 || status > 2) std::abort();
    return 0;
}
