// The compressed log file: a 20-byte head, then a gzip stream of the log's bytes, masked at both
// ends with the file's name. Free of any Windows header.
//
//   head      SHA-1 of the path (UTF-16LE) followed by the 32 hexadecimal digits of a new GUID
//   stream    gzip of the older buffer's bytes followed by the current buffer's
//   mask      the first N bytes after the head and the last N bytes of the file are each XORed,
//             byte by byte, with the key, N being the key's length; the key is the file's name
//             (the path after its last backslash) as UTF-8, so the file reads back wherever it
//             lies. Where the two ranges meet, both masks apply; masking again unmasks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cvr {

constexpr size_t kLogPackHead = 20;

// The mask key of a log path.
std::string LogMaskKey(const std::u16string& path);

// XORs the first key-length bytes after the head and the last key-length bytes of `file`.
void MaskLogFile(std::vector<uint8_t>& file, const std::string& key);

// The whole file for the path: head, gzip of `older` then `current`, masked; empty when it
// cannot be made (the head's digest or the compression failed).
std::vector<uint8_t> PackLog(const std::u16string& path, const std::u16string& guid_digits,
                             const std::string& older, const std::string& current);

// Reads a file made by PackLog. At most `limit` bytes of log come out; a longer log, a file
// shorter than its head, or a broken stream gives false (with what was read so far in `out`).
bool UnpackLog(const std::u16string& path, std::vector<uint8_t> file, size_t limit,
               std::string* out);

// Positions where '<', a decimal digit and '>' follow each other: the lines of a log buffer.
int CountLogMarks(const char* data, size_t size);
// Whether a line of the plain log begins with '<', a digit and '>'.
bool IsLogLine(const char* line, size_t size);

}  // namespace cvr
