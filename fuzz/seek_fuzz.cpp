// Fuzz target: --skip and --until against a full decode. The stream is either encoded
// here from the input's samples (any format, level and block size, so fixed and variable
// block sizes both occur) or the input's bytes themselves. The decode command runs once
// over the whole stream and once from a first to an end sample drawn from the input;
// when the full decode is clean, the partial raw output must be exactly the matching
// slice of the full one, whatever frame the targets fall in. The partial decode runs
// again through errors (-F), which must end on any input and, on a stream encoded here,
// write the same bytes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "common/bits.h"
#include "common/format.h"
#include "fuzz_input.h"
#include "memory_file.h"
#include "stream/stream_encoder.h"

namespace {

int append_bytes(void* user, const uint8_t* bytes, size_t count) {
    static_cast<std::vector<uint8_t>*>(user)->insert(static_cast<std::vector<uint8_t>*>(user)->end(), bytes,
                                                     bytes + count);
    return 0;
}

// A FLAC file of the input's samples: marker, STREAMINFO as the last block, the frames.
std::vector<uint8_t> encode_stream(FuzzInput* in, uint64_t* total) {
    static const uint32_t BLOCK_SIZES[] = {0, 16, 17, 192, 1152, 4096};
    EncoderConfig config{};
    config.channels = take_range(in, 1, 8);
    config.bits_per_sample = take_range(in, 4, 32);
    config.sample_rate = 44100;
    config.level = take_range(in, 0, 10);
    config.block_size = BLOCK_SIZES[take_range(in, 0, 5)];
    const uint32_t width = (config.bits_per_sample + 7) / 8;
    const size_t frames = std::min<size_t>(in->size / (width * config.channels), 30000);
    std::vector<int32_t> samples(frames * config.channels);
    int32_t level = 0;
    for (int32_t& sample : samples) {
        // A wandering signal, wrapped into the format's range.
        level += int32_t(int8_t(take_byte(in)));
        const uint32_t shift = 32 - config.bits_per_sample;
        sample = int32_t(uint32_t(level) << shift) >> shift;
    }
    config.total_samples = frames;
    *total = frames;

    EncoderPlan plan;
    if (encoder_plan(&config, &plan) != 0) std::abort();
    std::vector<uint64_t> memory(encoder_plan_total(&plan) / 8 + 1);
    const auto encoder = std::make_unique<Encoder>();
    std::vector<uint8_t> frames_bytes;
    if (encoder_init(encoder.get(), &config, memory.data(), memory.size() * 8, append_bytes, &frames_bytes) != 0)
        std::abort();
    if (frames > 0 && encoder_write_int32(encoder.get(), samples.data(), frames) != int32_t(frames)) std::abort();
    if (encoder_finish(encoder.get()) != 0) std::abort();
    std::vector<uint8_t> file = {'f', 'L', 'a', 'C', 0x80, 0, 0, uint8_t(STREAMINFO_LENGTH)};
    file.resize(file.size() + STREAMINFO_LENGTH);
    encoder_streaminfo(encoder.get(), file.data() + 8);
    file.insert(file.end(), frames_bytes.begin(), frames_bytes.end());
    return file;
}

// STREAMINFO's total sample count of a FLAC file that starts with it; 0 otherwise.
uint64_t streaminfo_total(const std::vector<uint8_t>& file) {
    if (file.size() < 8 + STREAMINFO_LENGTH || std::memcmp(file.data(), "fLaC", 4) != 0 || (file[4] & 0x7F) != 0)
        return 0;
    return load_be(file.data() + 8 + 13, 5) & 0xFFFFFFFFF;  // the low 36 bits
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in{data, size};
    force_overwrite = 1;
    silent = 1;
    const bool encoded = take_flag(&in);
    const uint32_t skip_draw = take_range(&in, 0, UINT32_MAX);
    const uint32_t until_draw = take_range(&in, 0, UINT32_MAX);
    const bool until_given = take_flag(&in);
    uint64_t total = 0;
    const std::vector<uint8_t> file =
        encoded ? encode_stream(&in, &total) : std::vector<uint8_t>(in.data, in.data + in.size);
    if (!encoded) total = streaminfo_total(file);

    const MemoryFile input(file.data(), file.size());
    if (!input.ok()) return 0;
    const std::string name = input.name();
    const std::string full_path = scratch_path("full.raw");
    const std::string part_path = scratch_path("part.raw");
    const int full_status =
        decode_file(name.c_str(), full_path.c_str(), 1, CHECK_CRC | CHECK_MD5, DecodeRange{}, false);
    if (encoded && full_status != 0) std::abort();
    const std::string full = file_contents(full_path);

    // Targets around the stream: inside it mostly, its ends, past its end now and then.
    const uint64_t span = total + 2;
    const uint64_t skip = skip_draw % span;
    const uint64_t until = until_given ? until_draw % (span + 1) : 0;
    std::remove(part_path.c_str());
    const int part_status =
        decode_file(name.c_str(), part_path.c_str(), 1, CHECK_CRC, sample_range(skip, until), false);
    const std::string through_path = scratch_path("through.raw");
    std::remove(through_path.c_str());
    const int through_status =
        decode_file(name.c_str(), through_path.c_str(), 1, CHECK_CRC, sample_range(skip, until), true);
    if (encoded && (through_status != part_status || file_contents(through_path) != file_contents(part_path))) {
        std::abort();
    }
    if (full_status != 0 || total == 0) return 0;
    if (skip > total) {
        if (part_status == 0) std::abort();  // past the end
        return 0;
    }
    if (full.size() % total != 0) std::abort();
    const uint64_t frame_bytes = full.size() / total;
    const uint64_t end = until != 0 ? std::min(until, total) : total;
    const std::string expected = end > skip ? full.substr(skip * frame_bytes, (end - skip) * frame_bytes) : "";
    if (part_status != 0 || file_contents(part_path) != expected) std::abort();
    return 0;
}
