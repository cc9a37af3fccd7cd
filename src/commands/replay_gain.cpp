// ReplayGain 2.0 tags: track and album gain against a reference of -18 LUFS, and the
// sample peaks, for files encoded with --replay-gain and for existing FLAC files
// (--add-replay-gain). Loudness is measured by the loudness layer (ITU-R BS.1770); the
// tags reach the files through the comment editor, which writes over the padding in
// place when it can and never rewrites a frame.
//
// An album is the inputs of one command line. Its loudness is gated over the blocks of
// all its tracks together, so it is not the mean of the track values. The tags are
// written once per file, after the last track has been measured:
//   REPLAYGAIN_TRACK_GAIN=-6.48 dB   (two decimals, sign always shown)
//   REPLAYGAIN_TRACK_PEAK=0.988525   (largest absolute sample / full scale)
//   REPLAYGAIN_ALBUM_GAIN, REPLAYGAIN_ALBUM_PEAK likewise.
// Earlier ReplayGain fields of a file are dropped first, so they are replaced, never
// repeated. A track with no block of 400 ms, or whose blocks all fail the gates, gets
// no gain (its peak is still written) and one line saying why. Main thread only.
#include "commands/replay_gain.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "commands/commands.h"
#include "console/console.h"
#include "decoder/decoder.h"
#include "formats/comment_editor.h"
#include "formats/flac_reader.h"

namespace {

constexpr double REFERENCE_LUFS = -18.0;
constexpr uint32_t TAG_BYTES = 64;
constexpr const char* REPLAYGAIN_FIELDS[] = {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "REPLAYGAIN_ALBUM_GAIN",
                                             "REPLAYGAIN_ALBUM_PEAK", "REPLAYGAIN_REFERENCE_LOUDNESS"};
constexpr uint32_t REPLAYGAIN_FIELD_COUNT = sizeof REPLAYGAIN_FIELDS / sizeof REPLAYGAIN_FIELDS[0];

struct Track {
    std::unique_ptr<char[]> name;        // the file to tag
    std::unique_ptr<double[]> energies;  // owns blocks.energies
    LoudnessBlocks blocks;               // moved from the track's meter
    double peak;                         // largest absolute sample as a fraction of full scale
};

}  // namespace

struct ReplayGainAlbum {
    std::unique_ptr<Track[]> tracks;  // count used, capacity allocated
    uint32_t count;
    uint32_t capacity;
};

namespace {

// "-6.48 dB": the gain to reach the reference, two decimals, never "-0.00".
void format_gain(char* out, double lufs) {
    double gain = REFERENCE_LUFS - lufs;
    if (std::fabs(gain) < 0.005) gain = 0.0;
    std::snprintf(out, TAG_BYTES, "%+.2f dB", gain);
}

void format_peak(char* out, double peak) { std::snprintf(out, TAG_BYTES, "%.6f", peak); }

// Why a track or album has no gain: "no block" or silence.
const char* no_gain_reason(const LoudnessBlocks* const* blocks, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (blocks[i]->count > 0) return "silent (every 400 ms block below the gates)";
    }
    return "shorter than one 400 ms block";
}

// Tags one track with its own and the album's values.
int tag_track(const Track& track, bool album_measured, double album_lufs, double album_peak) {
    char track_gain[TAG_BYTES], track_peak[TAG_BYTES], album_gain[TAG_BYTES], album_peak_text[TAG_BYTES];
    double lufs = 0;
    const LoudnessBlocks* blocks[] = {&track.blocks};
    const bool measured = gated_loudness(blocks, 1, &lufs);
    if (measured) format_gain(track_gain, lufs);
    format_peak(track_peak, track.peak);
    if (album_measured) format_gain(album_gain, album_lufs);
    format_peak(album_peak_text, album_peak);
    char tags[4][2 * TAG_BYTES];
    const char* fields[4];
    uint32_t count = 0;
    if (measured) std::snprintf(tags[count++], sizeof tags[0], "REPLAYGAIN_TRACK_GAIN=%s", track_gain);
    std::snprintf(tags[count++], sizeof tags[0], "REPLAYGAIN_TRACK_PEAK=%s", track_peak);
    if (album_measured) std::snprintf(tags[count++], sizeof tags[0], "REPLAYGAIN_ALBUM_GAIN=%s", album_gain);
    std::snprintf(tags[count++], sizeof tags[0], "REPLAYGAIN_ALBUM_PEAK=%s", album_peak_text);
    for (uint32_t i = 0; i < count; ++i) fields[i] = tags[i];
    const char* name = track.name.get();
    if (!measured) print_to(stderr, "%s: %s: no ReplayGain track gain\n", name, no_gain_reason(blocks, 1));
    CommentEditPath path;
    if (edit_comments(name, REPLAYGAIN_FIELDS, REPLAYGAIN_FIELD_COUNT, fields, count, &path) != 0) return 1;
    if (!silent) {
        print_to(stderr, "%s: ReplayGain track %s, peak %s; album %s, peak %s%s\n", name,
                 measured ? track_gain : "none", track_peak, album_measured ? album_gain : "none", album_peak_text,
                 path == COMMENT_EDIT_REPLACED ? " (padding too small: file rewritten)" : "");
    }
    return 0;
}

}  // namespace

LoudnessMeter* replay_gain_meter_new(uint32_t channels, uint32_t bits_per_sample, uint32_t sample_rate) {
    LoudnessMeter* meter = new (std::nothrow) LoudnessMeter;
    if (meter) loudness_meter_init(meter, channels, bits_per_sample, sample_rate);
    return meter;
}

void replay_gain_meter_free(LoudnessMeter* meter) {
    const std::unique_ptr<LoudnessMeter> owned(meter);
    if (owned) loudness_meter_free(meter);
}

ReplayGainAlbum* replay_gain_album_create() { return new (std::nothrow) ReplayGainAlbum{}; }

namespace {

// The track of the album that is this file (under any name), or null.
Track* find_track(ReplayGainAlbum* album, const char* name) {
    for (uint32_t i = 0; i < album->count; ++i) {
        Track* track = &album->tracks[i];
        if (same_input(track->name.get(), name)) return track;
    }
    return nullptr;
}

}  // namespace

bool replay_gain_album_add(ReplayGainAlbum* album, const char* name, LoudnessMeter* meter, uint32_t bits_per_sample) {
    const double full_scale = std::ldexp(1.0, int(bits_per_sample) - 1);
    // A file written twice (one input named twice) is one track: its last content counts.
    if (Track* same = find_track(album, name)) {
        if (meter->out_of_memory) {
            print_to(stderr, "%s: out of memory\n", name);
            return false;
        }
        same->energies.reset(meter->blocks.energies);
        same->blocks = meter->blocks;
        same->peak = double(meter->peak) / full_scale;
        meter->blocks = LoudnessBlocks{};
        return true;
    }
    if (album->count == album->capacity) {
        const uint32_t capacity = album->capacity ? album->capacity * 2 : 16;
        std::unique_ptr<Track[]> grown(new (std::nothrow) Track[capacity]);
        if (!grown) {
            print_to(stderr, "%s: out of memory\n", name);
            return false;
        }
        for (uint32_t i = 0; i < album->count; ++i) grown[i] = std::move(album->tracks[i]);
        album->tracks = std::move(grown);
        album->capacity = capacity;
    }
    std::unique_ptr<char[]> copy(new (std::nothrow) char[std::strlen(name) + 1]);
    if (!copy || meter->out_of_memory) {
        print_to(stderr, "%s: out of memory\n", name);
        return false;
    }
    std::strcpy(copy.get(), name);
    Track& track = album->tracks[album->count++];
    track.name = std::move(copy);
    track.energies.reset(meter->blocks.energies);
    track.blocks = meter->blocks;
    track.peak = double(meter->peak) / full_scale;
    meter->blocks = LoudnessBlocks{};
    return true;
}

int replay_gain_album_finish(ReplayGainAlbum* album) {
    const std::unique_ptr<ReplayGainAlbum> owned(album);
    int status = 0;
    if (album->count > 0) {
        const std::unique_ptr<const LoudnessBlocks*[]> blocks(new (std::nothrow) const LoudnessBlocks*[album->count]);
        if (!blocks) {
            print_to(stderr, "vurdo: out of memory\n");
            status = 1;
        } else {
            double album_peak = 0;
            for (uint32_t i = 0; i < album->count; ++i) {
                blocks[i] = &album->tracks[i].blocks;
                if (album->tracks[i].peak > album_peak) album_peak = album->tracks[i].peak;
            }
            double album_lufs = 0;
            const bool album_measured = gated_loudness(blocks.get(), album->count, &album_lufs);
            if (!album_measured)
                print_to(stderr, "vurdo: %s: no ReplayGain album gain\n", no_gain_reason(blocks.get(), album->count));
            for (uint32_t i = 0; i < album->count; ++i)
                status |= tag_track(album->tracks[i], album_measured, album_lufs, album_peak);
        }
    }
    return status;
}

namespace {

// Decodes a FLAC file into the meter. 0, or 1 after printing the failure.
int measure_file(const char* name, ReplayGainAlbum* album) {
    FlacReader reader;
    if (open_flac(&reader, name, CHECK_CRC | CHECK_MD5, false) != 0) return 1;
    Decoder* decoder = &reader.decoder;
    const StreamInfo& info = decoder->info;
    const std::unique_ptr<LoudnessMeter, void (*)(LoudnessMeter*)> meter(
        replay_gain_meter_new(info.channels, info.bits_per_sample, info.sample_rate), replay_gain_meter_free);
    if (!meter) {
        print_to(stderr, "%s: out of memory\n", name);
        return 1;
    }
    // Every sample counts towards the loudness: the first failure ends the file.
    FrameReport frames{name, info.total_samples, 0, 0};
    for (;;) {
        const int32_t n = decoder_read_frame(decoder);
        if (n < 0) report_frame_failure(&frames, decoder, n);
        if (n == 0) report_early_end(&frames);
        if (n <= 0) break;
        frames.delivered_end = decoder->output_first_sample + uint64_t(n);
        loudness_add_planar(meter.get(), decoder->output, size_t(n));
    }
    if (frames.failures != 0) return 1;
    return replay_gain_album_add(album, name, meter.get(), info.bits_per_sample) ? 0 : 1;
}

}  // namespace

int add_replay_gain(const char* const* names, uint32_t count) {
    ReplayGainAlbum* album = replay_gain_album_create();
    if (!album) {
        print_to(stderr, "vurdo: out of memory\n");
        return 1;
    }
    int status = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // A file named twice is measured, counted and tagged once.
        if (named_before(names, i)) continue;
        if (measure_file(names[i], album) != 0) {
            print_to(stderr, "%s: no ReplayGain tags written\n", names[i]);
            status = 1;
        }
    }
    return replay_gain_album_finish(album) | status;
}
