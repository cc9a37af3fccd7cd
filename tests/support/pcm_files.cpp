#include "support/pcm_files.h"

#include "support/support.h"

std::string fmt16(uint32_t channels, uint32_t bits) {
    const uint32_t bytes = (bits + 7) / 8;
    return le_bytes(1, 2) + le_bytes(channels, 2) + le_bytes(44100, 4) + le_bytes(44100 * channels * bytes, 4) +
           le_bytes(channels * bytes, 2) + le_bytes(bits, 2);
}

// --- RF64 -------------------------------------------------------------------------------

std::string riff_chunk(const std::string& id, const std::string& body, uint32_t declared) {
    std::string out = id + le_bytes(declared, 4) + body;
    if (body.size() & 1) out.push_back('\0');
    return out;
}
std::string riff_chunk(const std::string& id, const std::string& body) {
    return riff_chunk(id, body, uint32_t(body.size()));
}
std::string ds64(uint64_t data_size, const std::string& table, uint32_t entries) {
    return riff_chunk("ds64", le_bytes(0, 8) + le_bytes(data_size, 8) + le_bytes(0, 8) + le_bytes(entries, 4) + table);
}
std::string riff(const std::string& chunks) { return "RIFF" + le_bytes(4 + chunks.size(), 4) + "WAVE" + chunks; }
std::string rf64(const std::string& chunks, const char* signature) {
    return signature + le_bytes(0xFFFFFFFF, 4) + "WAVE" + chunks;
}

// --- Wave64 -----------------------------------------------------------------------------

std::string guid(const char* name) {
    const std::string tail = name == std::string("riff")
                                 ? std::string("\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\0\0", 12)
                                 : std::string("\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A", 12);
    return std::string(name, 4) + tail;
}
std::string w64_chunk(const char* name, const std::string& body, uint64_t declared) {
    std::string out = guid(name) + le_bytes(declared, 8) + body;
    while (out.size() % 8) out.push_back('\0');
    return out;
}
std::string w64_chunk(const char* name, const std::string& body) { return w64_chunk(name, body, 24 + body.size()); }
std::string w64(const std::string& chunks) {
    return guid("riff") + le_bytes(40 + chunks.size(), 8) + guid("wave") + chunks;
}

// --- AIFF -------------------------------------------------------------------------------

std::string extended(uint32_t rate) {
    if (rate == 0) return std::string(10, '\0');
    int top = 31;
    while (!(rate >> top)) --top;
    return be_bytes(16383 + top, 2) + be_bytes(uint64_t(rate) << (63 - top), 8);
}
std::string aiff_chunk(const std::string& id, const std::string& body, uint32_t declared) {
    std::string out = id + be_bytes(declared, 4) + body;
    if (body.size() & 1) out.push_back('\0');
    return out;
}
std::string aiff_chunk(const std::string& id, const std::string& body) {
    return aiff_chunk(id, body, uint32_t(body.size()));
}
std::string comm(uint32_t channels, uint32_t frames, uint32_t bits, const std::string& rate,
                 const std::string& compression) {
    std::string body = be_bytes(channels, 2) + be_bytes(frames, 4) + be_bytes(bits, 2) + rate;
    if (!compression.empty()) body += compression + std::string("\x0Bnot compre", 12);
    return aiff_chunk("COMM", body);
}
std::string ssnd(const std::string& samples, uint32_t offset) {
    return aiff_chunk("SSND", be_bytes(offset, 4) + be_bytes(0, 4) + std::string(offset, 'o') + samples);
}
std::string form(const std::string& chunks, const char* kind) {
    return "FORM" + be_bytes(4 + chunks.size(), 4) + kind + chunks;
}
