// The command line in process: the parse result of argument lists, every message and
// exit status, and which command runs with which names, through a table of recording
// commands in place of the real ones.
#include "cli/command_line.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/help_text.h"
#include "platform/platform.h"
#include "support/support.h"

namespace {

using Strings = std::vector<std::string>;

// The recorders append to this in the order the commands run, and run clears it first and copies
// it into its Outcome, so a case sees the calls of its own run.
std::vector<std::string> calls;
// Overwritten by record_encode and not cleared by run. It describes the run just made only if that
// run encoded something, so check the recorded calls before relying on it.
std::string last_options;

// Writes the options as name=value tokens separated by single spaces. The parse tests search this
// text for tokens, and EncodeReceivesTheParsedOptions compares it whole, so a new field or another
// separator has to be matched there. std::to_string prints the seek interval with six decimals,
// which is why the expected values read seek=10.000000.
std::string describe_options(const EncodeOptions& o) {
    std::string text = "level=" + std::to_string(o.level) + " block=" + std::to_string(o.block_size) +
                       " threads=" + std::to_string(o.threads) + " seek=" + std::to_string(o.seek_interval) +
                       " padding=" + std::to_string(o.padding) + " keep=" + std::to_string(o.keep) +
                       " verify=" + std::to_string(o.verify) + " ignore_sizes=" + std::to_string(o.ignore_chunk_sizes) +
                       " tags=[";
    for (uint32_t i = 0; i < o.tag_count; ++i) {
        if (i) text += ",";
        // The array of flags may be null, so it is tested before it is indexed. The arguments
        // --tag-from-file=LYRICS=l.txt -T A=1 come out as tags=[@LYRICS=l.txt,A=1].
        if (o.tag_from_file && o.tag_from_file[i]) text += "@";  // NAME=FILE
        text += o.tags[i];
    }
    text += "] pictures=[";
    for (uint32_t i = 0; i < o.picture_count; ++i) {
        const PictureArg& p = o.pictures[i];
        if (i) text += ",";
        // File and type come first for every picture, so --picture-type 6 --picture a.png gives
        // the short form a.png:6.
        text.append(p.file).append(":").append(std::to_string(p.type));
        // The longer form appears once any of the three optional parts is present. The expected
        // c.jpg:3 for ||||c.jpg therefore also checks that empty parts are left null, while
        // 0||Ä||d.png shows as d.png:0::Ä: with nothing between the colons for the missing MIME
        // type.
        if (p.mime_type || p.description || p.has_dimensions) {
            // append with a length copies exactly that many bytes, so the MIME type and the
            // description need no terminator of their own. A null part has to come with length 0,
            // because the count is used as given even when the empty string stands in.
            text.append(":").append(p.mime_type ? p.mime_type : "", p.mime_length);
            text.append(":").append(p.description ? p.description : "", p.description_length).append(":");
        }
        if (p.has_dimensions) {
            // Each number is followed by an x, and the last x is then overwritten by the slash
            // that introduces the colour count: 10, 20, 24 gives 10x20x24x, then 10x20x24/, then
            // 10x20x24/5.
            for (const uint32_t n : {p.width, p.height, p.depth}) text.append(std::to_string(n)).append("x");
            text.back() = '/';
            text.append(std::to_string(p.colours));
        }
    }
    return text + "]";
}

// Lets a case choose a failing command by its input name: bad.wav returns 1, one.wav returns 0. A
// name meant to succeed must not contain these three letters anywhere, its directory part
// included.
int fails(const char* input) { return std::strstr(input, "bad") ? 1 : 0; }

// Turns names and options into text during the call, so the tests compare strings afterwards and
// keep no pointer into the parsed command line.
int record_encode(const char* input, const char* output, const EncodeOptions* options) {
    calls.push_back(std::string("encode ") + input + " > " + output);
    last_options = describe_options(*options);
    return fails(input);
}

// A --skip or --until position: the sample number, or the time in seconds with an "s",
// after "+" or "-" when it counts from the skip point or the end.
std::string describe_position(const SamplePosition& position) {
    // The origin supplies the sign and the number is printed as stored, so -0:01.25 is expected as
    // the end origin with 1.25 seconds and reads -1.25s. A position counted from the start has no
    // prefix, which keeps 5 and +5 apart in the expected calls.
    const std::string origin = position.origin == POSITION_SKIP ? "+" : position.origin == POSITION_END ? "-" : "";
    // A negative seconds value marks a position given as a sample number. Zero seconds is still a
    // time and prints as 0s, so the comparison has to stay strict.
    if (position.seconds < 0) return origin + std::to_string(position.samples);
    char seconds[64];
    // Seventeen significant digits identify a double exactly, so the tests see the very value the
    // parser computed: 0:180.2 is expected as 180.19999999999999s, while whole values stay short,
    // as in 2s. The longest such text is far below 64 characters.
    std::snprintf(seconds, sizeof seconds, "%.17gs", position.seconds);
    return origin + seconds;
}

// Stands in for both decoding and testing. The text differs between the two: a decode lists raw
// before checks, a test lists checks before raw, and expected strings have to follow that order.
int record_decode(const char* input, const char* output, int raw, uint32_t check_flags, const DecodeRange& range,
                  bool through_errors) {
    const std::string skip = describe_position(range.skip);
    const std::string until = describe_position(range.until);
    // The thread count is not a parameter but a global, read at the moment of the call. It is
    // added only when it differs from 1, so cases that do not use -j need not mention it.
    const std::string threads = decode_threads != 1 ? " threads=" + std::to_string(decode_threads) : "";
    // A null output name is what tells a test from a decode; it must be handled before the name is
    // joined to the text.
    if (!output) {
        calls.push_back(std::string("test ") + input + " checks=" + std::to_string(check_flags) +
                        " raw=" + std::to_string(raw) + " skip=" + skip + " until=" + until +
                        (through_errors ? " through-errors" : "") + threads);
    } else {
        calls.push_back(std::string("decode ") + input + " > " + output + " raw=" + std::to_string(raw) +
                        " checks=" + std::to_string(check_flags) + " skip=" + skip + " until=" + until +
                        (through_errors ? " through-errors" : "") + threads);
    }
    return fails(input);
}

// A listing is given the input name alone, which is why --list -o x a.flac is expected as plain
// list a.flac.
int record_list(const char* input) {
    calls.push_back(std::string("list ") + input);
    return fails(input);
}

// Filled by position: encode, decode, list. The decode entry serves -t as well. There is no
// recorder for --edit, whose cases go through parsed instead and run no command.
const CommandTable RECORDERS = {record_encode, record_decode, record_list};

// Builds a writable argv from the arguments. The characters belong to *storage, so the caller must
// keep it alive and unchanged for as long as the returned pointers are used.
std::vector<char*> argument_vector(const Strings& arguments, Strings* storage) {
    *storage = arguments;
    // The program name takes the place of argv[0]. It has to go in before any pointer is taken,
    // since inserting moves the strings and would leave earlier pointers dangling.
    storage->insert(storage->begin(), "vurdo");
    std::vector<char*> argv;
    // The vector ends with the last argument and has no null pointer after it, so its size is
    // exactly the argc passed on and the reader has to stop by that count.
    for (std::string& a : *storage) argv.push_back(a.data());
    return argv;
}

// What one run left behind. run fills it by position, so the order of the members matters: out and
// err have the same type and could be swapped without a compile error.
struct Outcome {
    int status;
    std::string out;
    std::string err;
    Strings calls;
};

// Runs the command line with the recorders, in `directory` when given.
Outcome run(const Strings& arguments, const std::string& directory = "") {
    // These settings are globals and outlive a run. Without the reset, the -f of one case would
    // carry over, and a later case expecting the refusal to replace a.flac would see an encode
    // instead.
    force_overwrite = 0;
    keep_foreign_metadata = 0;
    silent = 0;
    calls.clear();
    char previous[4096];
    // The working directory belongs to the whole process, so it is remembered here and restored
    // below. Relative names and wildcards in the arguments are resolved in the directory entered
    // next.
    EXPECT_NE(getcwd(previous, sizeof previous), nullptr);
    if (!directory.empty()) {
        EXPECT_EQ(chdir(directory.c_str()), 0);
    }
    Strings storage;
    std::vector<char*> argv = argument_vector(arguments, &storage);
    // From here until both captures are read, anything written to stdout or stderr becomes part of
    // the result. Keep expectations out of this stretch, as their failure messages would be
    // swallowed and would also spoil the compared text.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = run_command_line_with(&RECORDERS, int(argv.size()), argv.data());
    // Reading the captured text also ends each capture. The recorded calls are copied, so the next
    // run can clear the shared list without changing this outcome.
    Outcome outcome{status, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr(), calls};
    // Restored after the captures have ended, so a failure here is still printed. It also means a
    // temporary directory is no longer the current one when its owner removes it.
    EXPECT_EQ(chdir(previous), 0);
    return outcome;
}

// Names the failing case in a message, since the tables give their cases no titles. The quotes
// make empty arguments and spaces visible: an empty string shows as '' and "0:01 " keeps its
// trailing space.
std::string joined(const Strings& arguments) {
    std::string text;
    for (const std::string& a : arguments) text += "'" + a + "' ";
    return text;
}

// Expects the argument back exactly as typed, with any value attached to it: --verify=1 is
// reported whole, not as --verify.
std::string unknown(const std::string& option) { return "vurdo: unknown option " + option + " (vurdo --help)\n"; }

const std::string BAD_TAG_UTF8 =
    "vurdo: -T: tags are UTF-8 (RFC 9639 8.6); this one is not (is the terminal set to UTF-8?)\n";

// Takes the part before the equals sign alone and expects its bytes unescaped, so a tab or a lone
// 0xC0 byte appears as itself in the message.
std::string bad_tag_name(const std::string& name) {
    return "vurdo: -T: a tag name is printable ASCII but '=' (RFC 9639 8.6), not \"" + name + "\"\n";
}

// Quotes the entire argument rather than a name, because here no usable name was found: =x has an
// empty one and ARTIST has no equals sign.
std::string bad_tag_form(const std::string& tag) { return "vurdo: -T wants NAME=VALUE, not \"" + tag + "\"\n"; }

// The option is echoed as one argument. With -l8 or --max-lpc-order=12 the value is part of it,
// while -l followed by a separate 8 is reported as -l.
std::string refused(const std::string& option) {
    return "vurdo: " + option + " tunes flac's own analysis; vurdo chooses these by level (-0 .. -10)\n";
}

// Option and value are passed apart because the message separates them even when the command line
// did not: --skip=0x10 is reported as --skip with the value 0x10.
std::string bad_position(const std::string& option, const std::string& value) {
    return "vurdo: " + option + " wants a sample number or a time M:SS[.fraction], not \"" + value + "\"\n";
}

std::string bad_picture(const std::string& value) {
    return "vurdo: --picture wants FILE or [TYPE]|[MIME]|[DESCRIPTION]|[WxHxDEPTH[/COLORS]]|FILE, not \"" + value +
           "\"\n";
}

// Covers command lines that end without running a command. Help and version asked for give status
// 0 on stdout, bad usage gives 2 on stderr, and with no input the same help text goes to stderr
// with status 2. A lone - without -o is the one case here with status 1. The first deciding
// argument wins: -h before --bogus prints help, --bogus before -h is an error.
TEST(CommandLine, MessagesAndExitStatus) {
    // The pieces are joined by the compiler as adjacent literals, so the version macro must itself
    // be a string literal. Program and decoder are expected to show the same version.
    const std::string version = "vurdo " VURDO_PROJECT_VERSION " (decoder " VURDO_PROJECT_VERSION ")\n";
    const struct {
        Strings arguments;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{}, 2, "", EXPECTED_HELP},
        {{"-d"}, 2, "", EXPECTED_HELP},
        {{"-s", "-f", "-V"}, 2, "", EXPECTED_HELP},
        {{"-h"}, 0, EXPECTED_HELP, ""},
        {{"--help"}, 0, EXPECTED_HELP, ""},
        {{"-h", "x.wav"}, 0, EXPECTED_HELP, ""},
        {{"x.wav", "-h", "--bogus"}, 0, EXPECTED_HELP, ""},
        {{"--bogus", "-h"}, 2, "", unknown("--bogus")},
        {{"--version"}, 0, version, ""},
        {{"--version", "--bogus"}, 0, version, ""},
        {{"x.wav", "--version", "-h"}, 0, version, ""},
        // Value options as the last argument are unknown options.
        {{"a.wav", "-b"}, 2, "", unknown("-b")},
        {{"a.wav", "-o"}, 2, "", unknown("-o")},
        {{"a.wav", "-T"}, 2, "", unknown("-T")},
        {{"a.wav", "-j"}, 2, "", unknown("-j")},
        {{"a.wav", "-S"}, 2, "", unknown("-S")},
        {{"a.wav", "--skip"}, 2, "", unknown("--skip")},
        {{"a.wav", "--until"}, 2, "", unknown("--until")},
        {{"a.wav", "--padding"}, 2, "", unknown("--padding")},
        {{"a.wav", "--picture"}, 2, "", unknown("--picture")},
        {{"a.wav", "--picture-type"}, 2, "", unknown("--picture-type")},
        // Levels are -0 .. -9 and -10, nothing else.
        {{"-11", "a.wav"}, 2, "", unknown("-11")},
        {{"-010", "a.wav"}, 2, "", unknown("-010")},
        {{"-05", "a.wav"}, 2, "", unknown("-05")},
        {{"-5x", "a.wav"}, 2, "", unknown("-5x")},
        {{"-D", "a.wav"}, 2, "", unknown("-D")},
        {{"--LIST", "a.wav"}, 2, "", unknown("--LIST")},
        {{"--no-padding=5", "a.wav"}, 2, "", unknown("--no-padding=5")},
        {{"--verify=1", "a.wav"}, 2, "", unknown("--verify=1")},
        {{"--bogus=1", "a.wav"}, 2, "", unknown("--bogus=1")},
        {{"-b=5", "a.wav"}, 2, "", unknown("-b=5")},
        {{"a.wav", "-P"}, 2, "", unknown("-P")},
        {{"a.wav", "--tag-from-file"}, 2, "", unknown("--tag-from-file")},
        // The reference encoder's analysis options are refused, whatever their form.
        {{"-e", "a.wav"}, 2, "", refused("-e")},
        {{"-p", "a.wav"}, 2, "", refused("-p")},
        {{"-A", "tukey(0.5)", "a.wav"}, 2, "", refused("-A")},
        {{"-l8", "a.wav"}, 2, "", refused("-l8")},
        {{"-l", "8", "a.wav"}, 2, "", refused("-l")},
        {{"-r", "3", "a.wav"}, 2, "", refused("-r")},
        {{"-m", "a.wav"}, 2, "", refused("-m")},
        {{"-M", "a.wav"}, 2, "", refused("-M")},
        {{"-q", "15", "a.wav"}, 2, "", refused("-q")},
        {{"a.wav", "--lax"}, 2, "", refused("--lax")},
        {{"--no-lax", "a.wav"}, 2, "", refused("--no-lax")},
        {{"--max-lpc-order=12", "a.wav"}, 2, "", refused("--max-lpc-order=12")},
        {{"--apodization", "tukey(0.5)", "a.wav"}, 2, "", refused("--apodization")},
        {{"--exhaustive-model-search", "a.wav"}, 2, "", refused("--exhaustive-model-search")},
        {{"--adaptive-mid-side", "a.wav"}, 2, "", refused("--adaptive-mid-side")},
        {{"--qlp-coeff-precision-search", "a.wav"}, 2, "", refused("--qlp-coeff-precision-search")},
        {{"--rice-partition-order=6", "a.wav"}, 2, "", refused("--rice-partition-order=6")},
        // --skip and --until: a sample number or M:SS[.fraction], nothing after it.
        {{"-d", "--skip", "0:02x", "a.flac"}, 2, "", bad_position("--skip", "0:02x")},
        {{"-d", "--skip", "x", "a.flac"}, 2, "", bad_position("--skip", "x")},
        {{"-d", "--skip", "", "a.flac"}, 2, "", bad_position("--skip", "")},
        {{"-d", "--skip", "5x", "a.flac"}, 2, "", bad_position("--skip", "5x")},
        {{"-d", "--skip", "1.5", "a.flac"}, 2, "", bad_position("--skip", "1.5")},
        {{"-d", "--skip", "1:", "a.flac"}, 2, "", bad_position("--skip", "1:")},
        {{"-d", "--skip", ":30", "a.flac"}, 2, "", bad_position("--skip", ":30")},
        {{"-d", "--skip", "0:.", "a.flac"}, 2, "", bad_position("--skip", "0:.")},
        {{"-d", "--skip", "0:1e0", "a.flac"}, 2, "", bad_position("--skip", "0:1e0")},
        {{"-d", "--skip", "0:01:02", "a.flac"}, 2, "", bad_position("--skip", "0:01:02")},
        {{"-d", "--skip", "0:-1", "a.flac"}, 2, "", bad_position("--skip", "0:-1")},
        {{"-d", "--skip", "+0:01", "a.flac"}, 2, "", bad_position("--skip", "+0:01")},
        {{"-d", "--skip", "0:01 ", "a.flac"}, 2, "", bad_position("--skip", "0:01 ")},
        {{"-d", "--skip=0x10", "a.flac"}, 2, "", bad_position("--skip", "0x10")},
        {{"-d", "--until", "+", "a.flac"}, 2, "", bad_position("--until", "+")},
        {{"-d", "--until", "-", "a.flac"}, 2, "", bad_position("--until", "-")},
        {{"-d", "--until", "0:05,5", "a.flac"}, 2, "", bad_position("--until", "0:05,5")},
        {{"-d", "--until", "--1", "a.flac"}, 2, "", bad_position("--until", "--1")},
        {{"-t", "--until=2s", "a.flac"}, 2, "", bad_position("--until", "2s")},
        // --tag-from-file NAME=FILE: the form and the name as -T checks them.
        {{"--tag-from-file", "LYRICS", "a.wav"}, 2, "", "vurdo: --tag-from-file wants NAME=FILE, not \"LYRICS\"\n"},
        {{"--tag-from-file==l.txt", "a.wav"}, 2, "", "vurdo: --tag-from-file wants NAME=FILE, not \"=l.txt\"\n"},
        {{"--tag-from-file=A~B=l.txt", "a.wav"},
         2,
         "",
         "vurdo: --tag-from-file: a tag name is printable ASCII but '=' (RFC 9639 8.6), not \"A~B\"\n"},
        {{"--tag-from-file", "L=\xC0.txt", "a.wav"},
         2,
         "",
         "vurdo: --tag-from-file: tags are UTF-8 (RFC 9639 8.6); this one is not (is the terminal set to UTF-8?)\n"},
        // --picture in the reference form.
        {{"--picture", "3|c.jpg", "a.wav"}, 2, "", bad_picture("3|c.jpg")},
        {{"--picture", "3|||c.jpg", "a.wav"}, 2, "", bad_picture("3|||c.jpg")},
        {{"--picture", "||||", "a.wav"}, 2, "", bad_picture("||||")},
        {{"--picture", "x||||c.jpg", "a.wav"}, 2, "", bad_picture("x||||c.jpg")},
        {{"--picture", "-1||||c.jpg", "a.wav"}, 2, "", bad_picture("-1||||c.jpg")},
        {{"--picture", "21||||c.jpg", "a.wav"}, 2, "", "vurdo: picture types are 0 to 20\n"},
        {{"--picture", "|||10x10|c.jpg", "a.wav"}, 2, "", bad_picture("|||10x10|c.jpg")},
        {{"--picture", "|||10x10x24/|c.jpg", "a.wav"}, 2, "", bad_picture("|||10x10x24/|c.jpg")},
        {{"--picture", "|||10x10x24x1|c.jpg", "a.wav"}, 2, "", bad_picture("|||10x10x24x1|c.jpg")},
        {{"--picture", "|||4294967296x1x1|c.jpg", "a.wav"}, 2, "", bad_picture("|||4294967296x1x1|c.jpg")},
        {{"--picture", "|image/\x01|||c.jpg", "a.wav"}, 2, "", bad_picture("|image/\x01|||c.jpg")},
        {{"--picture", "|-->|||http://x/c.jpg", "a.wav"},
         2,
         "",
         "vurdo: --picture: a link (MIME type -->) is not taken; name the picture's file\n"},
        {{"--picture", "||\xC0||c.jpg", "a.wav"},
         2,
         "",
         "vurdo: --picture: the description is UTF-8 (RFC 9639 8.8); this one is not\n"},
        {{"---", "a.wav"}, 2, "", unknown("---")},
        // Parsing stops at the first error.
        {{"-x", "-y"}, 2, "", unknown("-x")},
        {{"-T", "bad", "-x"}, 2, "", bad_tag_form("bad")},
        // -T checks, in order: the form, the name, the UTF-8.
        {{"-T", "=x", "a.wav"}, 2, "", bad_tag_form("=x")},
        {{"-T", "ARTIST", "a.wav"}, 2, "", bad_tag_form("ARTIST")},
        {{"-T", "", "a.wav"}, 2, "", bad_tag_form("")},
        {{"-T", "\xC3\x84RTIST=x", "a.wav"}, 2, "", bad_tag_name("\xC3\x84RTIST")},
        {{"-T", "A~B=x", "a.wav"}, 2, "", bad_tag_name("A~B")},
        {{"-T", "A\tB=x", "a.wav"}, 2, "", bad_tag_name("A\tB")},
        {{"-T", "A\x7F=x", "a.wav"}, 2, "", bad_tag_name("A\x7F")},
        {{"-T", "\xC0=x", "a.wav"}, 2, "", bad_tag_name("\xC0")},
        {{"-T", "ARTIST=\xC0", "a.wav"}, 2, "", BAD_TAG_UTF8},
        {{"-T", "ARTIST=\xC0\x80", "a.wav"}, 2, "", BAD_TAG_UTF8},
        {{"-T", "X=\xED\xA0\x80", "a.wav"}, 2, "", BAD_TAG_UTF8},
        {{"-T", "X=\xE0\x9F\xBF", "a.wav"}, 2, "", BAD_TAG_UTF8},
        {{"-T", "X=\xF0\x8F\xBF\xBF", "a.wav"}, 2, "", BAD_TAG_UTF8},
        {{"-T", "X=\xF4\x90\x80\x80", "a.wav"}, 2, "", BAD_TAG_UTF8},
        {{"-T", "X=\xF5\x80\x80\x80", "a.wav"}, 2, "", BAD_TAG_UTF8},
        {{"-T", "X=\xC3", "a.wav"}, 2, "", BAD_TAG_UTF8},
        {{"-T", "X=\xE2\x82", "a.wav"}, 2, "", BAD_TAG_UTF8},
        {{"-T", "X=\x80", "a.wav"}, 2, "", BAD_TAG_UTF8},
        // Bounds of --picture-type and --padding, taken as unsigned.
        {{"--picture-type", "21", "a.wav"}, 2, "", "vurdo: picture types are 0 to 20\n"},
        {{"--picture-type", "-1", "a.wav"}, 2, "", "vurdo: picture types are 0 to 20\n"},
        {{"--picture-type", "99999999999", "a.wav"}, 2, "", "vurdo: picture types are 0 to 20\n"},
        {{"--padding", "16777216", "a.wav"}, 2, "", "vurdo: padding is 0 to 16777215 bytes\n"},
        {{"--padding", "-1", "a.wav"}, 2, "", "vurdo: padding is 0 to 16777215 bytes\n"},
        {{"--padding=16777216", "a.wav"}, 2, "", "vurdo: padding is 0 to 16777215 bytes\n"},
        {{"-P", "-1", "a.wav"}, 2, "", "vurdo: padding is 0 to 16777215 bytes\n"},
        {{"-o", "x.flac", "a.wav", "b.wav"}, 2, "", "vurdo: -o goes with one input\n"},
        {{"-t", "-o", "x.flac", "a.flac", "b.flac"}, 2, "", "vurdo: -o goes with one input\n"},
        {{"-"}, 1, "", "vurdo: from standard input, name the output with -o\n"},
    };
    for (const auto& c : cases) {
        // Run without a directory, so these cases take place wherever the tests were started and
        // must not depend on which files exist there.
        const Outcome outcome = run(c.arguments);
        EXPECT_EQ(outcome.status, c.status) << joined(c.arguments);
        EXPECT_EQ(outcome.out, c.out) << joined(c.arguments);
        EXPECT_EQ(outcome.err, c.err) << joined(c.arguments);
        // Also proves that the whole line is parsed before anything runs: in a.wav --lax the input
        // comes first, yet no encode of it may be recorded.
        EXPECT_EQ(outcome.calls, Strings{}) << joined(c.arguments);
    }
}

// The parse result as space-separated name=value tokens.
std::string describe(const CommandLine& line) {
    // Indexed by the command's numeric value, so the names must stay in the order of those values.
    // A new command needs its name added at the matching place, or the index runs past the end.
    static const char* const command_names[] = {"encode", "decode", "test", "list", "add-replay-gain", "edit"};
    // The leading space matters: the test looks for a token with a space on both sides, and the
    // first one needs it too. The force and silent settings come from globals, so this has to be
    // called before another parse resets them.
    std::string text = std::string(" command=") + command_names[line.command] + " " + describe_options(line.options) +
                       " raw=" + std::to_string(line.raw) + " skip=" + describe_position(line.range.skip) +
                       " until=" + describe_position(line.range.until) + " checks=" + std::to_string(line.check_flags) +
                       " out=" + (line.output_name ? line.output_name : "none") +
                       " force=" + std::to_string(force_overwrite) + " silent=" + std::to_string(silent) +
                       " remove_all=" + std::to_string(line.remove_all_tags) +
                       " remove_pictures=" + std::to_string(line.remove_pictures) + " removed=[";
    // Names are shown as typed and in the order given, with no change of case: --remove-tag a and
    // --remove-tag B give removed=[a,B].
    for (uint32_t i = 0; i < line.removed_tag_count; ++i) {
        if (i) text += ",";
        text += line.removed_tags[i];
    }
    text += "] inputs=[";
    // An empty input name still counts as an input and shows as nothing between two commas, as in
    // inputs=[a.wav,,b.wav].
    for (uint32_t i = 0; i < line.inputs.count; ++i) {
        if (i) text += ",";
        text += line.inputs.names[i];
    }
    // The trailing space lets the closing inputs token be found in the same way as those in the
    // middle.
    return text + "] ";
}

// Parses without running anything and returns the result as text. The globals are reset just as in
// run, since force and silent are part of the description and would otherwise keep the values of
// the case before.
std::string parsed(const Strings& arguments) {
    force_overwrite = 0;
    keep_foreign_metadata = 0;
    silent = 0;
    Strings storage;
    std::vector<char*> argv = argument_vector(arguments, &storage);
    CommandLine line;
    const int status = parse_command_line(&line, int(argv.size()), argv.data());
    // A line that does not parse to a runnable command becomes a status text. It holds none of the
    // expected tokens, so the case fails and its message shows the status.
    std::string text = status == PARSE_RUN ? describe(line) : "status " + std::to_string(status);
    // Has to come after the description, which reads the tags, pictures and inputs through the
    // parsed line. It is called for a failed parse as well.
    free_command_line(&line);
    return text;
}

// Checks what the arguments become, token by token. A case names just the tokens it is about; the
// first one, with a single input, lists the defaults. Adding an option therefore does not disturb
// the other cases.
TEST(CommandLine, ParseResult) {
    const uint32_t processors = platform_processor_count();
    // The count expected when -j gives 0, a negative number or no number: one thread per
    // processor, kept within 1 to 256. An unknown count of 0 becomes 1, 8 stays 8 and 512 becomes
    // 256.
    const std::string per_processor = "threads=" + std::to_string(processors == 0    ? 1
                                                                  : processors > 256 ? 256
                                                                                     : processors);
    // The numeric cases pin down C-style reading: leading spaces and a sign are accepted, and -j
    // and -b ignore text after the digits, so " +7abc" is 7. Block sizes stop at the 32-bit
    // limits, 99999999999 becoming 2147483647. Sample numbers are unsigned 64-bit, so --skip -1
    // wraps to 18446744073709551615, but --until -0 counts from the end. Times add up in seconds:
    // 1:02.5 is 62.5. A --picture-type holds for the next picture, after which the type is 3
    // again.
    const struct {
        Strings arguments;
        Strings tokens;  // each must appear in the description
    } cases[] = {
        {{"in.wav"},
         {"command=encode", "level=5", "block=0", "threads=1", "seek=10.000000", "padding=8192", "keep=1", "verify=0",
          "ignore_sizes=0", "tags=[]", "pictures=[]", "raw=0", "skip=0", "until=0", "checks=3", "out=none", "force=0",
          "silent=0", "inputs=[in.wav]"}},
        {{"-10", "in.wav"}, {"level=10"}},
        {{"-0", "in.wav"}, {"level=0"}},
        {{"-9", "in.wav", "-3"}, {"level=3"}},
        {{"-j", "0", "in.wav"}, {per_processor}},
        {{"-j", "-4", "in.wav"}, {per_processor}},
        {{"-j", "x", "in.wav"}, {per_processor}},
        {{"-j", "1000", "in.wav"}, {"threads=256"}},
        {{"-j", "256", "in.wav"}, {"threads=256"}},
        {{"-j", " +7abc", "in.wav"}, {"threads=7"}},
        {{"-b", "4096", "in.wav"}, {"block=4096"}},
        {{"-b", "  -16x", "in.wav"}, {"block=-16"}},
        {{"-b", "99999999999", "in.wav"}, {"block=2147483647"}},
        {{"-b", "-99999999999", "in.wav"}, {"block=-2147483648"}},
        {{"-b", "-2147483648", "in.wav"}, {"block=-2147483648"}},
        {{"-b", "99999999999999999999999", "in.wav"}, {"block=2147483647"}},
        {{"--skip", "44100", "--until", "88200", "in.flac"}, {"skip=44100", "until=88200"}},
        {{"--skip", "-1", "in.flac"}, {"skip=18446744073709551615"}},
        {{"--skip", "-2", "in.flac"}, {"skip=18446744073709551614"}},
        {{"--skip", "99999999999999999999999", "in.flac"}, {"skip=18446744073709551615"}},
        {{"--until", "18446744073709551615", "in.flac"}, {"until=18446744073709551615"}},
        {{"--skip", " +7", "in.flac"}, {"skip=7"}},
        // Times, and --until from the end or from the skip point.
        {{"--skip=0:02", "--until=0:05", "in.flac"}, {"skip=2s", "until=5s"}},
        {{"--skip", "1:02.5", "in.flac"}, {"skip=62.5s"}},
        {{"--skip", "61:00", "in.flac"}, {"skip=3660s"}},
        {{"--skip", "0:.5", "in.flac"}, {"skip=0.5s"}},
        {{"--skip", "0:01.", "in.flac"}, {"skip=1s"}},
        {{"--skip", "0:180.2", "in.flac"}, {"skip=180.19999999999999s"}},
        {{"--until", "-0:01.25", "in.flac"}, {"until=-1.25s"}},
        {{"--until", "+0:01", "in.flac"}, {"until=+1s"}},
        {{"--until", "+1000", "in.flac"}, {"until=+1000"}},
        {{"--until", "-0", "in.flac"}, {"until=-0"}},
        {{"--until", "0", "in.flac"}, {"until=0"}},
        // --NAME=VALUE, and the reference encoder's spellings.
        {{"--padding=100", "in.wav"}, {"padding=100"}},
        {{"-P", "4096", "in.wav"}, {"padding=4096"}},
        {{"--picture-type=6", "--picture=a.png", "in.wav"}, {"pictures=[a.png:6]"}},
        {{"--picture=", "in.wav"}, {"pictures=[:3]"}},
        {{"--ignore-chunk-sizes", "in.wav"}, {"ignore_sizes=1"}},
        {{"--tag-from-file=LYRICS=l.txt", "-T", "A=1", "--tag-from-file", "B=x=y", "in.wav"},
         {"tags=[@LYRICS=l.txt,A=1,@B=x=y]"}},
        {{"--picture", "4|image/jpeg|A desc|10x20x24/5|c.jpg", "in.wav"},
         {"pictures=[c.jpg:4:image/jpeg:A desc:10x20x24/5]"}},
        {{"--picture", "||||c.jpg", "in.wav"}, {"pictures=[c.jpg:3]"}},
        {{"--picture", "||||a|b.jpg", "in.wav"}, {"pictures=[a|b.jpg:3]"}},
        {{"--picture-type", "6", "--picture", "|||1x2x3|c.jpg", "--picture", "0||\xC3\x84||d.png", "in.wav"},
         {"pictures=[c.jpg:6:::1x2x3/0,d.png:0::\xC3\x84:]"}},
        {{"-S", "2.5", "in.wav"}, {"seek=2.500000"}},
        {{"-S", "1e1s", "in.wav"}, {"seek=10.000000"}},
        {{"-S", "x", "in.wav"}, {"seek=0.000000"}},
        {{"--no-seektable", "in.wav"}, {"seek=0.000000"}},
        {{"--padding", "16777215", "in.wav"}, {"padding=16777215"}},
        {{"--padding", "0", "in.wav"}, {"padding=0"}},
        {{"--no-padding", "in.wav"}, {"padding=0"}},
        {{"--no-keep", "-V", "in.wav"}, {"keep=0", "verify=1"}},
        {{"--verify", "in.wav"}, {"verify=1"}},
        {{"--no-md5", "in.flac"}, {"checks=1"}},
        {{"--no-crc", "in.flac"}, {"checks=2"}},
        {{"--no-crc", "--no-md5", "in.flac"}, {"checks=0"}},
        {{"-d", "-t", "--list", "in.flac"}, {"command=list"}},
        {{"--list", "-t", "in.flac"}, {"command=test"}},
        {{"-t", "--decode", "in.flac"}, {"command=decode"}},
        {{"--test", "in.flac"}, {"command=test"}},
        {{"--raw", "-d", "in.flac"}, {"raw=1"}},
        {{"-f", "-s", "in.wav"}, {"force=1", "silent=1"}},
        {{"--force", "--silent", "in.wav"}, {"force=1", "silent=1"}},
        {{"-o", "x.flac", "-o", "y.flac", "in.wav"}, {"out=y.flac", "inputs=[in.wav]"}},
        {{"--picture-type", "6", "--picture", "a.png", "--picture", "b.png", "in.wav"}, {"pictures=[a.png:6,b.png:3]"}},
        {{"--picture", "a.png", "--picture-type", "6", "in.wav"}, {"pictures=[a.png:3]"}},
        {{"--picture-type", "0", "--picture", "a.png", "--picture-type", "20", "--picture", "b.png", "in.wav"},
         {"pictures=[a.png:0,b.png:20]"}},
        {{"-T", "A=1", "in.wav", "-T", "b=2=3"}, {"tags=[A=1,b=2=3]"}},
        // --edit: two FLAC names are two inputs, never an input and its output.
        {{"--edit", "--remove-tag", "a", "-T", "X=1", "--remove-tag", "B", "x.flac", "y.flac"},
         {"command=edit", "removed=[a,B]", "remove_all=0", "remove_pictures=0", "tags=[X=1]", "out=none",
          "inputs=[x.flac,y.flac]"}},
        {{"--edit", "--remove-all-tags", "--remove-pictures", "x.flac"},
         {"remove_all=1", "remove_pictures=1", "removed=[]"}},
        {{"-T", "ARTIST=\xC3\x84rzte", "-T", "X=", "-T", "Y=\x01\xF0\x9F\x98\x80", "in.wav"},
         {"tags=[ARTIST=\xC3\x84rzte,X=,Y=\x01\xF0\x9F\x98\x80]"}},
        {{"-T", " !}=x", "in.wav"}, {"tags=[ !}=x]"}},
        // A lone - is standard input; after -- every argument is an input.
        {{"-"}, {"inputs=[-]"}},
        {{"a.wav", "--", "-d", "-x", "--"}, {"command=encode", "inputs=[a.wav,-d,-x,--]"}},
        {{"a.wav", "", "b.wav"}, {"inputs=[a.wav,,b.wav]"}},
    };
    for (const auto& c : cases) {
        const std::string description = parsed(c.arguments);
        for (const std::string& token : c.tokens) {
            // The spaces around the token keep a shorter value from matching inside a longer one:
            // level=1 is not found in level=10. Tokens may contain spaces themselves, as the text
            // is searched rather than split.
            EXPECT_NE(description.find(" " + token + " "), std::string::npos)
                << joined(c.arguments) << "\nwants " << token << "\nin " << description;
        }
    }
}

// POSIX names: a file may be called what?.wav, and a.FLAC is another file than a.flac
// until it is made a hard link of it. The Windows rules are tested in win32_test.cpp.
#ifndef _WIN32
TEST(CommandLine, CommandsAndOutputNames) {
    // Must outlive all the runs below, which enter this directory and leave it again before
    // returning.
    TempDir dir;
    // The recorders open no file, so one byte of content is enough; what counts is which names
    // exist. c.txt must stay out of *.wav, and whatX.wav sits beside what?.wav to show whether the
    // question mark was taken literally or as a wildcard.
    for (const char* name :
         {"a.flac", "b.flac", "in.flac", "A.wav", "b.wav", "c.txt", "x.fla", "what?.wav", "whatX.wav"}) {
        write_file(dir.file(name), "x");
    }
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("sub")));
    // A directory with a matching name: *.wav has to pass over it, and dir.*, which matches
    // nothing else, has to stay as typed.
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("dir.wav")));
    write_file(dir.file("sub/one.wav"), "x");
    write_file(dir.file("sub/only.flac"), "x");
    // Two names for one file. Refusing a.FLAC, whose output would be a.flac, needs a check of file
    // identity; comparing the names alone would let it through.
    std::filesystem::create_hard_link(dir.file("a.flac"), dir.file("a.FLAC"));

    // Follows the input name in the message. It ends the line itself, so two refusals can simply
    // be joined, as for a.flac b.flac.
    const std::string replaces = ": would replace itself (-f to re-encode in place)\n";
    // The end of a recorded decode with default settings. Cases using --raw, --skip or --no-crc
    // spell out their own text instead.
    const std::string decoded = " raw=0 checks=3 skip=0 until=0";
    const struct {
        Strings arguments;
        int status;
        Strings calls;
        std::string err;
    } cases[] = {
        {{"in.wav", "out.flac"}, 0, {"encode in.wav > out.flac"}, ""},
        {{"new.wav"}, 0, {"encode new.wav > new.flac"}, ""},
        {{"A.wav", "b.wav"}, 0, {"encode A.wav > A.flac", "encode b.wav > b.flac"}, ""},
        {{"a.flac", "new.flac"}, 0, {"encode a.flac > new.flac"}, ""},
        {{"a.flac", "b.flac"}, 1, {}, "a.flac" + replaces + "b.flac" + replaces},
        {{"x.fla", "new.flac"}, 0, {"encode x.fla > x.flac", "encode new.flac > new.flac"}, ""},
        {{"a.flac", "new.FLAC"}, 0, {"encode a.flac > new.FLAC"}, ""},
        {{"a.flac"}, 1, {}, "a.flac" + replaces},
        {{"./a.flac"}, 1, {}, "./a.flac" + replaces},
        {{"a.FLAC"}, 1, {}, "a.FLAC" + replaces},  // a hard link to a.flac
        // A name that designates no file yet is not the same file as anything; the
        // command then reports the missing input.
        {{"ghost.flac"}, 0, {"encode ghost.flac > ghost.flac"}, ""},
        {{"-f", "a.flac"}, 0, {"encode a.flac > a.flac"}, ""},
        {{"-o", "a.flac", "a.flac"}, 0, {"encode a.flac > a.flac"}, ""},
        {{"-o", "out.flac", "-"}, 0, {"encode - > out.flac"}, ""},
        {{"-", "out.flac"}, 0, {"encode - > out.flac"}, ""},
        {{"-o", "x.flac", "*.wav"}, 2, {}, "vurdo: -o goes with one input\n"},
        {{"-d", "in.flac", "out.wav"}, 0, {"decode in.flac > out.wav" + decoded}, ""},
        {{"-d", "in.flac", "OUT.RAW"}, 0, {"decode in.flac > OUT.RAW" + decoded}, ""},
        {{"-d", "in.flac", "-"}, 0, {"decode in.flac > -" + decoded}, ""},
        // -j with one input to decode or test: the decode's threads.
        {{"-d", "-j", "2", "in.flac", "-"}, 0, {"decode in.flac > -" + decoded + " threads=2"}, ""},
        {{"-t", "-j", "3", "in.flac"}, 0, {"test in.flac checks=3 raw=0 skip=0 until=0 threads=3"}, ""},
        {{"-t", "-j", "1", "a.flac", "b.flac"},
         0,
         {"test a.flac checks=3 raw=0 skip=0 until=0", "test b.flac checks=3 raw=0 skip=0 until=0"},
         ""},
        {{"-d", "a.flac", "b.flac"}, 0, {"decode a.flac > a.wav" + decoded, "decode b.flac > b.wav" + decoded}, ""},
        {{"-d", "in.flac", "notes.txt"},
         0,
         {"decode in.flac > in.wav" + decoded, "decode notes.txt > notes.wav" + decoded},
         ""},
        {{"-d", "--raw", "in.flac"}, 0, {"decode in.flac > in.raw raw=1 checks=3 skip=0 until=0"}, ""},
        {{"-d", "-"}, 0, {"decode - > -.wav" + decoded}, ""},
        {{"-d", "--raw", "-"}, 0, {"decode - > -.raw raw=1 checks=3 skip=0 until=0"}, ""},
        {{"-d", "-F", "in.flac"}, 0, {"decode in.flac > in.wav" + decoded + " through-errors"}, ""},
        {{"--decode-through-errors", "-d", "in.flac"},
         0,
         {"decode in.flac > in.wav" + decoded + " through-errors"},
         ""},
        {{"-t", "-F", "in.flac"}, 0, {"test in.flac checks=3 raw=0 skip=0 until=0"}, ""},
        {{"-d", "-o", "x.wav", "--skip", "5", "--until", "9", "--no-crc", "in.flac"},
         0,
         {"decode in.flac > x.wav raw=0 checks=2 skip=5 until=9"},
         ""},
        {{"-d", "x.tar.flac", "sub.d/song"},
         0,
         {"decode x.tar.flac > x.tar.wav" + decoded, "decode sub.d/song > sub.d/song.wav" + decoded},
         ""},
        {{"-t", "--raw", "--skip", "5", "--until", "9", "-o", "x.wav", "in.flac"},
         0,
         {"test in.flac checks=3 raw=0 skip=0 until=0"},
         ""},
        {{"-t", "a.flac", "out.wav"},
         0,
         {"test a.flac checks=3 raw=0 skip=0 until=0", "test out.wav checks=3 raw=0 skip=0 until=0"},
         ""},
        {{"--list", "-o", "x", "a.flac"}, 0, {"list a.flac"}, ""},
        {{"--list", "a.flac", "b.flac"}, 0, {"list a.flac", "list b.flac"}, ""},
        // Wildcards: byte order, directories skipped, directory part kept, no match stays.
        {{"*.wav"},
         0,
         {"encode A.wav > A.flac", "encode b.wav > b.flac", "encode what?.wav > what?.flac",
          "encode whatX.wav > whatX.flac"},
         ""},
        {{"-d", "sub/*"},
         0,
         {"decode sub/one.wav > sub/one.wav" + decoded, "decode sub/only.flac > sub/only.wav" + decoded},
         ""},
        {{"--list", "./sub/o?ly.*"}, 0, {"list ./sub/only.flac"}, ""},
        {{"--list", "*.none"}, 0, {"list *.none"}, ""},
        {{"--list", "dir.*"}, 0, {"list dir.*"}, ""},
        {{"--list", "--", "-*"}, 0, {"list -*"}, ""},
        {{"--list", "what*.wav"}, 0, {"list what?.wav", "list whatX.wav"}, ""},
        {{"--list", "what?.wav"}, 0, {"list what?.wav"}, ""},  // an existing name is taken as it is
        {{"A.wav", "sub/*.flac"}, 0, {"encode A.wav > sub/only.flac"}, ""},
        // A failure does not stop the inputs after it.
        {{"one.wav", "bad.wav", "three.wav"},
         1,
         {"encode one.wav > one.flac", "encode bad.wav > bad.flac", "encode three.wav > three.flac"},
         ""},
        {{"one.wav", "-", "three.wav"},
         1,
         {"encode one.wav > one.flac", "encode three.wav > three.flac"},
         "vurdo: from standard input, name the output with -o\n"},
        {{"-t", "bad.flac", "ok.flac"},
         1,
         {"test bad.flac checks=3 raw=0 skip=0 until=0", "test ok.flac checks=3 raw=0 skip=0 until=0"},
         ""},
    };
    for (const auto& c : cases) {
        // The recorders create no output, so each case meets the same files. new.flac is still
        // absent after a case that names it as output, which the later cases rely on.
        const Outcome outcome = run(c.arguments, dir.path());
        EXPECT_EQ(outcome.status, c.status) << joined(c.arguments);
        // Compared as a list, so number and order both count. Wildcard matches come in byte order,
        // which puts A.wav (0x41) before b.wav (0x62).
        EXPECT_EQ(outcome.calls, c.calls) << joined(c.arguments);
        EXPECT_EQ(outcome.err, c.err) << joined(c.arguments);
        // These cases have no expected stdout of their own: with the real commands replaced, the
        // command line itself must print nothing there, even when it reports an error on stderr.
        EXPECT_EQ(outcome.out, "") << joined(c.arguments);
    }
}
#endif

// Follows the options past the parser into the command that is run, which the parse cases do not
// do. Most of the values differ from the defaults, so an option lost on the way shows up in the
// text.
TEST(CommandLine, EncodeReceivesTheParsedOptions) {
    const Outcome outcome =
        run({"-8",    "-b", "1152", "-j",        "3",  "-T",        "A=1", "--picture-type", "6",  "--picture",
             "c.png", "-S", "5",    "--padding", "10", "--no-keep", "-V",  "in.wav",         "-o", "o.flac"});
    EXPECT_EQ(outcome.status, 0);
    // Checked before the options, because it shows that an encode took place and that last_options
    // comes from this run.
    EXPECT_EQ(outcome.calls, Strings{"encode in.wav > o.flac"});
    // Compared as a whole, unlike the tokens of the parse cases, so every field that
    // describe_options writes has to be listed here, including those left at their defaults.
    EXPECT_EQ(last_options,
              "level=8 block=1152 threads=3 seek=5.000000 padding=10 keep=0 verify=1 ignore_sizes=0 tags=[A=1] "
              "pictures=[c.png:6]");
}

// The extension starts at the last dot after the last slash or backslash; without such a dot the
// new one is appended. In a/b.c/d the dot belongs to a directory, so the result is a/b.c/d.wav. A
// leading dot counts too: .hidden is all extension and becomes .wav. A final dot is replaced, not
// doubled.
TEST(InputNames, ExtensionRules) {
    const struct {
        const char* name;
        const char* extension;
        const char* replaced;
    } cases[] = {
        {"song.wav", ".flac", "song.flac"},
        {"x.tar.flac", ".wav", "x.tar.wav"},
        {"a/b.c/d", ".wav", "a/b.c/d.wav"},
        {"a\\b.c\\d", ".wav", "a\\b.c\\d.wav"},
        {".hidden", ".wav", ".wav"},
        {"noext", ".raw", "noext.raw"},
        {"dir/.x", ".flac", "dir/.flac"},
        {"-", ".wav", "-.wav"},
        {"", ".wav", ".wav"},
        {"trailing.", ".flac", "trailing.flac"},
    };
    for (const auto& c : cases) {
        // The result is a new array that the caller owns and has to release with delete[]; the
        // name passed in is left as it was.
        char* replaced = replace_extension(c.name, c.extension);
        // Ends the test on a null result, since the string is read in the next step.
        ASSERT_NE(replaced, nullptr);
        EXPECT_STREQ(replaced, c.replaced) << c.name;
        delete[] replaced;
    }
    // The letters are compared without regard to case, and the dot is part of the match: .flac
    // alone qualifies, while flac without it is shorter than the extension and does not.
    EXPECT_TRUE(has_extension("A.FLAC", ".flac"));
    EXPECT_TRUE(has_extension(".flac", ".flac"));
    EXPECT_FALSE(has_extension("flac", ".flac"));
    EXPECT_FALSE(has_extension("a.flac ", ".flac"));
    // The name holds a capital A with an acute accent as two UTF-8 bytes, which must not be folded
    // to a plain a. The literal is split because c is a hexadecimal digit: written together, \x81c
    // would be read as one escape.
    EXPECT_FALSE(
        has_extension("a.fl\xC3\x81"
                      "c",
                      ".flac"));
    // The two characters are 0x40 and 0x60, which differ by 0x20 just as A and a do. Setting that
    // bit without first checking for a letter would make them equal.
    EXPECT_FALSE(has_extension("a.fl@c", ".fl`c"));  // only A-Z fold: '@' is not '`'
    // Both .fla and .flac count, in either case, but the extension has to match to its end, so
    // x.flacc does not.
    EXPECT_TRUE(is_flac_name("x.FLA"));
    EXPECT_TRUE(is_flac_name("x.flac"));
    EXPECT_FALSE(is_flac_name("x.flacc"));
    EXPECT_FALSE(is_flac_name("x.wav"));
}

}  // namespace
