// Option parsing, the checks that follow it, and the dispatch of one command per input.
#include "cli/command_line.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cli/batch_outputs.h"
#include "commands/commands.h"
#include "common/format.h"
#include "common/utf8_text.h"
#include "console/console.h"
#include "formats/comment_editor.h"
#include "platform/platform.h"

// Turns the argument list into a CommandLine and runs the chosen command on its inputs.
// run_command_line_with parses, runs and frees in that order, whatever the parse returned; each
// parsing step hands back PARSE_RUN to go on or an exit status to stop with. Options are looked up
// in a table and applied one at a time, then folders are expanded, combinations are checked, and a
// second name may become the output. Commands are called through a CommandTable, so a caller can
// supply its own functions. Values are kept as pointers into the arguments, which must outlive the
// CommandLine, and a few switches are process-wide variables.
const CommandTable PROGRAM_COMMANDS = {encode_file, decode_file, list_file, decode_extension};

namespace {

constexpr uint32_t MAX_PICTURE_TYPE = 20;     // RFC 9639 section 8.8
constexpr uint32_t DEFAULT_PICTURE_TYPE = 3;  // front cover
// Padding is a metadata block of its own, so it cannot be longer than the 24-bit length field of a
// block header can state.
constexpr uint32_t MAX_PADDING = MAX_METADATA_LENGTH;

// 1 means that the work failed, 2 that the command line was wrong. 0 is also a possible result of
// parsing, after --help or --version, so PARSE_RUN has to differ from all three.
constexpr int STATUS_FAILED = 1;
constexpr int STATUS_USAGE = 2;

// Goes to standard output with status 0 for --help, and to standard error with status 2 when there
// is nothing to work on.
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
    "  a folder as IN: its FLAC files, subfolders too, and a count at the end\n"
    "\n"
    "Encoding:\n"
    "  -0 .. -8            levels named after flac's presets (default -5)\n"
    "  -9                  the smallest files inside FLAC's streamable subset (slow)\n"
    "  -10                 smaller still, outside the subset up to 48 kHz (slower)\n"
    "  -b N                block size in samples\n"
    "  -j N                threads (0: one per processor)\n"
    "  -T NAME=VALUE       add a tag (Vorbis comment); repeatable\n"
    "  --tag-from-file NAME=FILE  add a tag whose value is the text of FILE (UTF-8)\n"
    "  --picture FILE      add a picture (PNG, JPEG or GIF), front cover unless --picture-type\n"
    "  --picture SPEC      [TYPE]|[MIME]|[DESCRIPTION]|[WxHxDEPTH[/COLORS]]|FILE, empty parts from FILE\n"
    "  --picture-type N    the picture's type (0-20, RFC 9639 8.8); applies to the next --picture\n"
    "  -S SECONDS          a seek point every SECONDS (default 10); --no-seektable for none\n"
    "  --padding N         bytes of padding for later tag edits (default 8192); --no-padding\n"
    "  -P N                the same as --padding N\n"
    "  --no-keep           from a FLAC input keep nothing but the audio\n"
    "  --cuesheet FILE     a disc image's cue sheet as a CUESHEET block (CD audio)\n"
    "  -V, --verify        decode what was written and check it against the input\n"
    "  --replay-gain       ReplayGain 2.0 tags: each track, and all inputs as one album\n"
    "  --recurse           a folder as IN: its .wav, .rf64, .w64, .aif(f) files, subfolders too\n"
    "  --ignore-chunk-sizes  read the PCM data to the end of the input, whatever its size says\n"
    "  flac's -e -p -A -l -r -m -M -q --lax are refused: the level chooses these\n"
    "Editing (--edit; removals first, then additions in order):\n"
    "  adding: -T, --picture, --picture-type and --cuesheet, as when encoding\n"
    "  --remove-tag NAME   remove every tag of that name (letter case ignored)\n"
    "  --remove-all-tags   remove every tag (the vendor string stays)\n"
    "  --remove-pictures   remove every picture\n"
    "Decoding:\n"
    "  --raw               samples only: signed, little-endian, interleaved, no WAVE header\n"
    "  --skip N, --until N first and end sample (per channel)\n"
    "  --skip M:SS.ss      a time in place of N; --until -N or -M:SS.ss: from the end,\n"
    "                      --until +N or +M:SS.ss: from the --skip point\n"
    "  --no-md5, --no-crc  skip those checks\n"
    "  -F                  damaged frames as silence, the rest in time (--decode-through-errors)\n"
    "  a WAVE of 4 GiB or more is written as RF64 when its length is known in advance\n"
    "  -t/-d/--list -j N   N inputs at once, when there are several;\n"
    "                      one input to -t or -d: decoded on two threads\n"
    "All:\n"
    "  -o OUT              output file (one input)\n"
    "  --output-dir DIR    each output into DIR under its own name\n"
    "  --keep-time         each output gets its input's modification time\n"
    "  --keep-foreign-metadata  keep a WAVE/RF64/W64/AIFF input's other chunks; -d restores them\n"
    "  --delete-input      delete each input once its output is written and verified\n"
    "  -f                  overwrite existing files\n"
    "  -s                  silent: only errors\n"
    "  every --NAME VALUE may also be written --NAME=VALUE\n"
    "  --version\n";

// Spellings that mean the same share one id, as -P and --padding do. A new id needs a row in
// OPTION_TABLE and a case in apply_option; without the case the option would be accepted and do
// nothing.
enum OptionId {
    OPTION_DECODE,
    OPTION_TEST,
    OPTION_LIST,
    OPTION_BLOCK_SIZE,
    OPTION_THREADS,
    OPTION_TAG,
    OPTION_PICTURE,
    OPTION_PICTURE_TYPE,
    OPTION_TAG_FROM_FILE,
    OPTION_IGNORE_CHUNK_SIZES,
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
    OPTION_THROUGH_ERRORS,
    OPTION_OUTPUT,
    OPTION_OUTPUT_DIR,
    OPTION_KEEP_TIME,
    OPTION_KEEP_FOREIGN,
    OPTION_DELETE_INPUT,
    OPTION_FORCE,
    OPTION_SILENT,
    OPTION_VERSION,
    OPTION_HELP,
    OPTION_RECURSE,
};

// One spelling of an option. parse_arguments uses takes_value to decide both whether the next
// argument is consumed and whether the form with an equals sign is allowed.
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
    {"--tag-from-file", OPTION_TAG_FROM_FILE, true},
    {"-S", OPTION_SEEK_INTERVAL, true},
    {"--no-seektable", OPTION_NO_SEEKTABLE, false},
    {"--padding", OPTION_PADDING, true},
    {"-P", OPTION_PADDING, true},
    {"--no-padding", OPTION_NO_PADDING, false},
    {"--no-keep", OPTION_NO_KEEP, false},
    {"--cuesheet", OPTION_CUESHEET, true},
    {"-V", OPTION_VERIFY, false},
    {"--verify", OPTION_VERIFY, false},
    {"--ignore-chunk-sizes", OPTION_IGNORE_CHUNK_SIZES, false},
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
    {"-F", OPTION_THROUGH_ERRORS, false},
    {"--decode-through-errors", OPTION_THROUGH_ERRORS, false},
    {"-o", OPTION_OUTPUT, true},
    {"--output-dir", OPTION_OUTPUT_DIR, true},
    {"--keep-time", OPTION_KEEP_TIME, false},
    {"--keep-foreign-metadata", OPTION_KEEP_FOREIGN, false},
    {"--delete-input", OPTION_DELETE_INPUT, false},
    {"-f", OPTION_FORCE, false},
    {"--force", OPTION_FORCE, false},
    {"-s", OPTION_SILENT, false},
    {"--silent", OPTION_SILENT, false},
    {"--version", OPTION_VERSION, false},
    {"-h", OPTION_HELP, false},
    {"--help", OPTION_HELP, false},
    {"--recurse", OPTION_RECURSE, false},
};
// clang-format on

// The entry named by the first `length` bytes of `name`, or null.
const OptionSpec* find_option(const char* name, size_t length) {
    // The lengths are compared first, so a prefix such as --pad does not match --padding and
    // memcmp stays inside both strings. The caller's length stops before an equals sign.
    for (const OptionSpec& option : OPTION_TABLE) {
        if (std::strlen(option.name) == length && std::memcmp(name, option.name, length) == 0) return &option;
    }
    return nullptr;
}

// The reference encoder's options that tune its own analysis (windows, orders,
// precisions, stereo search, subset). This program sets all of them by level, so they
// are refused rather than taken and ignored. Their short forms may carry a value
// glued on (-l8); the long forms may carry "=VALUE".
constexpr const char* REFUSED_SHORT_OPTIONS = "epAlrmMq";
// Compared without their value, so --max-lpc-order=8 is recognised by the part before the equals
// sign.
constexpr const char* REFUSED_LONG_OPTIONS[] = {
    "--exhaustive-model-search",
    "--no-exhaustive-model-search",
    "--qlp-coeff-precision-search",
    "--no-qlp-coeff-prec-search",
    "--apodization",
    "--max-lpc-order",
    "--rice-partition-order",
    "--mid-side",
    "--no-mid-side",
    "--adaptive-mid-side",
    "--no-adaptive-mid-side",
    "--qlp-coeff-precision",
    "--lax",
    "--no-lax",
};

// Expects a dash followed by at least one character, which parse_arguments has made sure of:
// strchr would also find the terminator of the list. It is asked only after find_option gave
// nothing, and only decides which message is printed.
bool is_refused_option(const char* argument) {
    if (argument[1] != '-') return std::strchr(REFUSED_SHORT_OPTIONS, argument[1]) != nullptr;
    const size_t length = std::strcspn(argument, "=");
    for (const char* name : REFUSED_LONG_OPTIONS) {
        if (std::strlen(name) == length && std::memcmp(argument, name, length) == 0) return true;
    }
    return false;
}

// -0 .. -9 and -10; -1 when the argument is no level (-11, -05, -5x).
int32_t level_of(const char* argument) {
    if (argument[0] != '-') return -1;
    // The third byte must be the terminator, which turns away -05 and -5x. The tests run left to
    // right, so a lone dash stops at its terminator and nothing behind it is read.
    if (argument[1] >= '0' && argument[1] <= '9' && argument[2] == 0) return argument[1] - '0';
    if (std::strcmp(argument, "-10") == 0) return 10;
    return -1;
}

// The range from tab to carriage return takes in line feed, vertical tab and form feed. Neither
// test depends on the locale.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Leading white space, an optional sign, then digits up to the first other character;
// no digits give 0. Sets *negative and returns the magnitude, *overflow when it does
// not fit in 64 bits.
uint64_t read_decimal(const char* text, bool* negative, bool* overflow) {
    while (is_space(*text)) ++text;
    *negative = *text == '-';
    // Only one sign is skipped. After a second one the loop below finds no digit and the result is
    // 0.
    if (*text == '-' || *text == '+') ++text;
    *overflow = false;
    uint64_t value = 0;
    for (; is_digit(*text); ++text) {
        const uint64_t digit = uint64_t(*text - '0');
        // Tests before multiplying whether the next step still fits. After 1844674407370955161 a
        // digit 5 gives exactly the largest 64-bit value and passes, while a 6 lowers the limit to
        // 1844674407370955160 and sets the flag.
        if (value > (UINT64_MAX - digit) / 10) *overflow = true;
        // Wraps once the number is too large, so callers must look at the overflow flag before
        // they use the value.
        value = value * 10 + digit;
    }
    return value;
}

// A signed 32-bit number; values out of range saturate at the nearest end.
int32_t parse_signed(const char* text) {
    bool negative = false, overflow = false;
    const uint64_t magnitude = read_decimal(text, &negative, &overflow);
    // The negative side reaches one further than the positive: -2147483648 is kept as it is, while
    // 2147483648 becomes 2147483647. Negating in 64 bits keeps that lowest value from overflowing.
    if (negative) return overflow || magnitude > uint64_t(INT32_MAX) + 1 ? INT32_MIN : int32_t(-int64_t(magnitude));
    return overflow || magnitude > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(magnitude);
}

// An unsigned 64-bit number: a minus sign negates modulo 2^64, overflow gives the
// largest value.
uint64_t parse_unsigned64(const char* text) {
    bool negative = false, overflow = false;
    const uint64_t magnitude = read_decimal(text, &negative, &overflow);
    if (overflow) return UINT64_MAX;
    // Unsigned subtraction is defined to wrap, so -1 gives the largest 64-bit value.
    return negative ? 0 - magnitude : magnitude;
}

// Exactly `length` decimal digits, at least one, whose value fits in 32 bits.
bool read_digits(const char* text, size_t length, uint64_t* value) {
    *value = 0;
    // An empty number is refused here, which lets read_dimensions turn away text such as x600x24
    // without a test of its own.
    if (length == 0) return false;
    for (size_t i = 0; i < length; ++i) {
        if (!is_digit(text[i])) return false;
        *value = *value * 10 + uint64_t(text[i] - '0');
        // Checked after each digit, so the value entering the next step is at most 4294967295 and
        // the multiplication by ten cannot wrap 64 bits. On false, *value holds a partial number.
        if (*value > UINT32_MAX) return false;
    }
    return true;
}

// The `length` bytes of a field name (RFC 9639 section 8.6), for `option`. False
// after the usage message.
bool check_tag_name(const char* option, const char* name, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative and pass the
        // upper limit. That limit is 0x7D, so the tilde is refused too.
        if (uint8_t(name[i]) < 0x20 || uint8_t(name[i]) > 0x7D || name[i] == '=') {
            // The name may be a slice of a longer argument with no terminator at its end, so it is
            // printed by length.
            print_to(stderr, "vurdo: %s: a tag name is printable ASCII but '=' (RFC 9639 8.6), not \"%.*s\"\n", option,
                     int(length), name);
            return false;
        }
    }
    // Reached by --remove-tag with an empty value; check_tag refuses an empty name before it calls
    // this.
    if (length == 0) {
        print_to(stderr, "vurdo: %s: a tag name is printable ASCII but '=' (RFC 9639 8.6), not \"\"\n", option);
        return false;
    }
    return true;
}

// WxHxDEPTH or WxHxDEPTH/COLORS, all decimal.
bool read_dimensions(const char* text, size_t length, PictureArg* picture) {
    const char* const end = text + length;
    // The fourth number stays 0 when no colour count is written.
    uint64_t numbers[4] = {0, 0, 0, 0};
    const char separators[4] = {'x', 'x', '/', 0};
    int count = 0;
    // For 600x600x24 the loop reads 600 and 600, each followed by an x, then 24 at the end of the
    // text, and leaves with count 3. With /256 added, the slash is the third separator and count
    // ends at 4. Anything after a fourth number fails the separator test.
    for (const char* start = text; count < 4; ++count) {
        const char* stop = start;
        while (stop < end && is_digit(*stop)) ++stop;
        if (!read_digits(start, size_t(stop - start), &numbers[count])) return false;
        if (stop == end) {
            // The break skips the loop's own increment, so the number just read is counted here.
            ++count;
            break;
        }
        if (*stop != separators[count]) return false;
        start = stop + 1;
    }
    // Width, height and depth belong together; 600x600 alone stops at count 2 and is refused.
    if (count < 3) return false;
    picture->has_dimensions = true;
    picture->width = uint32_t(numbers[0]);
    picture->height = uint32_t(numbers[1]);
    picture->depth = uint32_t(numbers[2]);
    picture->colours = uint32_t(numbers[3]);
    return true;
}

// Returns false in every case, so that parse_picture can print the message and fail in one
// statement.
bool picture_fields_error(const char* value) {
    print_to(stderr,
             "vurdo: --picture wants FILE or [TYPE]|[MIME]|[DESCRIPTION]|[WxHxDEPTH[/COLORS]]|FILE, not \"%s\"\n",
             value);
    return false;
}

// A --skip or --until value: [+|-]N or [+|-]M:SS[.fraction] (minutes may pass 59), after
// optional white space. For --until a sign counts from the skip point (+) or the end (-);
// for --skip a sign is read as before (a minus negates a sample number modulo 2^64) and
// a time takes none. The seconds are converted as a decimal floating-point number, so a
// time names the same sample as it does for the reference decoder. False after the
// usage message.
bool parse_position(const char* option, const char* value, bool relative, SamplePosition* position) {
    *position = SamplePosition{};
    // Points at the argument as the user wrote it, sign and white space included.
    position->text = value;
    const char* at = value;
    while (is_space(*at)) ++at;
    const char sign = *at == '+' || *at == '-' ? *at : 0;
    if (sign) ++at;
    const char* const digits = at;
    while (is_digit(*at)) ++at;
    // At least one digit has to come before a colon or the end, so :30 and a lone sign are
    // refused.
    bool valid = at > digits;
    if (valid && *at == ':') {
        // For 1:30.5 the digits before the colon give 1 minute, the rest gives 30.5, and the
        // position is 90.5 seconds. The scan takes digits and one point only, so an exponent or a
        // word leaves *end at something other than the terminator and the value is refused.
        const char* const seconds = at + 1;
        const char* end = seconds;
        while (is_digit(*end)) ++end;
        if (*end == '.') ++end;
        while (is_digit(*end)) ++end;
        double second_value = 0;
        // from_chars reads a decimal point whatever the locale, which strtod does not. With
        // nothing after the colon it reports an error, so 1: is refused.
        const std::from_chars_result read = std::from_chars(seconds, end, second_value);
        // Four conditions: nothing follows the number, it was read without error, it was read to
        // its end, and a sign came only where signs mean something.
        valid = *end == 0 && read.ec == std::errc() && read.ptr == end && (relative || !sign);
        bool negative = false, overflow = false;
        // Starts behind the sign and stops at the colon, so negative stays false here and the
        // direction is carried by origin alone.
        const uint64_t minutes = read_decimal(digits, &negative, &overflow);
        position->seconds = (overflow ? double(UINT64_MAX) : double(minutes)) * 60 + second_value;
    } else if (valid) {
        valid = *at == 0;
        // --until reads the digits behind the sign, so -500 becomes 500 counted from the end.
        // --skip reads the whole value, sign included.
        position->samples = relative ? parse_unsigned64(digits) : parse_unsigned64(value);
    }
    if (!valid) {
        print_to(stderr, "vurdo: %s wants a sample number or a time M:SS[.fraction], not \"%s\"\n", option, value);
        return false;
    }
    // Set only once the value has proved valid. Without a sign the origin stays as the reset at
    // the top left it.
    if (relative && sign) position->origin = sign == '+' ? POSITION_SKIP : POSITION_END;
    return true;
}

// A tag NAME=VALUE as a Vorbis comment field (RFC 9639 section 8.6), given with
// `option` (-T, or --tag-from-file with NAME=FILE). False after the usage message.
bool check_tag(const char* tag, const char* option, const char* value_word) {
    // The first equals sign ends the name; later ones belong to the value.
    const char* equals = std::strchr(tag, '=');
    if (!equals || equals == tag) {
        print_to(stderr, "vurdo: %s wants NAME=%s, not \"%s\"\n", option, value_word, tag);
        return false;
    }
    if (!check_tag_name(option, tag, size_t(equals - tag))) return false;
    // Covers the whole argument. With --tag-from-file that is the name and the file's name; the
    // text inside the file is not looked at here.
    if (!is_well_formed_utf8(tag)) {
        print_to(stderr, "vurdo: %s: tags are UTF-8 (RFC 9639 8.6); this one is not (is the terminal set to UTF-8?)\n",
                 option);
        return false;
    }
    return true;
}

// The value of --picture: a file name, or TYPE|MIME|DESCRIPTION|WxHxDEPTH[/COLORS]|FILE
// as the reference encoder takes it, any of the first four empty. False after the
// usage message.
bool parse_picture(const char* value, uint32_t type_in_force, PictureArg* picture) {
    *picture = PictureArg{value, type_in_force};
    // Without a bar the whole value is the file name, and the type is the one that --picture-type
    // left in force.
    if (!std::strchr(value, '|')) return true;
    const char* fields[4];
    size_t lengths[4];
    const char* at = value;
    // Exactly four bars are consumed, so any further bar belongs to the file name: ||||a|b.png
    // names the file a|b.png. Given without the leading bars, that name would be taken for an
    // incomplete specification and refused.
    for (int i = 0; i < 4; ++i) {
        const char* bar = std::strchr(at, '|');
        if (!bar) return picture_fields_error(value);
        fields[i] = at;
        lengths[i] = size_t(bar - at);
        at = bar + 1;
    }
    picture->file = at;
    // The file is the one part that may not be left empty.
    if (*at == 0) return picture_fields_error(value);
    // A type in the specification overrides the one from --picture-type for this picture.
    if (lengths[0] > 0) {
        uint64_t type = 0;
        if (!read_digits(fields[0], lengths[0], &type)) return picture_fields_error(value);
        if (type > MAX_PICTURE_TYPE) {
            print_to(stderr, "vurdo: picture types are 0 to 20\n");
            return false;
        }
        picture->type = uint32_t(type);
    }
    if (lengths[1] > 0) {
        // In a FLAC picture block this MIME type says that the data is a URL instead of an image.
        if (lengths[1] == 3 && std::memcmp(fields[1], "-->", 3) == 0) {
            print_to(stderr, "vurdo: --picture: a link (MIME type -->) is not taken; name the picture's file\n");
            return false;
        }
        for (size_t i = 0; i < lengths[1]; ++i) {
            if (uint8_t(fields[1][i]) < 0x20 || uint8_t(fields[1][i]) > 0x7E) return picture_fields_error(value);
        }
        // Points into the argument, where a bar follows instead of a terminator, so the length has
        // to travel with it. The description below is kept in the same way.
        picture->mime_type = fields[1];
        picture->mime_length = uint32_t(lengths[1]);
    }
    if (lengths[2] > 0) {
        if (!is_well_formed_utf8(reinterpret_cast<const uint8_t*>(fields[2]), lengths[2])) {
            print_to(stderr, "vurdo: --picture: the description is UTF-8 (RFC 9639 8.8); this one is not\n");
            return false;
        }
        picture->description = fields[2];
        picture->description_length = uint32_t(lengths[2]);
    }
    // An empty part leaves has_dimensions as the initialisation above set it.
    if (lengths[3] > 0 && !read_dimensions(fields[3], lengths[3], picture)) return picture_fields_error(value);
    return true;
}

// 0, a negative number or text without digits asks for one thread per processor, and an unknown
// processor count gives 1. Both ways are limited to MAX_THREADS; a number too large for 32 bits
// has already saturated and ends at that limit as well.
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
            // The commands share one field, so when several are given the last one counts.
            line->command = COMMAND_DECODE;
            break;
        case OPTION_TEST:
            line->command = COMMAND_TEST;
            break;
        case OPTION_LIST:
            line->command = COMMAND_LIST;
            break;
        case OPTION_BLOCK_SIZE:
            // Only converted here, with no check of the range; text without digits gives 0.
            options->block_size = parse_signed(value);
            break;
        case OPTION_THREADS:
            options->threads = thread_count(value);
            break;
        case OPTION_TAG:
        case OPTION_TAG_FROM_FILE: {
            const bool from_file = id == OPTION_TAG_FROM_FILE;
            if (!check_tag(value, from_file ? "--tag-from-file" : "-T", from_file ? "FILE" : "VALUE"))
                return STATUS_USAGE;
            // tag_from_file runs parallel to tags: the flag and the value must go into the same
            // index, so the count rises only with the second store. There is no bounds check,
            // because parse_command_line made one slot per argument.
            line->tag_from_file[options->tag_count] = from_file ? 1 : 0;
            options->tags[options->tag_count++] = value;
            break;
        }
        case OPTION_PICTURE:
            if (!parse_picture(value, line->picture_type, &options->pictures[options->picture_count]))
                return STATUS_USAGE;
            // Counted only after parse_picture succeeded, so a refused picture never becomes part
            // of the list.
            ++options->picture_count;
            // A type applies to one picture: with --picture-type 4 --picture a.png --picture b.png
            // the first gets 4 and the second is a front cover again.
            line->picture_type = DEFAULT_PICTURE_TYPE;
            break;
        case OPTION_PICTURE_TYPE:
            // The cast turns a negative number into a very large one, so the single upper limit
            // below refuses both ends: -1 becomes 4294967295.
            line->picture_type = uint32_t(parse_signed(value));
            if (line->picture_type > MAX_PICTURE_TYPE) {
                print_to(stderr, "vurdo: picture types are 0 to 20\n");
                return STATUS_USAGE;
            }
            break;
        case OPTION_SEEK_INTERVAL:
            // Text that is no number gives 0, the same value that --no-seektable sets.
            options->seek_interval = std::strtod(value, nullptr);
            break;
        case OPTION_NO_SEEKTABLE:
            options->seek_interval = 0.0;
            break;
        case OPTION_PADDING:
            // As with the picture type, a negative number becomes large through the cast and fails
            // the limit. A number beyond 32 bits saturates at 2147483647 and fails it too.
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
        case OPTION_IGNORE_CHUNK_SIZES:
            options->ignore_chunk_sizes = 1;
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
            // Room is certain, since this array also has a slot for every argument. Only the
            // pointer is stored.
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
            if (!parse_position("--skip", value, false, &line->range.skip)) return STATUS_USAGE;
            break;
        case OPTION_UNTIL:
            if (!parse_position("--until", value, true, &line->range.until)) return STATUS_USAGE;
            break;
        case OPTION_NO_MD5:
            // Clears one bit and leaves the other check alone. batch_check later wants both bits
            // when a decode is to delete its input.
            line->check_flags &= ~CHECK_MD5;
            break;
        case OPTION_NO_CRC:
            line->check_flags &= ~CHECK_CRC;
            break;
        case OPTION_THROUGH_ERRORS:
            line->through_errors = true;
            break;
        case OPTION_OUTPUT:
            line->output_name = value;
            break;
        case OPTION_OUTPUT_DIR:
            line->output_dir = value;
            break;
        case OPTION_KEEP_TIME:
            line->keep_time = 1;
            break;
        case OPTION_DELETE_INPUT:
            line->delete_input = 1;
            break;
        case OPTION_KEEP_FOREIGN:
            // This switch, force_overwrite and silent are process-wide variables, not fields of
            // the CommandLine, so free_command_line does not reset them.
            keep_foreign_metadata = 1;
            break;
        case OPTION_FORCE:
            force_overwrite = 1;
            break;
        case OPTION_SILENT:
            silent = 1;
            break;
        case OPTION_VERSION:
            // Ends the parse at once: arguments after this one are not looked at, and nothing is
            // encoded or decoded. --help does the same.
            print_to(stdout, "vurdo %s (decoder %s)\n", VURDO_VERSION, VURDO_VERSION);
            return 0;
        case OPTION_HELP:
            print_to(stdout, "%s", HELP_TEXT);
            return 0;
        case OPTION_RECURSE:
            line->recurse = 1;
            break;
    }
    return PARSE_RUN;
}

// Walks the arguments from index 1. Returns PARSE_RUN or the exit status.
int parse_arguments(CommandLine* line, int count, char** arguments) {
    for (int i = 1; i < count; ++i) {
        const char* argument = arguments[i];
        // A lone dash stands for a standard stream and is an input like any name, as is an empty
        // argument.
        if (argument[0] != '-' || argument[1] == 0) {
            if (add_input(&line->inputs, argument) != 0) return STATUS_FAILED;
            continue;
        }
        if (std::strcmp(argument, "--") == 0) {
            // Behind a double dash everything is an input, which is how a file whose name begins
            // with a dash can be given.
            for (++i; i < count; ++i) {
                if (add_input(&line->inputs, arguments[i]) != 0) return STATUS_FAILED;
            }
            break;
        }
        // Comes before the table, which has no rows for levels. When several levels are given, the
        // last one counts.
        const int32_t level = level_of(argument);
        if (level >= 0) {
            line->options.level = level;
            continue;
        }
        // --NAME=VALUE is --NAME VALUE for the options that take a value.
        const char* equals = argument[1] == '-' ? std::strchr(argument, '=') : nullptr;
        // Only long options are cut at an equals sign; a short one has to match in full, so
        // -b=4096 is not -b.
        const OptionSpec* option = find_option(argument, equals ? size_t(equals - argument) : std::strlen(argument));
        // Drops the match when the form is wrong: a value given to a switch, as in --verify=1, or
        // a missing value when the option is the last argument. Both then end as an unknown
        // option.
        if (option && (equals ? !option->takes_value : option->takes_value && i + 1 >= count)) option = nullptr;
        if (!option && is_refused_option(argument)) {
            print_to(stderr, "vurdo: %s tunes flac's own analysis; vurdo chooses these by level (-0 .. -10)\n",
                     argument);
            return STATUS_USAGE;
        }
        if (!option) {
            print_to(stderr, "vurdo: unknown option %s (vurdo --help)\n", argument);
            return STATUS_USAGE;
        }
        // Advancing i here keeps the value from being read as an argument of its own, so --until
        // -5 works although the value starts with a dash. After an equals sign the value may be
        // empty.
        const char* value = equals ? equals + 1 : option->takes_value ? arguments[++i] : nullptr;
        const int status = apply_option(line, option->id, value);
        if (status != PARSE_RUN) return status;
    }
    return PARSE_RUN;
}

// Whether the second of two inputs names the output of the first.
bool second_is_output(const CommandLine* line, const char* first, const char* second) {
    if (line->command == COMMAND_ENCODE) {
        // a.wav b.flac names an output. With a.flac b.flac the second is the output only while no
        // such file exists; if it does, both are inputs and both are re-encoded. a.wav b.wav are
        // two inputs.
        return (has_extension(second, ".flac") && !is_flac_name(first)) ||
               (has_extension(first, ".flac") && has_extension(second, ".flac") &&
                platform_file_kind(second) == PLATFORM_FILE_ABSENT);
    }
    if (line->command == COMMAND_DECODE) {
        // A decode takes no .wav or .raw file as its source, so the extension alone decides here,
        // and a dash sends the samples to standard output.
        return has_extension(second, ".wav") || has_extension(second, ".raw") || std::strcmp(second, "-") == 0;
    }
    return false;
}

// One command with --keep-time and --delete-input around it.
int encode_one(const EncodeOptions* options, const CommandTable* commands, const CommandLine* line, const char* input,
               const char* output) {
    // Must be finished before the encode starts: an encode in place replaces the file whose time
    // is read here.
    const BatchInput before = batch_before(line, input, output);
    return batch_after(line, &before, input, output, commands->encode(input, output, options));
}

// The decoding counterpart of encode_one. The range, the checks and the handling of damaged frames
// come from the line and are the same for every input.
int decode_one(const CommandTable* commands, const CommandLine* line, const char* input, const char* output) {
    const BatchInput before = batch_before(line, input, output);
    const int result = commands->decode(input, output, line->raw, line->check_flags, line->range, line->through_errors);
    return batch_after(line, &before, input, output, result);
}

// Takes the options apart from the line, because run_listed_inputs passes a copy that also holds
// the ReplayGain album.
int run_encode(const CommandLine* line, const EncodeOptions* options, const CommandTable* commands, const char* input) {
    if (line->output_name) return encode_one(options, commands, line, input, line->output_name);
    if (std::strcmp(input, "-") == 0) {
        print_to(stderr, "vurdo: from standard input, name the output with -o\n");
        return 1;
    }
    char* output = batch_output_name(line, input, ".flac");
    if (!output) {
        print_to(stderr, "vurdo: out of memory\n");
        return 1;
    }
    // Stays 1 when the encode is refused below, so the input counts as failed.
    int result = 1;
    // One file under two names ("song.flac" and "./song.flac", a hard link, or
    // letter case on a file system that ignores it) is found by file identity, so an
    // output that does not exist yet is never the input.
    if (!force_overwrite && platform_same_file(input, output)) {
        print_to(stderr, "%s: would replace itself (-f to re-encode in place)\n", input);
    } else {
        result = encode_one(options, commands, line, input, output);
    }
    // The name is still needed by batch_after inside encode_one, so it is freed only here.
    delete[] output;
    return result;
}

int run_decode(const CommandLine* line, const CommandTable* commands, const char* input) {
    if (line->output_name) return decode_one(commands, line, input, line->output_name);
    // --raw decides first. Otherwise the table may choose the extension from the input, and a
    // table without that function gets .wav.
    const char* extension = line->raw                    ? ".raw"
                            : commands->decode_extension ? commands->decode_extension(input)
                                                         : ".wav";
    char* output = batch_output_name(line, input, extension);
    if (!output) {
        print_to(stderr, "vurdo: out of memory\n");
        return 1;
    }
    const int result = decode_one(commands, line, input, output);
    delete[] output;
    return result;
}

// --edit over every input, the options' tags, pictures and cue sheet the additions.
int run_edit(const CommandLine* line) {
    // Only borrows from the command line: names, tags and pictures are not copied, so the line
    // must stay alive and unchanged until the edit is done.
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
    // batch_keep_times takes a plain function pointer and one void pointer, so the lambda below
    // cannot capture; this struct carries what it needs.
    struct Run {
        const InputList* inputs;
        const MetadataEdit* edit;
    } run{&line->inputs, &edit};
    const auto edit_all = [](void* context) {
        const Run* edits = static_cast<const Run*>(context);
        return edit_files(edits->inputs->names, edits->inputs->count, edits->edit);
    };
    // The inputs are also the files that get rewritten, so their own names are the list whose
    // times are kept.
    return batch_keep_times(line, line->inputs.names, line->inputs.count, edit_all, &run);
}

int run_add_replay_gain(const CommandLine* line) {
    // Possible when the folders given held no matching file. Without a folder, an empty list has
    // already been refused during parsing.
    if (line->inputs.count == 0) return 0;
    struct Run {
        const InputList* inputs;
    } run{&line->inputs};
    const auto tag_all = [](void* context) {
        const InputList* inputs = static_cast<const Run*>(context)->inputs;
        return add_replay_gain(inputs->names, inputs->count);
    };
    return batch_keep_times(line, line->inputs.names, line->inputs.count, tag_all, &run);
}

}  // namespace

// The caller must call free_command_line whatever this returns, since an early return leaves
// arrays allocated. Order matters: folders are expanded before inputs are counted, and the
// two-argument form comes last, so that the checks see -o only where the user wrote it.
int parse_command_line(CommandLine* line, int count, char** arguments) {
    // Every tag and picture consumes an argument, so one slot per argument suffices.
    const size_t slots = count > 0 ? size_t(count) : 1;
    line->options.tags = new (std::nothrow) const char*[slots];
    line->options.pictures = new (std::nothrow) PictureArg[slots];
    line->tag_from_file = new (std::nothrow) uint8_t[slots]();
    // A second pointer to the same array, for the encoder; free_command_line deletes it once,
    // through the line's own field.
    line->options.tag_from_file = line->tag_from_file;
    line->removed_tags = new (std::nothrow) const char*[slots];
    if (!line->options.tags || !line->options.pictures || !line->tag_from_file || !line->removed_tags) {
        return STATUS_FAILED;
    }

    const int status = parse_arguments(line, count, arguments);
    if (status != PARSE_RUN) return status;
    // Changes the list of inputs, so it has to come before every check that counts or walks them.
    if (expand_folders(line) != 0) return STATUS_FAILED;

    InputList* inputs = &line->inputs;
    // A folder without matching files is not a usage error; the run then reports 0 files.
    if (inputs->count == 0 && line->folders == 0) {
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
        // Without this check a bare --edit would go through its files with nothing to change.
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
    // Runs before a second name can become the output below, so output_name is still only what -o
    // gave.
    const int batch_status = batch_check(line);
    if (batch_status != PARSE_RUN) return batch_status;
    // With --output-dir, and for names found in a folder, every name is an input.
    if (!line->output_name && !line->output_dir && line->folders == 0 && inputs->count == 2 &&
        second_is_output(line, inputs->names[0], inputs->names[1])) {
        // A wildcard match moves to the output slot with its storage.
        line->output_name = inputs->names[1];
        // Ownership moves along with the name. Lowering the count to 1 then hides slot 1 from the
        // loop in free_command_line, which would otherwise delete the same string a second time.
        line->output_built = inputs->built[1];
        inputs->count = 1;
    }
    return PARSE_RUN;
}

void free_command_line(CommandLine* line) {
    InputList* inputs = &line->inputs;
    for (uint32_t i = 0; i < inputs->count; ++i) {
        // built marks the names that were allocated; the others point into the arguments and are
        // not this function's to delete.
        if (inputs->built[i]) delete[] inputs->names[i];
    }
    if (line->output_built) delete[] line->output_name;
    delete[] inputs->names;
    delete[] inputs->built;
    delete[] line->options.tags;
    delete[] line->options.pictures;
    delete[] line->tag_from_file;
    delete[] line->removed_tags;
    *line = CommandLine{};
}

// Runs one input and leaves the line, the options and the table unchanged, so several inputs can
// be run from the same ones. A result other than 0 means failure.
int run_input(const CommandLine* line, const EncodeOptions* options, const CommandTable* commands, const char* input) {
    switch (line->command) {
        case COMMAND_LIST:
            return commands->list(input);
        case COMMAND_TEST:
            // A test goes on through every damaged frame anyway: -F changes nothing there.
            return commands->decode(input, nullptr, 0, line->check_flags, DecodeRange{}, false);
        case COMMAND_DECODE:
            return run_decode(line, commands, input);
        case COMMAND_ENCODE:
            return run_encode(line, options, commands, input);
        // These two work on the whole list at once and are taken out by run_listed_inputs before
        // any single input is run. Arriving here counts as a failure.
        case COMMAND_ADD_REPLAY_GAIN:
        case COMMAND_EDIT:
            break;
    }
    return 1;
}

namespace {

// The inputs in order; failed, when not null, counts the inputs that failed.
int run_listed_inputs(const CommandLine* line, const CommandTable* commands, uint32_t* failed) {
    if (line->command == COMMAND_ADD_REPLAY_GAIN) return run_add_replay_gain(line);
    if (line->command == COMMAND_EDIT) return run_edit(line);
    // -j with several inputs to test, decode or list runs that many inputs at once; with
    // one input it is the decode's or test's thread count, and for encoding the encoder's.
    const bool decoding =
        line->command == COMMAND_TEST || line->command == COMMAND_DECODE || line->command == COMMAND_LIST;
    // Set before any input runs. With -j 4 a single input gets 4 threads of its own, while three
    // inputs are decoded on 1 thread each and run side by side instead.
    decode_threads = line->inputs.count == 1 && line->options.threads > 1 ? uint32_t(line->options.threads) : 1;
    if (decoding && line->options.threads > 1 && line->inputs.count > 1) {
        return run_inputs_at_once(line, commands, uint32_t(line->options.threads), failed);
    }
    // With --replay-gain the encodes fill one album, tagged after the last of them.
    EncodeOptions options = line->options;
    if (line->command == COMMAND_ENCODE && line->replay_gain) {
        // Stored in the local copy of the options, because the line is const. Every encode of the
        // loop below sees the same album.
        options.replay_gain = replay_gain_album_create();
        if (!options.replay_gain) {
            print_to(stderr, "vurdo: out of memory\n");
            return STATUS_FAILED;
        }
    }
    int status = 0;
    for (uint32_t i = 0; i < line->inputs.count; ++i) {
        // A failure does not stop the loop: the remaining inputs still run, and the final status
        // is 1.
        const bool failure = run_input(line, &options, commands, line->inputs.names[i]) != 0;
        if (failure && failed) ++*failed;
        status |= failure ? 1 : 0;
    }
    // Runs even when some encodes failed. It must follow the loop, because album values need the
    // measurement of every track.
    if (options.replay_gain) status |= batch_finish_album(line, options.replay_gain);
    return status;
}

const char* plural(uint32_t count) { return count == 1 ? "" : "s"; }

// With a folder among the inputs: the inputs, then one line that counts them (the
// album of --add-replay-gain and the edits of --edit have one result and no count). A folder that could not be
// listed fails the run; a link to a folder above leaves nothing out.
int run_folder_inputs(const CommandLine* line, const CommandTable* commands) {
    uint32_t failed = 0;
    int status = run_listed_inputs(line, commands, &failed);
    // Set after the inputs ran, so the files that were found are still processed although one
    // folder could not be read.
    if (line->folders_unreadable > 0) status = STATUS_FAILED;
    // With -s the count is printed only when something failed.
    if (line->command == COMMAND_ADD_REPLAY_GAIN || line->command == COMMAND_EDIT || (silent && status == 0)) {
        return status;
    }
    const uint32_t found = line->inputs.count;
    // The longest text, with a ten-digit count, is 28 characters and a terminator, so 40 bytes
    // hold it. It stays empty when no folder was skipped.
    char skipped[40] = "";
    if (line->folders_skipped > 0) {
        std::snprintf(skipped, sizeof skipped, ", %u folder%s skipped", unsigned(line->folders_skipped),
                      plural(line->folders_skipped));
    }
    // With 12 files of which 2 failed this prints 12 found, 10 passed and 2 failed.
    print_to(stderr, "vurdo: %u file%s found, %u passed, %u failed%s\n", unsigned(found), plural(found),
             unsigned(found - failed), unsigned(failed), skipped);
    return status;
}

}  // namespace

// The count of failures is wanted only for the summary after a folder run, so plain inputs pass
// null for it.
int run_inputs(const CommandLine* line, const CommandTable* commands) {
    if (line->folders > 0) return run_folder_inputs(line, commands);
    return run_listed_inputs(line, commands, nullptr);
}

int run_command_line_with(const CommandTable* commands, int count, char** arguments) {
    CommandLine line;
    int status = parse_command_line(&line, count, arguments);
    // Skipped when parsing ended with a status of its own, including 0 after --help. The line is
    // freed on both paths.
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
    // Has to wait until the run is over, since the CommandLine keeps pointers into these strings.
    platform_free_arguments(arguments, count, argv);
    // Help, the version and listings go to standard output: one that cannot take them
    // (a full disk, a closed pipe) fails the run like any other write.
    errno = 0;
    // Output is buffered, so a failed write may not show before this flush.
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    // ferror also catches a write that failed earlier although the flush itself succeeded; errno
    // is then still 0 and EIO is reported in its place. A run that has already failed keeps its
    // own status and gets no second message.
    if ((!flushed || std::ferror(stdout)) && status == 0) {
        print_to(stderr, "vurdo: standard output: %s\n", platform_error_text(error != 0 ? error : EIO));
        status = STATUS_FAILED;
    }
    return status;
}
