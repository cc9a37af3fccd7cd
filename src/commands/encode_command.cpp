// The encode command: one WAVE or FLAC input into one FLAC file.
//
// The output is laid out as "fLaC", STREAMINFO (provisional, rewritten at the end),
// the metadata blocks of the metadata builder, then the frames, which reach the file
// only through the encoder's write_callback and a 64 KiB OutputSink. At the end
// STREAMINFO (byte 8) and the seek points are rewritten in place. When the output is
// the input itself, or an existing file that -f replaces, the stream goes to
// "<output>.vurdo-tmp" beside it (beside the file a symbolic link leads to), which takes
// the old file's permissions and owner and replaces it only once it is complete and on
// disk; any failure or interruption before that removes it and leaves the old file as it
// was. A new output file is removed the same way. Outputs that are not regular files
// (standard output, a device, a FIFO) are written directly and never removed.
//
// The command owns every file, buffer and list of one input and releases them on every
// path. Main thread only (the worker pool's threads never call back into it).
#include <bit>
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
#include "console/progress.h"
#include "decoder/decoder.h"
#include "formats/channel_mask.h"
#include "formats/flac_reader.h"
#include "formats/metadata_builder.h"
#include "formats/wave_reader.h"
#include "platform/platform.h"
#include "stream/stream_encoder.h"
#include "stream/worker_pool.h"

namespace {

constexpr uint32_t SINK_BYTES = 65536;
constexpr uint32_t WAVE_READ_FRAMES = 16384;
constexpr uint32_t STREAM_HEADER_BYTES = 4 + METADATA_HEADER_LENGTH + STREAMINFO_LENGTH;  // marker + STREAMINFO
constexpr uint32_t STREAMINFO_OFFSET = 8;
constexpr uint32_t MAX_WAVE_CONTAINER_BYTES = 4;
constexpr const char* TEMP_SUFFIX = ".vurdo-tmp";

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

// write_callback of the encoder: buffers the frames. 0, or 1 when a write came up short
// (the buffered bytes are then lost and the encoder stops).
int sink_write(void* user, const uint8_t* bytes, size_t n) {
    OutputSink* sink = static_cast<OutputSink*>(user);
    sink->total += n;
    if (sink->fill + n > SINK_BYTES) {
        const size_t old = size_t(sink->fill);
        sink->fill = 0;
        if (old > 0 && !sink_put(sink, sink->buffer, old)) return 1;
    }
    if (n > SINK_BYTES) return sink_put(sink, bytes, n) ? 0 : 1;
    std::memcpy(sink->buffer + sink->fill, bytes, n);
    sink->fill += n;
    return 0;
}

struct FlacReaderCloser {
    void operator()(FlacReader* reader) const {
        close_flac(reader);
        delete reader;
    }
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
    bool in_place;

    std::unique_ptr<FlacReader, FlacReaderCloser> flac;  // open FLAC input, or null
    WaveReader wave{};                                   // WAVE input (file null when not open)
    uint32_t channels = 0;
    uint32_t bits_per_sample = 0;
    uint32_t sample_rate = 0;
    uint64_t total_samples = 0;  // from the input's header; 0 = unknown

    EncoderConfig config{};
    std::unique_ptr<OutputSink> sink;
    std::unique_ptr<MetadataList, MetadataListFreer> list;
    std::unique_ptr<Encoder> encoder;            // the single encoder's record (allocated even with the pool)
    std::unique_ptr<uint64_t[]> encoder_memory;  // 8-byte aligned, as encoder_init wants
    WorkerPool* pool = nullptr;                  // with -j above 1 (inside pool_memory), else null
    std::unique_ptr<uint8_t[]> pool_memory;
    bool pool_finished = false;
    Encoder* stream = nullptr;     // the encoder that stands for the stream: the pool's main one or `encoder`
    std::string temp_name;         // replacing a file: "<file>.vurdo-tmp", else empty
    std::string replaced;          // replacing a file: the file the temporary one replaces
    const char* opened = nullptr;  // the name being written, for "write error"
    bool temp_settled = false;     // renamed, or kept after a failed rename: never removed
    bool created = false;          // the output is a new file, removed when the encode fails
    bool output_complete = false;  // written, closed and in place (or standard output): never removed

    uint64_t samples_read = 0;       // sample frames given to the encoder
    uint64_t metadata_bytes = 0;     // 42 + the blocks with their headers
    LoudnessMeter* meter = nullptr;  // with --replay-gain: the samples' loudness, else null
};

int open_input(EncodeState* state) {
    if (state->input_is_flac) {
        std::unique_ptr<FlacReader> reader(new (std::nothrow) FlacReader);
        if (!reader) {
            print_to(stderr, "out of memory\n");
            return 1;
        }
        if (open_flac(reader.get(), state->input, CHECK_CRC | CHECK_MD5, state->options->keep != 0) != 0) return 1;
        state->flac.reset(reader.release());
        const StreamInfo& info = state->flac->decoder.info;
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
    state->channels = state->wave.channels;
    state->bits_per_sample = state->wave.bits_per_sample;
    state->sample_rate = state->wave.sample_rate;
    state->total_samples = state->wave.total_frames;
    return 0;
}

void close_input(EncodeState* state) {
    state->flac.reset();
    close_wave(&state->wave);
}

// Opens the output: directly when it is standard output, not a regular file, or a new
// file; through a temporary name beside it when it replaces a file (the input itself, or
// an existing output with -f).
int open_destination(EncodeState* state) {
    state->opened = state->output;
    if (state->output_is_stdout) {
        state->sink->file = open_output("-");
        return state->sink->file ? 0 : 1;
    }
    state->in_place = std::strcmp(state->input, "-") != 0 && (std::strcmp(state->input, state->output) == 0 ||
                                                              platform_same_file(state->input, state->output));
    const PlatformFileKind kind = platform_file_kind(state->output);
    if (!state->in_place && kind != PLATFORM_FILE_REGULAR) {
        // Registered before it exists, so that no moment leaves it behind.
        if (kind == PLATFORM_FILE_ABSENT) platform_remove_on_interruption(state->output);
        state->sink->file = open_output(state->output);
        state->created = state->sink->file && kind == PLATFORM_FILE_ABSENT;
        return state->sink->file ? 0 : 1;
    }
    // Replacing a file takes -f, the input's own file included.
    if (!force_overwrite) {
        print_to(stderr, "%s exists (-f to overwrite)\n", state->output);
        return 1;
    }
    // A symbolic link stays a link: the file it leads to is the one replaced.
    state->replaced = platform_link_target(state->output);
    state->temp_name = state->replaced + TEMP_SUFFIX;
    platform_remove_on_interruption(state->temp_name.c_str());
    state->sink->file = open_output(state->temp_name.c_str());  // -f: a file left by an earlier run is replaced
    state->opened = state->temp_name.c_str();
    return state->sink->file ? 0 : 1;
}

int start_encoder(EncodeState* state) {
    const uint32_t threads = state->options->threads > 1 ? uint32_t(state->options->threads) : 1;
    if (threads > 1) {
        PoolPlan plan;
        if (pool_plan(&state->config, threads, &plan) == 0) {
            state->pool_memory.reset(new (std::nothrow) uint8_t[plan.total_bytes]);
            if (state->pool_memory && pool_create(&state->pool, &state->config, threads, state->pool_memory.get(),
                                                  size_t(plan.total_bytes), sink_write, state->sink.get()) == 0)
                state->stream = state->pool->main_encoder;
        }
    } else {
        EncoderPlan plan;
        if (encoder_plan(&state->config, &plan) == 0) {
            const uint64_t total = encoder_plan_total(&plan);
            state->encoder_memory.reset(new (std::nothrow) uint64_t[(total + 7) / 8 + 1]);
            if (state->encoder_memory && encoder_init(state->encoder.get(), &state->config, state->encoder_memory.get(),
                                                      size_t(total), sink_write, state->sink.get()) == 0)
                state->stream = state->encoder.get();
        }
    }
    if (!state->stream) {
        print_to(stderr, "%s: cannot start the encoder\n", state->input);
        return 1;
    }
    if (seek_plan.points) state->stream->frame_callback = record_seek_point;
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

// "fLaC", the provisional STREAMINFO and the blocks, written straight to the file.
void write_header(EncodeState* state) {
    uint8_t header[STREAM_HEADER_BYTES] = {'f', 'L', 'a', 'C'};
    header[4] = uint8_t(METADATA_STREAMINFO | (state->list->count == 0 ? LAST_BLOCK_FLAG : 0));
    header[7] = STREAMINFO_LENGTH;
    encoder_streaminfo(state->stream, header + STREAMINFO_OFFSET);
    FILE* file = state->sink->file;
    std::fwrite(header, 1, sizeof header, file);
    state->metadata_bytes = sizeof header;
    for (uint32_t i = 0; i < state->list->count; ++i) {
        const MetadataBlock& block = state->list->blocks[i];
        const bool last = i + 1 == state->list->count;
        const uint8_t block_header[METADATA_HEADER_LENGTH] = {uint8_t(block.type | (last ? LAST_BLOCK_FLAG : 0)),
                                                              uint8_t(block.length >> 16), uint8_t(block.length >> 8),
                                                              uint8_t(block.length)};
        std::fwrite(block_header, 1, METADATA_HEADER_LENGTH, file);
        std::fwrite(block.data, 1, block.length, file);
        state->metadata_bytes += METADATA_HEADER_LENGTH + uint64_t(block.length);
    }
}

// How the feeding of samples ended.
enum FeedResult {
    FEED_DONE,       // every sample reached the encoder
    FEED_FAILED,     // a read, decode or encoder failure; "write or read error" follows
    FEED_NO_MEMORY,  // a work buffer could not be had; "out of memory" printed
};

// The end of a FLAC input before the sample count that its STREAMINFO promises.
bool flac_ends_early(EncodeState* state) {
    const uint64_t total = state->total_samples;
    if (total == 0 || state->samples_read >= total) return false;
    print_ends_early(state->input, state->samples_read, total);
    return true;
}

// Feeds a FLAC input's decoded frames.
FeedResult feed_flac(EncodeState* state) {
    const uint32_t channels = state->channels;
    const size_t capacity = size_t(state->flac->decoder.info.max_block_size) * channels;
    std::unique_ptr<int32_t[]> owned(new (std::nothrow) int32_t[capacity]);
    int32_t* buffer = owned.get();
    if (!buffer) {
        print_to(stderr, "%s: out of memory\n", state->input);
        return FEED_NO_MEMORY;
    }
    Decoder* decoder = &state->flac->decoder;
    for (;;) {
        const int32_t n = decoder_read_frame(decoder);
        if (n == 0) return flac_ends_early(state) ? FEED_FAILED : FEED_DONE;
        if (n < 0) {
            if (n == DECODE_MD5_MISMATCH) flac_ends_early(state);
            print_frame_error(state->input, decoder, n);
            return FEED_FAILED;
        }
        for (uint32_t c = 0; c < channels; ++c) {
            const int32_t* source = decoder->output[c];
            for (int32_t i = 0; i < n; ++i) buffer[size_t(i) * channels + c] = source[i];
        }
        if (write_int32(state, buffer, size_t(n)) < 0) return FEED_FAILED;
        state->samples_read += uint64_t(n);
        progress_update(state->samples_read, decoder->buffer_offset);
    }
}

// Work buffers of the WAVE path, for WAVE_READ_FRAMES sample frames.
struct WaveBuffers {
    uint8_t* raw;
    int32_t* samples32;
    int16_t* samples16;
};

// Hands `frames` sample frames of raw WAVE bytes to the encoder in the cheapest form.
int32_t convert_and_write(EncodeState* state, const WaveBuffers& buffers, size_t frames) {
    const uint32_t bytes = state->wave.bytes_per_sample;
    const uint32_t bits = state->wave.bits_per_sample;
    const uint32_t shift = 8 * bytes - bits;
    const size_t count = frames * state->channels;
    if (bytes == 2 && bits == 16) {
        if constexpr (std::endian::native == std::endian::big) {
            for (size_t i = 0; i < count; ++i) buffers.samples16[i] = int16_t(read_le(buffers.raw + 2 * i, 2));
        }
        return write_int16(state, buffers.samples16, frames);
    }
    if (shift == 0 && bytes >= 2) return write_pcm(state, buffers.raw, frames);
    if (bytes == 2) {
        for (size_t i = 0; i < count; ++i)
            buffers.samples16[i] = int16_t(int16_t(read_le(buffers.raw + 2 * i, 2)) >> shift);
        return write_int16(state, buffers.samples16, frames);
    }
    if (bytes == 1) {
        for (size_t i = 0; i < count; ++i) buffers.samples32[i] = (int32_t(buffers.raw[i]) - 128) >> shift;
    } else {
        // Sign-extend from the container's top bit and drop the low padding bits.
        const uint32_t up = 32 - 8 * bytes;
        const uint32_t down = 32 - bits;
        for (size_t i = 0; i < count; ++i)
            buffers.samples32[i] = int32_t(read_le(buffers.raw + bytes * i, int(bytes)) << up) >> down;
    }
    return write_int32(state, buffers.samples32, frames);
}

// Feeds a WAVE input.
FeedResult feed_wave(EncodeState* state) {
    const WaveReader& wave = state->wave;
    const size_t frame_bytes = size_t(state->channels) * wave.bytes_per_sample;
    const size_t samples = size_t(WAVE_READ_FRAMES) * state->channels;
    const std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[WAVE_READ_FRAMES * frame_bytes]);
    const std::unique_ptr<int32_t[]> samples32(new (std::nothrow) int32_t[samples]);
    const std::unique_ptr<int16_t[]> samples16(new (std::nothrow) int16_t[samples]);
    if (!raw || !samples32 || !samples16) {
        print_to(stderr, "%s: out of memory\n", state->input);
        return FEED_NO_MEMORY;
    }
    const WaveBuffers buffers = {raw.get(), samples32.get(), samples16.get()};
    // The common 16-bit case reads straight into the 16-bit buffer.
    const bool direct16 =
        wave.bytes_per_sample == 2 && wave.bits_per_sample == 16 && std::endian::native == std::endian::little;
    uint8_t* destination = direct16 ? reinterpret_cast<uint8_t*>(buffers.samples16) : buffers.raw;
    uint64_t remaining = wave.total_frames;
    for (;;) {
        if (!wave.length_unknown && remaining == 0) break;
        const size_t asked =
            !wave.length_unknown && remaining < WAVE_READ_FRAMES ? size_t(remaining) : WAVE_READ_FRAMES;
        errno = 0;
        const size_t got = std::fread(destination, frame_bytes, asked, wave.file);
        normalise_samples(&wave, destination, got * state->channels);
        // A read error is not the end of the data: it must not pass for a complete encode.
        if (got < asked && std::ferror(wave.file)) {
            print_to(stderr, "%s: %s\n", state->input, platform_error_text(errno != 0 ? errno : EIO));
            return FEED_FAILED;
        }
        if (got < asked && !wave.length_unknown) {
            print_to(stderr, "%s: the data ends early\n", state->input);
            return FEED_FAILED;
        }
        if (got == 0) break;
        if (convert_and_write(state, buffers, got) < 0) return FEED_FAILED;
        state->samples_read += got;
        progress_update(state->samples_read, 0);
        remaining -= wave.length_unknown ? 0 : got;
    }
    return FEED_DONE;
}

// Rewrites STREAMINFO and the seek points over their provisional bytes.
int rewrite_header(EncodeState* state, const uint8_t streaminfo[STREAMINFO_LENGTH]) {
    FILE* file = state->sink->file;
    if (platform_seek(file, STREAMINFO_OFFSET) != 0 ||
        std::fwrite(streaminfo, 1, STREAMINFO_LENGTH, file) != STREAMINFO_LENGTH)
        return 1;
    if (!seek_plan.points) return 0;
    finish_seek_table();
    uint64_t offset = STREAM_HEADER_BYTES;
    for (uint32_t i = 0; i < state->list->count; ++i) {
        const MetadataBlock& block = state->list->blocks[i];
        if (block.type == METADATA_SEEKTABLE) break;
        offset += METADATA_HEADER_LENGTH + uint64_t(block.length);
    }
    const size_t length = size_t(seek_plan.count) * SEEK_POINT_LENGTH;
    if (platform_seek(file, offset + METADATA_HEADER_LENGTH) != 0 ||
        std::fwrite(seek_plan.points, 1, length, file) != length)
        return 1;
    return 0;
}

// Closes (or, for standard output, flushes) the output. Any earlier write that failed
// inside the stream's buffer shows here too, so a lost header byte cannot pass.
int close_destination(EncodeState* state) {
    FILE* file = state->sink->file;
    state->sink->file = nullptr;
    if (file == stdout) return std::fflush(file) != 0 || std::ferror(file) ? 1 : 0;
    const bool failed_before = std::ferror(file) != 0;
    return std::fclose(file) != 0 || failed_before ? 1 : 0;
}

// Decodes the written file and checks CRCs, MD5 and the sample count.
int verify_output(EncodeState* state) {
    const int saved_silent = silent;
    silent = 1;
    const std::unique_ptr<FlacReader> reader(new (std::nothrow) FlacReader);
    bool good = reader && open_flac(reader.get(), state->output, CHECK_CRC | CHECK_MD5, false) == 0;
    if (good) {
        uint64_t decoded = 0;
        for (;;) {
            const int32_t n = decoder_read_frame(&reader->decoder);
            if (n <= 0) {
                good = n == 0;
                break;
            }
            decoded += uint64_t(n);
        }
        good = good && decoded == state->samples_read;
        close_flac(reader.get());
    }
    silent = saved_silent;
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
    reset_seek_plan();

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
    const MetadataBlock* kept = state->flac ? state->flac->blocks : nullptr;
    const uint32_t kept_count = state->flac ? state->flac->block_count : 0;
    if (build_metadata_blocks(state->list.get(), kept, kept_count, state->options, state->sample_rate,
                              state->total_samples, state->output_is_stdout) != 0)
        return 1;
    // A WAVE input's speaker layout other than the default goes into a comment; a FLAC
    // input's comment is kept with the others.
    if (!state->input_is_flac &&
        add_channel_mask_comment(&state->list->blocks[0], state->wave.channel_mask, state->channels) != 0)
        return 1;
    return 0;
}

// Steps 10 to 12: the samples, the end of the encoder and the report of a failed encode.
int feed_and_finish(EncodeState* state, uint8_t streaminfo[STREAMINFO_LENGTH]) {
    progress_start(state->input, state->total_samples, state->flac ? state->flac->decoder.stream_length : 0,
                   state->sample_rate);
    const FeedResult fed = state->input_is_flac ? feed_flac(state) : feed_wave(state);
    const int status = finish_encoder(state);
    progress_stop();
    encoder_streaminfo(state->stream, streaminfo);
    if (fed == FEED_NO_MEMORY) return 1;
    if (fed == FEED_FAILED || status == ENCODER_WRITE_FAILED) {
        // The failed write's file and reason, before the line that says which input failed.
        const int error = state->sink->error;
        if (error != 0) print_to(stderr, "%s: %s\n", state->opened, platform_error_text(error));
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
// temporary file in the replaced one's place.
int complete_output(EncodeState* state, const uint8_t streaminfo[STREAMINFO_LENGTH]) {
    OutputSink* sink = state->sink.get();
    const size_t fill = size_t(sink->fill);
    sink->fill = 0;
    errno = 0;
    if ((fill > 0 && !sink_put(sink, sink->buffer, fill)) ||
        (!state->output_is_stdout && rewrite_header(state, streaminfo) != 0) || close_destination(state) != 0) {
        const int error = sink->error != 0 ? sink->error : errno;
        if (error != 0) print_to(stderr, "%s: %s\n", state->opened, platform_error_text(error));
        print_to(stderr, "%s: write error\n", state->opened);
        return 1;
    }
    if (state->temp_name.empty()) {
        state->output_complete = true;
        platform_remove_on_interruption(nullptr);
        return 0;
    }
    if (state->in_place) close_input(state);
    // The new file keeps the old one's identity: permissions, and owner and group where
    // the process may set them. The modification time is the new one's: the content is new.
    const char* temp = state->temp_name.c_str();
    if (const int error = platform_copy_identity(state->replaced.c_str(), temp)) {
        print_to(stderr, "%s: %s\n", temp, platform_error_text(error));
        return 1;
    }
    const int error = platform_replace_file(temp, state->replaced.c_str());
    platform_remove_on_interruption(nullptr);
    state->temp_settled = true;  // the output now, or kept after a failed rename as the message says
    if (error != 0) {
        print_to(stderr, "%s: cannot replace (%s); the new file is %s\n", state->output, platform_error_text(error),
                 temp);
        return 1;
    }
    state->output_complete = true;
    return 0;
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
    write_header(state);
    uint8_t streaminfo[STREAMINFO_LENGTH];
    if (feed_and_finish(state, streaminfo) != 0 || complete_output(state, streaminfo) != 0) return 1;
    print_summary(state);
    if (state->options->verify && !state->output_is_stdout && verify_output(state) != 0) return 1;
    // The album tags every track once the last one is measured.
    if (state->meter &&
        !replay_gain_album_add(state->options->replay_gain, state->output, state->meter, state->bits_per_sample))
        return 1;
    return 0;
}

EncodeState::~EncodeState() {
    progress_stop();
    if (pool && !pool_finished) pool_finish(pool);  // stops its threads
    if (sink && sink->file) {
        if (sink->file == stdout)
            std::fflush(stdout);
        else
            std::fclose(sink->file);
        sink->file = nullptr;
    }
    platform_remove_on_interruption(nullptr);
    // A failed encode leaves no file that looks like a result: the new output, or the
    // temporary file beside the one it was to replace, goes.
    if (!output_complete && ((!temp_name.empty() && !temp_settled) || created)) {
        platform_remove_file(temp_name.empty() ? output : temp_name.c_str());
        print_to(stderr, "%s: not written\n", output);
    }
    close_input(this);
    reset_seek_plan();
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
        return run_encode(&state);
    } catch (const std::bad_alloc&) {
        // Only the names (std::string) can throw; every larger allocation is checked.
        print_to(stderr, "out of memory\n");
        return 1;
    }
}
