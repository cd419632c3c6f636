// The ELF (PJW) hash of a zero-terminated byte string, as the saved-computer store's base uses it.
#pragma once

#include <cstdint>

// For each byte: h = (h << 4) + the byte taken as a signed 8-bit value; when any of the top four
// bits of h are set, they are XORed in shifted right by 24 and then cleared. Starts at 0.
uint32_t ElfHash(const char* text);
