// Base64 with the alphabet and padding of RFC 4648 (section 4), no line breaks, on caller-owned
// buffers.
#pragma once

#include <cstdint>

// Writes the Base64 text of `length` bytes and a terminating NUL into `out`, which holds
// `capacity` bytes. Needs 4 * ceil(length / 3) + 1 bytes; a length of 0 or less gives the empty
// text. Returns false, with nothing written, when `out` is too small or null.
bool Base64Encode(const unsigned char* data, int length, char* out, int capacity);

// The capacity Base64Encode needs for `length` bytes.
int64_t Base64EncodedSize(int length);

// Decodes `length` characters of Base64 text (padding allowed only at the end; the text may end
// without padding) into `out`, which holds `capacity` bytes, and writes a NUL behind the decoded
// bytes. Never reads beyond `length`. Returns the number of decoded bytes, or -1 when the text is
// not Base64 or `out` is too small or null (nothing is written then). A length of 0 or less
// writes the NUL alone and returns 0.
int Base64Decode(const char* text, int length, unsigned char* out, int capacity);
