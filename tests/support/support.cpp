#include "support/support.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>

const char* vurdo_path() { return VURDO_EXE; }

RunResult run_vurdo(const std::vector<std::string>& arguments, const std::string& input, const std::string& cwd) {
    std::vector<std::string> argv{vurdo_path()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_process(argv, input, cwd);
}

std::filesystem::path native_path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

bool file_exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(native_path(path), error);
}

const std::vector<std::string> CORPUS_FLAC_FILES = {
    "cd-stereo-7s.flac",
    "cd-stereo-25s-variable-blocks.flac",
    "dat-48k-stereo.flac",
    "hires-96k-24bit-stereo.flac",
    "hires-96k-20bit-stereo.flac",
    "cd-8-channels.flac",
    "cd-12bit-stereo.flac",
    "cd-8bit-stereo.flac",
    "cd-mono.flac",
};

std::string corpus_dir() {
    std::error_code error;
    return std::filesystem::is_directory(VURDO_CORPUS_DIR, error) ? std::string(VURDO_CORPUS_DIR) : std::string();
}

std::string read_file(const std::string& path) {
    std::ifstream in(native_path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(native_path(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string le_bytes(uint64_t value, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s.push_back(char(value >> (8 * i)));
    return s;
}

std::string be_bytes(uint64_t value, int count) {
    std::string s;
    for (int i = count - 1; i >= 0; --i) s.push_back(char(value >> (8 * i)));
    return s;
}

std::string make_wave(const Audio& audio) {
    const uint32_t bytes = (audio.bits + 7) / 8;
    const bool extensible = audio.channels > 2 || (audio.bits != 8 && audio.bits != 16);
    const uint32_t shift = 8 * bytes - audio.bits;
    std::string data;
    data.reserve(audio.samples.size() * bytes);
    for (int32_t sample : audio.samples) {
        uint32_t value = uint32_t(sample) << shift;
        if (bytes == 1) value += 128;
        data += le_bytes(value, int(bytes));
    }
    static const uint32_t masks[9] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
    std::string fmt = le_bytes(extensible ? 0xFFFE : 1, 2) + le_bytes(audio.channels, 2) +
                      le_bytes(audio.sample_rate, 4) +
                      le_bytes(uint64_t(audio.sample_rate) * audio.channels * bytes, 4) +
                      le_bytes(audio.channels * bytes, 2) + le_bytes(8 * bytes, 2);
    if (extensible) {
        fmt += le_bytes(22, 2) + le_bytes(audio.bits, 2) + le_bytes(audio.channels <= 8 ? masks[audio.channels] : 0, 4);
        fmt += std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
    }
    std::string body = "WAVEfmt " + le_bytes(fmt.size(), 4) + fmt + "data" + le_bytes(data.size(), 4) + data;
    if (data.size() & 1) body.push_back('\0');
    return "RIFF" + le_bytes(body.size(), 4) + body;
}

bool parse_wave(const std::string& bytes, Audio* audio) {
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return false;
    auto le = [&](size_t at, int n) {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | uint8_t(bytes[at + size_t(i)]);
        return v;
    };
    size_t pos = 12;
    uint32_t container = 0;
    bool have_format = false;
    while (pos + 8 <= bytes.size()) {
        const std::string id = bytes.substr(pos, 4);
        uint64_t size = le(pos + 4, 4);
        pos += 8;
        if (id == "fmt ") {
            if (pos + 16 > bytes.size()) return false;
            audio->channels = uint32_t(le(pos + 2, 2));
            audio->sample_rate = uint32_t(le(pos + 4, 4));
            container = uint32_t(le(pos + 14, 2));
            audio->bits = container;
            if (le(pos, 2) == 0xFFFE && size >= 26 && le(pos + 18, 2) != 0) audio->bits = uint32_t(le(pos + 18, 2));
            have_format = true;
        } else if (id == "data") {
            if (!have_format || audio->channels == 0) return false;
            const uint32_t width = (container + 7) / 8;
            if (size > bytes.size() - pos) size = bytes.size() - pos;
            const size_t count = size_t(size / width);
            audio->samples.resize(count - count % audio->channels);
            for (size_t i = 0; i < audio->samples.size(); ++i) {
                uint32_t value = uint32_t(le(pos + i * width, int(width)));
                if (width == 1) value -= 128;
                const int32_t left_justified = int32_t(value << (32 - 8 * width));
                audio->samples[i] = left_justified >> (32 - audio->bits);
            }
            return true;
        }
        pos += size_t(size + (size & 1));
    }
    return false;
}

Audio make_signal(Signal kind, uint32_t channels, uint32_t bits, uint32_t sample_rate, size_t frames, uint32_t seed) {
    Audio audio;
    audio.channels = channels;
    audio.bits = bits;
    audio.sample_rate = sample_rate;
    audio.samples.resize(frames * channels);
    std::mt19937 random(seed);
    const int64_t max = (int64_t(1) << (bits - 1)) - 1, min = -max - 1;
    auto clamp = [&](double v) {
        const double r = std::floor(v);
        return int32_t(r > double(max) ? max : r < double(min) ? min : int64_t(r));
    };
    std::uniform_int_distribution<int64_t> full(min, max);
    std::normal_distribution<double> noise(0.0, double(max) / 64.0);
    for (size_t i = 0; i < frames; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            const double t = double(i) / double(sample_rate ? sample_rate : 1);
            const double amplitude = double(max) * 0.6;
            double v = 0;
            switch (kind) {
                case Signal::Silence:
                    v = 0;
                    break;
                case Signal::Sine:
                    v = amplitude * std::sin(2 * std::numbers::pi * (220.0 + 55.0 * c) * t);
                    break;
                case Signal::Noise:
                    v = noise(random);
                    break;
                case Signal::Square:
                    v = ((i / (40 + 7 * c)) & 1) ? amplitude : -amplitude;
                    break;
                case Signal::Impulses:
                    v = (i % (500 + c) == 0) ? amplitude : 0;
                    break;
                case Signal::Chirp:
                    v = amplitude * std::sin(2 * std::numbers::pi * (50.0 + 4000.0 * t) * t);
                    break;
                case Signal::Dc:
                    v = amplitude / 3;
                    break;
                case Signal::FullScaleNoise:
                    audio.samples[i * channels + c] = int32_t(full(random));
                    continue;
                case Signal::Mixed: {
                    // The character changes every few thousand samples.
                    const size_t part = (i / 3000) % 4;
                    v = part == 0   ? amplitude * std::sin(2 * std::numbers::pi * 440.0 * t) + noise(random) / 8
                        : part == 1 ? 0
                        : part == 2 ? noise(random) * 4
                                    : (((i / 50) & 1) ? amplitude / 2 : -amplitude / 2);
                    break;
                }
            }
            audio.samples[i * channels + c] = clamp(v);
        }
    }
    return audio;
}

Audio reference_decode(const std::string& flac_path, const std::string& wave_path) {
    const std::string wave = wave_path.empty() ? flac_path + ".decoded.wav" : wave_path;
    const RunResult decode = run_process({"flac", "-d", "-s", "-f", "-o", wave, flac_path});
    EXPECT_EQ(decode.status, 0) << flac_path << ": " << decode.err;
    Audio audio;
    EXPECT_TRUE(parse_wave(read_file(wave), &audio)) << flac_path;
    return audio;
}

void expect_reference_decodes_to(const std::string& flac_path, const Audio& audio) {
    const RunResult test = run_process({"flac", "-t", "-s", flac_path});
    EXPECT_EQ(test.status, 0) << test.err;
    const Audio decoded = reference_decode(flac_path);
    EXPECT_EQ(decoded.channels, audio.channels);
    EXPECT_EQ(decoded.bits, audio.bits);
    EXPECT_TRUE(decoded.samples == audio.samples) << "decoded samples differ";
}

std::string tiny_jpeg(uint32_t width, uint32_t height) {
    const std::string app0 = "\xFF\xE0" + be_bytes(16, 2) + std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14);
    const std::string sof0 = "\xFF\xC0" + be_bytes(17, 2) + "\x08" + be_bytes(height, 2) + be_bytes(width, 2) + "\x03" +
                             std::string("\x01\x11\0\x02\x11\0\x03\x11\0", 9);
    return "\xFF\xD8" + app0 + sof0 + "\xFF\xD9";
}
