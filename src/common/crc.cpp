#include "common/crc.h"

#include <array>

namespace {

constexpr uint16_t CRC16_POLYNOMIAL = 0x8005;
constexpr uint8_t CRC8_POLYNOMIAL = 0x07;
constexpr int CRC16_SLICES = 8;

using Crc16Tables = std::array<std::array<uint16_t, 256>, CRC16_SLICES>;

constexpr Crc16Tables make_crc16_tables() {
    Crc16Tables tables{};
    for (int byte = 0; byte < 256; ++byte) {
        uint16_t crc = uint16_t(byte << 8);
        for (int bit = 0; bit < 8; ++bit) crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ CRC16_POLYNOMIAL : crc << 1);
        tables[0][byte] = crc;
    }
    // Table k: the byte followed by k zero bytes, i.e. table k-1 shifted through one more zero byte.
    for (int k = 1; k < CRC16_SLICES; ++k) {
        for (int byte = 0; byte < 256; ++byte) {
            const uint16_t previous = tables[k - 1][byte];
            tables[k][byte] = uint16_t((previous << 8) ^ tables[0][previous >> 8]);
        }
    }
    return tables;
}

constexpr Crc16Tables CRC16_TABLES = make_crc16_tables();

}  // namespace

uint8_t crc8_update(uint8_t crc, uint8_t byte) {
    crc = uint8_t(crc ^ byte);
    for (int bit = 0; bit < 8; ++bit) crc = uint8_t(crc & 0x80 ? (crc << 1) ^ CRC8_POLYNOMIAL : crc << 1);
    return crc;
}

uint16_t crc16_update_byte(uint16_t crc, uint8_t byte) {
    return uint16_t((crc << 8) ^ CRC16_TABLES[0][(crc >> 8) ^ byte]);
}

uint16_t crc16_update(uint16_t crc, const uint8_t* bytes, size_t length) {
    const auto& t = CRC16_TABLES;
    // Eight bytes per step: the CRC's two bytes fold into the first two input bytes, and
    // each of the eight bytes is then pushed through the number of zero bytes behind it.
    while (length >= 8) {
        const unsigned b0 = bytes[0] ^ (crc >> 8), b1 = bytes[1] ^ (crc & 0xFF);
        crc = uint16_t(t[7][b0] ^ t[6][b1] ^ t[5][bytes[2]] ^ t[4][bytes[3]] ^ t[3][bytes[4]] ^ t[2][bytes[5]] ^
                       t[1][bytes[6]] ^ t[0][bytes[7]]);
        bytes += 8;
        length -= 8;
    }
    while (length-- > 0) crc = crc16_update_byte(crc, *bytes++);
    return crc;
}
