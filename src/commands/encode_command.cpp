// The encode command: one WAVE or FLAC input into one FLAC file.
//
// The output is laid out as "fLaC", STREAMINFO (provisional, rewritten at the end),
// the metadata blocks of the metadata builder, then the frames, which reach the file
// only through the encoder's write_callback and a 64 KiB OutputSink. At the end
// STREAMINFO (byte 8) and the seek points are rewritten in place, unless the output is a
// stream (standard output, a FIFO or a device), which is written once, front to back.
// When the output is the input itself, or an existing file that -f replaces, the stream
// goes to a temporary file that replaces the old one once complete (console/output_file.h);
// any failure or interruption before that removes it and leaves the old file as it was.
// A new output file is removed the same way.
//
// The command owns every file, buffer and list of one input and releases them on every
// path. Main thread only (the worker pool's threads never call back into it).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "commands/commands.h"
#include "commands/replay_gain.h"
#include "common/file_names.h"
#include "common/format.h"
#include "console/console.h"
#include "console/output_file.h"
#include "console/progress.h"
#include "decoder/decoder.h"
#include "formats/channel_mask.h"
#include "formats/flac_reader.h"
#include "formats/foreign_metadata.h"
#include "formats/metadata_builder.h"
#include "formats/pcm_source.h"
#include "formats/stream_header.h"
#include "formats/wave_reader.h"
#include "platform/platform.h"
#include "stream/stream_encoder.h"
#include "stream/worker_pool.h"

namespace {

constexpr uint32_t SINK_BYTES = 65536;
constexpr uint32_t MAX_WAVE_CONTAINER_BYTES = 4;

// The output behind the encoder's write_callback.
struct OutputSink {
    FILE* file;                  // standard output when the output name is "-"
    uint8_t buffer[SINK_BYTES];  // bytes waiting to be written
    uint64_t fill;               // bytes in buffer
    uint64_t total;              // every byte ever handed to sink_write: the frames
    int error;                   // errno of the first write that came up short, or 0
};

// Writes bytes to the sink's file; false (with the system's reason kept) when short.
bool sink_put(OutputSink* sink, const uint8_t* bytes, size_t n) {
    if (std::fwrite(bytes, 1, n, sink->file) == n) return true;
    if (sink->error == 0) sink->error = errno != 0 ? errno : EIO;
    return false;
}

// Buffers the frames (through the encoder's write_callback). 0, or 1 when a write came up
// short (the buffered bytes are then lost and the encoder stops). The buffer is written
// only when full, so that what reaches the file before a failure is the same whatever
// pieces the frames come in (a frame at a time, or a worker pool's job at a time).
int sink_write(OutputSink* sink, const uint8_t* bytes, size_t n) {
    sink->total += n;
    while (n > 0) {
        const size_t k = std::min(n, size_t(SINK_BYTES - sink->fill));
        std::memcpy(sink->buffer + sink->fill, bytes, k);
        sink->fill += k;
        bytes += k;
        n -= k;
        if (sink->fill == SINK_BYTES) {
            sink->fill = 0;
            if (!sink_put(sink, sink->buffer, SINK_BYTES)) return 1;
        }
    }
    return 0;
}

struct AreaFreer {
    void operator()(void* area) const { platform_area_free(area); }
};

struct MetadataListFreer {
    void operator()(MetadataList* list) const {
        free_metadata_list(list);
        delete list;
    }
};

// Everything one encode holds. Memory is owned by its members; the destructor does what
// must happen in order: stop the pool's threads, close the output, remove a partial one,
// close the input.
struct EncodeState {
    EncodeState() = default;
    EncodeState(const EncodeState&) = delete;
    EncodeState& operator=(const EncodeState&) = delete;
    ~EncodeState();

    const char* input;
    const char* output;
    const EncodeOptions* options;
    bool input_is_flac;
    bool output_is_stdout;
    bool output_is_stream;  // standard output, a FIFO or a device: no header rewrite, no tags
    bool in_place;

    FlacReader flac;        // FLAC input (file null when not open)
    WaveReader wave{};      // WAVE input (file null when not open)
    ForeignBlocks foreign;  // with --keep-foreign-metadata, a PCM input's chunks
    uint32_t channels = 0;
    uint32_t bits_per_sample = 0;
    uint32_t sample_rate = 0;
    uint64_t total_samples = 0;  // from the input's header; 0 = unknown

    EncoderConfig config{};
    std::unique_ptr<OutputSink> sink;
    std::unique_ptr<MetadataList, MetadataListFreer> list;  // with the seek plan the frames fill
    std::unique_ptr<Encoder> encoder;            // the single encoder's record (allocated even with the pool)
    std::unique_ptr<uint64_t[]> encoder_memory;  // 8-byte aligned, as encoder_init wants
    WorkerPool* pool = nullptr;                  // with -j above 1 (inside pool_memory), else null
    std::unique_ptr<void, AreaFreer> pool_memory;
    bool pool_finished = false;
    Encoder* stream = nullptr;  // the encoder that stands for the stream: the pool's main one or `encoder`
    OutputFile destination;     // its `written` is the name in "write error" messages

    uint64_t samples_read = 0;       // sample frames given to the encoder
    uint64_t metadata_bytes = 0;     // 42 + the blocks with their headers
    LoudnessMeter* meter = nullptr;  // with --replay-gain: the samples' loudness, else null
};

// The encoder's callbacks; `user` is the encode's EncodeState.
int write_frames(void* user, const uint8_t* bytes, size_t n) {
    return sink_write(static_cast<EncodeState*>(user)->sink.get(), bytes, n);
}
void note_frame(void* user, uint64_t first_sample, uint64_t start_offset, uint32_t block_size, uint32_t) {
    record_seek_point(&static_cast<EncodeState*>(user)->list->seek_plan, first_sample, start_offset, block_size);
}

int open_input(EncodeState* state) {
    if (state->input_is_flac) {
        if (open_flac(&state->flac, state->input, CHECK_CRC | CHECK_MD5, state->options->keep != 0) != 0) return 1;
        const StreamInfo& info = state->flac.decoder.info;
        state->channels = info.channels;
        state->bits_per_sample = info.bits_per_sample;
        state->sample_rate = info.sample_rate;
        state->total_samples = info.total_samples;
        return 0;
    }
    if (open_wave(&state->wave, state->input) != 0) return 1;
    // --ignore-chunk-sizes: the data runs to the end of the input, as with a size of 0.
    if (state->options->ignore_chunk_sizes) {
        state->wave.length_unknown = 1;
        state->wave.total_frames = 0;
    }
    // The chunks share the list with VORBIS_COMMENT and the pictures.
    const uint32_t taken = 1 + state->options->picture_count;
    const uint32_t room = taken < MAX_KEPT_AND_PICTURE_BLOCKS ? MAX_KEPT_AND_PICTURE_BLOCKS - taken : 0;
    if (keep_foreign_metadata && read_foreign_chunks(&state->foreign, &state->wave, state->input, room) != 0) return 1;
    state->channels = state->wave.channels;
    state->bits_per_sample = state->wave.bits_per_sample;
    state->sample_rate = state->wave.sample_rate;
    state->total_samples = state->wave.total_frames;
    return 0;
}

void close_input(EncodeState* state) {
    close_flac(&state->flac);
    close_wave(&state->wave);
}

// Opens the output; an existing file, the input's own included, is replaced through a
// temporary file, and only with -f.
int open_destination(EncodeState* state) {
    state->in_place =
        !state->output_is_stdout && std::strcmp(state->input, "-") != 0 &&
        (std::strcmp(state->input, state->output) == 0 || platform_same_file(state->input, state->output));
    if (output_open(&state->destination, state->output, OUTPUT_REPLACE) != 0) return 1;
    state->sink->file = state->destination.stream;
    return 0;
}

int start_encoder(EncodeState* state) {
    const uint32_t threads = state->options->threads > 1 ? uint32_t(state->options->threads) : 1;
    if (threads > 1) {
        PoolPlan plan;
        if (pool_plan(&state->config, threads, &plan) == 0) {
            state->pool_memory.reset(platform_area_allocate(size_t(plan.total_bytes)));
            if (state->pool_memory && pool_create(&state->pool, &state->config, threads, state->pool_memory.get(),
                                                  size_t(plan.total_bytes), write_frames, state) == 0)
                state->stream = state->pool->main_encoder;
        }
    } else {
        EncoderPlan plan;
        if (encoder_plan(&state->config, &plan) == 0) {
            const uint64_t total = encoder_plan_total(&plan);
            state->encoder_memory.reset(new (std::nothrow) uint64_t[(total + 7) / 8 + 1]);
            if (state->encoder_memory && encoder_init(state->encoder.get(), &state->config, state->encoder_memory.get(),
                                                      size_t(total), write_frames, state) == 0)
                state->stream = state->encoder.get();
        }
    }
    if (!state->stream) {
        print_to(stderr, "%s: cannot start the encoder\n", state->input);
        return 1;
    }
    if (state->list->seek_plan.points) state->stream->frame_callback = note_frame;
    return 0;
}

// The three intake forms, to the pool or to the single encoder: frames taken or a status.
// With --replay-gain the loudness meter sees the same samples first.
int32_t write_int16(EncodeState* state, const int16_t* samples, size_t frames) {
    if (state->meter) loudness_add_int16(state->meter, samples, frames);
    return state->pool ? pool_write(state->pool, samples, frames, POOL_LAYOUT_INT16)
                       : encoder_write_int16(state->encoder.get(), samples, frames);
}
int32_t write_int32(EncodeState* state, const int32_t* samples, size_t frames) {
    if (state->meter) loudness_add_int32(state->meter, samples, frames);
    return state->pool ? pool_write(state->pool, samples, frames, POOL_LAYOUT_INT32)
                       : encoder_write_int32(state->encoder.get(), samples, frames);
}
int32_t write_pcm(EncodeState* state, const uint8_t* bytes, size_t frames) {
    if (state->meter) loudness_add_pcm(state->meter, bytes, (state->bits_per_sample + 7) / 8, frames);
    return state->pool ? pool_write(state->pool, bytes, frames, POOL_LAYOUT_PCM)
                       : encoder_write_pcm(state->encoder.get(), bytes, frames);
}

int finish_encoder(EncodeState* state) {
    if (!state->pool) return encoder_finish(state->encoder.get());
    state->pool_finished = true;
    return pool_finish(state->pool);
}

// How the feeding of samples ended.
enum FeedResult {
    FEED_DONE,       // every sample reached the encoder
    FEED_FAILED,     // a read, decode or encoder failure; "write or read error" follows
    FEED_NO_MEMORY,  // a work buffer could not be had; "out of memory" printed
};

// With a worker pool, before an input failure is reported: the jobs read so far are
// written out first, and when one of them failed the single encoder would have stopped
// there, before reading the part that failed, and said nothing of it.
bool earlier_write_failed(EncodeState* state) { return state->pool && pool_drain(state->pool) != 0; }

// Feeds a FLAC input's decoded frames.
FeedResult feed_flac(EncodeState* state) {
    const uint32_t channels = state->channels;
    const size_t capacity = size_t(state->flac.decoder.info.max_block_size) * channels;
    std::unique_ptr<int32_t[]> owned(new (std::nothrow) int32_t[capacity]);
    int32_t* buffer = owned.get();
    if (!buffer) {
        print_to(stderr, "%s: out of memory\n", state->input);
        return FEED_NO_MEMORY;
    }
    Decoder* decoder = &state->flac.decoder;
    // The new stream needs every sample: the first failure, or an end before the count
    // that STREAMINFO promises, ends the encode.
    FrameReport frames{state->input, state->total_samples, 0, 0};
    for (;;) {
        const int32_t n = decoder_read_frame(decoder);
        if (n <= 0 && earlier_write_failed(state)) return FEED_FAILED;
        if (n == 0) return report_early_end(&frames) ? FEED_FAILED : FEED_DONE;
        if (n < 0) {
            report_frame_failure(&frames, decoder, n);
            return FEED_FAILED;
        }
        frames.delivered_end = decoder->output_first_sample + uint64_t(n);
        for (uint32_t c = 0; c < channels; ++c) {
            const int32_t* source = decoder->output[c];
            for (int32_t i = 0; i < n; ++i) buffer[size_t(i) * channels + c] = source[i];
        }
        if (write_int32(state, buffer, size_t(n)) < 0) return FEED_FAILED;
        state->samples_read += uint64_t(n);
        progress_update(state->samples_read, decoder->buffer_offset);
    }
}

// Hands a chunk of a PCM input to the encoder in its form.
int32_t write_chunk(EncodeState* state, const SampleChunk& chunk) {
    switch (chunk.form) {
        case SAMPLES_INT16:
            return write_int16(state, static_cast<const int16_t*>(chunk.samples), chunk.frames);
        case SAMPLES_INT32:
            return write_int32(state, static_cast<const int32_t*>(chunk.samples), chunk.frames);
        default:
            return write_pcm(state, static_cast<const uint8_t*>(chunk.samples), chunk.frames);
    }
}

// Feeds a PCM input.
FeedResult feed_wave(EncodeState* state) {
    PcmSource source;
    if (pcm_source_open(&source, &state->wave) != 0) {
        print_to(stderr, "%s: out of memory\n", state->input);
        return FEED_NO_MEMORY;
    }
    for (;;) {
        SampleChunk chunk;
        if (pcm_source_read(&source, &chunk) != 0) {
            if (!earlier_write_failed(state)) pcm_source_report(&source, state->input);
            return FEED_FAILED;
        }
        if (chunk.frames == 0) return FEED_DONE;
        if (write_chunk(state, chunk) < 0) return FEED_FAILED;
        state->samples_read += chunk.frames;
        progress_update(state->samples_read, 0);
    }
}

// Closes (or, for standard output, flushes) the output. Any earlier write that failed
// inside the stream's buffer shows here too, so a lost header byte cannot pass.
int close_destination(EncodeState* state) {
    state->sink->file = nullptr;
    return output_close(&state->destination);
}

// Decodes the written file and checks CRCs, MD5 and the sample count.
int verify_output(EncodeState* state) {
    FlacReader reader;
    bool good = open_flac(&reader, state->output, CHECK_CRC | CHECK_MD5, false) == 0;
    if (good) {
        uint64_t decoded = 0;
        for (;;) {
            const int32_t n = decoder_read_frame(&reader.decoder);
            if (n <= 0) {
                good = n == 0;
                break;
            }
            decoded += uint64_t(n);
        }
        good = good && decoded == state->samples_read;
    }
    if (!good) {
        print_to(stderr, "%s: VERIFY FAILED: the file written does not decode to the input\n", state->output);
        return 1;
    }
    if (!silent) print_to(stderr, "%s: verified\n", state->output);
    return 0;
}

// A loudness meter for --replay-gain. Standard output cannot be tagged afterwards, so
// it is not measured. 0, or 1 after "out of memory".
int start_meter(EncodeState* state) {
    if (state->output_is_stdout) {
        print_to(stderr, "%s: standard output gets no ReplayGain tags\n", state->input);
        return 0;
    }
    if (state->output_is_stream) {
        print_to(stderr, "%s: %s gets no ReplayGain tags\n", state->input, state->output);
        return 0;
    }
    state->meter = replay_gain_meter_new(state->channels, state->bits_per_sample, state->sample_rate);
    if (state->meter) return 0;
    print_to(stderr, "out of memory\n");
    return 1;
}

// Steps 2 to 6: the input, the configuration, the records, the plan and the metadata.
int prepare_encode(EncodeState* state) {
    if (open_input(state) != 0) return 1;
    state->config = EncoderConfig{state->channels,
                                  state->bits_per_sample,
                                  state->sample_rate,
                                  state->total_samples,
                                  uint32_t(state->options->level),
                                  uint32_t(state->options->block_size),
                                  0};
    state->sink.reset(new (std::nothrow) OutputSink());
    state->list.reset(new (std::nothrow) MetadataList());
    state->encoder.reset(new (std::nothrow) Encoder());
    if (!state->sink || !state->list || !state->encoder) {
        print_to(stderr, "out of memory\n");
        return 1;
    }

    // The reader hands over whole containers of at most 32 bits; a wider container
    // (possible with WAVE_FORMAT_EXTENSIBLE) is refused like any other format FLAC lacks.
    EncoderPlan plan;
    const bool wide_container = !state->input_is_flac && state->wave.bytes_per_sample > MAX_WAVE_CONTAINER_BYTES;
    if (wide_container || encoder_plan(&state->config, &plan) != 0) {
        print_to(stderr, "%s: %u channels, %u bits, %u Hz: not a format FLAC takes\n", state->input, state->channels,
                 state->bits_per_sample, state->sample_rate);
        return 1;
    }
    if (state->options->replay_gain && start_meter(state) != 0) return 1;
    const MetadataBlock* kept = state->input_is_flac ? state->flac.blocks : state->foreign.blocks.data();
    const uint32_t kept_count = state->input_is_flac ? state->flac.block_count : uint32_t(state->foreign.blocks.size());
    if (build_metadata_blocks(state->list.get(), kept, kept_count, state->options, state->sample_rate,
                              state->total_samples, state->output_is_stream) != 0)
        return 1;
    if (state->options->cuesheet) {
        const CueAudio audio{state->input, state->sample_rate, state->channels, state->bits_per_sample,
                             state->total_samples};
        if (add_cuesheet_block(state->list.get(), state->options->cuesheet, &audio) != 0) return 1;
    }
    // A WAVE input's speaker layout other than the default goes into a comment; a FLAC
    // input's comment is kept with the others.
    if (!state->input_is_flac &&
        add_channel_mask_comment(&state->list->blocks[0], state->wave.channel_mask, state->channels) != 0)
        return 1;
    return 0;
}

// Steps 10 to 12: the samples, the end of the encoder and the report of a failed encode.
int feed_and_finish(EncodeState* state, uint8_t streaminfo[STREAMINFO_LENGTH]) {
    progress_start(state->input, state->total_samples, state->input_is_flac ? state->flac.decoder.stream_length : 0,
                   state->sample_rate);
    const FeedResult fed = state->input_is_flac ? feed_flac(state) : feed_wave(state);
    const int status = finish_encoder(state);
    progress_stop();
    encoder_streaminfo(state->stream, streaminfo);
    if (fed == FEED_NO_MEMORY) return 1;
    if (fed == FEED_FAILED || status == ENCODER_WRITE_FAILED) {
        // The failed write's file and reason, before the line that says which input failed.
        const int error = state->sink->error;
        if (error != 0) print_to(stderr, "%s: %s\n", state->destination.written.c_str(), platform_error_text(error));
        print_to(stderr, "%s: %s\n", state->input, encoder_status_text(ENCODER_WRITE_FAILED));
        return 1;
    }
    if (status != 0) {
        print_to(stderr, "%s: %s\n", state->input, encoder_status_text(status));
        return 1;
    }
    return 0;
}

// Steps 13 to 16: the last frames, STREAMINFO and the seek points, the close, and the
// output put in place.
int complete_output(EncodeState* state, const uint8_t streaminfo[STREAMINFO_LENGTH]) {
    OutputSink* sink = state->sink.get();
    const char* opened = state->destination.written.c_str();
    const size_t fill = size_t(sink->fill);
    sink->fill = 0;
    errno = 0;
    const bool failed =
        (fill > 0 && !sink_put(sink, sink->buffer, fill)) ||
        (!state->output_is_stream && rewrite_stream_header(sink->file, state->list.get(), streaminfo) != 0);
    const int write_error = sink->error != 0 ? sink->error : errno;
    const int close_error = close_destination(state);
    if (failed || close_error != 0) {
        const int error = failed ? write_error : close_error;
        if (error != 0) print_to(stderr, "%s: %s\n", opened, platform_error_text(error));
        print_to(stderr, "%s: write error\n", opened);
        return 1;
    }
    // The input's own file is closed before it is replaced.
    if (state->in_place) close_input(state);
    return output_commit(&state->destination);
}

// Step 17: the output's size as a share of the PCM.
void print_summary(const EncodeState* state) {
    if (silent) return;
    const double pcm = double(state->samples_read) * state->channels * double((state->bits_per_sample + 7) / 8);
    const double percent = pcm > 0 ? double(state->sink->total + state->metadata_bytes) * 100 / pcm : 0;
    print_to(stderr, "%s: %s, %llu samples, %.2f%% of the PCM\n", state->input, state->output,
             static_cast<unsigned long long>(state->samples_read), percent);
}

// An encode in its steps; the clean-up is the state's destructor. 0 or 1.
int run_encode(EncodeState* state) {
    if (prepare_encode(state) != 0) return 1;
    if (open_destination(state) != 0 || start_encoder(state) != 0) return 1;
    uint8_t streaminfo[STREAMINFO_LENGTH];
    encoder_streaminfo(state->stream, streaminfo);  // provisional: rewritten at the end
    state->metadata_bytes = write_stream_header(state->sink->file, state->list.get(), streaminfo);
    if (feed_and_finish(state, streaminfo) != 0 || complete_output(state, streaminfo) != 0) return 1;
    print_summary(state);
    if (state->options->verify && !state->output_is_stream && verify_output(state) != 0) return 1;
    // The album tags every track once the last one is measured.
    if (state->meter &&
        !replay_gain_album_add(state->options->replay_gain, state->output, state->meter, state->bits_per_sample))
        return 1;
    return 0;
}

EncodeState::~EncodeState() {
    progress_stop();
    if (pool && !pool_finished) pool_finish(pool);  // stops its threads
    if (sink) sink->file = nullptr;
    // A failed encode leaves no file that looks like a result: the new output, or the
    // temporary file beside the one it was to replace, goes.
    if (output_abandon(&destination)) print_to(stderr, "%s: not written\n", output);
    close_input(this);
    replay_gain_meter_free(meter);
}

}  // namespace

int encode_file(const char* input, const char* output, const EncodeOptions* options) {
    try {
        EncodeState state;
        state.input = input;
        state.output = output;
        state.options = options;
        state.input_is_flac = is_flac_name(input);
        state.output_is_stdout = std::strcmp(output, "-") == 0;
        state.output_is_stream = output_is_stream(output);
        return run_encode(&state);
    } catch (const std::bad_alloc&) {
        // Only the names (std::string) can throw; every larger allocation is checked.
        print_to(stderr, "out of memory\n");
        return 1;
    }
}
