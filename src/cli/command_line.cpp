// Option parsing, the checks that follow it, and the dispatch of one command per input.
#include "cli/command_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "commands/commands.h"
#include "common/format.h"
#include "console/console.h"
#include "formats/comment_editor.h"
#include "platform/platform.h"

const CommandTable PROGRAM_COMMANDS = {encode_file, decode_file, list_file};

namespace {

constexpr uint32_t MAX_PICTURE_TYPE = 20;     // RFC 9639 section 8.8
constexpr uint32_t DEFAULT_PICTURE_TYPE = 3;  // front cover
constexpr uint32_t MAX_PADDING = MAX_METADATA_LENGTH;

constexpr int STATUS_FAILED = 1;
constexpr int STATUS_USAGE = 2;

constexpr const char* HELP_TEXT =
    "vurdo " VURDO_PROJECT_VERSION
    ": FLAC encoder and decoder\n"
    "\n"
    "  vurdo [options] IN.wav|IN.flac [OUT.flac]      encode (FLAC in: re-encode, keeping its tags)\n"
    "  vurdo [options] IN...                          encode each to IN.flac\n"
    "  vurdo -d [options] IN.flac [OUT.wav]           decode (OUT '-': standard output)\n"
    "  vurdo -t IN.flac...                            test: decode, check every CRC and the MD5\n"
    "  vurdo --list IN.flac...                        format and metadata\n"
    "  vurdo --add-replay-gain IN.flac...             ReplayGain 2.0 tags, the files as one album\n"
    "  vurdo --edit [edits] IN.flac...                rewrite the metadata only, frames untouched\n"
    "\n"
    "Encoding:\n"
    "  -0 .. -8            levels named after flac's presets (default -5)\n"
    "  -9                  the smallest files inside FLAC's streamable subset (slow)\n"
    "  -10                 smaller still, outside the subset up to 48 kHz (slower)\n"
    "  -b N                block size in samples\n"
    "  -j N                threads (0: one per processor)\n"
    "  -T NAME=VALUE       add a tag (Vorbis comment); repeatable\n"
    "  --picture FILE      add a picture (PNG, JPEG or GIF), front cover unless --picture-type\n"
    "  --picture-type N    the picture's type (0-20, RFC 9639 8.8); applies to the next --picture\n"
    "  -S SECONDS          a seek point every SECONDS (default 10); --no-seektable for none\n"
    "  --padding N         bytes of padding for later tag edits (default 8192); --no-padding\n"
    "  --no-keep           from a FLAC input keep nothing but the audio\n"
    "  --cuesheet FILE     a disc image's cue sheet as a CUESHEET block (CD audio)\n"
    "  -V, --verify        decode what was written and check it against the input\n"
    "  --replay-gain       ReplayGain 2.0 tags: each track, and all inputs as one album\n"
    "Editing (--edit; removals first, then additions in order):\n"
    "  adding: -T, --picture, --picture-type and --cuesheet, as when encoding\n"
    "  --remove-tag NAME   remove every tag of that name (letter case ignored)\n"
    "  --remove-all-tags   remove every tag (the vendor string stays)\n"
    "  --remove-pictures   remove every picture\n"
    "Decoding:\n"
    "  --raw               samples only: signed, little-endian, interleaved, no WAVE header\n"
    "  --skip N, --until N first and end sample (per channel)\n"
    "  --no-md5, --no-crc  skip those checks\n"
    "  a WAVE of 4 GiB or more is written as RF64 when its length is known in advance\n"
    "  -t/-d/--list -j N   N inputs at once, when there are several\n"
    "All:\n"
    "  -o OUT              output file (one input)\n"
    "  -f                  overwrite existing files\n"
    "  -s                  silent: only errors\n"
    "  --version\n";

enum OptionId {
    OPTION_DECODE,
    OPTION_TEST,
    OPTION_LIST,
    OPTION_BLOCK_SIZE,
    OPTION_THREADS,
    OPTION_TAG,
    OPTION_PICTURE,
    OPTION_PICTURE_TYPE,
    OPTION_SEEK_INTERVAL,
    OPTION_NO_SEEKTABLE,
    OPTION_PADDING,
    OPTION_NO_PADDING,
    OPTION_NO_KEEP,
    OPTION_CUESHEET,
    OPTION_VERIFY,
    OPTION_REPLAY_GAIN,
    OPTION_ADD_REPLAY_GAIN,
    OPTION_EDIT,
    OPTION_REMOVE_TAG,
    OPTION_REMOVE_ALL_TAGS,
    OPTION_REMOVE_PICTURES,
    OPTION_RAW,
    OPTION_SKIP,
    OPTION_UNTIL,
    OPTION_NO_MD5,
    OPTION_NO_CRC,
    OPTION_OUTPUT,
    OPTION_FORCE,
    OPTION_SILENT,
    OPTION_VERSION,
    OPTION_HELP,
};

struct OptionSpec {
    const char* name;  // matched exactly, case-sensitively
    OptionId id;
    bool takes_value;  // the next argument is the value
};

// The levels -0 .. -10 are recognised before this table.
// clang-format off
constexpr OptionSpec OPTION_TABLE[] = {
    {"-d", OPTION_DECODE, false},
    {"--decode", OPTION_DECODE, false},
    {"-t", OPTION_TEST, false},
    {"--test", OPTION_TEST, false},
    {"--list", OPTION_LIST, false},
    {"-b", OPTION_BLOCK_SIZE, true},
    {"-j", OPTION_THREADS, true},
    {"-T", OPTION_TAG, true},
    {"--picture", OPTION_PICTURE, true},
    {"--picture-type", OPTION_PICTURE_TYPE, true},
    {"-S", OPTION_SEEK_INTERVAL, true},
    {"--no-seektable", OPTION_NO_SEEKTABLE, false},
    {"--padding", OPTION_PADDING, true},
    {"--no-padding", OPTION_NO_PADDING, false},
    {"--no-keep", OPTION_NO_KEEP, false},
    {"--cuesheet", OPTION_CUESHEET, true},
    {"-V", OPTION_VERIFY, false},
    {"--verify", OPTION_VERIFY, false},
    {"--replay-gain", OPTION_REPLAY_GAIN, false},
    {"--add-replay-gain", OPTION_ADD_REPLAY_GAIN, false},
    {"--edit", OPTION_EDIT, false},
    {"--remove-tag", OPTION_REMOVE_TAG, true},
    {"--remove-all-tags", OPTION_REMOVE_ALL_TAGS, false},
    {"--remove-pictures", OPTION_REMOVE_PICTURES, false},
    {"--raw", OPTION_RAW, false},
    {"--skip", OPTION_SKIP, true},
    {"--until", OPTION_UNTIL, true},
    {"--no-md5", OPTION_NO_MD5, false},
    {"--no-crc", OPTION_NO_CRC, false},
    {"-o", OPTION_OUTPUT, true},
    {"-f", OPTION_FORCE, false},
    {"--force", OPTION_FORCE, false},
    {"-s", OPTION_SILENT, false},
    {"--silent", OPTION_SILENT, false},
    {"--version", OPTION_VERSION, false},
    {"-h", OPTION_HELP, false},
    {"--help", OPTION_HELP, false},
};
// clang-format on

// The matching entry, or null. A value option given as the last argument does not match.
const OptionSpec* find_option(const char* argument, bool value_follows) {
    for (const OptionSpec& option : OPTION_TABLE) {
        if (std::strcmp(argument, option.name) == 0) return option.takes_value && !value_follows ? nullptr : &option;
    }
    return nullptr;
}

// -0 .. -9 and -10; -1 when the argument is no level (-11, -05, -5x).
int32_t level_of(const char* argument) {
    if (argument[0] != '-') return -1;
    if (argument[1] >= '0' && argument[1] <= '9' && argument[2] == 0) return argument[1] - '0';
    if (std::strcmp(argument, "-10") == 0) return 10;
    return -1;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Leading white space, an optional sign, then digits up to the first other character;
// no digits give 0. Sets *negative and returns the magnitude, *overflow when it does
// not fit in 64 bits.
uint64_t read_decimal(const char* text, bool* negative, bool* overflow) {
    while (is_space(*text)) ++text;
    *negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    *overflow = false;
    uint64_t value = 0;
    for (; is_digit(*text); ++text) {
        const uint64_t digit = uint64_t(*text - '0');
        if (value > (UINT64_MAX - digit) / 10) *overflow = true;
        value = value * 10 + digit;
    }
    return value;
}

// A signed 32-bit number; values out of range saturate at the nearest end.
int32_t parse_signed(const char* text) {
    bool negative = false, overflow = false;
    const uint64_t magnitude = read_decimal(text, &negative, &overflow);
    if (negative) return overflow || magnitude > uint64_t(INT32_MAX) + 1 ? INT32_MIN : int32_t(-int64_t(magnitude));
    return overflow || magnitude > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(magnitude);
}

// An unsigned 64-bit number: a minus sign negates modulo 2^64, overflow gives the
// largest value.
uint64_t parse_unsigned64(const char* text) {
    bool negative = false, overflow = false;
    const uint64_t magnitude = read_decimal(text, &negative, &overflow);
    if (overflow) return UINT64_MAX;
    return negative ? 0 - magnitude : magnitude;
}

// Well-formed UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing
// above U+10FFFF.
bool is_well_formed_utf8(const char* text) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
    while (*bytes != 0) {
        const uint8_t lead = *bytes++;
        if (lead < 0x80) continue;
        if (lead < 0xC2 || lead > 0xF4) return false;
        const int followers = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        // The second byte's range narrows after E0 (overlong), ED (surrogates),
        // F0 (overlong) and F4 (above U+10FFFF).
        const uint8_t low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
        const uint8_t high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
        if (*bytes < low || *bytes > high) return false;
        ++bytes;
        for (int k = 1; k < followers; ++k, ++bytes) {
            if (*bytes < 0x80 || *bytes > 0xBF) return false;
        }
    }
    return true;
}

// The `length` bytes of a field name (RFC 9639 section 8.6), for `option`. False
// after the usage message.
bool check_tag_name(const char* option, const char* name, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (uint8_t(name[i]) < 0x20 || uint8_t(name[i]) > 0x7D || name[i] == '=') {
            print_to(stderr, "vurdo: %s: a tag name is printable ASCII but '=' (RFC 9639 8.6), not \"%.*s\"\n", option,
                     int(length), name);
            return false;
        }
    }
    if (length == 0) {
        print_to(stderr, "vurdo: %s: a tag name is printable ASCII but '=' (RFC 9639 8.6), not \"\"\n", option);
        return false;
    }
    return true;
}

// A tag NAME=VALUE as a Vorbis comment field (RFC 9639 section 8.6). False after the
// usage message.
bool check_tag(const char* tag) {
    const char* equals = std::strchr(tag, '=');
    if (!equals || equals == tag) {
        print_to(stderr, "vurdo: -T wants NAME=VALUE, not \"%s\"\n", tag);
        return false;
    }
    if (!check_tag_name("-T", tag, size_t(equals - tag))) return false;
    if (!is_well_formed_utf8(tag)) {
        print_to(stderr, "vurdo: -T: tags are UTF-8 (RFC 9639 8.6); this one is not (is the terminal set to UTF-8?)\n");
        return false;
    }
    return true;
}

int32_t thread_count(const char* text) {
    int32_t threads = parse_signed(text);
    if (threads <= 0) {
        const uint32_t processors = platform_processor_count();
        threads = processors == 0 ? 1 : processors > MAX_THREADS ? int32_t(MAX_THREADS) : int32_t(processors);
    }
    return threads > int32_t(MAX_THREADS) ? int32_t(MAX_THREADS) : threads;
}

// Applies one option; `value` is its argument when it takes one. Returns PARSE_RUN to
// go on, or the exit status after printing.
int apply_option(CommandLine* line, OptionId id, const char* value) {
    EncodeOptions* options = &line->options;
    switch (id) {
        case OPTION_DECODE:
            line->command = COMMAND_DECODE;
            break;
        case OPTION_TEST:
            line->command = COMMAND_TEST;
            break;
        case OPTION_LIST:
            line->command = COMMAND_LIST;
            break;
        case OPTION_BLOCK_SIZE:
            options->block_size = parse_signed(value);
            break;
        case OPTION_THREADS:
            options->threads = thread_count(value);
            break;
        case OPTION_TAG:
            if (!check_tag(value)) return STATUS_USAGE;
            options->tags[options->tag_count++] = value;
            break;
        case OPTION_PICTURE:
            options->pictures[options->picture_count++] = PictureArg{value, line->picture_type};
            line->picture_type = DEFAULT_PICTURE_TYPE;
            break;
        case OPTION_PICTURE_TYPE:
            line->picture_type = uint32_t(parse_signed(value));
            if (line->picture_type > MAX_PICTURE_TYPE) {
                print_to(stderr, "vurdo: picture types are 0 to 20\n");
                return STATUS_USAGE;
            }
            break;
        case OPTION_SEEK_INTERVAL:
            options->seek_interval = std::strtod(value, nullptr);
            break;
        case OPTION_NO_SEEKTABLE:
            options->seek_interval = 0.0;
            break;
        case OPTION_PADDING:
            options->padding = uint32_t(parse_signed(value));
            if (options->padding > MAX_PADDING) {
                print_to(stderr, "vurdo: padding is 0 to 16777215 bytes\n");
                return STATUS_USAGE;
            }
            break;
        case OPTION_NO_PADDING:
            options->padding = 0;
            break;
        case OPTION_NO_KEEP:
            options->keep = 0;
            break;
        case OPTION_CUESHEET:
            options->cuesheet = value;
            break;
        case OPTION_VERIFY:
            options->verify = 1;
            break;
        case OPTION_REPLAY_GAIN:
            line->replay_gain = 1;
            break;
        case OPTION_ADD_REPLAY_GAIN:
            line->command = COMMAND_ADD_REPLAY_GAIN;
            break;
        case OPTION_EDIT:
            line->command = COMMAND_EDIT;
            break;
        case OPTION_REMOVE_TAG:
            if (!check_tag_name("--remove-tag", value, std::strlen(value))) return STATUS_USAGE;
            line->removed_tags[line->removed_tag_count++] = value;
            break;
        case OPTION_REMOVE_ALL_TAGS:
            line->remove_all_tags = 1;
            break;
        case OPTION_REMOVE_PICTURES:
            line->remove_pictures = 1;
            break;
        case OPTION_RAW:
            line->raw = 1;
            break;
        case OPTION_SKIP:
            line->skip = parse_unsigned64(value);
            break;
        case OPTION_UNTIL:
            line->until = parse_unsigned64(value);
            break;
        case OPTION_NO_MD5:
            line->check_flags &= ~CHECK_MD5;
            break;
        case OPTION_NO_CRC:
            line->check_flags &= ~CHECK_CRC;
            break;
        case OPTION_OUTPUT:
            line->output_name = value;
            break;
        case OPTION_FORCE:
            force_overwrite = 1;
            break;
        case OPTION_SILENT:
            silent = 1;
            break;
        case OPTION_VERSION:
            print_to(stdout, "vurdo %s (decoder %s)\n", VURDO_VERSION, VURDO_VERSION);
            return 0;
        case OPTION_HELP:
            print_to(stdout, "%s", HELP_TEXT);
            return 0;
    }
    return PARSE_RUN;
}

// Walks the arguments from index 1. Returns PARSE_RUN or the exit status.
int parse_arguments(CommandLine* line, int count, char** arguments) {
    for (int i = 1; i < count; ++i) {
        const char* argument = arguments[i];
        if (argument[0] != '-' || argument[1] == 0) {
            if (add_input(&line->inputs, argument) != 0) return STATUS_FAILED;
            continue;
        }
        if (std::strcmp(argument, "--") == 0) {
            for (++i; i < count; ++i) {
                if (add_input(&line->inputs, arguments[i]) != 0) return STATUS_FAILED;
            }
            break;
        }
        const int32_t level = level_of(argument);
        if (level >= 0) {
            line->options.level = level;
            continue;
        }
        const OptionSpec* option = find_option(argument, i + 1 < count);
        if (!option) {
            print_to(stderr, "vurdo: unknown option %s (vurdo --help)\n", argument);
            return STATUS_USAGE;
        }
        const char* value = option->takes_value ? arguments[++i] : nullptr;
        const int status = apply_option(line, option->id, value);
        if (status != PARSE_RUN) return status;
    }
    return PARSE_RUN;
}

// Whether the second of two inputs names the output of the first.
bool second_is_output(const CommandLine* line, const char* first, const char* second) {
    if (line->command == COMMAND_ENCODE) {
        return (has_extension(second, ".flac") && !is_flac_name(first)) ||
               (has_extension(first, ".flac") && has_extension(second, ".flac") &&
                platform_file_kind(second) == PLATFORM_FILE_ABSENT);
    }
    if (line->command == COMMAND_DECODE) {
        return has_extension(second, ".wav") || has_extension(second, ".raw") || std::strcmp(second, "-") == 0;
    }
    return false;
}

int run_encode(const CommandLine* line, const EncodeOptions* options, const CommandTable* commands, const char* input) {
    if (line->output_name) return commands->encode(input, line->output_name, options);
    if (std::strcmp(input, "-") == 0) {
        print_to(stderr, "vurdo: from standard input, name the output with -o\n");
        return 1;
    }
    char* output = replace_extension(input, ".flac");
    if (!output) {
        print_to(stderr, "vurdo: out of memory\n");
        return 1;
    }
    int result = 1;
    // One file under two names ("song.flac" and "./song.flac", a hard link, or
    // letter case on a file system that ignores it) is found by file identity, so an
    // output that does not exist yet is never the input.
    if (!force_overwrite && platform_same_file(input, output)) {
        print_to(stderr, "%s: would replace itself (-f to re-encode in place)\n", input);
    } else {
        result = commands->encode(input, output, options);
    }
    delete[] output;
    return result;
}

int run_decode(const CommandLine* line, const CommandTable* commands, const char* input) {
    if (line->output_name) {
        return commands->decode(input, line->output_name, line->raw, line->check_flags, line->skip, line->until);
    }
    char* output = replace_extension(input, line->raw ? ".raw" : ".wav");
    if (!output) {
        print_to(stderr, "vurdo: out of memory\n");
        return 1;
    }
    const int result = commands->decode(input, output, line->raw, line->check_flags, line->skip, line->until);
    delete[] output;
    return result;
}

// --edit over every input, the options' tags, pictures and cue sheet the additions.
int run_edit(const CommandLine* line) {
    MetadataEdit edit;
    edit.drop_names = line->removed_tags;
    edit.drop_count = line->removed_tag_count;
    edit.drop_all_comments = line->remove_all_tags != 0;
    edit.add = line->options.tags;
    edit.add_count = line->options.tag_count;
    edit.drop_pictures = line->remove_pictures != 0;
    edit.pictures = line->options.pictures;
    edit.picture_count = line->options.picture_count;
    edit.cuesheet = line->options.cuesheet;
    return edit_files(line->inputs.names, line->inputs.count, &edit);
}

}  // namespace

int parse_command_line(CommandLine* line, int count, char** arguments) {
    // Every tag and picture consumes an argument, so one slot per argument suffices.
    const size_t slots = count > 0 ? size_t(count) : 1;
    line->options.tags = new (std::nothrow) const char*[slots];
    line->options.pictures = new (std::nothrow) PictureArg[slots];
    line->removed_tags = new (std::nothrow) const char*[slots];
    if (!line->options.tags || !line->options.pictures || !line->removed_tags) return STATUS_FAILED;

    const int status = parse_arguments(line, count, arguments);
    if (status != PARSE_RUN) return status;

    InputList* inputs = &line->inputs;
    if (inputs->count == 0) {
        print_to(stderr, "%s", HELP_TEXT);
        return STATUS_USAGE;
    }
    if (line->output_name && inputs->count > 1) {
        print_to(stderr, "vurdo: -o goes with one input\n");
        return STATUS_USAGE;
    }
    // Tags are written back into the files measured: a stream read once cannot take them.
    if (line->command == COMMAND_ADD_REPLAY_GAIN) {
        for (uint32_t i = 0; i < inputs->count; ++i) {
            if (std::strcmp(inputs->names[i], "-") == 0) {
                print_to(stderr, "vurdo: --add-replay-gain tags files, not standard input\n");
                return STATUS_USAGE;
            }
        }
    }
    if (line->command == COMMAND_EDIT) {
        const EncodeOptions& options = line->options;
        if (line->removed_tag_count == 0 && !line->remove_all_tags && options.tag_count == 0 &&
            !line->remove_pictures && options.picture_count == 0 && !options.cuesheet) {
            print_to(stderr,
                     "vurdo: --edit wants an edit: -T, --remove-tag, --remove-all-tags, --picture, "
                     "--remove-pictures or --cuesheet\n");
            return STATUS_USAGE;
        }
        if (line->output_name) {
            print_to(stderr, "vurdo: --edit writes into its inputs; -o goes with encoding and decoding\n");
            return STATUS_USAGE;
        }
        for (uint32_t i = 0; i < inputs->count; ++i) {
            if (std::strcmp(inputs->names[i], "-") == 0) {
                print_to(stderr, "vurdo: --edit edits files, not standard input\n");
                return STATUS_USAGE;
            }
        }
    }
    if (!line->output_name && inputs->count == 2 && second_is_output(line, inputs->names[0], inputs->names[1])) {
        // A wildcard match moves to the output slot with its storage.
        line->output_name = inputs->names[1];
        line->output_built = inputs->built[1];
        inputs->count = 1;
    }
    return PARSE_RUN;
}

void free_command_line(CommandLine* line) {
    InputList* inputs = &line->inputs;
    for (uint32_t i = 0; i < inputs->count; ++i) {
        if (inputs->built[i]) delete[] inputs->names[i];
    }
    if (line->output_built) delete[] line->output_name;
    delete[] inputs->names;
    delete[] inputs->built;
    delete[] line->options.tags;
    delete[] line->options.pictures;
    delete[] line->removed_tags;
    *line = CommandLine{};
}

int run_input(const CommandLine* line, const EncodeOptions* options, const CommandTable* commands, const char* input) {
    switch (line->command) {
        case COMMAND_LIST:
            return commands->list(input);
        case COMMAND_TEST:
            return commands->decode(input, nullptr, 0, line->check_flags, 0, 0);
        case COMMAND_DECODE:
            return run_decode(line, commands, input);
        case COMMAND_ENCODE:
            return run_encode(line, options, commands, input);
        case COMMAND_ADD_REPLAY_GAIN:
        case COMMAND_EDIT:
            break;
    }
    return 1;
}

int run_inputs(const CommandLine* line, const CommandTable* commands) {
    if (line->command == COMMAND_ADD_REPLAY_GAIN) return add_replay_gain(line->inputs.names, line->inputs.count);
    if (line->command == COMMAND_EDIT) return run_edit(line);
    // -j with several inputs to test, decode or list runs that many inputs at once; with
    // one input, and for encoding, it is the encoder's thread count.
    const bool decoding =
        line->command == COMMAND_TEST || line->command == COMMAND_DECODE || line->command == COMMAND_LIST;
    if (decoding && line->options.threads > 1 && line->inputs.count > 1) {
        return run_inputs_at_once(line, commands, uint32_t(line->options.threads));
    }
    // With --replay-gain the encodes fill one album, tagged after the last of them.
    EncodeOptions options = line->options;
    if (line->command == COMMAND_ENCODE && line->replay_gain) {
        options.replay_gain = replay_gain_album_create();
        if (!options.replay_gain) {
            print_to(stderr, "vurdo: out of memory\n");
            return STATUS_FAILED;
        }
    }
    int status = 0;
    for (uint32_t i = 0; i < line->inputs.count; ++i) {
        status |= run_input(line, &options, commands, line->inputs.names[i]) != 0 ? 1 : 0;
    }
    if (options.replay_gain) status |= replay_gain_album_finish(options.replay_gain);
    return status;
}

int run_command_line_with(const CommandTable* commands, int count, char** arguments) {
    CommandLine line;
    int status = parse_command_line(&line, count, arguments);
    if (status == PARSE_RUN) status = run_inputs(&line, commands);
    free_command_line(&line);
    return status;
}

int run_command_line(int count, char** arguments) { return run_command_line_with(&PROGRAM_COMMANDS, count, arguments); }

int program_entry(int argc, char** argv) {
    int count = 0;
    char** arguments = platform_arguments(argc, argv, &count);
    if (!arguments) {
        print_to(stderr, "vurdo: out of memory\n");
        return STATUS_FAILED;
    }
    platform_prepare_interruption();
    int status = run_command_line(count, arguments);
    platform_free_arguments(arguments, count, argv);
    // Help, the version and listings go to standard output: one that cannot take them
    // (a full disk, a closed pipe) fails the run like any other write.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if ((!flushed || std::ferror(stdout)) && status == 0) {
        print_to(stderr, "vurdo: standard output: %s\n", platform_error_text(error != 0 ? error : EIO));
        status = STATUS_FAILED;
    }
    return status;
}
