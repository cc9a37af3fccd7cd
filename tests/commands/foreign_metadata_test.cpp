// --keep-foreign-metadata through the executable: every container's chunks come back
// byte for byte (and through a re-encode), --list names them, a decode that cannot give
// them back says so in one line, and chunks that are damaged or do not fit the audio, or
// inputs whose chunks cannot be kept, fail with one message and write nothing.
#include <string>
#include <vector>

#include "commands/foreign_cases.h"
#include "support/support.h"

namespace {

// The last line of a text.
std::string last_line(const std::string& text) {
    // The search starts one character before the closing newline, so it stops at the newline that
    // ends the line before. For "a\nbc\n", end is 4, rfind finds index 1, and the result is
    // "bc\n". A text of one line gives npos, and npos + 1 wraps to 0, so the whole text comes
    // back. The result keeps its newline, as the expected strings do.
    const size_t end = text.size() - 1;
    return text.substr(text.rfind('\n', end - 1) + 1);
}

// Each case goes through three steps that build on each other: encode to kept.flac, decode that,
// then re-encode it and decode the result. An ASSERT on the exit status ends the test at the first
// step that fails, since the later steps read the file it should have written.
TEST(ForeignMetadata, EveryContainerComesBackByteForByte) {
    for (const ForeignCase& c : foreign_cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file(c.name), c.bytes);
        RunResult r = run_vurdo({"-s", "--keep-foreign-metadata", c.name, "-o", "kept.flac"}, "", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The foreign chunks' line is expected last in the listing, so a change that prints
        // something after it breaks this comparison.
        r = run_vurdo({"--list", "kept.flac"}, "", dir.path());
        EXPECT_EQ(last_line(r.out), c.listed);

        // Named after the input, with the container's own extension.
        const std::string restored = "kept" + extension_of(c.name);
        // There is no -o here: the decoder has to choose the name itself. master.bw64 was encoded
        // to kept.flac, for instance, and has to come back as kept.bw64, an extension that only
        // the kept chunks can tell it.
        r = run_vurdo({"-s", "-d", "--keep-foreign-metadata", "kept.flac"}, "", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Comparing inside EXPECT_TRUE keeps a failure short: it prints the file's name instead of
        // thousands of binary bytes.
        EXPECT_TRUE(read_file(dir.file(restored)) == c.bytes) << restored;

        // A re-encode keeps the blocks, with the option or without it; decoded on two
        // threads (the frames packed on one, the container's form made on the other).
        for (const char* option : {"--keep-foreign-metadata", "-8"}) {
            // Both rounds start from kept.flac, so each option is tested on blocks that have been
            // through one re-encode, not two. The second round writes over the files of the first,
            // hence -f here and in the decode.
            r = run_vurdo({"-s", "-f", option, "kept.flac", "-o", "again.flac"}, "", dir.path());
            ASSERT_EQ(r.status, 0) << r.err;
            r = run_vurdo({"-s", "-f", "-d", "-j", "2", "--keep-foreign-metadata", "again.flac", "-o",
                           "again" + extension_of(c.name)},
                          "", dir.path());
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(read_file(dir.file("again" + extension_of(c.name))) == c.bytes) << option;
        }
    }
}

// Several inputs at once, into a folder: each output takes its own container's extension.
TEST(ForeignMetadata, OutputsNamedAfterTheirInputsTakeTheirContainers) {
    // One run decodes files of several containers side by side, so a container remembered from one
    // input and applied to another would show up as a wrong extension or wrong bytes.
    TempDir dir;
    std::vector<std::string> arguments = {"-s", "-d", "-j", "2", "--keep-foreign-metadata", "--output-dir", "out"};
    const std::vector<ForeignCase> cases = foreign_cases();
    for (const ForeignCase& c : cases) {
        const std::string name = c.name;
        write_file(dir.file(name), c.bytes);
        // The extension becomes part of the stem because several cases are called "master":
        // master.rf64 becomes master-rf64.flac and master.w64 becomes master-w64.flac. With the
        // bare stem they would overwrite each other's FLAC file. The decoded name then carries it
        // twice, as in out/master-rf64.rf64.
        const std::string flac = name.substr(0, name.rfind('.')) + "-" + extension_of(name).substr(1) + ".flac";
        ASSERT_EQ(run_vurdo({"-s", "--keep-foreign-metadata", c.name, "-o", flac}, "", dir.path()).status, 0);
        arguments.push_back(flac);
    }
    std::filesystem::create_directory(native_path(dir.file("out")));
    const RunResult r = run_vurdo(arguments, "", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const ForeignCase& c : cases) {
        const std::string name = c.name;
        const std::string output =
            "out/" + name.substr(0, name.rfind('.')) + "-" + extension_of(name).substr(1) + extension_of(name);
        // file_exists is asked first, so an output with an unexpected name fails here without
        // read_file being called on a missing path.
        EXPECT_TRUE(file_exists(dir.file(output)) && read_file(dir.file(output)) == c.bytes) << output;
    }
}

// One APPLICATION payload changed: the id, then the chunk's bytes.
using Damage = void (*)(std::vector<std::pair<uint32_t, std::string>>* blocks);

// Finds the payload of the first APPLICATION block (type 2) that holds the given chunk; for an id
// that occurs twice, such as LIST, that is the earlier one. The pointer leads into the vector, so
// edits change the block itself, and it holds only while the vector is not resized. Without a
// match it is nullptr, and the damages below use the result at once, so they may name only chunks
// that bwf.wav has.
std::string* application(std::vector<std::pair<uint32_t, std::string>>* blocks, const std::string& chunk_id) {
    for (auto& block : *blocks) {
        // The first four bytes are the application id, so the chunk's own id starts at offset 4.
        if (block.first == 2 && block.second.compare(4, chunk_id.size(), chunk_id) == 0) return &block.second;
    }
    return nullptr;
}

// Two kinds of damage are told apart. Blocks that are whole chunks but contradict the audio are
// still named by --list and refused by the decoder; blocks that are no longer whole chunks of one
// container get no --list line either.
TEST(ForeignMetadata, DamagedOrDisagreeingChunksWriteNothing) {
    const char* const DAMAGED = "  PADDING (8192 bytes)\n";  // damaged chunks get no --list line
    // The sound file has 1000 samples of 4 bytes, so its data chunk states 4000 and 4002
    // disagrees. A data chunk's block holds the header without the samples; renamed to "date" it
    // becomes an ordinary chunk that lacks its 4000 bytes, which is why that case is reported as
    // not whole. The iXML text has 9 bytes, so cutting one byte removes only the pad byte, and
    // that already counts as damage.
    const struct {
        const char* what;
        // Offsets count from the start of the payload: 0 is the application id, 4 the chunk id, 8
        // its little-endian size and 12 its body. In the fmt chunk that puts the format tag at 12,
        // the channels at 14 and the sample rate at 16.
        Damage damage;
        const char* message;  // after "kept.flac: "
        const char* listed;   // --list's last line: whole chunks are named
    } cases[] = {
        {"data size", [](auto* b) { application(b, "data")->replace(8, 4, le_bytes(4002, 4)); },
         "the foreign RIFF chunks do not match the audio (the data chunk's size)\n",
         "  foreign RIFF chunks: bext, iXML, LIST, cue, smpl, LIST, junk\n"},
        {"fmt channels", [](auto* b) { application(b, "fmt ")->replace(14, 2, le_bytes(1, 2)); },
         "the foreign RIFF chunks do not match the audio (the fmt chunk)\n",
         "  foreign RIFF chunks: bext, iXML, LIST, cue, smpl, LIST, junk\n"},
        {"fmt rate", [](auto* b) { application(b, "fmt ")->replace(16, 4, le_bytes(48000, 4)); },
         "the foreign RIFF chunks do not match the audio (the fmt chunk)\n",
         "  foreign RIFF chunks: bext, iXML, LIST, cue, smpl, LIST, junk\n"},
        {"fmt not PCM", [](auto* b) { application(b, "fmt ")->replace(12, 2, le_bytes(3, 2)); }, "not integer PCM\n",
         "  foreign RIFF chunks: bext, iXML, LIST, cue, smpl, LIST, junk\n"},
        {"no fmt", [](auto* b) { application(b, "fmt ")->replace(4, 4, "fmx "); },
         "the foreign RIFF chunks do not match the audio (no fmt chunk)\n",
         "  foreign RIFF chunks: bext, fmx, iXML, LIST, cue, smpl, LIST, junk\n"},
        {"cut chunk", [](auto* b) { application(b, "iXML")->pop_back(); },
         "the foreign RIFF chunks are damaged (a block is not one whole chunk)\n", DAMAGED},
        {"chunk size past its block", [](auto* b) { application(b, "bext")->replace(8, 4, le_bytes(0xFFFFFFFF, 4)); },
         "the foreign RIFF chunks are damaged (a block is not one whole chunk)\n", DAMAGED},
        {"id only", [](auto* b) { application(b, "smpl")->resize(4); },
         "the foreign RIFF chunks are damaged (a block is not one whole chunk)\n", DAMAGED},
        {"no header", [](auto* b) { application(b, "RIFF")->replace(4, 4, "RIFX"); },
         "the foreign RIFF chunks are damaged (no container header first)\n", DAMAGED},
        {"no data", [](auto* b) { application(b, "data")->replace(4, 4, "date"); },
         "the foreign RIFF chunks are damaged (a block is not one whole chunk)\n", DAMAGED},
        {"two containers", [](auto* b) { application(b, "smpl")->replace(0, 4, "aiff"); },
         "the foreign RIFF chunks are damaged (blocks of two containers)\n", DAMAGED},
    };
    TempDir dir;
    // The first case has to stay bwf.wav: the damages and the expected --list lines depend on its
    // chunks and their order.
    const ForeignCase bwf = foreign_cases()[0];
    write_file(dir.file(bwf.name), bwf.bytes);
    ASSERT_EQ(run_vurdo({"-s", "--keep-foreign-metadata", bwf.name, "-o", "good.flac"}, "", dir.path()).status, 0);
    const std::string good = read_file(dir.file("good.flac"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The good file is taken apart anew for each case, so one damage never carries over into
        // the next.
        FlacBlocks file = flac_blocks(good);
        c.damage(&file.blocks);
        // Block headers are written again from the changed payloads, so a shortened chunk still
        // sits in a well-formed FLAC file. What fails is the check of the chunks, not the parsing
        // of the metadata.
        write_file(dir.file("kept.flac"), flac_file(file));
        RunResult r = run_vurdo({"-d", "--keep-foreign-metadata", "kept.flac", "-o", "out.wav"}, "", dir.path());
        EXPECT_EQ(r.status, 1);
        // The whole of the error output is compared, so a second message or a progress line would
        // fail the case too.
        EXPECT_EQ(r.err, std::string("kept.flac: ") + c.message);
        EXPECT_FALSE(file_exists(dir.file("out.wav")));
        r = run_vurdo({"--list", "kept.flac"}, "", dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(last_line(r.out), c.listed);
        // Without the option the blocks are only carried: the decode is the plain one.
        r = run_vurdo({"-s", "-f", "-d", "kept.flac", "-o", "plain.wav"}, "", dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
}

TEST(ForeignMetadata, ADecodeThatCannotGiveTheChunksBackSaysSo) {
    TempDir dir;
    const ForeignCase bwf = foreign_cases()[0];
    write_file(dir.file(bwf.name), bwf.bytes);
    ASSERT_EQ(run_vurdo({"-s", "--keep-foreign-metadata", bwf.name, "-o", "kept.flac"}, "", dir.path()).status, 0);
    ASSERT_EQ(run_vurdo({"-s", "-d", "kept.flac", "-o", "plain.wav"}, "", dir.path()).status, 0);
    const std::string plain = read_file(dir.file("plain.wav"));
    // The baseline must differ from the original; otherwise the comparisons with it below could
    // not tell a plain decode from a restored file.
    EXPECT_FALSE(plain == bwf.bytes);
    const struct {
        std::vector<std::string> arguments;
        const char* output;
        const char* reason;  // after "kept.flac: foreign RIFF chunks left out of "
        // Set where the full audio is written. The chunks come from a WAVE file, so out.aiff and
        // out.w64 change only the name: the bytes are the same plain WAVE as in plain.wav. The
        // other rows write raw or shortened audio, which cannot equal it.
        bool plain;          // the output is the plain decode's
    } cases[] = {
        {{"--raw"}, "out.raw", "raw samples", false},
        {{"--skip", "10"}, "out.wav", "part of the audio", false},
        {{"--until", "-1"}, "out.wav", "part of the audio", false},
        {{}, "out.aiff", "a WAVE file", true},
        {{}, "out.w64", "a WAVE file", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> arguments = {"-s", "-f", "-d", "--keep-foreign-metadata"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        arguments.insert(arguments.end(), {"kept.flac", "-o", c.output});
        const RunResult r = run_vurdo(arguments, "", dir.path());
        // Leaving the chunks out is a notice, not a failure: the status stays 0, and the line
        // appears even under -s.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, std::string("kept.flac: foreign RIFF chunks left out of ") + c.reason + "\n");
        if (c.plain) {
            EXPECT_TRUE(read_file(dir.file(c.output)) == plain);
        }
    }
    // Standard output takes the chunks' own container; a test writes nothing and says nothing.
    RunResult r = run_vurdo({"-s", "-d", "--keep-foreign-metadata", "kept.flac", "-o", "-"}, "", dir.path());
    EXPECT_EQ(r.status, 0);
#ifndef _WIN32  // there the captured output has its CR LF pairs turned into LF
    EXPECT_TRUE(r.out == bwf.bytes);
#endif
    r = run_vurdo({"-s", "-t", "--keep-foreign-metadata", "kept.flac"}, "", dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // A FLAC file without the blocks decodes as ever.
    ASSERT_EQ(run_vurdo({"-s", "-f", bwf.name, "-o", "bare.flac"}, "", dir.path()).status, 0);
    r = run_vurdo({"-d", "--keep-foreign-metadata", "bare.flac"}, "", dir.path());
    // The report of a run without -s is the only line: a file that never had foreign chunks gets
    // no notice about leaving them out. Its 1000 samples fit in a single frame.
    EXPECT_EQ(r.err, "bare.flac: decoded (1000 samples, 1 frames)\n");
    EXPECT_TRUE(read_file(dir.file("bare.wav")) == plain);
}

// -F writes a damaged frame as silence in the container's own form: AIFF's 8-bit
// samples are signed, so its silence is 0, not WAVE's 128.
TEST(ForeignMetadata, SilenceForADamagedFrameIsTheContainers) {
    // 4096 mono samples in blocks of 1024 make four frames, and each 8-bit sample is one byte in
    // the AIFF file, so the second frame covers sample bytes 1024 to 2047.
    TempDir dir;
    const std::string samples = noise_bytes(4096, 9);
    const std::string original = form(comm(1, 4096, 8, extended(8000)) + ssnd(samples) + aiff_chunk("ANNO", "x"));
    write_file(dir.file("in.aiff"), original);
    ASSERT_EQ(
        run_vurdo({"-s", "-b", "1024", "--keep-foreign-metadata", "in.aiff", "-o", "kept.flac"}, "", dir.path()).status,
        0);
    FlacBlocks file = flac_blocks(read_file(dir.file("kept.flac")));
    // FF F8 is the sync code that opens a frame of a stream with fixed block size. The first frame
    // starts at 0, so searching from 2 finds the second. New samples or a new block size must keep
    // this pair of bytes from occurring inside the first two frames.
    const size_t second = file.frames.find("\xFF\xF8", 2);
    const size_t third = file.frames.find("\xFF\xF8", second + 2);
    // Checking the third covers the second as well: if that was not found, npos + 2 wraps to 1,
    // and a search from there finds nothing either.
    ASSERT_NE(third, std::string::npos);
    // XOR with a nonzero value is sure to change the byte, and the frame's CRC-16 catches any
    // change within one byte. The length stays the same, so the later frames are still found where
    // they were.
    file.frames[second + (third - second) / 2] ^= 0x5A;  // in the second frame's subframe
    write_file(dir.file("kept.flac"), flac_file(file));
    std::string expected = original;
    // The samples start 16 bytes after the SSND id: the id, the chunk size, the offset and the
    // block size take 4 bytes each.
    const size_t first_sample = original.find("SSND") + 16;
    expected.replace(first_sample + 1024, 1024, std::string(1024, '\0'));
    for (const char* threads : {"1", "2"}) {
        const RunResult r =
            run_vurdo({"-s", "-f", "-F", "-d", "-j", threads, "--keep-foreign-metadata", "kept.flac", "-o", "out.aiff"},
                      "", dir.path());
        // The file is complete, with silence in place of the lost frame, yet the status still
        // reports the damage. Both thread counts must give the same bytes.
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(read_file(dir.file("out.aiff")) == expected) << "-j " << threads;
    }
}

TEST(ForeignMetadata, InputsWhoseChunksCannotBeKept) {
    const std::string stereo = noise_bytes(400, 7);
    // The third argument of riff_chunk is the size the header states: 0 in streamed.wav, and 40 in
    // cut.wav, whose LIST has only 4 bytes. partial.wav has 401 data bytes, one more than 100
    // samples of 4 bytes. count.aiff announces 50 samples in COMM but carries 100. In big.wav the
    // body of 16777216 bytes and its 8-byte header make 16777224, while the 24-bit length of a
    // FLAC metadata block ends at 16777215.
    const struct {
        const char* name;
        std::string bytes;
        const char* message;  // after "<name>: "
    } cases[] = {
        {"streamed.wav", riff(riff_chunk("fmt ", fmt16()) + riff_chunk("data", stereo, 0)),
         "the data chunk states no size: its chunks cannot be kept\n"},
        {"tail.wav", riff(riff_chunk("fmt ", fmt16()) + riff_chunk("data", stereo)) + "xyz",
         "the bytes after the samples are not whole chunks: they cannot be kept\n"},
        {"cut.wav", riff(riff_chunk("fmt ", fmt16()) + riff_chunk("data", stereo) + riff_chunk("LIST", "INFO", 40)),
         "the bytes after the samples are not whole chunks: they cannot be kept\n"},
        {"partial.wav", riff(riff_chunk("fmt ", fmt16()) + riff_chunk("data", stereo + "z")),
         "the foreign RIFF chunks do not match the audio (the data chunk's size)\n"},
        {"count.aiff", form(comm(2, 50, 16) + ssnd(stereo)),
         "the foreign AIFF chunks do not match the audio (the data chunk's size)\n"},
        {"big.wav",
         riff(riff_chunk("fmt ", fmt16()) + riff_chunk("data", stereo) + riff_chunk("junk", std::string(1 << 24, 'j'))),
         "a chunk of 16777224 bytes: too big for a FLAC metadata block\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case means that an out.flac found afterwards can only come from
        // this run.
        TempDir dir;
        write_file(dir.file(c.name), c.bytes);
        const RunResult r = run_vurdo({"--keep-foreign-metadata", c.name, "-o", "out.flac"}, "", dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string(c.name) + ": " + c.message);
        EXPECT_FALSE(file_exists(dir.file("out.flac")));
    }
    // Standard input cannot be read twice.
    TempDir dir;
    // The piped WAVE is well formed and has no foreign chunks, so the refusal can only come from
    // the input being standard input.
    const RunResult r = run_vurdo({"--keep-foreign-metadata", "-", "-o", "out.flac"},
                                  riff(riff_chunk("fmt ", fmt16()) + riff_chunk("data", stereo)), dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "-: foreign chunks are kept from a file only, not from standard input\n");
    EXPECT_FALSE(file_exists(dir.file("out.flac")));
}

}  // namespace
