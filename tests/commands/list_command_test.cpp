// The list command called directly on streams built byte by byte: the STREAMINFO lines,
// one line per kept block and every bound check on malformed payloads.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "commands/commands.h"
#include "support/metadata_bytes.h"
#include "support/support.h"

namespace {

// What one in-process listing left behind: the value list_file returned and the text it put on
// each stream. Keeping the streams apart lets a test require that a rejected file prints nothing
// on stdout.
struct Listed {
    int status;
    std::string out;
    std::string err;
};

// Runs list_file in this process with both streams redirected. GoogleTest allows one active
// capture per stream, so both captures must be ended here before the next call, and no expectation
// may return early between start and end.
Listed list(const std::string& path) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = list_file(path.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    return {status, out, testing::internal::GetCapturedStderr()};
}

// Both byte orders are needed: the lengths inside a VORBIS_COMMENT are little-endian, while the
// fields of a PICTURE are big-endian.
std::string le32(uint64_t v) { return le_bytes(v, 4); }
std::string be32(uint64_t v) { return be_bytes(v, 4); }

// A VORBIS_COMMENT payload: vendor, a stated comment count and the comments present.
std::string vorbis_comment(const std::string& vendor, uint32_t count, std::initializer_list<std::string> comments) {
    // The lengths are always true to the strings, but the count is written as given, so a case can
    // state more or fewer comments than follow. With vendor "v", count 5 and two 3-byte comments
    // the payload is 4 + 1 + 4 + 7 + 7 = 23 bytes.
    std::string payload = le32(vendor.size()) + vendor + le32(count);
    for (const auto& comment : comments) payload += le32(comment.size()) + comment;
    return payload;
}

// Eight 4-byte fields make 32 fixed bytes, and the three strings add their own lengths:
// "image/png", "front" and 1000 image bytes give 32 + 9 + 5 + 1000 = 1046. Depth is fixed at 24
// bits and the palette at 0 colours, as the listing shows neither.
std::string picture(uint32_t type, const std::string& mime, const std::string& description, uint32_t width,
                    uint32_t height, const std::string& image) {
    return be32(type) + be32(mime.size()) + mime + be32(description.size()) + description + be32(width) + be32(height) +
           be32(24) + be32(0) + be32(image.size()) + image;
}

// Gives the fields distinct values, so that two swapped ones would show up in the expected text.
TEST(ListCommand, PrintsStreamInfoAndEveryBlock) {
    StreamInfoBytes f;
    f.min_block = 1152;
    f.max_block = 4608;
    f.min_frame = 17;
    f.max_frame = 9874;
    f.rate = 48000;
    f.channels = 6;
    f.bits = 24;
    // More than 32 bits can hold, so a total cut to its low 32 bits would be printed wrong.
    f.total = 12345678901;
    // The explicit length is needed because the digest begins with a zero byte, at which a plain C
    // string would end. The bytes 01 and 0a also check that leading zeros of each hex pair are
    // printed.
    f.md5 = std::string("\x00\x01\x0a\xff\x10\x20\x30\x40\x50\x60\x70\x80\x90\xa0\xb0\xc0", 16);
    // The sizes are chosen for their edges. 40 bytes of SEEKTABLE hold two 18-byte points and 4
    // bytes over, the first APPLICATION id ends at its zero byte, and the second is too short to
    // have an id. The empty PADDING block must leave no line in the output.
    const std::string blocks[] = {
        metadata_block(3, std::string(40, '\0'), false),
        metadata_block(4, vorbis_comment("vurdo 0.1.1", 2, {"ARTIST=Someone", "TITLE=Sömething"}), false),
        metadata_block(6, picture(3, "image/png", "front", 300, 200, std::string(1000, 'p')), false),
        metadata_block(2, std::string("ab\0\0data\0", 9), false),
        metadata_block(2, "xyz", false),
        metadata_block(1, "", false),
        metadata_block(9, "?", false),
        metadata_block(5, std::string(12, '\0'), false),
        metadata_block(1, std::string(8192, '\0'), true),
    };
    // STREAMINFO is made 40 bytes long instead of the usual 34: the longer block must be accepted,
    // its fields read as usual and its real size printed.
    std::string stream = "fLaC" + metadata_block(0, streaminfo_payload(f, 40), false);
    for (const auto& b : blocks) stream += b;
    TempDir dir;
    const std::string path = dir.file("song.flac");
    write_file(path, stream);
    const Listed listed = list(path);
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.err, "");
    // One comparison of the whole text fixes the order as well as the wording: summary and MD5
    // first, then the blocks in stream order. Sizes count bytes, not characters, so the ö in TITLE
    // counts as two of the 57.
    EXPECT_EQ(listed.out,
              path +
                  ":\n"
                  "  48000 Hz, 6 channels, 24 bits, 12345678901 samples, blocks 1152..4608, frames 17..9874 bytes\n"
                  "  MD5 00010aff102030405060708090a0b0c0\n"
                  "  STREAMINFO (40 bytes)\n"
                  "  SEEKTABLE (40 bytes): 2 seek points\n"
                  "  VORBIS_COMMENT (57 bytes): vendor \"vurdo 0.1.1\"\n"
                  "    ARTIST=Someone\n"
                  "    TITLE=Sömething\n"
                  "  PICTURE (1046 bytes): type 3, image/png, 300x200, 1000 bytes of image\n"
                  "  APPLICATION (9 bytes): id \"ab\"\n"
                  "  APPLICATION (3 bytes)\n"
                  "  reserved type (1 bytes)\n"
                  "  CUESHEET (12 bytes)\n"
                  "  PADDING (8192 bytes)\n");
}

// Each payload is listed alone after STREAMINFO; the expected text is its line(s).
TEST(ListCommand, MalformedPayloadsLoseOnlyTheirDetails) {
    // 32 fixed bytes, 10 of MIME type, no description and 2 of image: the 44 bytes expected below.
    const std::string full_picture = picture(0, "image/jpeg", "", 1, 2, "ab");
    // The cases sit on both sides of each limit, such as a PICTURE of 31 and of 32 bytes. The
    // wrapping lengths are for sums done in 32 bits: a MIME type starts at offset 8, and 8 +
    // 0xFFFFFFF8 wraps to 0, which would look as if it were inside the block. When a later comment
    // is bad, the vendor and the comments before it must still be printed.
    const struct {
        const char* what;
        uint32_t type;
        // A std::string built with a length where needed, since several payloads contain zero
        // bytes.
        std::string payload;
        // Includes the line breaks, because a VORBIS_COMMENT can expect several lines.
        std::string lines;
    } cases[] = {
        {"VORBIS_COMMENT of 7 bytes", 4, std::string(7, '\0'), "  VORBIS_COMMENT (7 bytes)\n"},
        {"vendor longer than the block", 4, le32(100) + "abcd", "  VORBIS_COMMENT (8 bytes)\n"},
        {"vendor length wrapping", 4, le32(0xFFFFFFFF) + "abcdabcd", "  VORBIS_COMMENT (12 bytes)\n"},
        {"vendor without count", 4, le32(2) + "ab" + "xy", "  VORBIS_COMMENT (8 bytes): vendor \"ab\"\n"},
        {"count 5 with 2 comments", 4, vorbis_comment("v", 5, {"A=1", "B=2"}),
         "  VORBIS_COMMENT (23 bytes): vendor \"v\"\n    A=1\n    B=2\n"},
        {"comment past the end", 4, vorbis_comment("v", 3, {"A=1"}) + le32(10) + "B=2",
         "  VORBIS_COMMENT (23 bytes): vendor \"v\"\n    A=1\n"},
        {"comment length wrapping", 4, vorbis_comment("v", 2, {"A=1"}) + le32(0xFFFFFFFC) + "B=2",
         "  VORBIS_COMMENT (23 bytes): vendor \"v\"\n    A=1\n"},
        {"count 0", 4, vorbis_comment("", 0, {"A=1"}), "  VORBIS_COMMENT (15 bytes): vendor \"\"\n"},
        {"comment with a zero byte", 4, vorbis_comment("v", 1, {std::string("A=1\0B", 5)}),
         "  VORBIS_COMMENT (18 bytes): vendor \"v\"\n    A=1\n"},
        {"PICTURE of 31 bytes", 6, std::string(31, '\0'), "  PICTURE (31 bytes)\n"},
        {"PICTURE of 32 zero bytes", 6, std::string(32, '\0'),
         "  PICTURE (32 bytes): type 0, , 0x0, 0 bytes of image\n"},
        {"picture complete", 6, full_picture, "  PICTURE (44 bytes): type 0, image/jpeg, 1x2, 2 bytes of image\n"},
        {"MIME past the end", 6, be32(0) + be32(40) + std::string(32, 'm'), "  PICTURE (40 bytes)\n"},
        {"MIME length wrapping", 6, be32(0) + be32(0xFFFFFFF8) + std::string(32, 'm'), "  PICTURE (40 bytes)\n"},
        {"description past the end", 6, be32(0) + be32(1) + "m" + be32(20) + std::string(24, 'd'),
         "  PICTURE (37 bytes)\n"},
        {"description length wrapping", 6, be32(0) + be32(1) + "m" + be32(0xFFFFFFF0) + std::string(24, 'd'),
         "  PICTURE (37 bytes)\n"},
        {"SEEKTABLE of 17 bytes", 3, std::string(17, '\0'), "  SEEKTABLE (17 bytes): 0 seek points\n"},
        {"SEEKTABLE of one point", 3, std::string(18, '\0'), "  SEEKTABLE (18 bytes): 1 seek points\n"},
        {"APPLICATION of 4 bytes", 2, "riff", "  APPLICATION (4 bytes): id \"riff\"\n"},
        {"APPLICATION starting with zero", 2, std::string(4, '\0'), "  APPLICATION (4 bytes): id \"\"\n"},
        {"reserved type 126", 126, "x", "  reserved type (1 bytes)\n"},
        {"reserved type 7", 7, "x", "  reserved type (1 bytes)\n"},
    };
    TempDir dir;
    const std::string path = dir.file("m.flac");
    // The part shared by the cases: a default StreamInfoBytes gives these values, and the file
    // name stays the same as each case overwrites the file.
    const std::string head = path +
                             ":\n  44100 Hz, 2 channels, 16 bits, 0 samples, blocks 4096..4096, frames 0..0 bytes\n"
                             "  MD5 00000000000000000000000000000000\n  STREAMINFO (34 bytes)\n";
    for (const auto& c : cases) {
        // The one-byte PADDING after the tested block shows that the reader moves on by the length
        // in the block header, whatever the payload claims about its own contents.
        write_file(path, "fLaC" + metadata_block(0, streaminfo_payload({}), false) +
                             metadata_block(c.type, c.payload, false) + metadata_block(1, "p", true));
        const Listed listed = list(path);
        // A malformed payload is no error: the listing still succeeds and just leaves out the
        // details it cannot read.
        EXPECT_EQ(listed.status, 0) << c.what;
        EXPECT_EQ(listed.out, head + c.lines + "  PADDING (1 bytes)\n") << c.what;
    }
}

// Calls list_file for good and bad inputs in turn, so a failure that left something behind would
// show in the next result.
TEST(ListCommand, RejectedInputBetweenOthersPrintsOnlyItsError) {
    TempDir dir;
    write_file(dir.file("a.flac"), minimal_flac());
    // Well-formed as a block, but a stream must begin with STREAMINFO, so this one is rejected.
    write_file(dir.file("b.flac"), "fLaC" + metadata_block(4, std::string(8, '\0'), true));
    // An ID3v2 tag in front of the fLaC marker is skipped, and the listing is the same as for
    // a.flac apart from the name.
    write_file(dir.file("c.flac"), id3v2_tag(20, true) + minimal_flac());
    const Listed a = list(dir.file("a.flac"));
    const Listed b = list(dir.file("b.flac"));
    const Listed c = list(dir.file("c.flac"));
    const Listed d = list(dir.file("none.flac"));
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(b.status, 1);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(d.status, 1);
    EXPECT_EQ(b.out, "");
    EXPECT_EQ(b.err, dir.file("b.flac") + ": not a FLAC stream this decoder takes\n");
    EXPECT_EQ(d.out, "");
    // A file that cannot be opened gives the system's error text instead of the message for a bad
    // stream.
    EXPECT_EQ(d.err, dir.file("none.flac") + ": No such file or directory\n");
    const std::string body =
        ":\n  44100 Hz, 2 channels, 16 bits, 0 samples, blocks 4096..4096, frames 0..0 bytes\n"
        "  MD5 00000000000000000000000000000000\n  STREAMINFO (34 bytes)\n";
    EXPECT_EQ(a.out, dir.file("a.flac") + body);
    EXPECT_EQ(c.out, dir.file("c.flac") + body);
}

}  // namespace

namespace {

// The same rules through the command line: bad files among good ones do not stop the listing, but
// they turn the exit status to 1.
TEST(ListCommand, ThroughTheExecutable) {
    TempDir dir;
    write_file(dir.file("a.flac"), minimal_flac());
    write_file(dir.file("empty.flac"), "");
    write_file(dir.file("short.flac"), "fLa");
    // The last header promises 50 bytes and the file ends right there, so even the readable
    // STREAMINFO must not be listed.
    write_file(dir.file("cut.flac"),
               "fLaC" + metadata_block(0, streaminfo_payload({}), false) + block_header(4, 50, true));
    StreamInfoBytes mono;
    mono.channels = 1;
    mono.bits = 8;
    mono.rate = 8000;
    mono.total = 1;
    write_file(dir.file("b.flac"), id3v2_tag(0, false) + minimal_flac(mono));
    // The names are relative to the working directory passed last, which is why the expected
    // output has no directory in it.
    const RunResult run =
        run_vurdo({"--list", "a.flac", "empty.flac", "short.flac", "cut.flac", "b.flac"}, "", dir.path());
    EXPECT_EQ(run.status, 1);
    // b.flac comes after the three bad files, so its lines show that the run went on to the end.
    EXPECT_EQ(run.out,
              "a.flac:\n  44100 Hz, 2 channels, 16 bits, 0 samples, blocks 4096..4096, frames 0..0 bytes\n"
              "  MD5 00000000000000000000000000000000\n  STREAMINFO (34 bytes)\n"
              "b.flac:\n  8000 Hz, 1 channels, 8 bits, 1 samples, blocks 4096..4096, frames 0..0 bytes\n"
              "  MD5 00000000000000000000000000000000\n  STREAMINFO (34 bytes)\n");
    EXPECT_EQ(run.err,
              "empty.flac: not a FLAC stream this decoder takes\n"
              "short.flac: not a FLAC stream this decoder takes\n"
              "cut.flac: not a FLAC stream this decoder takes\n");

    // With "-" the stream comes from standard input, and the dash stands in the output where the
    // file name would be.
    const RunResult piped = run_vurdo({"--list", "-"}, minimal_flac(mono));
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out.substr(0, 12), "-:\n  8000 Hz");
    EXPECT_EQ(piped.err, "");
}

// A folder named where a FLAC file belongs is walked for FLAC files by listing and
// testing (tests/cli/many_inputs_test.cpp); one without any counts none.
TEST(ListCommand, FolderIsWalked) {
    // An empty folder counts as success for both commands. The summary goes to stderr, leaving
    // stdout empty for listings.
    TempDir dir;
    std::filesystem::create_directory(dir.file("album"));
    for (const char* command : {"--list", "-t"}) {
        const RunResult run = run_vurdo({command, "album"}, "", dir.path());
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_EQ(run.out, "") << command;
        EXPECT_EQ(run.err, "vurdo: 0 files found, 0 passed, 0 failed\n") << command;
    }
}

}  // namespace

namespace {

// Every cut inside the metadata is rejected; random damage to it never crashes the
// reader or the listing (the sanitizer build holds both to that).
TEST(ListCommand, CutAndDamagedMetadata) {
    // One block of each kind whose payload is parsed, plus PADDING as the last block. No audio
    // frames follow, so each shorter length cuts the metadata itself.
    const std::string metadata = "fLaC" + metadata_block(0, streaminfo_payload({}), false) +
                                 metadata_block(3, std::string(36, '\0'), false) +
                                 metadata_block(4, vorbis_comment("vendor", 2, {"A=1", "B=2"}), false) +
                                 metadata_block(6, picture(3, "image/png", "d", 1, 1, "png"), false) +
                                 metadata_block(2, "abcdxyz", false) + metadata_block(1, std::string(10, '\0'), true);
    TempDir dir;
    const std::string path = dir.file("cut.flac");
    // Starts with an empty file and stops one byte short of the whole. The empty stdout shows that
    // nothing is printed before the metadata has been read to its end.
    for (size_t length = 0; length < metadata.size(); ++length) {
        write_file(path, metadata.substr(0, length));
        const Listed listed = list(path);
        EXPECT_EQ(listed.status, 1) << length;
        EXPECT_EQ(listed.out, "") << length;
        EXPECT_EQ(listed.err, path + ": not a FLAC stream this decoder takes\n") << length;
    }
    write_file(path, metadata);
    // The control for the loop above: the uncut metadata is accepted, so the rejections came from
    // the cuts and not from the absence of audio.
    EXPECT_EQ(list(path).status, 0);

    // A fixed seed makes the damage the same in each run, so the round number in a failure is
    // enough to reproduce it.
    uint32_t seed = 12345;
    for (int round = 0; round < 500; ++round) {
        std::string damaged = metadata;
        for (int flips = 0; flips < 3; ++flips) {
            // Unsigned arithmetic wraps by definition, which the generator relies on.
            seed = seed * 1103515245 + 12345;
            // Positions start at 4 to leave the fLaC marker whole; otherwise some rounds would be
            // turned away before reaching a block. The position is taken from bit 8 upwards and
            // the new byte from the top 8 bits.
            const size_t at = 4 + (seed >> 8) % (damaged.size() - 4);
            damaged[at] = char(seed >> 24);
        }
        write_file(path, damaged);
        const Listed listed = list(path);
        // Damage may hit a value that is merely printed or a length that breaks the stream, so
        // both results are allowed. A failure must give the usual message.
        EXPECT_TRUE(listed.status == 0 || listed.err == path + ": not a FLAC stream this decoder takes\n")
            << "round " << round << ": " << listed.err;
    }
}

}  // namespace
