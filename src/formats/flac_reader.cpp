// Opening a FLAC input: "fLaC", the metadata blocks (RFC 9639 section 8) and the hand-over
// to the frame decoder. Metadata is read straight out of the decoder's own input buffer,
// so that the first frame's bytes are already buffered when the decoder takes over and
// no byte is read twice.
#include "formats/flac_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/bits.h"
#include "common/format.h"
#include "console/console.h"
#include "formats/channel_mask.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t ID3V2_HEADER_LENGTH = 10;
constexpr uint32_t ID3V2_FOOTER_LENGTH = 10;
constexpr uint8_t ID3V2_FOOTER_FLAG = 0x10;  // header byte 5
// The stdio buffer of an input file: the decoder asks for 4 KiB at a time, and a system
// call per 4 KiB costs more than the Rice decoding of a CD frame.
constexpr size_t FILE_BUFFER_BYTES = 256 * 1024;

size_t file_read(void* user, uint8_t* destination, size_t maximum) {
    return std::fread(destination, 1, maximum, static_cast<FlacReader*>(user)->file);
}

int file_seek(void* user, uint64_t offset) {
    return platform_seek(static_cast<FlacReader*>(user)->file, offset) == 0 ? 0 : 1;
}

// Makes at least one buffered byte available; false at the end of the input.
bool buffer_ready(Decoder* decoder) { return decoder->cur != decoder->end || fill_buffer(decoder); }

// Copies exactly count bytes out of the input; false when the input ends first.
bool read_bytes(Decoder* decoder, uint8_t* destination, size_t count) {
    while (count > 0) {
        if (!buffer_ready(decoder)) return false;
        const size_t piece = std::min(count, size_t(decoder->end - decoder->cur));
        std::memcpy(destination, decoder->cur, piece);
        decoder->cur += piece;
        destination += piece;
        count -= piece;
    }
    return true;
}

// Consumes count bytes without copying them; false when the input ends first.
bool skip_bytes(Decoder* decoder, uint64_t count) {
    while (count > 0) {
        if (!buffer_ready(decoder)) return false;
        const size_t piece = size_t(std::min(count, uint64_t(decoder->end - decoder->cur)));
        decoder->cur += piece;
        count -= piece;
    }
    return true;
}

// Hands a payload, from `offset` on, to keep_block_piece in the pieces in which it lies
// in the buffer.
bool keep_payload(Decoder* decoder, uint32_t type, uint32_t length, uint32_t offset = 0) {
    FlacReader* reader = static_cast<FlacReader*>(decoder->user);
    while (offset < length) {
        if (!buffer_ready(decoder)) return false;
        const size_t piece = std::min(size_t(length - offset), size_t(decoder->end - decoder->cur));
        keep_block_piece(reader, type, length, offset, decoder->cur, piece);
        decoder->cur += piece;
        offset += uint32_t(piece);
    }
    return true;
}

// A VORBIS_COMMENT is read whole, kept or not, for the speaker layout it may carry.
// Without the memory for it, it is only kept (or skipped) and no layout is known.
bool read_comment_block(Decoder* decoder, uint32_t length) {
    FlacReader* reader = static_cast<FlacReader*>(decoder->user);
    uint8_t* payload = new (std::nothrow) uint8_t[length == 0 ? 1 : length];
    if (!payload) return keep_payload(decoder, METADATA_VORBIS_COMMENT, length);
    const bool complete = read_bytes(decoder, payload, length);
    if (complete && length > 0) {
        keep_block_piece(reader, METADATA_VORBIS_COMMENT, length, 0, payload, length);
        if (reader->channel_mask == 0)
            reader->channel_mask = channel_mask_from_comments(payload, length, decoder->info.channels);
    }
    delete[] payload;
    return complete;
}

// The first 34 bytes of a STREAMINFO payload (RFC 9639 section 8.2).
void parse_streaminfo(const uint8_t* bytes, StreamInfo* info) {
    info->min_block_size = uint16_t(load_be(bytes, 2));
    info->max_block_size = uint16_t(load_be(bytes + 2, 2));
    info->min_frame_size = uint32_t(load_be(bytes + 4, 3));
    info->max_frame_size = uint32_t(load_be(bytes + 7, 3));
    info->sample_rate = uint32_t(load_be(bytes + 10, 3) >> 4);
    info->channels = uint8_t((bytes[12] >> 1 & 0x7) + 1);
    info->bits_per_sample = uint8_t(((bytes[12] & 0x1) << 4 | bytes[13] >> 4) + 1);
    info->total_samples = load_be(bytes + 13, 5) & 0xFFFFFFFFF;
    std::memcpy(info->md5, bytes + 18, sizeof info->md5);
}

// Skips one leading ID3v2 tag whose first 4 bytes are in `marker`, then reads the 4
// bytes after it into `marker`. False when the input ends inside the tag.
bool skip_id3v2(Decoder* decoder, uint8_t marker[4]) {
    uint8_t header[ID3V2_HEADER_LENGTH];
    std::memcpy(header, marker, 4);
    if (!read_bytes(decoder, header + 4, ID3V2_HEADER_LENGTH - 4)) return false;
    // A "syncsafe" size: 7 bits per byte, the top bit of each byte ignored.
    uint64_t size = 0;
    for (int i = 6; i < 10; ++i) size = size << 7 | (header[i] & 0x7F);
    if (header[5] & ID3V2_FOOTER_FLAG) size += ID3V2_FOOTER_LENGTH;
    return skip_bytes(decoder, size) && read_bytes(decoder, marker, 4);
}

bool streaminfo_acceptable(const StreamInfo& info) {
    return info.max_block_size >= MIN_BLOCK_SIZE && info.min_block_size <= info.max_block_size &&
           info.sample_rate != 0 && info.bits_per_sample >= MIN_BITS_PER_SAMPLE && info.channels >= 1 &&
           info.channels <= MAX_CHANNELS;
}

}  // namespace

int32_t read_metadata(Decoder* decoder, uint32_t check_flags) {
    decoder->check_flags = check_flags;
    uint8_t marker[4];
    if (!read_bytes(decoder, marker, 4)) return DECODE_UNSUPPORTED;
    if (std::memcmp(marker, "ID3", 3) == 0 && !skip_id3v2(decoder, marker)) return DECODE_UNSUPPORTED;
    if (std::memcmp(marker, "fLaC", 4) != 0) return DECODE_UNSUPPORTED;

    FlacReader* reader = static_cast<FlacReader*>(decoder->user);
    reader->marker_offset = decoder->buffer_offset + uint64_t(decoder->cur - decoder->buffer) - 4;
    bool first_block = true;
    bool last_block = false;
    while (!last_block) {
        uint8_t header[METADATA_HEADER_LENGTH];
        if (!read_bytes(decoder, header, METADATA_HEADER_LENGTH)) return DECODE_UNSUPPORTED;
        last_block = (header[0] & LAST_BLOCK_FLAG) != 0;
        const uint32_t type = header[0] & BLOCK_TYPE_MASK;
        const uint32_t length = uint32_t(load_be(header + 1, 3));
        if (type == METADATA_INVALID) return DECODE_UNSUPPORTED;
        if (type == METADATA_STREAMINFO) {
            if (!first_block || length < STREAMINFO_LENGTH) return DECODE_UNSUPPORTED;
            uint8_t body[STREAMINFO_LENGTH];
            if (!read_bytes(decoder, body, STREAMINFO_LENGTH)) return DECODE_UNSUPPORTED;
            parse_streaminfo(body, &decoder->info);
            keep_block_piece(reader, type, length, 0, body, STREAMINFO_LENGTH);
            const bool rest = reader->keep_whole ? keep_payload(decoder, type, length, STREAMINFO_LENGTH)
                                                 : skip_bytes(decoder, length - STREAMINFO_LENGTH);
            if (!rest) return DECODE_UNSUPPORTED;
        } else if (length == 0) {
            if (first_block) return DECODE_UNSUPPORTED;
            if (reader->keep_whole) keep_block_piece(reader, type, 0, 0, decoder->cur, 0);
        } else {
            if (first_block) return DECODE_UNSUPPORTED;
            const bool read = type == METADATA_VORBIS_COMMENT ? read_comment_block(decoder, length)
                                                              : keep_payload(decoder, type, length);
            if (!read) return DECODE_UNSUPPORTED;
        }
        if (reader->keep_failed) return DECODE_OUT_OF_MEMORY;
        first_block = false;
    }
    if (!streaminfo_acceptable(decoder->info)) return DECODE_UNSUPPORTED;
    decoder->audio_offset = decoder->buffer_offset + uint64_t(decoder->cur - decoder->buffer);
    return 0;
}

void keep_block_piece(FlacReader* reader, uint32_t type, uint32_t length, uint32_t offset, const uint8_t* bytes,
                      size_t count) {
    if (!reader->keep_blocks) return;
    if (offset == 0) {
        reader->dropping_block = true;
        if (reader->block_count == reader->block_capacity) {
            const uint32_t capacity = reader->block_capacity * 2 + 4;
            MetadataBlock* grown = new (std::nothrow) MetadataBlock[capacity];
            if (!grown) {
                reader->keep_failed = true;
                return;
            }
            if (reader->block_count) std::memcpy(grown, reader->blocks, reader->block_count * sizeof *grown);
            delete[] reader->blocks;
            reader->blocks = grown;
            reader->block_capacity = capacity;
        }
        // Zeroed, so that bytes never handed over (STREAMINFO beyond 34) are defined.
        uint8_t* payload = new (std::nothrow) uint8_t[length]();
        if (!payload) {
            reader->keep_failed = true;
            return;
        }
        reader->blocks[reader->block_count++] = MetadataBlock{type, length, payload};
        reader->dropping_block = false;
    }
    if (reader->dropping_block || reader->block_count == 0) return;
    const MetadataBlock& block = reader->blocks[reader->block_count - 1];
    if (!block.data || block.type != type || block.length != length || offset > length || count > length - offset) {
        return;
    }
    if (count > 0) std::memcpy(block.data + offset, bytes, count);
}

namespace {

int open_input(FlacReader* reader, const char* name, uint32_t check_flags, bool keep_blocks, bool keep_whole) {
    close_flac(reader);
    reader->keep_blocks = keep_blocks;
    reader->channel_mask = 0;
    reader->keep_failed = false;
    reader->keep_whole = keep_whole;
    reader->marker_offset = 0;

    const bool standard_input = std::strcmp(name, "-") == 0;
    if (standard_input) {
        reader->file = stdin;
        platform_set_binary(stdin);
    } else if (platform_file_kind(name) == PLATFORM_FILE_DIRECTORY) {
        // Some systems open a folder for reading and only its reads fail.
        errno = EISDIR;
    } else {
        reader->file = platform_open_file(name, "rb");
        if (reader->file) {
            reader->file_buffer = static_cast<char*>(std::malloc(FILE_BUFFER_BYTES));
            if (reader->file_buffer) std::setvbuf(reader->file, reader->file_buffer, _IOFBF, FILE_BUFFER_BYTES);
        }
    }
    if (!reader->file) {
        if (!reader->quiet) print_to(stderr, "%s: %s\n", name, platform_error_text(errno));
        return 1;
    }

    uint64_t stream_length = 0;
    if (!standard_input) {
        const int64_t position = platform_tell(reader->file);
        if (position >= 0 && platform_seek_end(reader->file) == 0) {
            const int64_t end = platform_tell(reader->file);
            if (end > 0) stream_length = uint64_t(end);
        }
        if (position >= 0) platform_seek(reader->file, uint64_t(position));
    }

    Decoder* decoder = &reader->decoder;
    std::memset(static_cast<void*>(decoder), 0, sizeof *decoder);
    decoder->read = file_read;
    decoder->seek = standard_input ? nullptr : file_seek;
    decoder->stream_length = stream_length;
    decoder->user = reader;
    decoder->cur = decoder->buffer;  // empty input buffer at stream offset 0
    decoder->end = decoder->buffer;

    int32_t status = read_metadata(decoder, check_flags);
    if (status == 0) {
        const size_t area_bytes = decoder_sample_area_bytes(&decoder->info);
        reader->sample_area = std::malloc(area_bytes);
        status = reader->sample_area ? decoder_set_sample_area(decoder, reader->sample_area, area_bytes)
                                     : int32_t(DECODE_OUT_OF_MEMORY);
    }
    if (status != 0) {
        if (!reader->quiet) print_to(stderr, "%s: %s\n", name, decoder_status_text(status));
        close_flac(reader);
        return 1;
    }
    return 0;
}

}  // namespace

int open_flac(FlacReader* reader, const char* name, uint32_t check_flags, bool keep_blocks) {
    return open_input(reader, name, check_flags, keep_blocks, false);
}

int open_flac_for_edit(FlacReader* reader, const char* name) { return open_input(reader, name, 0, true, true); }

namespace {

void print_frame_error(const char* name, const StreamInfo& info, uint64_t first_sample, const FrameFormat& frame,
                       int32_t status) {
    const auto at = static_cast<unsigned long long>(first_sample);
    if (status != DECODE_FORMAT_CHANGED) {
        print_to(stderr, "%s: %s near sample %llu\n", name, decoder_status_text(status), at);
        return;
    }
    if (frame.sample_rate != info.sample_rate) {
        print_to(stderr, "%s: the sample rate changes from %u Hz to %u Hz at sample %llu\n", name, info.sample_rate,
                 frame.sample_rate, at);
    }
    if (frame.channels != info.channels) {
        print_to(stderr, "%s: the channel count changes from %u to %u at sample %llu\n", name, unsigned(info.channels),
                 frame.channels, at);
    }
    if (frame.bits_per_sample != info.bits_per_sample) {
        print_to(stderr, "%s: the bit depth changes from %u to %u bits at sample %llu\n", name,
                 unsigned(info.bits_per_sample), frame.bits_per_sample, at);
    }
}

}  // namespace

bool report_early_end(FrameReport* report) {
    if (report->failures != 0 || report->expected_end == 0 || report->delivered_end >= report->expected_end) {
        return false;
    }
    print_to(stderr, "%s: the stream ends early (%llu of %llu samples)\n", report->name,
             static_cast<unsigned long long>(report->delivered_end),
             static_cast<unsigned long long>(report->expected_end));
    ++report->failures;
    return true;
}

void report_lost_samples(FrameReport* report, uint64_t first_sample) {
    ++report->failures;
    print_to(stderr, "%s: %s near sample %llu\n", report->name, decoder_status_text(DECODE_DAMAGED_FRAME),
             static_cast<unsigned long long>(first_sample));
}

void report_frame_failure(FrameReport* report, const Decoder* decoder, int32_t status) {
    report_frame_status(report, decoder->info, decoder->output_first_sample, decoder->frame_format, status);
}

void report_frame_status(FrameReport* report, const StreamInfo& info, uint64_t first_sample, const FrameFormat& format,
                         int32_t status) {
    // A stream cut short says so before the MD5 that then differs.
    if (status == DECODE_MD5_MISMATCH) report_early_end(report);
    ++report->failures;
    print_frame_error(report->name, info, first_sample, format, status);
}

FlacReader::~FlacReader() { close_flac(this); }

void close_flac(FlacReader* reader) {
    if (reader->file && reader->file != stdin) std::fclose(reader->file);
    reader->file = nullptr;
    std::free(reader->file_buffer);  // only once the file that used it is closed
    reader->file_buffer = nullptr;
    std::free(reader->sample_area);
    reader->sample_area = nullptr;
    for (uint32_t i = 0; i < reader->block_count; ++i) delete[] reader->blocks[i].data;
    delete[] reader->blocks;
    reader->blocks = nullptr;
    reader->block_count = 0;
    reader->block_capacity = 0;
    reader->dropping_block = false;
}
