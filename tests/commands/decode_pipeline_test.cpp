// The two-thread decode against the decoder read in one thread: every frame must come
// with the same status, sample numbers and offsets and the same packed bytes, the MD5
// must be compared at the end as the decoder compares it, and the decoding thread must
// stop cleanly at any point. Streams longer than the ring, damaged ones, every packing.
#include "commands/decode_pipeline.h"

#include <algorithm>
#include <string>
#include <vector>

#include "decoder/decoder_fixture.h"
#include "formats/wave_writer.h"
#include "support/support.h"

namespace {

// Two readers turn the same stream into a list of Frame records, one by calling the decoder
// directly and one through the pipeline, so a whole run is compared with a single ==. Each opens
// its own decoder over the same bytes with the same checks, and both end by the rule in
// last_frame, without which the lists could differ merely in length. The tests draw their input
// from streams(), which encodes generated audio with the executable and then damages or cuts
// copies of it.
constexpr uint32_t BLOCK = 1152;
constexpr size_t FRAMES = 40;  // more than the ring holds

std::string encoded(const Audio& audio) {
    TempDir dir;
    write_file(dir.file("in.wav"), make_wave(audio));
    const RunResult r = run_vurdo({"-s", "-5", "-b", std::to_string(BLOCK), "in.wav", "-o", "in.flac"}, "", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(dir.file("in.flac"));
}

// Holds its own copy of the packed bytes, so frames stay comparable after the reader has moved on.
// The bytes stay empty when the output is not packed or the status is not a positive sample count.
struct Frame {
    int32_t status;
    uint64_t first_sample, lost_end, buffer_offset;
    bool bytes_skipped;
    std::string bytes;
    bool operator==(const Frame&) const = default;
};

// A positive status is the frame's sample count, and until = 0 means no limit. With until = 8067,
// the frame at 6912 ends at 8064 and reading goes on; the one at 8064 ends at 9216 and is the
// last. Other failure statuses do not end the list, so reading continues past damage.
bool last_frame(const Frame& frame, uint64_t until) {
    return frame.status == DECODE_END || frame.status == DECODE_READ_ERROR || frame.status == DECODE_ERROR ||
           frame.status == DECODE_MD5_MISMATCH ||
           (until != 0 && frame.status > 0 && frame.first_sample + uint64_t(frame.status) >= until);
}

// The frames as decoder_read_frame gives them in this thread, packed as the output packs them.
std::vector<Frame> read_directly(const std::string& stream, const PipelineOutput& output, uint64_t until,
                                 size_t chunk) {
    MemoryDecoder m;
    EXPECT_EQ(open_memory_flac(&m, stream, CHECK_CRC | CHECK_MD5, chunk), 0);
    std::vector<Frame> frames;
    Decoder* d = m.get();
    // The bound makes the test end even if no final status ever comes; the longest streams here
    // have about 40 frames.
    for (size_t calls = 0; calls < 1000; ++calls) {
        const int32_t n = decoder_read_frame(d);
        Frame frame{n, d->output_first_sample, d->lost_end, d->buffer_offset, d->bytes_skipped, ""};
        if (n > 0 && output.packed) {
            frame.bytes.resize(size_t(n) * d->info.channels * wave_sample_bytes(&d->info));
            interleave_samples(reinterpret_cast<uint8_t*>(frame.bytes.data()), d->output, d->info.channels, uint32_t(n),
                               d->info.bits_per_sample, output.unsigned_bytes);
        }
        frames.push_back(frame);
        if (last_frame(frame, until)) break;
    }
    return frames;
}

// The same through the pipeline; stop_after frames (0: all) are taken before it is stopped.
std::vector<Frame> read_pipelined(const std::string& stream, const PipelineOutput& output, uint64_t until, size_t chunk,
                                  size_t stop_after = 0) {
    MemoryDecoder m;
    EXPECT_EQ(open_memory_flac(&m, stream, CHECK_CRC | CHECK_MD5, chunk), 0);
    DecodePipeline* pipeline = decode_pipeline_start(m.get(), output, until);
    EXPECT_NE(pipeline, nullptr);
    std::vector<Frame> frames;
    // EXPECT_NE does not leave the function, so a null pipeline must be caught here before it is
    // used.
    if (!pipeline) return frames;
    const size_t instant_bytes = size_t(m->info.channels) * wave_sample_bytes(&m->info);
    for (size_t calls = 0; calls < 1000 && (stop_after == 0 || frames.size() < stop_after); ++calls) {
        const PipelinedFrame* f = decode_pipeline_next(pipeline);
        Frame frame{f->status, f->first_sample, f->lost_end, f->buffer_offset, f->bytes_skipped, ""};
        if (f->status > 0 && output.packed) {
            frame.bytes.assign(reinterpret_cast<const char*>(f->bytes), size_t(f->status) * instant_bytes);
        }
        frames.push_back(frame);
        if (last_frame(frame, until)) {
            // The decoding thread has stopped: nothing follows.
            EXPECT_EQ(decode_pipeline_next(pipeline)->status, DECODE_ERROR);
            break;
        }
    }
    // Reached from every way out of the loop, while the decoder m that the pipeline was started on
    // still exists.
    decode_pipeline_stop(pipeline);
    return frames;
}

struct Stream {
    const char* name;
    std::string bytes;
};

// The undamaged 16-bit stream must stay first: the other tests take it as element 0.
std::vector<Stream> streams() {
    const std::string good = encoded(make_signal(Signal::Mixed, 2, 16, 44100, BLOCK * FRAMES + 77, 1));
    const std::vector<size_t> starts = frame_starts(good, BLOCK);
    // 40 full blocks and a short one of 77 samples make 41 frames; the stream's length is the last
    // entry, giving 42.
    EXPECT_EQ(starts.size(), FRAMES + 2);
    std::string damaged = good;
    // One flipped bit in the middle of frame 5 leaves its start intact, while the zero below wipes
    // the first sync byte of frame 20.
    damaged[(starts[5] + starts[6]) / 2] ^= 0x40;
    damaged[starts[20]] = 0;
    return {
        {"16-bit stereo", good},
        {"24-bit", encoded(make_signal(Signal::Chirp, 2, 24, 96000, BLOCK * FRAMES, 2))},
        {"8-bit, 3 channels", encoded(make_signal(Signal::Noise, 3, 8, 22050, BLOCK * 20 + 5, 3))},
        {"12-bit mono", encoded(make_signal(Signal::Sine, 1, 12, 8000, BLOCK * 20, 4))},
        {"damaged", damaged},
        {"truncated", good.substr(0, (starts[30] + starts[31]) / 2)},
    };
}

TEST(DecodePipeline, FramesAreTheDecodersInOrder) {
    const PipelineOutput outputs[] = {{false, false}, {true, true}, {true, false}};
    for (const Stream& stream : streams()) {
        for (const PipelineOutput& output : outputs) {
            // No limit, a limit 3 samples into frame 7, and one far beyond the end, where the
            // stream finishes first.
            for (const uint64_t until : {uint64_t(0), uint64_t(BLOCK * 7 + 3), uint64_t(1) << 40}) {
                for (const size_t chunk : {size_t(0), size_t(1000)}) {
                    const std::vector<Frame> direct = read_directly(stream.bytes, output, until, chunk);
                    const std::vector<Frame> pipelined = read_pipelined(stream.bytes, output, until, chunk);
                    EXPECT_TRUE(direct == pipelined)
                        << stream.name << " packed=" << output.packed << " unsigned=" << output.unsigned_bytes
                        << " until=" << until << " chunk=" << chunk << ": " << direct.size() << " frames directly, "
                        << pipelined.size() << " through the pipeline";
                }
            }
        }
    }
}

TEST(DecodePipeline, EndsWithTheMd5Comparison) {
    const std::string good = streams()[0].bytes;
    std::string wrong_md5 = good;
    // The MD5 follows the 4-byte marker, the 4-byte block header and 18 bytes of STREAMINFO. The
    // frames are untouched, so only the final comparison can fail.
    wrong_md5[8 + 18] ^= 0x01;
    const std::vector<Frame> fine = read_pipelined(good, {false, false}, 0, 0);
    ASSERT_FALSE(fine.empty());
    EXPECT_EQ(fine.back().status, DECODE_END);
    const std::vector<Frame> mismatch = read_pipelined(wrong_md5, {true, true}, 0, 0);
    // The mismatch takes the place of DECODE_END instead of adding a frame.
    ASSERT_EQ(mismatch.size(), fine.size());
    EXPECT_EQ(mismatch.back().status, DECODE_MD5_MISMATCH);
    EXPECT_EQ(mismatch.back().first_sample, fine.back().first_sample);
}

// The caller may stop at any frame: before the first, while the ring is full, at the end.
TEST(DecodePipeline, StopsAtAnyPoint) {
    const std::string good = streams()[0].bytes;
    const std::vector<Frame> all = read_directly(good, {true, true}, 0, 0);
    // Zero cannot be listed, since read_pipelined takes it to mean all frames; stopping before the
    // first is done separately below.
    for (const size_t taken : {size_t(1), size_t(2), size_t(17), all.size()}) {
        const std::vector<Frame> some = read_pipelined(good, {true, true}, 0, 0, taken);
        // Must hold before std::equal, which would otherwise be able to read past the end of the
        // direct list.
        ASSERT_EQ(some.size(), taken);
        EXPECT_TRUE(std::equal(some.begin(), some.end(), all.begin())) << taken;
    }
    MemoryDecoder m;
    ASSERT_EQ(open_memory_flac(&m, good), 0);
    decode_pipeline_stop(decode_pipeline_start(m.get(), {false, false}, 0));
}

}  // namespace
