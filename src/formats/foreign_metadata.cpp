// Foreign chunks in APPLICATION blocks: taking stored chunks apart, reading them from a
// PCM input, and planning the output that gives them back.
#include "formats/foreign_metadata.h"

#include <cstring>

#include "common/bits.h"
#include "common/file_names.h"
#include "common/format.h"
#include "console/console.h"
#include "formats/pcm_container.h"
#include "platform/platform.h"

namespace {

// Each stored payload begins with these four id bytes and the chunk's own bytes follow.
constexpr uint32_t APPLICATION_ID_BYTES = 4;
// The block length counts the id as well, so a chunk gets four bytes less than the largest
// payload.
constexpr uint32_t MAX_CHUNK_IN_BLOCK = MAX_METADATA_LENGTH - APPLICATION_ID_BYTES;
constexpr uint32_t SSND_FIELDS_BYTES = 8;   // SSND's offset and block size, before the offset's bytes
constexpr uint32_t DS64_DATA_SIZE_AT = 16;  // in the ds64 chunk: its header, riffSize, then dataSize
// Stands in a 32-bit data size field to say that the real 64-bit size is in the ds64 chunk.
constexpr uint32_t RF64_SIZE_IN_DS64 = 0xFFFFFFFF;
constexpr uint32_t WAVE64_ALIGNMENT = 8;
// Wave64's GUIDs follow two patterns: four letters, then the last 11 bytes of the riff
// GUID (riff, list) or the last 12 of the wave GUID (wave, fmt, data, bext, junk ...).
constexpr uint32_t RIFF_GUID_TAIL_AT = 5;
constexpr uint32_t WAVE_GUID_TAIL_AT = 4;

// Each container's application id, its name in messages and the sizes of its headers.
struct ContainerForm {
    // Four letters and the terminator; only the four letters are compared and stored.
    char id[5];
    const char* name;
    uint32_t file_header;   // the container's own header: the first block
    uint32_t chunk_header;  // identifier and size
};
// The order must match the values of ForeignContainer: the table is indexed by them, and
// find_foreign_chunks casts an index found here back to the enum.
constexpr ContainerForm FORMS[] = {
    {"riff", "RIFF", 12, 8},
    {"w64 ", "Wave64", 40, 24},
    {"aiff", "AIFF", 12, 8},
};

// Gives the index in FORMS, or -1 for a block that belongs to some other application. The caller
// must have four readable bytes at id.
int form_of_id(const uint8_t* id) {
    for (int c = 0; c < 3; ++c) {
        if (std::memcmp(id, FORMS[c].id, APPLICATION_ID_BYTES) == 0) return c;
    }
    return -1;
}

// The outer remainder turns a full step of 8 into no padding: a size of 24 gives 0, a size of 29
// gives 3.
uint64_t wave64_padding(uint64_t size) { return (WAVE64_ALIGNMENT - size % WAVE64_ALIGNMENT) % WAVE64_ALIGNMENT; }

// The 32-bit size field of a RIFF or AIFF chunk.
uint32_t size_field(ForeignContainer c, const uint8_t* chunk) {
    // AIFF stores its sizes big-endian, RIFF little-endian. In both the size leaves out the 8
    // header bytes, unlike the Wave64 size.
    return c == FOREIGN_AIFF ? uint32_t(load_be(chunk + 4, 4)) : read_le(chunk + 4, 4);
}

// The chunk's identifier is `riff_id` (RIFF, AIFF) or `guid` (Wave64). The chunk holds
// at least its header.
bool chunk_is(ForeignContainer c, const uint8_t* chunk, const char* riff_id, const uint8_t* guid) {
    return c == FOREIGN_WAVE64 ? std::memcmp(chunk, guid, WAVE64_GUID_BYTES) == 0 : std::memcmp(chunk, riff_id, 4) == 0;
}
bool is_data_chunk(ForeignContainer c, const uint8_t* chunk) {
    return chunk_is(c, chunk, c == FOREIGN_AIFF ? "SSND" : "data", WAVE64_DATA_GUID);
}
bool is_format_chunk(ForeignContainer c, const uint8_t* chunk) {
    return chunk_is(c, chunk, c == FOREIGN_AIFF ? "COMM" : "fmt ", WAVE64_FMT_GUID);
}

// The bytes of the chunk at `bytes` (header, body and pad) when `available` bytes hold
// it, the pad allowed to be missing when it is the `last` of a file; for the data chunk
// (`data`), its header part. 0 when they do not hold it.
uint64_t chunk_length(ForeignContainer c, const uint8_t* bytes, uint64_t available, bool data, bool last) {
    // Nothing of the size field may be read until the header is known to be there.
    const uint32_t header = FORMS[c].chunk_header;
    if (available < header) return 0;
    uint64_t body_end;
    uint64_t padded;
    if (c == FOREIGN_WAVE64) {
        const uint64_t size = read_le64(bytes + WAVE64_GUID_BYTES);  // the header counted
        // The Wave64 size includes its 24-byte header, so a smaller value is damage. data_extent
        // and check_foreign_audio subtract the header without a test of their own and depend on
        // this one.
        if (size < header) return 0;
        // The samples are not stored with the chunk, so the stated size of a data chunk is not
        // compared with the bytes at hand.
        if (data) return header;
        // Refusing an oversized chunk before the padding is added also keeps the 64-bit sum from
        // wrapping.
        if (size > available) return 0;
        body_end = size;
        padded = size + wave64_padding(size);
    } else {
        if (data && c == FOREIGN_RIFF) return header;
        if (data) {
            if (available < header + SSND_FIELDS_BYTES) return 0;
            // The first SSND field is an offset: that many bytes lie between the two fields and
            // the first sample, and they are kept with the header. With an offset of 0 the header
            // part is 8 + 8 = 16 bytes.
            const uint64_t length = header + SSND_FIELDS_BYTES + load_be(bytes + header, 4);
            return length <= available ? length : 0;
        }
        const uint32_t size = size_field(c, bytes);
        // Widened before the addition, so that a size close to the 32-bit limit does not wrap to a
        // small length.
        body_end = uint64_t(header) + size;
        padded = body_end + (size & 1);
    }
    // A RIFF chunk of size 5 ends at byte 13 and is padded to 14. With 13 bytes available it
    // passes only as the last chunk, and its length is then given as 13; with 12 it fails in
    // either case.
    if (body_end > available || (padded > available && !last)) return 0;
    return padded <= available ? padded : available;
}

bool valid_file_header(ForeignContainer c, const ForeignChunk& head) {
    // The exact length is tested first, since the comparisons below read up to the end of the
    // header: byte 12 for RIFF and AIFF, byte 40 for Wave64. The size field inside the header is
    // not looked at.
    if (head.length != FORMS[c].file_header) return false;
    const uint8_t* b = head.bytes;
    switch (c) {
        case FOREIGN_RIFF:
            return (std::memcmp(b, "RIFF", 4) == 0 || std::memcmp(b, "RF64", 4) == 0 ||
                    std::memcmp(b, "BW64", 4) == 0) &&
                   std::memcmp(b + 8, "WAVE", 4) == 0;
        case FOREIGN_WAVE64:
            return std::memcmp(b, WAVE64_RIFF_GUID, WAVE64_GUID_BYTES) == 0 &&
                   std::memcmp(b + FORMS[c].chunk_header, WAVE64_WAVE_GUID, WAVE64_GUID_BYTES) == 0;
        case FOREIGN_AIFF:
            return std::memcmp(b, "FORM", 4) == 0 &&
                   (std::memcmp(b + 8, "AIFF", 4) == 0 || std::memcmp(b + 8, "AIFC", 4) == 0);
    }
    return false;
}

// Reads four bytes of the chunk without a length test, so the chunk must already have passed
// chunk_length, as those before the data chunk have when data_extent runs.
bool is_ds64(const ForeignLayout& layout, size_t i) {
    return layout.container == FOREIGN_RIFF && std::memcmp(layout.chunks[i].bytes, "ds64", 4) == 0;
}

// The sample bytes the data chunk at data_index states and the pad after them. False
// when it states none (an RF64 size without a ds64 chunk before it, an SSND offset
// beyond the chunk).
bool data_extent(ForeignLayout* layout) {
    // Needs data_index set and the chunk accepted by chunk_length, which makes the reads and the
    // Wave64 subtraction below valid.
    const ForeignContainer c = layout->container;
    const uint8_t* chunk = layout->chunks[layout->data_index].bytes;
    if (c == FOREIGN_WAVE64) {
        const uint64_t size = read_le64(chunk + WAVE64_GUID_BYTES);
        layout->data_bytes = size - FORMS[c].chunk_header;
        // The padding follows from the size with its header: 10 sample bytes give 34, and 34 needs
        // 6 more to reach 40.
        layout->pad_after_data = uint32_t(wave64_padding(size));
        return true;
    }
    const uint32_t size = size_field(c, chunk);
    if (c == FOREIGN_AIFF) {
        // The SSND size covers the two fields and the offset bytes, which are not samples: a size
        // of 108 with an offset of 0 leaves 100 sample bytes.
        const uint64_t before = SSND_FIELDS_BYTES + load_be(chunk + FORMS[c].chunk_header, 4);
        if (size < before) return false;
        layout->data_bytes = size - before;
        // The pad depends on the whole chunk size; an odd offset would make the parity of the
        // sample bytes differ from it.
        layout->pad_after_data = size & 1;
        return true;
    }
    layout->data_bytes = size;
    // Only RF64 and BW64 headers give this value its special meaning; under a plain RIFF header it
    // is taken as the size itself.
    if (size == RF64_SIZE_IN_DS64 && std::memcmp(layout->chunks[0].bytes, "RIFF", 4) != 0) {
        bool found = false;
        for (size_t i = 1; i < layout->data_index && !found; ++i) {
            // The 64-bit dataSize occupies bytes 16 to 23, so a ds64 chunk under 24 bytes is
            // passed over. The first one long enough decides.
            if (!is_ds64(*layout, i) || layout->chunks[i].length < DS64_DATA_SIZE_AT + 8) continue;
            layout->data_bytes = read_le64(layout->chunks[i].bytes + DS64_DATA_SIZE_AT);
            found = true;
        }
        if (!found) return false;
    }
    // Taken from the final size, after ds64 has had its say: the placeholder in the 32-bit field
    // is odd and would give a pad byte even to an even number of sample bytes.
    layout->pad_after_data = layout->data_bytes & 1;
    return true;
}

// Takes the chunks of a layout whose container and first block are set; see
// find_foreign_chunks.
int take_apart(ForeignLayout* layout, const char** problem) {
    // The layout has at least one chunk here, because find_foreign_chunks calls this only after it
    // has found a block.
    const ForeignContainer c = layout->container;
    if (!valid_file_header(c, layout->chunks[0])) {
        *problem = "no container header first";
        return -1;
    }
    for (size_t i = 1; i < layout->chunks.size(); ++i) {
        const ForeignChunk& chunk = layout->chunks[i];
        // Index 0 is the container header, so data_index == 0 can mean that no data chunk has been
        // met yet. Only the first data chunk is stored as a header part; a later one must be whole
        // like other chunks.
        const bool data =
            layout->data_index == 0 && chunk.length >= FORMS[c].chunk_header && is_data_chunk(c, chunk.bytes);
        const uint64_t length = chunk_length(c, chunk.bytes, chunk.length, data, i + 1 == layout->chunks.size());
        // The second test refuses a block with bytes left over after its chunk, so that one block
        // stands for exactly one chunk.
        if (length == 0 || length != chunk.length) {
            *problem = "a block is not one whole chunk";
            return -1;
        }
        if (!data) continue;
        layout->data_index = i;
        if (!data_extent(layout)) {
            *problem = "the data chunk states no size";
            return -1;
        }
    }
    if (layout->data_index == 0) {
        *problem = "no data chunk";
        return -1;
    }
    return 1;
}

// Returns 1 so that check_foreign_audio can print and fail in one statement.
int mismatch(const char* name, const ForeignLayout& layout, const char* what) {
    print_to(stderr, "%s: the foreign %s chunks do not match the audio (%s)\n", name,
             foreign_container_name(layout.container), what);
    return 1;
}

// The container a file name's extension names, or -1.
int container_of_name(const char* name) {
    for (const char* extension : {".wav", ".wave", ".rf64", ".bw64"}) {
        if (has_extension(name, extension)) return FOREIGN_RIFF;
    }
    if (has_extension(name, ".w64")) return FOREIGN_WAVE64;
    for (const char* extension : {".aif", ".aiff", ".aifc"}) {
        if (has_extension(name, extension)) return FOREIGN_AIFF;
    }
    // A name without a known extension does not count as a conflict: plan_foreign_output then
    // still gives the chunks back.
    return -1;
}

ForeignContainer container_of_reader(const WaveReader* wave) {
    if (std::strcmp(wave->container, "Wave64") == 0) return FOREIGN_WAVE64;
    // The first letter is enough to tell AIFF; whatever is neither this nor Wave64 is handled as
    // RIFF.
    if (wave->container[0] == 'A') return FOREIGN_AIFF;
    return FOREIGN_RIFF;
}

// Splits `size` bytes of a file into chunks, appended to `out` (one payload each, the
// application id first); the first `file_header` bytes are the container's header. With
// `to_data`, the last chunk is the data chunk's header part and ends the bytes. False
// when the bytes are not whole chunks.
bool split_chunks(ForeignBlocks* out, ForeignContainer c, const uint8_t* bytes, uint64_t size, uint32_t file_header,
                  bool to_data) {
    uint64_t at = 0;
    bool data = false;
    while (at < size && !data) {
        uint64_t length = file_header;
        // The container header has a fixed length, because its size field spans the file and not
        // just these bytes. With file_header 0, as for the bytes after the samples, the first
        // chunk is measured like the rest.
        if (at != 0 || file_header == 0) {
            data = to_data && size - at >= FORMS[c].chunk_header && is_data_chunk(c, bytes + at);
            // The missing pad may be allowed for each chunk here: a chunk without room for its pad
            // reaches the end of the bytes, so it is the last one anyway.
            length = chunk_length(c, bytes + at, size - at, data, true);
        }
        // A length of 0 would also keep the loop from advancing.
        if (length == 0 || length > size - at) return false;
        std::vector<uint8_t> payload(APPLICATION_ID_BYTES + length);
        std::memcpy(payload.data(), FORMS[c].id, APPLICATION_ID_BYTES);
        std::memcpy(payload.data() + APPLICATION_ID_BYTES, bytes + at, size_t(length));
        out->payloads.push_back(std::move(payload));
        at += length;
    }
    // With to_data, bytes left over after the data chunk's header part are a failure, and so is
    // running out of bytes before a data chunk.
    return at == size && data == to_data;
}

// Reads `size` bytes at `offset` of the file. False when it cannot.
bool read_at(FILE* file, uint64_t offset, uint64_t size, std::vector<uint8_t>* bytes) {
    // Allocates the full size at once, so callers compare it with their limit first. An empty
    // range needs only the seek to succeed.
    bytes->resize(size_t(size));
    return platform_seek(file, offset) == 0 && (size == 0 || read_exact(file, bytes->data(), size_t(size)));
}

// The chunk's name as --list shows it: the identifier without trailing spaces; for
// Wave64, the four letters of a GUID of the usual pattern, else the whole GUID.
void print_chunk_name(ForeignContainer c, const uint8_t* id) {
    bool letters = true;
    for (int i = 0; i < 4; ++i) letters = letters && id[i] >= 0x20 && id[i] < 0x7F;
    // One matching tail is enough. The riff pattern is compared from byte 5 and the wave pattern
    // from byte 4, both to the end of the 16 bytes.
    if (c == FOREIGN_WAVE64 && (!letters || (std::memcmp(id + RIFF_GUID_TAIL_AT, WAVE64_RIFF_GUID + RIFF_GUID_TAIL_AT,
                                                         WAVE64_GUID_BYTES - RIFF_GUID_TAIL_AT) != 0 &&
                                             std::memcmp(id + WAVE_GUID_TAIL_AT, WAVE64_WAVE_GUID + WAVE_GUID_TAIL_AT,
                                                         WAVE64_GUID_BYTES - WAVE_GUID_TAIL_AT) != 0))) {
        // The first three fields of a GUID are stored little-endian and are read as numbers; the
        // last eight bytes are printed in stored order.
        print_to(stdout, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", read_le(id, 4), read_le(id + 4, 2),
                 read_le(id + 6, 2), id[8], id[9], id[10], id[11], id[12], id[13], id[14], id[15]);
        return;
    }
    // Stops at one character, so an identifier of four spaces still prints something.
    int length = 4;
    while (length > 1 && id[length - 1] == ' ') --length;
    // Control and non-ASCII bytes become question marks, so a damaged identifier cannot disturb
    // the terminal.
    for (int i = 0; i < length; ++i) print_to(stdout, "%c", id[i] >= 0x20 && id[i] < 0x7F ? char(id[i]) : '?');
}

}  // namespace

const char* foreign_container_name(ForeignContainer container) { return FORMS[container].name; }

// Returns 1 with a complete layout, 0 when no block holds foreign chunks, or -1 with the reason in
// problem. The layout points into the blocks' data and is valid only as long as that is.
int find_foreign_chunks(const MetadataBlock* blocks, uint32_t count, ForeignLayout* layout, const char** problem) {
    *layout = ForeignLayout{};
    bool found = false;
    for (uint32_t i = 0; i < count; ++i) {
        const MetadataBlock& block = blocks[i];
        // A block too short for an id is skipped like another application's block, not reported as
        // damage.
        if (block.type != METADATA_APPLICATION || block.length < APPLICATION_ID_BYTES) continue;
        const int form = form_of_id(block.data);
        if (form < 0) continue;
        // Set before anything can fail, so the container can be named in a message even when the
        // result is -1.
        if (!found) layout->container = ForeignContainer(form);
        if (found && form != layout->container) {
            *problem = "blocks of two containers";
            return -1;
        }
        found = true;
        // Stream order is kept, since it is taken as the order of the chunks in the file.
        layout->chunks.push_back(ForeignChunk{block.data + APPLICATION_ID_BYTES, block.length - APPLICATION_ID_BYTES});
    }
    return found ? take_apart(layout, problem) : 0;
}

int check_foreign_audio(const ForeignLayout& layout, const char* name, const StreamInfo& info,
                        ForeignSamples* samples) {
    const ForeignContainer c = layout.container;
    const bool aiff = c == FOREIGN_AIFF;
    const ForeignChunk* format = nullptr;
    // Only chunks before the data chunk are searched, and the first match is used.
    for (size_t i = 1; i < layout.data_index && !format; ++i) {
        if (is_format_chunk(c, layout.chunks[i].bytes)) format = &layout.chunks[i];
    }
    if (!format) return mismatch(name, layout, aiff ? "no COMM chunk" : "no fmt chunk");
    const uint32_t header = FORMS[c].chunk_header;
    const uint64_t body =
        c == FOREIGN_WAVE64 ? read_le64(format->bytes + WAVE64_GUID_BYTES) - header : size_field(c, format->bytes);
    // Capped and not just cast, so that a large 64-bit size cannot wrap to a small one.
    const uint32_t body_size = body > UINT32_MAX ? UINT32_MAX : uint32_t(body);
    WaveReader stated{};
    uint32_t frames = 0;
    // Byte 11 is the last letter of AIFF or AIFC. An AIFC COMM chunk has a compression type after
    // the common fields, so the parser has to know the form.
    const int parsed = aiff ? parse_comm_body(&stated, name, format->bytes + header, body_size,
                                              layout.chunks[0].bytes[11] == 'C', &frames)
                            : parse_format_body(&stated, name, format->bytes + header, body_size);
    if (parsed != 0) return 1;
    // Samples take whole bytes in the file: 12 bits need 2 bytes, 20 bits need 3.
    const uint32_t width = (info.bits_per_sample + 7) / 8;
    // The frame count is compared for AIFF alone, since COMM states one; for the other containers
    // the data size below gives the count.
    if (stated.channels != info.channels || stated.bits_per_sample != info.bits_per_sample ||
        stated.bytes_per_sample != width || stated.sample_rate != info.sample_rate ||
        (aiff && frames != info.total_samples))
        return mismatch(name, layout, aiff ? "the COMM chunk" : "the fmt chunk");
    const uint64_t frame_bytes = uint64_t(info.channels) * width;
    // The remainder is tested too, because the division would hide it: 16-bit stereo has 4 bytes a
    // frame, and both 400 and 402 bytes divide to 100 samples. The zero test comes first to
    // protect both divisions.
    if (frame_bytes == 0 || layout.data_bytes % frame_bytes != 0 ||
        layout.data_bytes / frame_bytes != info.total_samples)
        return mismatch(name, layout, "the data chunk's size");
    // The FLAC stream does not record byte order or the sign of 8-bit samples, so they come from
    // the stored format chunk.
    samples->big_endian = stated.big_endian != 0;
    samples->signed_bytes = stated.signed_bytes != 0;
    return 0;
}

void print_foreign_chunks(const MetadataBlock* blocks, uint32_t count) {
    ForeignLayout layout;
    const char* problem = nullptr;
    // Damaged blocks get no line: their APPLICATION lines are all there is to say.
    if (find_foreign_chunks(blocks, count, &layout, &problem) != 1) return;
    print_to(stdout, "  foreign %s chunks: ", foreign_container_name(layout.container));
    bool first = true;
    bool format_seen = false;
    for (size_t i = 1; i < layout.chunks.size(); ++i) {
        const uint8_t* chunk = layout.chunks[i].bytes;
        // The same chunk that check_foreign_audio would use. A repeated format chunk, or one after
        // the data, is listed as foreign.
        const bool format = !format_seen && i < layout.data_index && is_format_chunk(layout.container, chunk);
        format_seen = format_seen || format;
        if (i == layout.data_index || format || is_ds64(layout, i)) continue;
        if (!first) print_to(stdout, ", ");
        print_chunk_name(layout.container, chunk);
        first = false;
    }
    print_to(stdout, "%s\n", first ? "none" : "");
}

// Gives null when there are no foreign chunks or they are damaged, so the caller needs an
// extension of its own.
const char* foreign_extension(const MetadataBlock* blocks, uint32_t count) {
    ForeignLayout layout;
    const char* problem = nullptr;
    if (find_foreign_chunks(blocks, count, &layout, &problem) != 1) return nullptr;
    const uint8_t* head = layout.chunks[0].bytes;
    switch (layout.container) {
        case FOREIGN_RIFF:
            return std::memcmp(head, "RF64", 4) == 0 ? ".rf64" : std::memcmp(head, "BW64", 4) == 0 ? ".bw64" : ".wav";
        case FOREIGN_WAVE64:
            return ".w64";
        case FOREIGN_AIFF:
            return head[11] == 'C' ? ".aifc" : ".aiff";
    }
    return nullptr;
}

// The file must stand at its first sample on entry, and a successful call leaves it there again
// for the samples to be read.
int read_foreign_chunks(ForeignBlocks* out, const WaveReader* wave, const char* name, uint32_t max_blocks) {
    FILE* file = wave->file;
    if (file == stdin) return reader_fail(name, "foreign chunks are kept from a file only, not from standard input");
    if (wave->length_unknown) return reader_fail(name, "the data chunk states no size: its chunks cannot be kept");
    const ForeignContainer c = container_of_reader(wave);
    // This position marks the end of the header bytes to be read again; split_chunks fails if the
    // data chunk's header part does not end exactly here.
    const int64_t first_sample = platform_tell(file);
    if (first_sample < 0 || platform_seek_end(file) != 0) return reader_fail(name, "cannot read its chunks again");
    const int64_t end = platform_tell(file);
    // The most that max_blocks blocks could hold. Both ranges are compared with it before they are
    // read, so a huge file tail is refused without being loaded.
    const uint64_t most = uint64_t(max_blocks) * MAX_METADATA_LENGTH;
    if (end < first_sample) return reader_fail(name, "cannot read its chunks again");

    // The header again, to the first sample, then the chunks after the samples.
    std::vector<uint8_t> bytes;
    *out = ForeignBlocks{};
    if (uint64_t(first_sample) > most) return reader_fail(name, "too many chunks to keep in FLAC metadata");
    if (!read_at(file, 0, uint64_t(first_sample), &bytes)) return reader_fail(name, "cannot read its chunks again");
    if (!split_chunks(out, c, bytes.data(), bytes.size(), FORMS[c].file_header, true))
        return reader_fail(name, "a chunk before the data cannot be kept");
    // A first layout from the header chunks alone, needed to learn where the samples and their pad
    // end.
    std::vector<MetadataBlock> header_blocks;
    for (auto& payload : out->payloads)
        header_blocks.push_back(MetadataBlock{METADATA_APPLICATION, uint32_t(payload.size()), payload.data()});
    ForeignLayout layout;
    const char* problem = nullptr;
    if (find_foreign_chunks(header_blocks.data(), uint32_t(header_blocks.size()), &layout, &problem) != 1)
        return reader_fail(name, "a chunk before the data cannot be kept");
    // With the first sample at 44, 101 sample bytes and one pad byte, the next chunk starts at
    // 146.
    const uint64_t data_end = uint64_t(first_sample) + layout.data_bytes + layout.pad_after_data;
    // The size is compared by subtraction first, so a stated size large enough to wrap data_end is
    // not acted on. When the samples reach the end of the file there are no later chunks to read.
    if (layout.data_bytes <= uint64_t(end) - uint64_t(first_sample) && data_end < uint64_t(end)) {
        const uint64_t rest = uint64_t(end) - data_end;
        if (rest > most) return reader_fail(name, "too many chunks to keep in FLAC metadata");
        if (!read_at(file, data_end, rest, &bytes)) return reader_fail(name, "cannot read its chunks again");
        if (!split_chunks(out, c, bytes.data(), bytes.size(), 0, false))
            return reader_fail(name, "the bytes after the samples are not whole chunks: they cannot be kept");
    }
    // The reads above moved the file position, and the samples are still to be read from here.
    if (platform_seek(file, uint64_t(first_sample)) != 0) return reader_fail(name, "cannot read its chunks again");

    if (out->payloads.size() > max_blocks) {
        print_to(stderr, "%s: %llu chunks: too many to keep in FLAC metadata (at most %u)\n", name,
                 static_cast<unsigned long long>(out->payloads.size()), max_blocks);
        return 1;
    }
    for (const auto& payload : out->payloads) {
        // Tested before the payload size is narrowed to 32 bits for the block. The id is taken off
        // so that the message gives the size of the chunk itself.
        if (payload.size() - APPLICATION_ID_BYTES > MAX_CHUNK_IN_BLOCK) {
            print_to(stderr, "%s: a chunk of %llu bytes: too big for a FLAC metadata block\n", name,
                     static_cast<unsigned long long>(payload.size() - APPLICATION_ID_BYTES));
            return 1;
        }
        // The blocks borrow the payloads' memory, so the payloads must stay unchanged for as long
        // as the blocks are used.
        out->blocks.push_back(
            MetadataBlock{METADATA_APPLICATION, uint32_t(payload.size()), const_cast<uint8_t*>(payload.data())});
    }
    // What is kept must give the file back: the same checks as a decode.
    if (find_foreign_chunks(out->blocks.data(), uint32_t(out->blocks.size()), &layout, &problem) != 1)
        return reader_fail(name, "its chunks cannot be kept");
    // A format FLAC does not take is the encoder's to refuse.
    if (wave->channels > MAX_CHANNELS || wave->bits_per_sample > MAX_BITS_PER_SAMPLE) return 0;
    // The limits tested above come before the narrowing to 8 bits, which could otherwise turn an
    // unsupported value into a plausible one.
    StreamInfo info{};
    info.channels = uint8_t(wave->channels);
    info.bits_per_sample = uint8_t(wave->bits_per_sample);
    info.sample_rate = wave->sample_rate;
    info.total_samples = wave->total_frames;
    ForeignSamples samples;
    return check_foreign_audio(layout, name, info, &samples);
}

// Returns 0 both when the chunks will be written and when they are left out; output->active tells
// the two apart. 1 means the output must not be made.
int plan_foreign_output(ForeignOutput* output, const char* input, const MetadataBlock* blocks, uint32_t count,
                        const StreamInfo& info, const char* output_name, bool raw, bool partial) {
    *output = ForeignOutput{};
    ForeignLayout layout;
    const char* problem = nullptr;
    const int found = find_foreign_chunks(blocks, count, &layout, &problem);
    if (found == 0) return 0;
    const char* container = foreign_container_name(layout.container);
    const int named = container_of_name(output_name);
    const char* left_out = raw                                       ? "raw samples"
                           : partial                                 ? "part of the audio"
                           : named >= 0 && named != layout.container ? "a WAVE file"
                                                                     : nullptr;
    // Comes before the test for damage, so damaged chunks do not stop an output that would not
    // contain them.
    if (left_out) {
        print_to(stderr, "%s: foreign %s chunks left out of %s\n", input, container, left_out);
        return 0;
    }
    if (found < 0) {
        print_to(stderr, "%s: the foreign %s chunks are damaged (%s)\n", input, container, problem);
        return 1;
    }
    // Also fills output->samples, which pack_foreign_samples needs later.
    if (check_foreign_audio(layout, input, info, &output->samples) != 0) return 1;
    for (size_t i = 0; i < layout.chunks.size(); ++i) {
        const ForeignChunk& chunk = layout.chunks[i];
        std::vector<uint8_t>& to = i <= layout.data_index ? output->header : output->trailer;
        // The pad after the samples is not part of the stored data chunk, so it is made here as
        // zeros at the front of the trailer, before later chunks are added. 101 sample bytes in a
        // RIFF file give one zero byte.
        if (i == layout.data_index) output->trailer.assign(layout.pad_after_data, uint8_t(0));
        to.insert(to.end(), chunk.bytes, chunk.bytes + chunk.length);
    }
    // Set last, so the failures and early returns above leave the plan inactive.
    output->active = true;
    return 0;
}

// Uses the reader's conversion in the other direction, in place. That works because reversing a
// sample's bytes and flipping its sign bit each undo themselves when repeated.
void pack_foreign_samples(const ForeignSamples& samples, uint8_t* bytes, size_t count, uint32_t width) {
    WaveReader layout{};
    layout.bytes_per_sample = width;
    layout.big_endian = samples.big_endian;
    layout.signed_bytes = samples.signed_bytes;
    normalise_samples(&layout, bytes, count);
}
