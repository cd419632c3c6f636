/*
 * Packs two log buffers into one masked gzip file and reads such a file back. Packing runs digest,
 * compression, mask in that order; unpacking takes the mask off first and then inflates. The path
 * feeds both the digest and the mask key, but unpacking uses only its last component and does not
 * check the digest. Two small scanners recognise line marks in plain log text.
 */
#include "core/portable/log_pack.h"

#include <zlib.h>

#include <cstring>

#include "core/portable/sha1.h"
#include "core/portable/string_helpers.h"

namespace cvr {

std::string LogMaskKey(const std::u16string& path) {
    size_t slash = path.find_last_of(u'\\');
    return StrExt::Utf16ToUtf8(slash == std::u16string::npos ? path : path.substr(slash + 1));
}

void MaskLogFile(std::vector<uint8_t>& file, const std::string& key) {
    if (file.size() <= kLogPackHead || key.empty()) {
        return;
    }
    size_t body = file.size() - kLogPackHead;
    // The clamp keeps both ranges inside the body. With a 10-byte body and an 8-byte key, the
    // first loop covers offsets 0 to 7 and the second 2 to 9, so offsets 2 to 7 are XORed with two
    // key bytes.
    size_t n = key.size() < body ? key.size() : body;
    for (size_t i = 0; i < n; ++i) {
        file[kLogPackHead + i] ^= uint8_t(key[i]);
    }
    for (size_t i = 0; i < n; ++i) {
        file[file.size() - n + i] ^= uint8_t(key[i]);
    }
}

namespace {

// Feeds one buffer to an already opened stream and appends whatever output is ready. A completely
// filled chunk may mean more is pending, so the loop goes round again until a chunk is left partly
// empty and the input is used up.
bool Deflate(z_stream& stream, const std::string& data, int flush, std::vector<uint8_t>& out) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    uint8_t chunk[16384];
    do {
        stream.next_out = chunk;
        stream.avail_out = sizeof(chunk);
        int result = deflate(&stream, flush);
        // Z_BUF_ERROR is no failure here: it only says that a further call had nothing left to do.
        if (result == Z_STREAM_ERROR) {
            return false;
        }
        out.insert(out.end(), chunk, chunk + (sizeof(chunk) - stream.avail_out));
    } while (stream.avail_out == 0 || stream.avail_in != 0);
    return true;
}

}  // namespace

std::vector<uint8_t> PackLog(const std::u16string& path, const std::u16string& guid_digits,
                             const std::string& older, const std::string& current) {
    std::vector<uint8_t> file(kLogPackHead);
    std::u16string head_text = path + guid_digits;
    std::vector<uint8_t> head_bytes;
    // Splitting each unit low byte first gives UTF-16LE on a host of either byte order.
    for (char16_t c : head_text) {
        head_bytes.push_back(uint8_t(c & 0xFF));
        head_bytes.push_back(uint8_t(c >> 8));
    }
    if (!SHA1Digest(head_bytes.data(), unsigned(head_bytes.size()), file.data())) {
        return {};  // a head without its digest is no packed log
    }

    z_stream stream;
    std::memset(&stream, 0, sizeof(stream));
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return {};
    }
    // Both buffers go through one stream, so they inflate as one continuous text. The first call
    // may leave data inside zlib; Z_FINISH flushes it and writes the gzip trailer.
    bool ok = Deflate(stream, older, Z_NO_FLUSH, file) && Deflate(stream, current, Z_FINISH, file);
    deflateEnd(&stream);
    if (!ok) {
        return {};
    }
    // Masking comes last because the second range is counted back from the final file size.
    MaskLogFile(file, LogMaskKey(path));
    return file;
}

bool UnpackLog(const std::u16string& path, std::vector<uint8_t> file, size_t limit,
               std::string* out) {
    out->clear();
    if (file.size() <= kLogPackHead) {
        return false;
    }
    // The file was taken by value, so unmasking changes only this copy.
    MaskLogFile(file, LogMaskKey(path));
    z_stream stream;
    std::memset(&stream, 0, sizeof(stream));
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        return false;
    }
    stream.next_in = file.data() + kLogPackHead;
    stream.avail_in = uInt(file.size() - kLogPackHead);
    char chunk[16384];
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof(chunk);
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) {
            break;
        }
        size_t got = sizeof(chunk) - stream.avail_out;
        // The output never exceeds the limit, so the subtraction below cannot wrap. With limit
        // 100, 90 bytes held and 20 new ones, 10 are appended and the call fails.
        if (out->size() + got > limit) {
            out->append(chunk, limit - out->size());
            result = Z_BUF_ERROR;
            break;
        }
        out->append(chunk, got);
        if (result == Z_OK && got == 0 && stream.avail_in == 0) {
            result = Z_BUF_ERROR;  // the stream stops short
        }
    }
    inflateEnd(&stream);
    // zlib reports the stream's end only after the gzip trailer's checksum and length have
    // matched.
    return result == Z_STREAM_END;
}

int CountLogMarks(const char* data, size_t size) {
    int count = 0;
    // Written as i + 2 < size because size - 2 would wrap for inputs shorter than two bytes.
    for (size_t i = 0; i + 2 < size; ++i) {
        if (data[i] == '<' && data[i + 1] >= '0' && data[i + 1] <= '9' && data[i + 2] == '>') {
            ++count;
        }
    }
    return count;
}

bool IsLogLine(const char* line, size_t size) {
    return size >= 3 && line[0] == '<' && line[1] >= '0' && line[1] <= '9' && line[2] == '>';
}

}  // namespace cvr
