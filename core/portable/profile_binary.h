// Binary profile values in text form: two letters per byte, 'A' plus the low four bits, then
// 'A' plus the high four bits (0x1F 0xA0 is "PBAK").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

std::string EncodeProfileBinary(const uint8_t* bytes, size_t length);

// Decodes `text` (a trailing odd letter is ignored). False, with `bytes` empty, when a letter
// lies outside 'A' to 'P'.
bool DecodeProfileBinary(const std::string& text, std::vector<uint8_t>* bytes);
