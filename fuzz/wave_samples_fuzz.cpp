// Fuzz target: reading a WAVE file's samples through the encode command. The input's
// first bytes choose the format chunk (plain or extensible, channels, container and
// significant bits, rate), how the data chunk's length is given (exact, unknown, longer
// than the data, followed by another chunk) and the encoding options; the rest are the
// sample bytes. An encode that succeeds must decode to exactly the samples the WAVE
// layout defines (little-endian, 8-bit unsigned with a bias of 128, significant bits
// at the top; none when a data size of 0 is followed by bytes that are chunks),
// computed here independently; a format FLAC takes with all its data present must
// encode.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "formats/flac_reader.h"
#include "formats/wave_reader.h"
#include "fuzz_input.h"
#include "memory_file.h"

namespace {

void put_le(std::vector<uint8_t>* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(uint8_t(value >> (8 * i)));
}

// The sample a container holds, as the WAVE layout defines it.
int32_t wave_sample(const uint8_t* bytes, uint32_t width, uint32_t bits) {
    int64_t value = 0;
    if (width == 1) {
        value = int64_t(bytes[0]) - 128;
    } else {
        uint64_t raw = 0;
        for (uint32_t i = 0; i < width; ++i) raw |= uint64_t(bytes[i]) << (8 * i);
        const uint64_t sign = uint64_t(1) << (8 * width - 1);
        value = int64_t(raw ^ sign) - int64_t(sign);
    }
    return int32_t(value >> (8 * width - bits));  // floor division by 2^padding bits
}

// Decodes the FLAC file and compares every sample; a decoding error is a failure.
bool decodes_to(const std::string& flac, const std::vector<int32_t>& samples, uint32_t channels) {
    const auto reader = std::make_unique<FlacReader>();
    if (open_flac(reader.get(), flac.c_str(), CHECK_CRC | CHECK_MD5, false) != 0) return false;
    Decoder* decoder = &reader->decoder;
    bool same = decoder->info.channels == channels;
    size_t frame = 0;
    while (same) {
        const int32_t n = decoder_read_frame(decoder);
        if (n <= 0) {
            same = n == 0;
            break;
        }
        for (int32_t s = 0; s < n && same; ++s, ++frame) {
            for (uint32_t c = 0; c < channels && same; ++c) {
                const size_t at = frame * channels + c;
                same = at < samples.size() && decoder->output[c][s] == samples[at];
            }
        }
    }
    close_flac(reader.get());
    return same && frame * channels == samples.size();
}

// True when the bytes are RIFF chunks and nothing else: printable identifiers, bodies
// and pad bytes, the last chunk's pad allowed to be missing. A data size of 0 followed by
// such bytes in a file is an empty data chunk; followed by anything else it is a writer
// that streamed, and the samples run to the end.
bool whole_chunks(const uint8_t* bytes, uint64_t size) {
    uint64_t at = 0;
    while (at < size) {
        if (size - at < 8) return false;
        for (int i = 0; i < 4; ++i) {
            if (bytes[at + i] < 0x20 || bytes[at + i] > 0x7E) return false;
        }
        uint64_t body = 0;
        for (int i = 0; i < 4; ++i) body |= uint64_t(bytes[at + 4 + i]) << (8 * i);
        at += 8 + body + (body & 1);
        if (at > size) return at == size + 1 && (body & 1);
    }
    return size > 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in{data, size};
    force_overwrite = 1;
    silent = 1;
    static const uint32_t RATES[] = {44100, 8000, 96000, 1, 1048575, 0, 1048576};
    const bool extensible = take_flag(&in);
    const uint32_t channels = take_range(&in, 0, 9);
    const uint32_t rate = RATES[take_range(&in, 0, 6)];
    const uint32_t container_bytes = take_range(&in, 1, 5);
    const uint32_t significant = take_range(&in, 1, 8 * container_bytes);
    const uint32_t length_kind = take_range(&in, 0, 4);  // exact, 0, 0xFFFFFFFF, too long, exact + chunk
    EncodeOptions options;
    static const int32_t LEVELS[] = {0, 1, 3, 5, 8};
    options.level = LEVELS[take_range(&in, 0, 4)];
    options.threads = int32_t(take_range(&in, 1, 2));
    options.block_size = take_flag(&in) ? int32_t(take_range(&in, 16, 300)) : 0;
    options.seek_interval = take_flag(&in) ? 0.001 : 0;
    options.padding = 0;

    // A plain format chunk states the significant bits, and its container is the bytes
    // they need; an extensible one states the container's bits and the significant ones.
    const uint32_t width = extensible ? container_bytes : (significant + 7) / 8;
    const uint32_t bits = significant;
    const uint32_t frame_bytes = channels * width;
    const size_t frames = frame_bytes ? in.size / frame_bytes : 0;
    const uint64_t data_bytes = uint64_t(frames) * frame_bytes;
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    put_le(&file, extensible ? 40 : 16, 4);
    put_le(&file, extensible ? 0xFFFE : 1, 2);
    put_le(&file, channels, 2);
    put_le(&file, rate, 4);
    put_le(&file, uint64_t(rate) * frame_bytes, 4);
    put_le(&file, frame_bytes, 2);
    put_le(&file, extensible ? 8 * container_bytes : significant, 2);
    if (extensible) {
        put_le(&file, 22, 2);
        put_le(&file, significant, 2);
        put_le(&file, 0, 4);  // channel mask
        const uint8_t pcm_guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        file.insert(file.end(), pcm_guid, pcm_guid + 16);
    }
    const uint32_t stated = length_kind == 1   ? 0
                            : length_kind == 2 ? 0xFFFFFFFF
                            : length_kind == 3 ? uint32_t(data_bytes + frame_bytes)
                                               : uint32_t(data_bytes);
    file.insert(file.end(), {'d', 'a', 't', 'a'});
    put_le(&file, stated, 4);
    const size_t data_start = file.size();
    file.insert(file.end(), in.data, in.data + data_bytes);
    if (length_kind == 4) file.insert(file.end(), {'L', 'I', 'S', 'T', 2, 0, 0, 0, 'x', 'y'});

    std::vector<int32_t> samples;
    const bool empty_data = length_kind == 1 && whole_chunks(file.data() + data_start, data_bytes);
    for (size_t i = 0; !empty_data && i < frames * channels; ++i)
        samples.push_back(wave_sample(&file[data_start + i * width], width, bits));

    const MemoryFile input(file.data(), file.size());
    if (!input.ok()) return 0;
    const std::string output = scratch_path("out.flac");
    const int status = encode_file(input.name().c_str(), output.c_str(), &options);
    const bool format_ok = channels >= 1 && channels <= 8 && bits >= 4 && width <= 4 && rate >= 1 && rate <= 1048575;
    if (format_ok && length_kind != 3 && status != 0) std::abort();
    if (length_kind == 3 && status == 0) std::abort();  // the data ends early
    if (status == 0 && !decodes_to(output, samples, channels)) std::abort();
    return 0;
}
