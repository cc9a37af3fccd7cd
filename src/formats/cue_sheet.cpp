/*
 * Turns the text of a cue sheet into the bytes of a metadata block in four stages, each of which
 * prints its own message and stops the run on failure. The file is read whole into memory, the
 * text is parsed line by line into a CueSheet, the sheet is checked against the audio, and then
 * the payload is sized and written. The stages share the CueSheet, while a Parser carries the line
 * number and the latest index time from line to line. The writer checks nothing itself: it relies
 * on the parser having refused tracks without an index and numbers out of range.
 */
#include "formats/cue_sheet.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "common/bits.h"
#include "console/console.h"
#include "platform/platform.h"

namespace {

// CD-DA (RFC 9639 section 8.7): 75 frames a second of 588 stereo 16-bit samples.
constexpr uint32_t CD_SAMPLE_RATE = 44100;
constexpr uint32_t CD_CHANNELS = 2;
constexpr uint32_t CD_BITS_PER_SAMPLE = 16;
constexpr uint64_t CD_FRAMES_PER_SECOND = 75;
// 44100 / 75 = 588 samples, an exact division. Offsets are kept in CD frames while parsing and
// multiplied by this when the block is written.
constexpr uint64_t SAMPLES_PER_CD_FRAME = CD_SAMPLE_RATE / CD_FRAMES_PER_SECOND;
constexpr uint64_t CD_LEAD_IN_SAMPLES = 88200;  // the 2 s of a disc's lead-in
constexpr uint32_t MAX_CD_TRACKS = 99;
constexpr uint32_t MAX_INDEX_NUMBER = 99;
constexpr uint8_t LEAD_OUT_TRACK = 170;

// The block's layout: catalog, lead-in, CD flag with reserved bits, track count; per
// track offset, number, ISRC, type and pre-emphasis with reserved bits, index count;
// per index offset, number, reserved bits.
constexpr uint32_t CATALOG_FIELD_LENGTH = 128;
constexpr uint32_t CATALOG_LENGTH = 13;  // a CD's media catalog number: 13 digits
constexpr uint32_t ISRC_LENGTH = 12;
// 128 + 8 + 259 + 1 = 396 bytes before the first track. The 259 bytes start with the one that
// holds the CD flag.
constexpr uint32_t SHEET_HEADER_LENGTH = CATALOG_FIELD_LENGTH + 8 + 259 + 1;
// 8 + 1 + 12 + 14 + 1 = 36 bytes. The 14 bytes start with the one that holds the type and
// pre-emphasis bits, and the last byte is the index count.
constexpr uint32_t TRACK_LENGTH = 8 + 1 + ISRC_LENGTH + 14 + 1;
constexpr uint32_t INDEX_LENGTH = 8 + 1 + 3;
constexpr uint8_t CD_FLAG = 0x80;
constexpr uint8_t NON_AUDIO_FLAG = 0x80;
constexpr uint8_t PRE_EMPHASIS_FLAG = 0x40;

// A sheet of 99 tracks of 100 indices each, every line padded with comments, stays far
// below this.
constexpr uint64_t MAX_SHEET_BYTES = 1 << 20;
constexpr uint32_t MAX_TOKENS = 8;
constexpr size_t DETAIL_LENGTH = 256;    // a message's detail after "NAME: line N: "
constexpr size_t TIME_TEXT_LENGTH = 24;  // MM:SS:FF with any 64-bit minute count

// One INDEX line. The line number is kept because the check against the end of the audio runs
// after the parse, when the parser no longer stands on that line.
struct CueIndex {
    uint64_t frame;  // CD frames from the start of the image
    uint32_t line;
    uint32_t number;  // 0..99
};

// One TRACK with the lines that followed it. The isrc bytes have no terminator and count only when
// has_isrc is set.
struct CueTrack {
    uint32_t line;
    uint32_t number;  // 1..99
    bool audio;
    bool pre_emphasis;
    bool has_isrc;
    char isrc[ISRC_LENGTH];
    uint32_t index_count;
    // Numbers start at 0 or 1, go up by one and have at most two digits, so 00 to 99 gives at most
    // 100 entries and the array cannot overflow.
    CueIndex indices[MAX_INDEX_NUMBER + 1];
};

// The parsed sheet. With room for 99 tracks of 100 indices it takes over 150 KB, so it is
// allocated on the heap, and it must start zeroed because the parser appends at track_count.
struct CueSheet {
    bool has_catalog;
    char catalog[CATALOG_LENGTH];
    bool has_file;
    uint32_t track_count;
    CueTrack tracks[MAX_CD_TRACKS];
};

// The words of one line: separated by blanks, a double-quoted run being one word.
struct Words {
    // Views into the sheet's text, not copies: they hold only while that buffer lives, so what
    // must outlast the line is copied out.
    std::string_view items[MAX_TOKENS];
    uint32_t count;  // up to MAX_TOKENS; more words are not kept
};

// State carried from one line to the next. It belongs to the whole sheet and not to a track, so
// index times are compared across track boundaries.
struct Parser {
    const char* name;  // the sheet's file name
    uint32_t line;     // 1-based number of the line being read
    CueSheet* sheet;
    uint64_t last_frame;  // time of the latest index
    // Tells "no index yet" from an index at frame 0, since last_frame is 0 in both cases.
    bool any_index;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper_or_digit(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z'); }

// Cuts a line at blanks. A quoted word keeps its quotes, so FILE "My Disc.wav" WAVE gives three
// words, the second with both quote marks. A quote counts only at the start of a word.
Words split_words(std::string_view line) {
    Words words{};
    size_t at = 0;
    while (words.count < MAX_TOKENS) {
        while (at < line.size() && is_blank(line[at])) ++at;
        // Reached on an empty line or after trailing blanks; without it an empty word would be
        // added.
        if (at == line.size()) break;
        size_t end = at;
        if (line[at] == '"') {
            end = line.find('"', at + 1);
            // The closing quote belongs to the word. If it is missing, the word runs to the end of
            // the line.
            end = end == std::string_view::npos ? line.size() : end + 1;
        } else {
            while (end < line.size() && !is_blank(line[end])) ++end;
        }
        words.items[words.count++] = line.substr(at, end - at);
        at = end;
    }
    return words;
}

// A word's length for "%.*s", at most 40 bytes of it.
int clipped(std::string_view word) { return int(word.size() > 40 ? 40 : word.size()); }

// Only the word is folded to capitals, so the keyword passed in must already be in capitals. The
// lengths are compared first, so a mere prefix such as TRAC does not match.
bool same_word(std::string_view word, const char* keyword) {
    if (word.size() != std::strlen(keyword)) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c != keyword[i]) return false;
    }
    return true;
}

// Prints "NAME: line N: DETAIL\n"; returns false to end the parse.
bool line_error(const Parser& parser, const char* detail) {
    print_to(stderr, "%s: line %u: %s\n", parser.name, parser.line, detail);
    return false;
}

// A decimal number of 1 to `max_digits` digits; false for anything else.
bool read_number(std::string_view word, size_t max_digits, uint64_t* value) {
    // The digit limit also rules out overflow: the longest number asked for has 13 digits, which
    // fits easily in 64 bits.
    if (word.empty() || word.size() > max_digits) return false;
    *value = 0;
    for (const char c : word) {
        if (!is_digit(c)) return false;
        *value = *value * 10 + uint64_t(c - '0');
    }
    return true;
}

// MM:SS:FF as CD frames: minutes of up to 4 digits, seconds below 60, frames below 75.
bool read_time(std::string_view word, uint64_t* frames) {
    const size_t first = word.find(':');
    // When the first colon is missing, npos is passed on, so the one test below covers both
    // missing colons.
    const size_t second = first == std::string_view::npos ? first : word.find(':', first + 1);
    if (second == std::string_view::npos) return false;
    uint64_t minutes = 0, seconds = 0, frame = 0;
    // 03:25:40 gives (3 * 60 + 25) * 75 + 40 = 15415 frames. A third colon lands in the last part,
    // where read_number refuses it as a character that is not a digit or as too long.
    if (!read_number(word.substr(0, first), 4, &minutes) ||
        !read_number(word.substr(first + 1, second - first - 1), 2, &seconds) ||
        !read_number(word.substr(second + 1), 2, &frame) || seconds >= 60 || frame >= CD_FRAMES_PER_SECOND)
        return false;
    *frames = (minutes * 60 + seconds) * CD_FRAMES_PER_SECOND + frame;
    return true;
}

// A time as MM:SS:FF, into a buffer of TIME_TEXT_LENGTH bytes.
const char* time_text(uint64_t frames, char* buffer) {
    // The minutes are not split into hours and may grow past two digits. The buffer is returned so
    // that the call can stand as a printf argument; two times in one message need two buffers.
    std::snprintf(buffer, TIME_TEXT_LENGTH, "%02llu:%02u:%02u",
                  static_cast<unsigned long long>(frames / (60 * CD_FRAMES_PER_SECOND)),
                  unsigned(frames / CD_FRAMES_PER_SECOND % 60), unsigned(frames % CD_FRAMES_PER_SECOND));
    return buffer;
}

// The track that INDEX, ISRC, FLAGS, PREGAP and POSTGAP lines refer to: the last one started. Null
// after a message when there is none, so callers just return false.
CueTrack* current_track(Parser* parser, const char* keyword) {
    if (parser->sheet->track_count > 0) return &parser->sheet->tracks[parser->sheet->track_count - 1];
    char detail[DETAIL_LENGTH];
    std::snprintf(detail, sizeof detail, "%s before any TRACK", keyword);
    line_error(*parser, detail);
    return nullptr;
}

// A track must reach its INDEX 01 before the next one starts: on a CD, index 01 is where
// the track's audio begins (00 marks the pregap before it).
bool track_is_complete(const Parser& parser, const CueTrack& track) {
    for (uint32_t i = 0; i < track.index_count; ++i) {
        if (track.indices[i].number == 1) return true;
    }
    // The message should point at the TRACK line at fault, while the parser already stands on a
    // later line; a copy is changed so that the real line count is kept.
    Parser at_track = parser;
    at_track.line = track.line;
    char detail[DETAIL_LENGTH];
    std::snprintf(detail, sizeof detail, "TRACK %02u has no INDEX 01", track.number);
    return line_error(at_track, detail);
}

// Starts a new track, and by doing so closes the previous one, which is checked first. The first
// track may have any number from 1 to 99, and later ones must follow without a gap.
bool read_track(Parser* parser, const Words& words) {
    // The data modes of CDRWIN sheets, and DATA as metaflac exports any track that is not audio.
    static const char* const data_modes[] = {"CDG",        "MODE1/2048", "MODE1/2352", "MODE2/2336",
                                             "MODE2/2352", "CDI/2336",   "CDI/2352",   "DATA"};
    CueSheet* sheet = parser->sheet;
    uint64_t number = 0;
    // Two digits at most cap the number at 99, and 0 is refused separately.
    if (words.count != 3 || !read_number(words.items[1], 2, &number) || number == 0)
        return line_error(*parser, "TRACK wants a number from 1 to 99 and a type (AUDIO, MODE1/2352, ...)");
    // Data tracks are accepted as well as audio ones; the mode itself is not kept, only whether
    // the track is audio.
    bool audio = same_word(words.items[2], "AUDIO");
    bool known = audio;
    for (const char* mode : data_modes) known = known || same_word(words.items[2], mode);
    if (!known) {
        char detail[DETAIL_LENGTH];
        std::snprintf(detail, sizeof detail, "unknown track type \"%.*s\"", clipped(words.items[2]),
                      words.items[2].data());
        return line_error(*parser, detail);
    }
    if (sheet->track_count > 0) {
        const CueTrack& previous = sheet->tracks[sheet->track_count - 1];
        if (!track_is_complete(*parser, previous)) return false;
        if (number != previous.number + 1) {
            char detail[DETAIL_LENGTH];
            std::snprintf(detail, sizeof detail, "TRACK %02u after TRACK %02u: track numbers go up one at a time",
                          unsigned(number), previous.number);
            return line_error(*parser, detail);
        }
    }
    if (sheet->track_count == MAX_CD_TRACKS) return line_error(*parser, "more than 99 tracks");
    CueTrack& track = sheet->tracks[sheet->track_count++];
    // Clears index_count and the has_isrc and pre_emphasis marks, which the lines after TRACK then
    // fill in.
    track = CueTrack{};
    track.line = parser->line;
    track.number = uint32_t(number);
    track.audio = audio;
    return true;
}

// Adds an index to the current track once its number and its time both follow on. Numbers are
// checked within the track, times within the whole sheet.
bool read_index(Parser* parser, const Words& words) {
    CueTrack* track = current_track(parser, "INDEX");
    if (!track) return false;
    uint64_t number = 0, frame = 0;
    if (words.count != 3 || !read_number(words.items[1], 2, &number) || !read_time(words.items[2], &frame))
        return line_error(*parser,
                          "INDEX wants a number from 00 to 99 and a time MM:SS:FF (seconds below 60, "
                          "frames below 75)");
    char detail[DETAIL_LENGTH];
    // Starting at 02 or higher would leave out INDEX 01, which the consecutive numbering could
    // then never supply.
    if (track->index_count == 0 && number > 1) {
        std::snprintf(detail, sizeof detail, "the first INDEX of a track is 00 or 01, not %02u", unsigned(number));
        return line_error(*parser, detail);
    }
    if (track->index_count > 0 && number != track->indices[track->index_count - 1].number + 1) {
        std::snprintf(detail, sizeof detail, "INDEX %02u after INDEX %02u: index numbers go up one at a time",
                      unsigned(number), track->indices[track->index_count - 1].number);
        return line_error(*parser, detail);
    }
    char time[TIME_TEXT_LENGTH], last[TIME_TEXT_LENGTH];
    // Offsets count from the start of the image, so the first track must begin at sample 0. A
    // pregap before track 1 is therefore written as INDEX 00 at 00:00:00.
    if (!parser->any_index && frame != 0) {
        std::snprintf(detail, sizeof detail, "the first INDEX is at %s; the image starts at 00:00:00",
                      time_text(frame, time));
        return line_error(*parser, detail);
    }
    // Equal times are refused too, so no two indices share an offset. This also keeps the
    // subtraction of the track offset in write_payload from going below zero.
    if (parser->any_index && frame <= parser->last_frame) {
        std::snprintf(detail, sizeof detail, "INDEX %02u at %s does not come after the index before it, at %s",
                      unsigned(number), time_text(frame, time), time_text(parser->last_frame, last));
        return line_error(*parser, detail);
    }
    track->indices[track->index_count++] = CueIndex{frame, parser->line, uint32_t(number)};
    parser->last_frame = frame;
    parser->any_index = true;
    return true;
}

bool read_catalog(Parser* parser, const Words& words) {
    uint64_t digits = 0;
    // read_number serves here as a test for digits and its value is dropped: the number is stored
    // as text, so that leading zeros survive. It accepts shorter numbers, hence the separate
    // length test.
    if (words.count != 2 || !read_number(words.items[1], CATALOG_LENGTH, &digits) ||
        words.items[1].size() != CATALOG_LENGTH)
        return line_error(*parser, "CATALOG wants the 13 digits of a media catalog number");
    std::memcpy(parser->sheet->catalog, words.items[1].data(), CATALOG_LENGTH);
    parser->sheet->has_catalog = true;
    return true;
}

// An ISRC (ISO 3901): country and registrant, 5 letters or digits; year and designation,
// 7 digits.
bool read_isrc(Parser* parser, const Words& words) {
    CueTrack* track = current_track(parser, "ISRC");
    if (!track) return false;
    // The length is settled before the loop reads any character. Lower-case letters are refused,
    // not converted, and so are hyphens between the parts.
    bool valid = words.count == 2 && words.items[1].size() == ISRC_LENGTH;
    for (size_t i = 0; valid && i < ISRC_LENGTH; ++i)
        valid = i < 5 ? is_upper_or_digit(words.items[1][i]) : is_digit(words.items[1][i]);
    if (!valid) return line_error(*parser, "ISRC wants 12 characters: 5 capital letters or digits, then 7 digits");
    std::memcpy(track->isrc, words.items[1].data(), ISRC_LENGTH);
    track->has_isrc = true;
    return true;
}

// PRE is recorded, the other three known flags are only accepted, and anything else is an error.
// Flags add up if a track has several FLAGS lines.
bool read_flags(Parser* parser, const Words& words) {
    CueTrack* track = current_track(parser, "FLAGS");
    if (!track) return false;
    for (uint32_t i = 1; i < words.count; ++i) {
        const std::string_view flag = words.items[i];
        if (same_word(flag, "PRE")) {
            track->pre_emphasis = true;
        } else if (!same_word(flag, "DCP") && !same_word(flag, "4CH") && !same_word(flag, "SCMS")) {
            char detail[DETAIL_LENGTH];
            std::snprintf(detail, sizeof detail, "unknown flag \"%.*s\" (DCP, 4CH, PRE, SCMS)", clipped(flag),
                          flag.data());
            return line_error(*parser, detail);
        }
    }
    return true;
}

// Lines whose content has no field in the block: CD-TEXT and comments.
bool is_passed_over(std::string_view keyword) {
    // Compared through same_word, so entries must be in capitals. Such lines are skipped before
    // any other check and may stand anywhere, even before the first TRACK.
    static const char* const keywords[] = {"REM",       "TITLE",   "PERFORMER", "SONGWRITER", "COMPOSER",
                                           "ARRANGER",  "MESSAGE", "DISC_ID",   "GENRE",      "TOC_INFO1",
                                           "TOC_INFO2", "UPC_EAN", "SIZE_INFO", "CDTEXTFILE"};
    for (const char* passed : keywords) {
        if (same_word(keyword, passed)) return true;
    }
    return false;
}

// Handles one line without its line end. False means that a message has been printed and the parse
// must stop.
bool read_line(Parser* parser, std::string_view line) {
    const Words words = split_words(line);
    if (words.count == 0) return true;
    const std::string_view keyword = words.items[0];
    if (is_passed_over(keyword)) return true;
    if (same_word(keyword, "FILE")) {
        // More than three words are let through, since a file name with blanks may stand without
        // quotes. The name is not used: the audio comes from the caller.
        if (words.count < 3) return line_error(*parser, "FILE wants a file name and a type (WAVE, BINARY, ...)");
        // Several FILE lines are a sheet of one file per track, not of one image.
        if (parser->sheet->has_file)
            return line_error(*parser, "a second FILE: the sheet must describe one image, the audio being encoded");
        parser->sheet->has_file = true;
        return true;
    }
    if (same_word(keyword, "TRACK")) return read_track(parser, words);
    if (same_word(keyword, "INDEX")) return read_index(parser, words);
    if (same_word(keyword, "CATALOG")) return read_catalog(parser, words);
    if (same_word(keyword, "ISRC")) return read_isrc(parser, words);
    if (same_word(keyword, "FLAGS")) return read_flags(parser, words);
    if (same_word(keyword, "PREGAP") || same_word(keyword, "POSTGAP")) {
        // Silence that a player or burner adds: not part of the image.
        uint64_t frames = 0;
        // The text passed here only appears in the message when no track has started yet.
        if (!current_track(parser, "PREGAP and POSTGAP")) return false;
        // The time is checked for form and then dropped; it does not shift the indices that
        // follow.
        if (words.count != 2 || !read_time(words.items[1], &frames))
            return line_error(*parser, "PREGAP and POSTGAP want a time MM:SS:FF");
        return true;
    }
    char detail[DETAIL_LENGTH];
    // An unknown command ends the parse instead of being skipped, so a misspelt INDEX or TRACK
    // cannot silently drop out of the block.
    std::snprintf(detail, sizeof detail, "unknown command \"%.*s\"", clipped(keyword), keyword.data());
    return line_error(*parser, detail);
}

// Parses the whole text; false after a message.
bool parse_sheet(const char* name, std::string_view text, CueSheet* sheet) {
    static constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    // The two byte-order marks of UTF-16, little-endian and big-endian. On shorter text substr
    // returns what there is, so an empty file passes on to the "no TRACK" message.
    if (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF") {
        print_to(stderr, "%s: UTF-16 text; a cue sheet is read as UTF-8\n", name);
        return false;
    }
    // Left in place, the mark would become part of the first keyword, which would then be unknown.
    if (text.substr(0, 3) == byte_order_mark) text.remove_prefix(3);
    // The line number starts at 0 because the loop raises it before each line is read.
    Parser parser{name, 0, sheet, 0, false};
    while (!text.empty()) {
        ++parser.line;
        // A line ends at LF, CR LF or a lone CR.
        size_t end = text.find_first_of("\r\n");
        // The last line may lack a line end.
        if (end == std::string_view::npos) end = text.size();
        if (!read_line(&parser, text.substr(0, end))) return false;
        size_t next = end;
        // CR LF is consumed as one line end. Taken as two, it would add an empty line each time
        // and the line numbers in messages would be wrong.
        if (next < text.size()) next += text.substr(next, 2) == "\r\n" ? 2 : 1;
        text.remove_prefix(next);
    }
    if (sheet->track_count == 0) {
        print_to(stderr, "%s: no TRACK in the sheet\n", name);
        return false;
    }
    // The other tracks were checked when the next TRACK arrived; the last one has no successor and
    // is checked here.
    return track_is_complete(parser, sheet->tracks[sheet->track_count - 1]);
}

// Reads the whole file; null after a message.
std::unique_ptr<char[]> read_sheet(const char* name, uint64_t* size) {
    FILE* file = platform_open_file(name, "rb");
    if (!file) {
        print_to(stderr, "%s: %s\n", name, platform_error_text(errno));
        return nullptr;
    }
    // One byte more than the limit is asked for, so that a file of exactly 1 MiB is told apart
    // from a longer one without asking for its size. The text gets no terminator; its length is in
    // *size.
    std::unique_ptr<char[]> text(new (std::nothrow) char[MAX_SHEET_BYTES + 1]);
    if (!text) {
        std::fclose(file);
        print_to(stderr, "out of memory\n");
        return nullptr;
    }
    *size = std::fread(text.get(), 1, MAX_SHEET_BYTES + 1, file);
    // The error mark belongs to the open stream, so it must be read before fclose.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        print_to(stderr, "%s: read error\n", name);
        return nullptr;
    }
    if (*size > MAX_SHEET_BYTES) {
        print_to(stderr, "%s: too big for a cue sheet\n", name);
        return nullptr;
    }
    return text;
}

// The sheet against the audio: CD-DA, a length known and of whole CD frames, every index
// before the end. False after a message.
bool fits_audio(const char* name, const CueSheet& sheet, const CueAudio& audio) {
    if (audio.sample_rate != CD_SAMPLE_RATE || audio.channels != CD_CHANNELS ||
        audio.bits_per_sample != CD_BITS_PER_SAMPLE) {
        print_to(stderr, "%s: %s is %u Hz, %u channels, %u bits; a cue sheet is CD-DA: 44100 Hz, 2 channels, 16 bits\n",
                 name, audio.input, audio.sample_rate, audio.channels, audio.bits_per_sample);
        return false;
    }
    // This test must come before the one for whole CD frames: 0 % 588 is 0, so an unknown length
    // would pass there.
    if (audio.total_samples == 0) {
        print_to(stderr, "%s: the length of %s is not known in advance; a cue sheet needs it for the lead-out\n", name,
                 audio.input);
        return false;
    }
    if (audio.total_samples % SAMPLES_PER_CD_FRAME != 0) {
        print_to(stderr, "%s: %s holds %llu samples, not whole CD frames of 588: not a CD image\n", name, audio.input,
                 static_cast<unsigned long long>(audio.total_samples));
        return false;
    }
    const uint64_t end_frame = audio.total_samples / SAMPLES_PER_CD_FRAME;
    for (uint32_t t = 0; t < sheet.track_count; ++t) {
        const CueTrack& track = sheet.tracks[t];
        for (uint32_t i = 0; i < track.index_count; ++i) {
            const CueIndex& index = track.indices[i];
            // An index exactly at the end is refused as well. With 1176000 samples the end is
            // frame 2000, or 00:26:50; an index at 00:26:49 passes and one at 00:26:50 does not.
            if (index.frame < end_frame) continue;
            char detail[DETAIL_LENGTH], time[TIME_TEXT_LENGTH], end[TIME_TEXT_LENGTH];
            std::snprintf(detail, sizeof detail, "INDEX %02u at %s is not before the end of %.80s, %s", index.number,
                          time_text(index.frame, time), audio.input, time_text(end_frame, end));
            // A Parser made up only to carry the name and the line of the index; line_error does
            // not look at the sheet pointer.
            return line_error(Parser{name, index.line, nullptr, 0, false}, detail);
        }
    }
    return true;
}

// Writes the block in order, moving `out` forward. The buffer must have the size worked out in
// build_cuesheet and be zeroed, because reserved bytes, a missing catalog or ISRC and the
// lead-out's index count are not written here.
void write_payload(const CueSheet& sheet, uint64_t total_samples, uint8_t* out) {
    if (sheet.has_catalog) std::memcpy(out, sheet.catalog, CATALOG_LENGTH);
    store_be(out + CATALOG_FIELD_LENGTH, CD_LEAD_IN_SAMPLES, 8);
    out[CATALOG_FIELD_LENGTH + 8] = CD_FLAG;
    // The lead-out counts as a track: 12 tracks in the sheet are stored as 13. With at most 99
    // tracks the sum fits in the byte.
    out[SHEET_HEADER_LENGTH - 1] = uint8_t(sheet.track_count + 1);
    out += SHEET_HEADER_LENGTH;
    for (uint32_t t = 0; t < sheet.track_count; ++t) {
        const CueTrack& track = sheet.tracks[t];
        // A track starts at its first index, the pregap's 00 if it has one. Reading indices[0] is
        // valid because the parser refused tracks without an INDEX 01.
        const uint64_t track_offset = track.indices[0].frame * SAMPLES_PER_CD_FRAME;
        store_be(out, track_offset, 8);
        out[8] = uint8_t(track.number);
        if (track.has_isrc) std::memcpy(out + 9, track.isrc, ISRC_LENGTH);
        out[9 + ISRC_LENGTH] =
            uint8_t((track.audio ? 0 : NON_AUDIO_FLAG) | (track.pre_emphasis ? PRE_EMPHASIS_FLAG : 0));
        out[TRACK_LENGTH - 1] = uint8_t(track.index_count);
        out += TRACK_LENGTH;
        for (uint32_t i = 0; i < track.index_count; ++i) {
            // With INDEX 00 at 00:10:00 (frame 750) and INDEX 01 at 00:12:00 (frame 900), the
            // track offset is 750 * 588 = 441000 and the index offsets are 0 and 150 * 588 =
            // 88200.
            store_be(out, track.indices[i].frame * SAMPLES_PER_CD_FRAME - track_offset, 8);
            out[8] = uint8_t(track.indices[i].number);
            out += INDEX_LENGTH;
        }
    }
    // `out` now stands after the last index. The lead-out has no indices, so its remaining bytes
    // stay zero.
    store_be(out, total_samples, 8);
    out[8] = LEAD_OUT_TRACK;
}

}  // namespace

// Runs the stages in order and hands the payload to the caller. *length is set only on success.
// The sheet holds copies of what it needs, while the text and the sheet are freed on return.
uint8_t* build_cuesheet(const char* name, const CueAudio* audio, uint32_t* length) {
    uint64_t size = 0;
    const std::unique_ptr<char[]> text = read_sheet(name, &size);
    if (!text) return nullptr;
    // The parentheses zero the sheet, which gives the parser its track count of 0 and its cleared
    // catalog and file marks.
    const std::unique_ptr<CueSheet> sheet(new (std::nothrow) CueSheet());
    if (!sheet) {
        print_to(stderr, "out of memory\n");
        return nullptr;
    }
    if (!parse_sheet(name, std::string_view(text.get(), size), sheet.get()) || !fits_audio(name, *sheet, *audio))
        return nullptr;
    // The header, one record per track plus the lead-out, and 12 bytes per index. One track with
    // two indices takes 396 + 2 * 36 + 2 * 12 = 492 bytes. This sum must match what write_payload
    // writes.
    uint64_t total = SHEET_HEADER_LENGTH + uint64_t(sheet->track_count + 1) * TRACK_LENGTH;
    for (uint32_t t = 0; t < sheet->track_count; ++t) total += uint64_t(sheet->tracks[t].index_count) * INDEX_LENGTH;
    // The trailing parentheses zero the bytes, on which write_payload depends.
    uint8_t* payload = new (std::nothrow) uint8_t[total]();
    if (!payload) {
        print_to(stderr, "out of memory\n");
        return nullptr;
    }
    write_payload(*sheet, audio->total_samples, payload);
    *length = uint32_t(total);
    return payload;
}
