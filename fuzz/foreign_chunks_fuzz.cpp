// Fuzz target: the foreign chunks kept in APPLICATION blocks (--keep-foreign-metadata):
// taking them apart, checking them against STREAMINFO, planning the output that gives
// them back, naming them for --list, and packing samples into the container's layout.
// The input chooses a stream and a container, then lays out blocks: mostly APPLICATION
// blocks of the container's id holding its header, a format chunk (fmt or COMM) whose
// fields mostly match the stream, ds64, a data chunk header whose size mostly matches
// the samples, and other chunks; every size field mostly its body's, sometimes any value.
// Nothing may read out of bounds, and a plan that writes the chunks must hold every
// chunk's bytes, in order, with the pad after the samples between header and trailer.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/format.h"
#include "formats/foreign_metadata.h"
#include "fuzz_input.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put(Bytes* out, uint64_t value, int bytes, bool big_endian) {
    for (int i = 0; i < bytes; ++i) out->push_back(uint8_t(value >> (8 * (big_endian ? bytes - 1 - i : i))));
}
void put_text(Bytes* out, const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) out->push_back(uint8_t(text[i]));
}
// A Wave64 GUID of four letters in the common pattern.
void put_guid(Bytes* out, const char* name) {
    static const uint8_t TAIL[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    static const uint8_t RIFF_TAIL[12] = {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    put_text(out, name, 4);
    const uint8_t* tail = std::strcmp(name, "riff") == 0 ? RIFF_TAIL : TAIL;
    for (int i = 0; i < 12; ++i) out->push_back(tail[i]);
}

// A value: mostly `usual`, sometimes any.
uint32_t mostly(FuzzInput* in, uint32_t usual) {
    return take_range(in, 0, 7) == 0 ? take_range(in, 0, UINT32_MAX) : usual;
}

// One chunk of the container: identifier, size field (mostly the body's), body, pad.
void put_chunk(FuzzInput* in, ForeignContainer c, Bytes* out, const char* id, const Bytes& body, bool data) {
    const bool big = c == FOREIGN_AIFF;
    if (c == FOREIGN_WAVE64) {
        put_guid(out, id);
        const uint64_t size = 24 + body.size();
        put(out, take_range(in, 0, 15) == 0 ? uint64_t(take_range(in, 0, UINT32_MAX)) << 8 : size, 8, false);
    } else {
        put_text(out, id, 4);
        put(out, mostly(in, uint32_t(body.size())), 4, big);
    }
    out->insert(out->end(), body.begin(), body.end());
    if (data) return;
    const size_t align = c == FOREIGN_WAVE64 ? 8 : 2;
    while (out->size() % align != 0 && take_range(in, 0, 15) != 0) out->push_back(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in{data, size};
    StreamInfo info{};
    info.channels = uint8_t(take_range(&in, 1, 8));
    info.bits_per_sample = uint8_t(take_range(&in, 4, 32));
    info.sample_rate = take_range(&in, 0, 3) == 0 ? take_range(&in, 1, 655350) : 44100;
    info.total_samples = take_range(&in, 0, 5000);
    const ForeignContainer c = ForeignContainer(take_range(&in, 0, 2));
    const bool big = c == FOREIGN_AIFF;
    static const char* const IDS[] = {"riff", "w64 ", "aiff"};
    const uint32_t width = (info.bits_per_sample + 7u) / 8u;
    const uint64_t data_bytes = info.total_samples * info.channels * width;

    std::vector<Bytes> payloads;
    const uint32_t blocks = take_range(&in, 0, 12);
    for (uint32_t b = 0; b < blocks; ++b) {
        Bytes payload;
        const uint32_t owner = take_range(&in, 0, 63);
        put_text(&payload, IDS[owner < 62 ? uint32_t(c) : owner % 3], 4);
        Bytes body;
        const uint32_t kind = b == 0 ? 0 : take_range(&in, 1, 5);
        if (kind == 0) {  // the container's header
            if (c == FOREIGN_WAVE64) {
                put_guid(&payload, "riff");
                put(&payload, take_range(&in, 0, UINT32_MAX), 8, false);
                put_guid(&payload, "wave");
            } else {
                static const char* const FORMS[] = {"RIFF", "RF64", "BW64"};
                put_text(&payload, c == FOREIGN_AIFF ? "FORM" : FORMS[take_range(&in, 0, 2)], 4);
                put(&payload, take_range(&in, 0, UINT32_MAX), 4, big);
                put_text(&payload, c == FOREIGN_AIFF ? (take_flag(&in) ? "AIFC" : "AIFF") : "WAVE", 4);
            }
        } else if (kind == 1) {  // fmt or COMM
            if (c == FOREIGN_AIFF) {
                put(&body, mostly(&in, info.channels), 2, true);
                put(&body, mostly(&in, uint32_t(info.total_samples)), 4, true);
                put(&body, mostly(&in, info.bits_per_sample), 2, true);
                int top = 31;
                const uint32_t rate = mostly(&in, info.sample_rate);
                while (top > 0 && !(rate >> top)) --top;
                put(&body, rate ? 16383u + uint32_t(top) : 0, 2, true);
                put(&body, uint64_t(rate) << (63 - top), 8, true);
                if (take_flag(&in)) put_text(&body, take_flag(&in) ? "NONEsowt" : "sowtNONE", 4);
            } else {
                const bool extensible = take_flag(&in);
                put(&body, extensible ? 0xFFFE : mostly(&in, 1), 2, false);
                put(&body, mostly(&in, info.channels), 2, false);
                put(&body, mostly(&in, info.sample_rate), 4, false);
                put(&body, 0, 4, false);
                put(&body, info.channels * width, 2, false);
                put(&body, mostly(&in, width * 8), 2, false);
                if (extensible) {
                    put(&body, 22, 2, false);
                    put(&body, mostly(&in, info.bits_per_sample), 2, false);
                    put(&body, take_range(&in, 0, UINT32_MAX), 4, false);
                    put(&body, mostly(&in, 1), 2, false);
                    for (int i = 0; i < 14; ++i) body.push_back(take_byte(&in));
                }
            }
            put_chunk(&in, c, &payload, c == FOREIGN_AIFF ? "COMM" : "fmt ", body, false);
        } else if (kind == 2) {  // the data chunk's header
            if (c == FOREIGN_AIFF) {
                const uint32_t offset = take_range(&in, 0, 3) == 0 ? take_range(&in, 0, 20) : 0;
                payload.insert(payload.end(), {'S', 'S', 'N', 'D'});
                put(&payload, mostly(&in, uint32_t(8 + offset + data_bytes)), 4, true);
                put(&payload, offset, 4, true);
                put(&payload, 0, 4, true);
                for (uint32_t i = 0; i < offset && take_range(&in, 0, 15) != 0; ++i) payload.push_back(take_byte(&in));
            } else if (c == FOREIGN_WAVE64) {
                put_guid(&payload, "data");
                put(&payload, take_range(&in, 0, 7) == 0 ? take_range(&in, 0, UINT32_MAX) : 24 + data_bytes, 8, false);
            } else {
                put_text(&payload, "data", 4);
                put(&payload, take_flag(&in) ? 0xFFFFFFFF : mostly(&in, uint32_t(data_bytes)), 4, false);
            }
        } else if (kind == 3 && c == FOREIGN_RIFF) {  // ds64
            put(&body, take_range(&in, 0, UINT32_MAX), 8, false);
            put(&body, mostly(&in, uint32_t(data_bytes)), 8, false);
            put(&body, info.total_samples, 8, false);
            put(&body, 0, 4, false);
            put_chunk(&in, c, &payload, "ds64", body, false);
        } else {  // any other chunk
            char id[5] = {char('a' + take_range(&in, 0, 25)), 'x', 't', char(' ' + take_range(&in, 0, 90)), 0};
            const uint32_t length = take_range(&in, 0, 40);
            for (uint32_t i = 0; i < length; ++i) body.push_back(take_byte(&in));
            put_chunk(&in, c, &payload, id, body, false);
        }
        // Now and then a byte more or less.
        const uint32_t damage = take_range(&in, 0, 31);
        if (damage == 0 && payload.size() > 4) payload.pop_back();
        if (damage == 1) payload.push_back(take_byte(&in));
        payloads.push_back(std::move(payload));
    }

    std::vector<MetadataBlock> list;
    for (Bytes& payload : payloads) {
        const uint32_t type = take_range(&in, 0, 15) == 0 ? METADATA_PADDING : METADATA_APPLICATION;
        // Each payload in a block of its own size, so that a read past it is caught.
        list.push_back(MetadataBlock{type, uint32_t(payload.size()), payload.empty() ? nullptr : payload.data()});
    }
    static const char* const NAMES[] = {"out.wav", "out.w64", "out.aiff", "-", "out.raw", "out"};
    const char* name = NAMES[take_range(&in, 0, 5)];

    ForeignLayout layout;
    const char* problem = nullptr;
    const int found = find_foreign_chunks(list.data(), uint32_t(list.size()), &layout, &problem);
    if (found < 0 && problem == nullptr) std::abort();
    if (found == 1 && (layout.data_index == 0 || layout.data_index >= layout.chunks.size())) std::abort();
    print_foreign_chunks(list.data(), uint32_t(list.size()));
    foreign_extension(list.data(), uint32_t(list.size()));

    ForeignOutput output;
    if (plan_foreign_output(&output, "in.flac", list.data(), uint32_t(list.size()), info, name, false, false) != 0)
        return 0;
    if (!output.active) return 0;
    // Header, pad and trailer are the chunks' bytes in order, the pad zero.
    Bytes chunks;
    for (const ForeignChunk& chunk : layout.chunks)
        chunks.insert(chunks.end(), chunk.bytes, chunk.bytes + chunk.length);
    if (output.trailer.size() < layout.pad_after_data) std::abort();
    Bytes joined = output.header;
    joined.insert(joined.end(), output.trailer.begin() + layout.pad_after_data, output.trailer.end());
    if (joined != chunks) std::abort();
    for (uint32_t i = 0; i < layout.pad_after_data; ++i) {
        if (output.trailer[i] != 0) std::abort();
    }
    if (layout.data_bytes != data_bytes) std::abort();
    Bytes samples(size_t(info.channels) * width * 3, 0x5A);
    pack_foreign_samples(output.samples, samples.data(), size_t(info.channels) * 3, width);
    return 0;
}
