// Building the PCM containers beside RIFF/WAVE byte by byte, for tests of their readers:
// RF64 (EBU Tech 3306), Wave64 (Sony) and AIFF / AIFF-C (Apple).
#pragma once

#include <cstdint>
#include <string>

// A WAVEFORMATEX body of integer PCM at 44100 Hz.
std::string fmt16(uint32_t channels = 2, uint32_t bits = 16);

// RF64: chunks as in RIFF, a ds64 chunk with the data size and optional table entries
// (12 bytes each), and the file with "RF64" (or "BW64") and "WAVE" before the chunks.
std::string riff_chunk(const std::string& id, const std::string& body, uint32_t declared);
std::string riff_chunk(const std::string& id, const std::string& body);
std::string ds64(uint64_t data_size, const std::string& table = "", uint32_t entries = 0);
std::string rf64(const std::string& chunks, const char* signature = "RF64");
// RIFF/WAVE: the chunks after "RIFF", their size and "WAVE".
std::string riff(const std::string& chunks);

// Wave64: the GUID of "riff", "wave", "fmt ", "data" or any other four letters; chunks
// whose size counts the 24-byte header (declared, or the true one), padded to 8 bytes.
std::string guid(const char* name);
std::string w64_chunk(const char* name, const std::string& body, uint64_t declared);
std::string w64_chunk(const char* name, const std::string& body);
std::string w64(const std::string& chunks);

// AIFF: the 80-bit extended form of a whole rate; big-endian chunks padded to even
// sizes; COMM (with an AIFF-C compression type when one is given); SSND with an offset;
// the FORM file of a kind ("AIFF" or "AIFC").
std::string extended(uint32_t rate);
std::string aiff_chunk(const std::string& id, const std::string& body, uint32_t declared);
std::string aiff_chunk(const std::string& id, const std::string& body);
std::string comm(uint32_t channels, uint32_t frames, uint32_t bits, const std::string& rate = extended(44100),
                 const std::string& compression = "");
std::string ssnd(const std::string& samples, uint32_t offset = 0);
std::string form(const std::string& chunks, const char* kind = "AIFF");
