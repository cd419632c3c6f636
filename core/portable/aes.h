// AES (FIPS-197, 128/192/256-bit keys; the block cipher is libcrypto's) and the program's
// enciphered form: a fresh random 16-byte initialisation vector, then CBC with ciphertext
// stealing (CBC-CS2) for 16 bytes and more, or a one-block short form below 16 bytes. The output
// is always 16 bytes longer than the input.
#pragma once

#include <cstdint>

struct AesKeySchedule {
    uint8_t round_keys[240];  // the key in its first 16, 24 or 32 bytes (libcrypto expands it)
    int rounds;               // 10, 12 or 14: names the key size
};

// Key length in bytes or bits: 16/128, 24/192, 32/256. 0 when done, 1 for any other length.
int AesSetEncryptKey(const unsigned char* key, int key_length, AesKeySchedule* schedule);
int AesSetDecryptKey(const unsigned char* key, int key_length, AesKeySchedule* schedule);
// One block; `in` and `out` may be the same. 0 when done, 1 for a schedule of another round count.
int AesEncryptBlock(const unsigned char in[16], unsigned char out[16],
                    const AesKeySchedule* schedule);
int AesDecryptBlock(const unsigned char in[16], unsigned char out[16],
                    const AesKeySchedule* schedule);

// Enciphers `length` bytes (at least 1) into `out`. *out_length holds the capacity on entry and
// the enciphered length (length + 16) on return, also when the capacity is too small or another
// argument is wrong, so that a caller can learn the size it needs. 1 when done, 0 on failure.
int AesEncrypt(const unsigned char* data, int length, const unsigned char* key, int key_length,
               unsigned char* out, int* out_length);
// Inverts AesEncrypt for `length` > 16; *out_length becomes length - 16 as above. A wrong key or
// damaged data cannot be told apart: the result is then whatever the deciphering yields.
int AesDecrypt(const unsigned char* data, int length, const unsigned char* key, int key_length,
               unsigned char* out, int* out_length);

// 16 bytes from the system's cryptographic random source; false (and zeros) when it fails.
bool AesRandomIv(unsigned char iv[16]);
