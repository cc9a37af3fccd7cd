// --keep-foreign-metadata against the reference flac, both ways: vurdo writes the
// reference's APPLICATION blocks exactly (the same payloads in the same order), the
// reference tests vurdo's files and gives the original back from them, and vurdo gives the
// original back from the reference's files. Where the reference cannot (it takes no BW64,
// writes AIFF-C back as AIFF, loses an SSND offset's bytes), the case says so.
#include <string>
#include <vector>

#include "commands/foreign_cases.h"
#include "support/support.h"

namespace {

// The reference picks the container to write by the output's name, and takes AIFF-C
// only as ".aiff".
std::string reference_output(const std::string& name) {
    const std::string extension = extension_of(name);
    return "restored" + (extension == ".aifc" ? std::string(".aiff") : extension);
}

TEST(ForeignMetadataInterop, ChunksMoveBothWaysByteForByte) {
    REQUIRE_PEER("flac");
    for (const ForeignCase& c : foreign_cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file(c.name), c.bytes);
        RunResult r = run_vurdo({"-s", "--keep-foreign-metadata", c.name, "-o", "vurdo.flac"}, "", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string vurdo_flac = read_file(dir.file("vurdo.flac"));

        r = run_process({"flac", "-s", "-t", "vurdo.flac"}, "", dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        r = run_process({"flac", "-s", "-d", "--keep-foreign-metadata", "vurdo.flac", "-o", reference_output(c.name)},
                        "", dir.path());
        if (c.reference_restores) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(read_file(dir.file(reference_output(c.name))) == c.bytes) << "flac -d of vurdo's file";
        }

        r = run_process({"flac", "-s", "--keep-foreign-metadata", c.name, "-o", "reference.flac"}, "", dir.path());
        EXPECT_EQ(r.status == 0, c.reference_encodes) << r.err;
        if (!c.reference_encodes) continue;
        const std::string reference_flac = read_file(dir.file("reference.flac"));
        EXPECT_EQ(application_payloads(vurdo_flac), application_payloads(reference_flac));
        r = run_vurdo({"-s", "-d", "--keep-foreign-metadata", "reference.flac"}, "", dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(dir.file("reference" + extension_of(c.name))) == c.bytes) << "vurdo -d of flac's file";
    }
}

// Files as other programs write them: ffmpeg's RF64 and Wave64 (with its LIST/INFO
// encoder tag), sox's AIFF-C.
TEST(ForeignMetadataInterop, PeerWrittenFilesComeBack) {
    REQUIRE_PEER("flac");
    REQUIRE_PEER("ffmpeg");
    REQUIRE_PEER("sox");
    const struct {
        std::vector<std::string> make;  // after the input WAVE
        const char* name;
        bool reference_restores;
    } cases[] = {
        {{"ffmpeg", "-v", "error", "-i", "in.wav", "-rf64", "always"}, "peer.rf64", true},
        {{"ffmpeg", "-v", "error", "-i", "in.wav", "-f", "w64"}, "peer.w64", true},
        {{"ffmpeg", "-v", "error", "-i", "in.wav", "-f", "aiff"}, "peer.aiff", true},
        {{"sox", "in.wav"}, "peer.aifc", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("in.wav"), make_wave(make_signal(Signal::Mixed, 2, 16, 44100, 20000)));
        std::vector<std::string> make = c.make;
        if (make[0] == "ffmpeg" && std::string(c.name) == "peer.rf64") {
            make.insert(make.end(), {"-f", "wav"});
        }
        make.push_back(c.name);
        ASSERT_EQ(run_process(make, "", dir.path()).status, 0);
        const std::string original = read_file(dir.file(c.name));
        RunResult r = run_vurdo({"-s", "--keep-foreign-metadata", c.name, "-o", "vurdo.flac"}, "", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        r = run_vurdo({"-s", "-d", "--keep-foreign-metadata", "vurdo.flac", "-o", "back" + extension_of(c.name)}, "",
                      dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(dir.file("back" + extension_of(c.name))) == original);
        r = run_process({"flac", "-s", "--keep-foreign-metadata", c.name, "-o", "reference.flac"}, "", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(application_payloads(read_file(dir.file("vurdo.flac"))),
                  application_payloads(read_file(dir.file("reference.flac"))));
        r = run_vurdo({"-s", "-d", "--keep-foreign-metadata", "reference.flac", "-o", "mine" + extension_of(c.name)},
                      "", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(dir.file("mine" + extension_of(c.name))) == original);
        if (!c.reference_restores) continue;
        r = run_process({"flac", "-s", "-d", "--keep-foreign-metadata", "vurdo.flac", "-o", reference_output(c.name)},
                        "", dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(dir.file(reference_output(c.name))) == original);
    }
}

}  // namespace
