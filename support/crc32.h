// CRC-32 of IEEE 802.3 and zlib (reflected polynomial 0xEDB88320).
#pragma once

#include <cstddef>
#include <cstdint>

// One byte into a register (no initial value, no final inversion applied).
uint32_t crc32_update_byte(uint32_t crc_register, uint8_t byte);
// Many bytes into a register; same result as crc32_update_byte over each.
uint32_t crc32_update(uint32_t crc_register, const void* bytes, size_t count);
// The standard CRC-32 of the bytes; 0 for a null pointer.
uint32_t crc32_buffer(const void* bytes, size_t count);
