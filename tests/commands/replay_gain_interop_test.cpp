// ReplayGain against ffmpeg's ebur128 filter, the oracle for integrated loudness I:
// the track gain is -18 - I within 0.05 dB, the album gain -18 - I of the tracks played
// one after the other, on synthetic tracks at several rates, widths and channel counts
// and on the corpus's music. Peaks are the largest absolute sample exactly, as the
// reference flac decodes the file. (ffmpeg measures at 48 kHz, resampling other rates
// first; the signals keep their energy well below 20 kHz, where that changes nothing.)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// ffmpeg's integrated loudness of the files played in order.
double ffmpeg_lufs(const std::vector<std::string>& files) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"};
    for (const std::string& f : files) {
        argv.push_back("-i");
        argv.push_back(f);
    }
    std::string graph;
    for (size_t i = 0; i < files.size(); ++i) graph.append("[").append(std::to_string(i)).append(":a]");
    graph += "concat=n=" + std::to_string(files.size()) +
             ":v=0:a=1,ebur128=metadata=1,ametadata=print:key=lavfi.r128.I:file=-";
    argv.insert(argv.end(), {"-filter_complex", graph, "-f", "null", "-"});
    const RunResult r = run_process(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t at = r.out.rfind("lavfi.r128.I=");
    EXPECT_NE(at, std::string::npos) << r.out.substr(0, 200);
    return at == std::string::npos ? 0 : std::atof(r.out.c_str() + at + 13);
}

// The value of a field as metaflac shows it, "" when absent.
std::string tag(const std::string& flac, const std::string& field) {
    const RunResult r = run_process({"metaflac", "--show-tag=" + field, flac});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string line = r.out.substr(0, r.out.find('\n'));
    const size_t equals = line.find('=');
    return equals == std::string::npos ? std::string() : line.erase(0, equals + 1);
}

double gain_of(const std::string& text) {
    EXPECT_TRUE(text.ends_with(" dB")) << text;
    EXPECT_TRUE(text.starts_with("+") || text.starts_with("-")) << text;
    return std::atof(text.c_str());
}

std::string peak_text(const Audio& audio) {
    int64_t peak = 0;
    for (int32_t s : audio.samples) peak = std::max<int64_t>(peak, std::llabs(s));
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", double(peak) / std::ldexp(1.0, int(audio.bits) - 1));
    return text;
}

// Music-like test audio: per channel three partials below 5 kHz whose loudness steps
// through loud, quiet, silent and middling passages, so that both gates have work.
Audio passages(uint32_t channels, uint32_t bits, uint32_t rate, double seconds, double level) {
    Audio audio;
    audio.channels = channels;
    audio.bits = bits;
    audio.sample_rate = rate;
    const size_t frames = size_t(seconds * rate);
    const double full = std::ldexp(1.0, int(bits) - 1) - 1;
    const double steps[] = {1.0, 0.02, 0.0, 0.4, 0.7, 0.005, 1.0, 0.2};
    audio.samples.resize(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double envelope = steps[size_t(t / 0.9) % 8];
        for (uint32_t c = 0; c < channels; ++c) {
            const double v = 0.5 * std::sin(2 * PI * (110 + 37 * c) * t) + 0.3 * std::sin(2 * PI * 997 * t + c) +
                             0.2 * std::sin(2 * PI * (3000 + 250 * c) * t);
            audio.samples[i * channels + c] = int32_t(std::lround(full * level * envelope * v));
        }
    }
    return audio;
}

TEST(ReplayGainInterop, SyntheticTracksMatchEbur128) {
    REQUIRE_PEER("ffmpeg");
    REQUIRE_PEER("metaflac");
    REQUIRE_PEER("flac");
    const struct {
        uint32_t rate, channels, bits;
        double level;
    } cases[] = {
        {44100, 2, 16, 0.9}, {48000, 1, 16, 0.3}, {96000, 2, 24, 0.05}, {192000, 2, 24, 0.6}, {44100, 3, 16, 0.5},
        {48000, 4, 16, 0.5}, {44100, 5, 24, 0.5}, {48000, 6, 24, 0.7},  {44100, 7, 16, 0.5},  {48000, 8, 16, 0.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels, " +
                     std::to_string(c.bits) + " bits");
        TempDir dir;
        const Audio audio = passages(c.channels, c.bits, c.rate, 7.5, c.level);
        write_file(dir.file("t.wav"), make_wave(audio));
        const RunResult r = run_vurdo({"-s", "--replay-gain", "t.wav"}, "", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string flac = dir.file("t.flac");
        const double lufs = ffmpeg_lufs({flac});
        EXPECT_NEAR(gain_of(tag(flac, "REPLAYGAIN_TRACK_GAIN")), -18 - lufs, 0.05) << "ffmpeg I " << lufs;
        EXPECT_EQ(tag(flac, "REPLAYGAIN_TRACK_GAIN"), tag(flac, "REPLAYGAIN_ALBUM_GAIN"));
        EXPECT_EQ(tag(flac, "REPLAYGAIN_TRACK_PEAK"), peak_text(audio));
        EXPECT_EQ(tag(flac, "REPLAYGAIN_ALBUM_PEAK"), peak_text(audio));
        std::printf("  %6u Hz %u ch %2u bits: ffmpeg I %8.3f LUFS, track gain %s\n", c.rate, c.channels, c.bits, lufs,
                    tag(flac, "REPLAYGAIN_TRACK_GAIN").c_str());
    }
}

TEST(ReplayGainInterop, CorpusMusicMatchesEbur128) {
    REQUIRE_PEER("ffmpeg");
    REQUIRE_PEER("metaflac");
    REQUIRE_PEER("flac");
    REQUIRE_CORPUS();
    for (const std::string& name : CORPUS_FLAC_FILES) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string source = corpus_dir() + "/" + name, copy = dir.file(name);
        write_file(copy, read_file(source));
        const RunResult r = run_vurdo({"-s", "--add-replay-gain", name}, "", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const double lufs = ffmpeg_lufs({source});
        EXPECT_NEAR(gain_of(tag(copy, "REPLAYGAIN_TRACK_GAIN")), -18 - lufs, 0.05) << "ffmpeg I " << lufs;
        EXPECT_EQ(tag(copy, "REPLAYGAIN_TRACK_PEAK"), peak_text(reference_decode(copy, dir.file("d.wav"))));
        std::printf("  %-36s ffmpeg I %8.3f LUFS, track gain %s\n", name.c_str(), lufs,
                    tag(copy, "REPLAYGAIN_TRACK_GAIN").c_str());
    }
}

TEST(ReplayGainInterop, AlbumGainIsTheLoudnessOfTheTracksInTurn) {
    REQUIRE_PEER("ffmpeg");
    REQUIRE_PEER("metaflac");
    REQUIRE_PEER("flac");
    REQUIRE_CORPUS();
    TempDir dir;
    // Two pieces of music and a much quieter synthetic track, all CD audio: the album's
    // gating differs from the mean of the track values.
    write_file(dir.file("a.flac"), read_file(corpus_dir() + "/cd-stereo-7s.flac"));
    write_file(dir.file("b.flac"), read_file(corpus_dir() + "/cd-stereo-25s-variable-blocks.flac"));
    write_file(dir.file("c.wav"), make_wave(passages(2, 16, 44100, 12, 0.05)));
    const RunResult r =
        run_vurdo({"-s", "--replay-gain", "a.flac", "-o", "x.flac"}, "", dir.path());  // one track alone
    ASSERT_EQ(r.status, 0) << r.err;
    const RunResult album =
        run_vurdo({"-s", "-f", "--replay-gain", "-j", "2", "a.flac", "b.flac", "c.wav"}, "", dir.path());
    ASSERT_EQ(album.status, 0) << album.err;
    const std::vector<std::string> tracks = {dir.file("a.flac"), dir.file("b.flac"), dir.file("c.flac")};
    const double lufs = ffmpeg_lufs(tracks);
    double track_mean = 0;
    for (const std::string& t : tracks) {
        EXPECT_NEAR(gain_of(tag(t, "REPLAYGAIN_ALBUM_GAIN")), -18 - lufs, 0.05) << t;
        EXPECT_EQ(tag(t, "REPLAYGAIN_ALBUM_GAIN"), tag(tracks[0], "REPLAYGAIN_ALBUM_GAIN"));
        track_mean += gain_of(tag(t, "REPLAYGAIN_TRACK_GAIN")) / 3;
    }
    EXPECT_GT(std::abs(track_mean - gain_of(tag(tracks[0], "REPLAYGAIN_ALBUM_GAIN"))), 1.0);
    std::string peak = "0";
    for (const std::string& t : tracks) peak = std::max(peak, tag(t, "REPLAYGAIN_TRACK_PEAK"));
    EXPECT_EQ(tag(tracks[2], "REPLAYGAIN_ALBUM_PEAK"), peak);
    std::printf("  album: ffmpeg I %.3f LUFS, album gain %s\n", lufs, tag(tracks[0], "REPLAYGAIN_ALBUM_GAIN").c_str());
    EXPECT_EQ(run_process({"flac", "-t", "-s", tracks[0], tracks[1], tracks[2]}).status, 0);
}

}  // namespace
