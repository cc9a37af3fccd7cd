// The two checksums of a FLAC frame (RFC 9639 section 9.1): CRC-8 with polynomial
// 0x07 over the frame header and CRC-16 with polynomial 0x8005 over the whole frame.
// Both start at 0, process bits most significant first and have no final inversion.
//
// CRC-16 runs eight bytes per step through eight 256-entry tables: table k holds the
// CRC-16 of one byte followed by k zero bytes. The tables are constant and shared by
// every thread. Runs of 128 bytes and more are folded 64 bytes at a time by carry-less
// multiplication where the processor has it (x86-64 PCLMULQDQ), with the same result.
//
// The checksums' kernel table: crc16 is the tables' routine, or the folding one where
// cpu_features().pclmul; chosen once, on first use, and held to the tables' routine by
// kernels_force_plain (common/cpu.h), which is how tests compare the two.
#pragma once

#include <cstddef>
#include <cstdint>

struct ChecksumKernels {
    uint16_t (*crc16)(uint16_t crc, const uint8_t* bytes, size_t length);  // as crc16_update
};
// The table in use: the plain one while kernels_forced_plain(), else the detected one.
const ChecksumKernels& checksum_kernels();

// Folds one byte into a CRC-8, bit by bit (headers are a few bytes; no table needed).
uint8_t crc8_update(uint8_t crc, uint8_t byte);

// Folds length bytes into a CRC-16 (the low 16 bits of the result are the CRC).
uint16_t crc16_update(uint16_t crc, const uint8_t* bytes, size_t length);

// Folds a single byte through table 0.
uint16_t crc16_update_byte(uint16_t crc, uint8_t byte);
