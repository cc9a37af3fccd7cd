// The decode (-d) and test (-t) commands for one FLAC input.
//
// Decoding writes a WAVE file (or bare samples with --raw) to a file or standard output,
// optionally from a first sample to an end sample; testing decodes the same way and
// writes nothing, so that every frame's CRC-16 and the MD5 of the audio are checked.
// Damaged frames are reported with the sample number near which they lie and skipped,
// or with -F written as silence so that the rest keeps its time (LostFrames); only a
// read error or the final MD5 mismatch stops the loop. Messages and the summary
// line go to standard error, so audio on standard output stays clean.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "commands/commands.h"
#include "commands/decode_pipeline.h"
#include "console/console.h"
#include "console/output_file.h"
#include "console/progress.h"
#include "formats/flac_reader.h"
#include "formats/foreign_metadata.h"
#include "formats/wave_writer.h"
#include "platform/platform.h"

uint32_t decode_threads = 1;

namespace {

constexpr size_t OUTPUT_BUFFER_BYTES = 65536;

// Where the decoded samples go and how they are packed.
struct DecodeOutput {
    const char* name;
    FILE* stream;                           // file.stream while it is open; null for a test
    std::unique_ptr<char[]> stream_buffer;  // the file stream's buffer; outlives the stream
    OutputFile file;
    bool raw;
    std::unique_ptr<uint8_t[]> frame_buffer;  // one frame of interleaved bytes
    size_t instant_bytes;                     // channels x B
    WaveLayout layout;                        // the speakers and the RF64 form, the same in both headers
    const ForeignOutput* foreign = nullptr;   // the kept chunks around the samples in place of a header
};

// The stream's own speakers (from its tags), and RF64 when the audio to come is known in
// advance to be too big for RIFF's sizes; its header then states that amount. Otherwise
// the first header states end - skip sample instants.
WaveLayout wave_layout(const FlacReader& reader, uint64_t skip, uint64_t end, uint64_t* header_samples) {
    WaveLayout layout;
    layout.channel_mask = reader.channel_mask;
    const StreamInfo& info = reader.decoder.info;
    *header_samples = end > skip ? end - skip : 0;
    if (info.total_samples != 0) {
        const uint64_t last = std::min(end, info.total_samples);
        const uint64_t expected = last > skip ? last - skip : 0;
        if (wave_needs_rf64(&info, expected)) {
            layout.rf64 = true;
            *header_samples = expected;
        }
    }
    return layout;
}

// Closes a file output, or flushes standard output, and leaves it in place, whole or
// partial. Returns false when the close fails.
bool finish_stream(DecodeOutput* output) {
    output->stream = nullptr;
    const bool closed = output_close(&output->file) == 0;
    output_commit(&output->file);
    return closed;
}

// Opens the output and writes its first header. Returns false after printing. An
// interrupted decode leaves no partial file behind that it created itself.
bool start_output(DecodeOutput* output, const StreamInfo& info, uint64_t header_samples) {
    if (output_open(&output->file, output->name, OUTPUT_OVERWRITE) != 0) return false;
    output->stream = output->file.stream;
    // Standard output may already have been used by an earlier input; it keeps its buffer.
    if (!output->file.standard_output) {
        output->stream_buffer.reset(new (std::nothrow) char[OUTPUT_BUFFER_BYTES]);
        if (output->stream_buffer) {
            std::setvbuf(output->stream, output->stream_buffer.get(), _IOFBF, OUTPUT_BUFFER_BYTES);
        }
    }
    const ForeignOutput* foreign = output->foreign;
    const bool header_failed =
        foreign
            ? std::fwrite(foreign->header.data(), 1, foreign->header.size(), output->stream) != foreign->header.size()
            : !output->raw && write_wave_header(output->stream, &info, header_samples, output->layout) != 0;
    if (header_failed) {
        print_to(stderr, "%s: write error\n", output->name);
        finish_stream(output);
        return false;
    }
    return true;
}

// The pad byte of an odd data chunk and, when the count was not known in advance, the
// header again with the real count. Returns false when the output cannot be closed.
bool end_output(DecodeOutput* output, const StreamInfo& info, bool failed, bool header_right,
                uint64_t samples_written) {
    const ForeignOutput* foreign = output->foreign;
    if (foreign && !failed) {
        // The chunks after the audio, if any; a write error shows when the stream closes.
        if (!foreign->trailer.empty()) std::fwrite(foreign->trailer.data(), 1, foreign->trailer.size(), output->stream);
    } else if (!output->raw && !failed) {
        if ((output->instant_bytes * samples_written) & 1) std::fputc(0, output->stream);
        // The rewrite's own failure shows up when the stream is closed. A stream (standard
        // output, a FIFO) keeps its first header.
        if (output->file.seekable && !header_right && platform_seek(output->stream, 0) == 0) {
            write_wave_header(output->stream, &info, samples_written, output->layout);
        }
    }
    if (!finish_stream(output)) {
        print_to(stderr, "%s: write error\n", output->name);
        return false;
    }
    return true;
}

// The counts of one decode and what became of it.
struct DecodeTally {
    FrameReport frames{};          // the failed frames, and the end of the last frame delivered
    uint64_t samples_written = 0;  // silence written in place of lost frames included
    uint64_t frames_decoded = 0;
    bool failed = false;  // an output failure, or no memory
};

// Decoding through errors (-F): frames that fail are written as silence, so that every
// frame delivered stays at its sample number. A frame that starts beyond where the
// output stands moves it forward with silence, the lost frames' length as the sample
// numbers say; before the first frame delivered only after a loss (a failed frame, or
// bytes the sync search passed over), since a stream may begin at any sample number.
// A stream that ends after a failed frame is completed to the end its header stated; a
// stream cut off by the end of the input is not lengthened. Frames that follow on, or
// start before the output's position, are written as they come, exactly as without -F.
// Silence for frames that left no failed header behind (cut out whole, or their header
// destroyed) is reported as a damaged frame where it begins.
struct LostFrames {
    bool keep_time = false;         // -F, and there is an output
    bool placed = false;            // position is known: a frame was delivered, or --skip was given
    bool since_delivered = false;   // a frame failed after the last one delivered
    uint64_t position = 0;          // the sample number the output stands at
    uint64_t delivered_offset = 0;  // the decoder's buffer offset when a frame was last delivered
};

// Bytes of the smallest frame: a 6-byte header, two bytes of subframes (a constant
// subframe of 8 bits or fewer), the CRC-16. Lost frames cannot number more than the lost
// bytes could hold, which keeps a damaged or hostile sample number from asking for
// endless silence.
constexpr uint64_t MIN_FRAME_BYTES = 10;

// Writes silence from the output's position up to sample number `target`, or to `until`
// (when given) if that comes first, in pieces of one frame through the frame buffer.
// Nothing is written for a target beyond STREAMINFO's count or beyond what the lost
// bytes could hold. Returns false after printing a write error.
bool write_silence(const StreamInfo& info, uint64_t buffer_offset, DecodeOutput* output, uint64_t until,
                   LostFrames* lost, DecodeTally* tally, uint64_t target) {
    if (info.total_samples != 0 && target > info.total_samples) return true;
    if (until != 0 && target > until) target = until;
    if (target <= lost->position) return true;
    // The buffer offset is where the decoder's input buffer starts: up to its length more
    // may have been read. (A seek back to the first frame makes it smaller.)
    const uint64_t read_on = buffer_offset > lost->delivered_offset ? buffer_offset - lost->delivered_offset : 0;
    const uint64_t lost_bytes = read_on + DECODER_BUFFER_BYTES;
    if (target - lost->position > uint64_t(info.max_block_size) * (1 + lost_bytes / MIN_FRAME_BYTES)) return true;
    const uint64_t piece = info.max_block_size;
    const bool signed_bytes = output->raw || (output->foreign && output->foreign->samples.signed_bytes);
    const bool unsigned_zero = !signed_bytes && wave_sample_bytes(&info) == 1;  // WAVE's 8-bit silence is 128
    std::memset(output->frame_buffer.get(), unsigned_zero ? 0x80 : 0,
                output->instant_bytes * size_t(std::min(piece, target - lost->position)));
    while (lost->position < target) {
        const size_t count = size_t(std::min(piece, target - lost->position));
        if (std::fwrite(output->frame_buffer.get(), output->instant_bytes, count, output->stream) != count) {
            print_to(stderr, "%s: write error\n", output->name);
            tally->failed = true;
            return false;
        }
        lost->position += count;
        tally->samples_written += count;
    }
    return true;
}

// The frames as the loop takes them, straight from the decoder in this thread. When every
// sample fills its bytes and keeps its sign, the packed output is exactly what the MD5
// covers: the decoder hashes it there rather than packing the samples twice. Only for
// whole streams, the MD5 being checked at their end alone.
struct DecoderFrames {
    Decoder* decoder;

    DecoderFrames(Decoder* d, const DecodeOutput& output, uint64_t skip, uint64_t until) : decoder(d) {
        const uint32_t bits = d->info.bits_per_sample;
        const bool whole_bytes =
            bits % 8 == 0 && !(bits == 8 && !output.raw) && !(output.foreign && output.foreign->samples.big_endian);
        d->md5_by_caller = output.stream && whole_bytes && skip == 0 && until == 0;
    }
    int32_t read() { return decoder_read_frame(decoder); }
    uint64_t first_sample() const { return decoder->output_first_sample; }
    uint64_t lost_end() const { return decoder->lost_end; }
    uint64_t buffer_offset() const { return decoder->buffer_offset; }
    bool bytes_skipped() const { return decoder->bytes_skipped; }
    void report(FrameReport* report, int32_t status) const { report_frame_failure(report, decoder, status); }
    // The first `count` sample instants of the block, packed in the output's frame buffer.
    const uint8_t* pack(DecodeOutput* output, uint32_t count) {
        uint8_t* bytes = output->frame_buffer.get();
        interleave_samples(bytes, decoder->output, decoder->info.channels, count, decoder->info.bits_per_sample,
                           !output->raw);
        if (decoder->md5_by_caller && (decoder->check_flags & CHECK_MD5)) {
            decoder_hash_later(decoder, bytes, output->instant_bytes * size_t(count));
        }
        if (output->foreign) {
            pack_foreign_samples(output->foreign->samples, bytes, size_t(count) * decoder->info.channels,
                                 wave_sample_bytes(&decoder->info));
        }
        return bytes;
    }
};

// The frames from the decoding thread, packed and hashed there (decode_pipeline.h).
struct PipelineFrames {
    DecodePipeline* pipeline;
    const StreamInfo& info;
    const PipelinedFrame* frame = nullptr;

    int32_t read() {
        frame = decode_pipeline_next(pipeline);
        return frame->status;
    }
    uint64_t first_sample() const { return frame->first_sample; }
    uint64_t lost_end() const { return frame->lost_end; }
    uint64_t buffer_offset() const { return frame->buffer_offset; }
    bool bytes_skipped() const { return frame->bytes_skipped; }
    void report(FrameReport* report, int32_t status) const {
        report_frame_status(report, info, frame->first_sample, frame->format, status);
    }
    // The frame's bytes are already hashed: a container of its own packing takes a copy.
    const uint8_t* pack(DecodeOutput* output, uint32_t count) const {
        if (!output->foreign) return frame->bytes;
        uint8_t* bytes = output->frame_buffer.get();
        std::memcpy(bytes, frame->bytes, output->instant_bytes * size_t(count));
        pack_foreign_samples(output->foreign->samples, bytes, size_t(count) * info.channels, wave_sample_bytes(&info));
        return bytes;
    }
};

// Step 6: the frame loop, from the frames to the output; with `through_errors` (and an
// output) lost frames become silence (LostFrames). start_offset is the decoder's buffer
// offset before the first frame.
template <typename Frames>
void decode_frames(const char* input, const StreamInfo& info, Frames* frames, uint64_t start_offset,
                   DecodeOutput* output, uint64_t skip, uint64_t until, bool through_errors, DecodeTally* tally) {
    // A stream cut short says so before the MD5 that then differs; without the MD5 check,
    // the sample count check after the loop says it.
    tally->frames = FrameReport{input, skip == 0 && until == 0 ? info.total_samples : 0, 0, 0};
    LostFrames lost{through_errors && output->stream, skip != 0, false, skip, start_offset};
    for (;;) {
        int32_t n = frames->read();
        // The end of the stream, whose MD5 may then differ: the last lost frame completed.
        if ((n == 0 || n == DECODE_MD5_MISMATCH) && lost.keep_time && lost.since_delivered &&
            !write_silence(info, frames->buffer_offset(), output, until, &lost, tally, frames->lost_end())) {
            return;
        }
        if (n == 0) return;
        const uint64_t first = frames->first_sample();
        if (n < 0) {
            frames->report(&tally->frames, n);
            // A read error and the final MD5 end the stream; so does a decoder that is not
            // ready (DECODE_ERROR), which would otherwise fail the same way forever.
            if (n == DECODE_READ_ERROR || n == DECODE_MD5_MISMATCH || n == DECODE_ERROR) return;
            lost.since_delivered = true;
            continue;
        }
        if (lost.keep_time && (lost.placed || lost.since_delivered || frames->bytes_skipped())) {
            const uint64_t silence_from = lost.position;
            if (!write_silence(info, frames->buffer_offset(), output, until, &lost, tally, first)) return;
            // Silence for frames that no status named: they still count as failed.
            if (lost.position != silence_from && !lost.since_delivered) {
                report_lost_samples(&tally->frames, silence_from);
            }
        }
        ++tally->frames_decoded;
        tally->frames.delivered_end = first + uint64_t(n);
        if (until != 0 && first + uint64_t(n) > until) n = first < until ? int32_t(until - first) : 0;
        if (output->stream && n > 0) {
            const uint8_t* bytes = frames->pack(output, uint32_t(n));
            if (std::fwrite(bytes, output->instant_bytes, size_t(n), output->stream) != size_t(n)) {
                print_to(stderr, "%s: write error\n", output->name);
                tally->failed = true;
                return;
            }
        }
        tally->samples_written += uint64_t(n);
        lost = LostFrames{lost.keep_time, true, false, first + uint64_t(n), frames->buffer_offset()};
        progress_update(tally->samples_written, frames->buffer_offset());
        if (until != 0 && first + uint64_t(n) >= until) return;
    }
}

// Step 6 on two threads when -j allows and there is work to share (an output, or the
// MD5 to check), else in this one. Only a file whose length is known: the decoding
// thread cannot be stopped inside a read, and a pipe or a terminal that stays open would
// keep a run that failed to write (which stops early) waiting for input it no longer wants.
void decode_all_frames(const char* input, Decoder* decoder, DecodeOutput* output, uint64_t skip, uint64_t until,
                       bool through_errors, DecodeTally* tally) {
    const uint64_t start_offset = decoder->buffer_offset;
    DecodePipeline* pipeline = nullptr;
    if (decode_threads > 1 && decoder->stream_length != 0 && (output->stream || (decoder->check_flags & CHECK_MD5))) {
        pipeline = decode_pipeline_start(decoder, PipelineOutput{output->stream != nullptr, !output->raw}, until);
    }
    if (pipeline) {
        PipelineFrames frames{pipeline, decoder->info};
        decode_frames(input, decoder->info, &frames, start_offset, output, skip, until, through_errors, tally);
        decode_pipeline_stop(pipeline);
    } else {
        DecoderFrames frames(decoder, *output, skip, until);
        decode_frames(input, decoder->info, &frames, start_offset, output, skip, until, through_errors, tally);
    }
}

// Steps 9 to 12: the result, the sample count check and the summary line.
int report(const char* input, const char* output_name, const StreamInfo& info, uint32_t check_flags, uint64_t skip,
           uint64_t until, const DecodeTally& tally) {
    int result = tally.frames.failures != 0 || tally.failed ? 1 : 0;
    if (result == 0 && info.total_samples != 0 && skip == 0 && until == 0 &&
        tally.samples_written != info.total_samples) {
        print_to(stderr, "%s: %llu samples decoded, STREAMINFO says %llu\n", input,
                 static_cast<unsigned long long>(tally.samples_written),
                 static_cast<unsigned long long>(info.total_samples));
        result = 1;
    }
    if (!silent || result != 0) {
        const bool md5_checked = (check_flags & CHECK_MD5) != 0 && skip == 0 && until == 0;
        print_to(stderr, "%s: %s (%llu samples, %llu frames%s)\n", input,
                 result != 0   ? "FAILED"
                 : output_name ? "decoded"
                               : "ok",
                 static_cast<unsigned long long>(tally.samples_written),
                 static_cast<unsigned long long>(tally.frames_decoded), md5_checked ? "" : ", MD5 not checked");
    }
    return result;
}

// A time's sample number at the stream's rate, truncated as the reference decoder does:
// the seconds times the rate in double precision, then toward zero.
uint64_t samples_at(double seconds, uint32_t sample_rate) {
    const double product = seconds * double(sample_rate);
    return product >= 18446744073709551616.0 ? UINT64_MAX : uint64_t(product);
}

uint64_t position_samples(const SamplePosition& position, uint32_t sample_rate) {
    return position.seconds >= 0 ? samples_at(position.seconds, sample_rate) : position.samples;
}

// The first sample and the end sample (0: the stream's end) of the range. A plain
// sample number keeps its meaning (an end past the stream decodes to the end); a time
// or a relative end must lie inside the stream and after the first sample. False after
// a message.
bool resolve_range(const char* input, const StreamInfo& info, const DecodeRange& range, uint64_t* skip,
                   uint64_t* until) {
    *skip = position_samples(range.skip, info.sample_rate);
    const SamplePosition& end = range.until;
    *until = position_samples(end, info.sample_rate);
    if (end.seconds < 0 && end.origin == POSITION_START) return true;
    const uint64_t total = info.total_samples;
    if (end.origin == POSITION_END) {
        if (total == 0) {
            print_to(stderr, "%s: --until %s counts from the end, which the stream does not state\n", input, end.text);
            return false;
        }
        if (*until > total) {
            print_to(stderr, "%s: --until %s is before the start of the audio\n", input, end.text);
            return false;
        }
        *until = total - *until;
    } else if (end.origin == POSITION_SKIP) {
        *until = *skip > UINT64_MAX - *until ? UINT64_MAX : *skip + *until;
    }
    if (total != 0 && *until > total) {
        print_to(stderr, "%s: --until %s is past the end of the audio (%llu samples)\n", input, end.text,
                 static_cast<unsigned long long>(total));
        return false;
    }
    if (*until <= *skip) {
        print_to(stderr, "%s: --until %s is not after the --skip point\n", input, end.text);
        return false;
    }
    return true;
}

}  // namespace

const char* decode_extension(const char* input) {
    if (!keep_foreign_metadata || platform_file_kind(input) != PLATFORM_FILE_REGULAR) return ".wav";
    FlacReader reader;
    reader.quiet = true;
    if (open_flac(&reader, input, 0, true) != 0) return ".wav";
    const char* extension = foreign_extension(reader.blocks, reader.block_count);
    return extension ? extension : ".wav";
}

int decode_file(const char* input, const char* output_name, int raw, uint32_t check_flags, const DecodeRange& range,
                bool through_errors) {
    // Opening the input itself for writing would truncate it before it is read. Without -f,
    // output_open refuses any existing output on its own.
    if (force_overwrite && output_name && std::strcmp(output_name, "-") != 0 && std::strcmp(input, "-") != 0 &&
        platform_same_file(input, output_name)) {
        print_to(stderr, "%s: would overwrite the input\n", output_name);
        return 1;
    }

    // 1. Open the input; 2. seek to the first sample.
    FlacReader reader;
    if (open_flac(&reader, input, check_flags, keep_foreign_metadata != 0 && output_name) != 0) return 1;
    Decoder* decoder = &reader.decoder;
    const StreamInfo info = decoder->info;
    uint64_t skip = 0;
    uint64_t until = 0;
    if (!resolve_range(input, info, range, &skip, &until)) return 1;
    // Kept chunks that cannot be given back, or would not fit the audio, stop it here.
    ForeignOutput foreign;
    if (reader.keep_blocks && plan_foreign_output(&foreign, input, reader.blocks, reader.block_count, info, output_name,
                                                  raw != 0, skip != 0 || until != 0) != 0)
        return 1;
    if (skip != 0) {
        const int32_t status = decoder_seek(decoder, skip);
        if (status != 0) {
            print_to(stderr, "%s: cannot seek (%s)\n", input,
                     status == DECODE_READ_ERROR ? "input cannot seek" : "past the end");
            return 1;
        }
    }
    // 3. The end sample; 4. the output with its first header; 5. the frame buffer.
    const uint64_t end = until != 0 ? until : info.total_samples;
    uint64_t header_samples = 0;
    DecodeOutput output;
    output.name = output_name;
    output.stream = nullptr;
    output.raw = raw != 0;
    output.instant_bytes = size_t(info.channels) * wave_sample_bytes(&info);
    output.layout = wave_layout(reader, skip, end, &header_samples);
    if (foreign.active) output.foreign = &foreign;
    if (output_name && !start_output(&output, info, header_samples)) return 1;
    DecodeTally tally;
    if (output.stream) {
        output.frame_buffer.reset(new (std::nothrow) uint8_t[output.instant_bytes * info.max_block_size]);
        if (!output.frame_buffer) {
            print_to(stderr, "%s: out of memory\n", input);
            tally.failed = true;
        }
    }
    // 6. The frames, with the progress line on a console; 7. the end of the output.
    const uint64_t total = end > skip ? end - skip : 0;
    progress_start(input, total, total == 0 ? decoder->stream_length : 0, info.sample_rate);
    if (!tally.failed) decode_all_frames(input, decoder, &output, skip, until, through_errors, &tally);
    progress_stop();
    if (output.stream &&
        !end_output(&output, info, tally.failed, tally.samples_written == header_samples, tally.samples_written)) {
        tally.failed = true;
    }
    return report(input, output_name, info, check_flags, skip, until, tally);
}
