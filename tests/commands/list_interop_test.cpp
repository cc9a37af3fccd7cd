// The list command on files written by flac and metaflac, checked line by line against
// what `metaflac --list` reports for the same file.
#include <sstream>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "support/metadata_bytes.h"
#include "support/support.h"

namespace {

// Cuts at the first occurrence of the key, so a value that contains ": " itself stays whole. A
// line without the key gives an empty string.
std::string value_after(const std::string& line, const std::string& key) {
    const size_t at = line.find(key);
    return at == std::string::npos ? std::string() : line.substr(at + key.size());
}

// Drops a unit or a name after a number: "44100 Hz" becomes "44100". Without a space, find returns
// npos and the whole text is kept.
std::string first_word(const std::string& text) { return text.substr(0, text.find(' ')); }

// What vurdo --list must print, built from metaflac's own listing of the file.
std::string expected_listing(const std::string& path) {
    // The hex dump keeps APPLICATION data from putting its own line breaks or zero bytes into text
    // that is read line by line below.
    const RunResult listed = run_process({"metaflac", "--list", "--application-data-format=hexdump", path});
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::istringstream in(listed.out);
    std::string line, out = path + ":\n";
    std::string min_block, max_block, min_frame, max_frame, rate, channels, bits, total;
    std::string pending;  // the block line being built
    bool in_picture = false;
    std::string picture_type, mime, width, height;
    // Moves the pending block line to the output. For a picture it first adds the details, which
    // metaflac reports after the length. Clearing in_picture keeps the next flush from adding them
    // again, and with nothing pending the call changes nothing.
    auto flush = [&] {
        if (in_picture) {
            pending += ": type " + picture_type + ", " + mime + ", " + width + "x" + height + ", ";
            in_picture = false;
        }
        out += pending;
        pending.clear();
    };
    // -1 means that the type line of the current block has not been seen yet.
    int block_type = -1;
    while (std::getline(in, line)) {
        if (line.rfind("METADATA block #", 0) == 0) {
            flush();
            block_type = -1;
            continue;
        }
        // A PICTURE block has a second "  type: " line with the same indent for the picture type.
        // The -1 test lets just the first one set the block type, and the second reaches the
        // picture branch below.
        if (block_type == -1 && line.rfind("  type: ", 0) == 0) {
            const std::string rest = value_after(line, "  type: ");
            block_type = std::stoi(rest);
            // The text between the first pair of parentheses: "4 (VORBIS_COMMENT)" gives
            // VORBIS_COMMENT.
            const std::string name = rest.substr(rest.find('(') + 1, rest.find(')') - rest.find('(') - 1);
            pending = "  " + name;
            in_picture = block_type == 6;
            continue;
        }
        if (line.rfind("  length: ", 0) == 0) {
            const std::string length = value_after(line, "  length: ");
            pending += " (" + length + " bytes)";
            // A seek point takes 18 bytes, so a length of 180 gives 10 points.
            if (block_type == 3) pending += ": " + std::to_string(std::stoul(length) / 18) + " seek points";
            // Types 2, 4 and 6 keep their line open, because the id, the vendor or the image
            // details still have to be added to it.
            if (block_type != 4 && block_type != 6 && block_type != 2) pending += "\n";
            continue;
        }
        if (block_type == 0) {
            if (line.find("minimum blocksize: ") != std::string::npos) min_block = first_word(value_after(line, ": "));
            if (line.find("maximum blocksize: ") != std::string::npos) max_block = first_word(value_after(line, ": "));
            if (line.find("minimum framesize: ") != std::string::npos) min_frame = first_word(value_after(line, ": "));
            if (line.find("maximum framesize: ") != std::string::npos) max_frame = first_word(value_after(line, ": "));
            if (line.find("sample_rate: ") != std::string::npos) rate = first_word(value_after(line, ": "));
            if (line.find("channels: ") != std::string::npos) channels = value_after(line, ": ");
            if (line.find("bits-per-sample: ") != std::string::npos) bits = value_after(line, ": ");
            if (line.find("total samples: ") != std::string::npos) total = value_after(line, ": ");
            // The MD5 comes last among the STREAMINFO values metaflac prints, so the other fields
            // are filled by now and the two summary lines can be built.
            if (line.find("MD5 signature: ") != std::string::npos) {
                const std::string header = "  " + rate + " Hz, " + channels + " channels, " + bits + " bits, " + total +
                                           " samples, blocks " + min_block + ".." + max_block + ", frames " +
                                           min_frame + ".." + max_frame + " bytes\n  MD5 " + value_after(line, ": ") +
                                           "\n";
                out += header;  // before STREAMINFO's own block line, still pending
            }
        } else if (block_type == 4) {
            if (line.find("  vendor string: ") == 0) pending += ": vendor \"" + value_after(line, ": ") + "\"\n";
            // Skips the index: "    comment[0]: A=B" becomes "    A=B". The search stops at the
            // first "]: ", so the same characters inside a comment do no harm.
            if (line.find("    comment[") == 0) pending += "    " + line.substr(line.find("]: ") + 3) + "\n";
        } else if (block_type == 6) {
            if (line.find("  type: ") == 0) picture_type = first_word(value_after(line, "  type: "));
            if (line.find("  MIME type: ") == 0) mime = value_after(line, ": ");
            if (line.find("  width: ") == 0) width = value_after(line, ": ");
            if (line.find("  height: ") == 0) height = value_after(line, ": ");
            // The data length follows the other picture fields, so the line can be completed here.
            // The flush writes everything up to the last comma, and the size goes straight to the
            // output after it.
            if (line.find("  data length: ") == 0) {
                const std::string data_length = value_after(line, ": ");
                flush();
                out += data_length + " bytes of image\n";
            }
        } else if (block_type == 2) {
            if (line.find("  application ID: ") == 0) {
                const std::string hex = value_after(line, ": ");
                std::string id;
                // Turns up to four hex pairs into characters and stops at a zero byte, as the
                // listing under test does: 61620000 gives "ab", 72696666 gives "riff".
                for (size_t i = 0; i + 1 < hex.size() && id.size() < 4; i += 2) {
                    const char c = char(std::stoi(hex.substr(i, 2), nullptr, 16));
                    if (c == 0) break;
                    id += c;
                }
                pending += ": id \"" + id + "\"\n";
            }
        }
    }
    // No further block header comes after the last block to flush its line.
    flush();
    return out;
}

// The listing under test, which must succeed without a word on stderr. EXPECT rather than ASSERT
// lets the function go on after a failure, so both captures are ended before the next file.
std::string vurdo_listing(const std::string& path) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(list_file(path.c_str()), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    return out;
}

// Inserts a block right after STREAMINFO (which flac never writes as the last block).
void insert_after_streaminfo(const std::string& path, const std::string& block) {
    std::string bytes = read_file(path);
    ASSERT_EQ(bytes.substr(0, 4), "fLaC");
    // The top bit of the block header marks the last block. If it were set, a reader would stop
    // before the inserted block. A failed ASSERT leaves this function with the file unchanged.
    ASSERT_EQ(bytes[4] & 0x80, 0);
    // 42 is the 4-byte marker, the 4-byte block header and the 34 bytes of STREAMINFO.
    bytes.insert(42, block);
    write_file(path, bytes);
}

TEST(ListInterop, FilesWrittenByTheReferenceTools) {
    REQUIRE_PEER("flac");
    REQUIRE_PEER("metaflac");
    TempDir dir;
    write_file(dir.file("stereo.wav"), make_wave(make_signal(Signal::Sine, 2, 16, 44100, 44100)));
    write_file(dir.file("six.wav"), make_wave(make_signal(Signal::Noise, 6, 24, 48000, 10000)));
    // Does not have to be an image, since the --picture option below states the MIME type, size
    // and depth itself.
    write_file(dir.file("cover.png"), "not really a png");
    // The files differ in what their metadata holds: tags, a picture and seek points, then little
    // beyond the required blocks, then later edits by metaflac, then an emptied tag list. The two
    // APPLICATION payloads cover an id that ends at a zero byte and one that uses its four
    // characters.
    const struct {
        const char* name;
        const char* wave;
        std::vector<std::string> flac_options;
        std::vector<std::string> metaflac_options;
        std::string application;  // an APPLICATION payload inserted after STREAMINFO
    } cases[] = {
        {"tags.flac",
         "stereo.wav",
         {"-T", "ARTIST=Someone", "-T", "TITLE=S\xC3\xB6mething", "--picture=3|image/png|front|300x200x24|cover.png",
          "--padding=1234", "-S", "1s"},
         {"--add-seekpoint=10x"},
         ""},
        {"plain.flac", "six.wav", {"--no-padding", "--no-seektable"}, {}, ""},
        {"edited.flac",
         "stereo.wav",
         {"--padding=0"},
         {"--set-tag=ALBUM=Album", "--add-padding=400", "--add-seekpoint=3x"},
         std::string("ab\0\0data", 8)},
        {"application.flac", "six.wav", {"-T", "A=B"}, {"--remove-all-tags"}, "riffsomething"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"flac", "-s", "-f", "-o", c.name};
        args.insert(args.end(), c.flac_options.begin(), c.flac_options.end());
        args.push_back(c.wave);
        const RunResult encoded = run_process(args, "", dir.path());
        ASSERT_EQ(encoded.status, 0) << c.name << ": " << encoded.err;
        // metaflac edits the file in place, before the APPLICATION block goes in, so the inserted
        // bytes reach both listings just as written here.
        if (!c.metaflac_options.empty()) {
            std::vector<std::string> edit = {"metaflac"};
            edit.insert(edit.end(), c.metaflac_options.begin(), c.metaflac_options.end());
            edit.push_back(c.name);
            const RunResult edited = run_process(edit, "", dir.path());
            ASSERT_EQ(edited.status, 0) << c.name << ": " << edited.err;
        }
        const std::string path = dir.file(c.name);
        if (!c.application.empty()) insert_after_streaminfo(path, metadata_block(2, c.application, false));
        // Both sides get the same full path, because it forms the first line of each listing.
        EXPECT_EQ(vurdo_listing(path), expected_listing(path)) << c.name;
    }
}

}  // namespace
