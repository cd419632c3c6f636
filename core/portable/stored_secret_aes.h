// The account password's older stored form: AesEncrypt/AesDecrypt under the product's
// 16-character stored-secret key (AES-128). Same arguments and output-length reporting as
// AesEncrypt/AesDecrypt; 1 when the cipher call succeeded, else 0.
#pragma once

int EncryptStoredSecret(const unsigned char* data, int length, unsigned char* out, int* out_length);
int DecryptStoredSecret(const unsigned char* data, int length, unsigned char* out, int* out_length);
