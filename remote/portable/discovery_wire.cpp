/*
 * Builds and parses the discovery messages and does the address arithmetic behind the broadcast
 * round and the /24 sweep, without touching a socket. UDP replies arrive whole, while
 * TcpProbeReply collects a TCP reply in stages: the caller reads Needed() bytes, passes them to
 * Feed and repeats until the reply is complete or failed. Both paths end in
 * FillRecordFromProbeReply, because the TCP buffer is laid out with the same offsets. Addresses
 * are computed as 32-bit values with the first octet on top.
 */
#include "remote/portable/discovery_wire.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/portable/byte_order.h"

namespace cvr {

uint32_t BroadcastListenWaitMs(uint32_t elapsedMs) {
    // Returning here keeps the subtraction from wrapping. A result of 0 tells the caller that the
    // round is over; otherwise the wait is the quiet time, shortened near the end of the round.
    if (elapsedMs >= kBroadcastListenMaxMs) {
        return 0;
    }
    const uint32_t left = kBroadcastListenMaxMs - elapsedMs;
    return left < kBroadcastQuietMs ? left : kBroadcastQuietMs;
}

// The package starts 00 01 00 08 00 00 00 00 00 05 01 and is zero from there on; numbers are
// big-endian.
void BuildProbePackage(uint8_t out[kProbePackageSize]) {
    memset(out, 0, kProbePackageSize);
    StoreBE16(out + 0, 1);
    StoreBE16(out + 2, 8);
    StoreBE16(out + 8, 5);
    out[10] = 1;
}

void FillRecordFromProbeReply(const uint8_t* buffer, size_t valid, ProbeServerRecord* record) {
    // Both fields are cleared first, so a short reply leaves zero padding and a reply without an
    // id leaves an empty string.
    memset(record->name, 0, sizeof(record->name));
    memset(record->id, 0, sizeof(record->id));
    if (valid > kProbeNameOffset) {
        size_t n = valid - kProbeNameOffset;
        if (n > kProbeNameSize) {
            n = kProbeNameSize;
        }
        memcpy(record->name, buffer + kProbeNameOffset, n);
    }
    // The length test must stand first, as it guarantees that the flag and the whole id were
    // received before they are read.
    if (valid >= kProbeIdOffset + kProbeIdSize && LoadBE32(buffer + kProbeIdFlagOffset) != 0) {
        for (size_t i = 0; i < kProbeIdSize; ++i) {
            // Each byte becomes two lower-case digits, 0x0A giving "0a". The size 3 includes a
            // terminator that the next pair overwrites, so the id field needs 2 x kProbeIdSize + 1
            // characters.
            snprintf(record->id + 2 * i, 3, "%02x", buffer[kProbeIdOffset + i]);
        }
    }
}

bool ParseUdpProbeReply(const uint8_t* data, size_t size, ProbeServerRecord* record) {
    // The size must match exactly; a shorter or longer datagram is rejected before its type is
    // looked at.
    if (data == nullptr || size != kProbeUdpReplySize || LoadBE16(data) != 0) {
        return false;
    }
    FillRecordFromProbeReply(data, size, record);
    return true;
}

size_t TcpProbeReply::Needed() const {
    switch (stage_) {
        case Stage::kHead:
            return 4;
        case Stage::kBody:
            return length_;
        case Stage::kContentLength:
            return 4;
        case Stage::kContent:
            return contentLength_;
        default:
            return 0;
    }
}

bool TcpProbeReply::Feed(const uint8_t* data, size_t size) {
    // The caller must deliver exactly what Needed() asked for. A wrong size fails the reply for
    // good, and so does another call after completion, so feeding has to stop once Complete() is
    // true.
    if (size != Needed() || (size > 0 && data == nullptr)) {
        stage_ = Stage::kFailed;
        return false;
    }
    switch (stage_) {
        case Stage::kHead:
            type_ = LoadBE16(data);
            length_ = LoadBE16(data + 2);
            memcpy(buffer_, data, 4);
            valid_ = 4;
            // The limit is enforced before the body is requested, since the body is copied into
            // the fixed buffer using this length.
            if (length_ == 0 || length_ > kProbeMaxBody) {
                stage_ = Stage::kFailed;
                return false;
            }
            stage_ = Stage::kBody;
            return true;
        case Stage::kBody:
            memcpy(buffer_ + 4, data, size);
            valid_ = 4 + size;
            // Byte 10 exists only when the body has at least 7 bytes (4 + 7 = 11). Its low bit
            // announces a content length and content; without it the reply ends here.
            if (valid_ > 10 && (buffer_[10] & 1) != 0) {
                stage_ = Stage::kContentLength;
            } else {
                stage_ = Stage::kDone;
            }
            return true;
        case Stage::kContentLength:
            contentLength_ = LoadBE32(data);
            // The content length lands in the slot that FillRecordFromProbeReply reads as the id
            // flag, so a reply with zero content yields no id.
            memcpy(buffer_ + kProbeIdFlagOffset, data, 4);
            if (contentLength_ > kProbeMaxContent) {
                stage_ = Stage::kFailed;
                return false;
            }
            // Bytes between the body and offset 76 were not received: clear them.
            if (valid_ < kProbeIdFlagOffset) {
                memset(buffer_ + valid_, 0, kProbeIdFlagOffset - valid_);
            }
            // The valid range now ends where the content begins, even if the body was longer.
            valid_ = kProbeIdOffset;
            stage_ = contentLength_ == 0 ? Stage::kDone : Stage::kContent;
            return true;
        case Stage::kContent:
            memcpy(buffer_ + kProbeIdOffset, data, size);
            valid_ = kProbeIdOffset + size;
            stage_ = Stage::kDone;
            return true;
        default:
            stage_ = Stage::kFailed;
            return false;
    }
}

bool TcpProbeReply::Fill(ProbeServerRecord* record) const {
    // A finished reply of another type is refused too, and the record is left untouched.
    if (stage_ != Stage::kDone || type_ != 0) {
        return false;
    }
    FillRecordFromProbeReply(buffer_, valid_, record);
    return true;
}

bool ParseTcpProbeReply(const uint8_t* data, size_t size, ProbeServerRecord* record,
                        uint16_t* type) {
    TcpProbeReply reply;
    size_t offset = 0;
    while (!reply.Complete() && !reply.Failed()) {
        const size_t need = reply.Needed();
        // `offset` grows only by amounts that passed this test, so the subtraction cannot wrap. A
        // truncated reply returns here without writing *type; bytes after a complete reply are
        // ignored.
        if (size - offset < need) {
            return false;
        }
        reply.Feed(data + offset, need);
        offset += need;
    }
    if (type != nullptr) {
        *type = reply.Type();
    }
    return reply.Fill(record);
}

bool ParseIPv4(const char* text, uint32_t* out) {
    if (text == nullptr) {
        return false;
    }
    uint32_t value = 0;
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        uint32_t octet = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            octet = octet * 10 + uint32_t(*p - '0');
            // Checking after each digit stops the octet long before it could overflow.
            if (++digits > 3 || octet > 255) {
                return false;
            }
            ++p;
        }
        value = (value << 8) | octet;
        if (part < 3) {
            if (*p != '.') {
                return false;
            }
            ++p;
        }
    }
    if (*p != '\0') {
        return false;
    }
    *out = value;
    return true;
}

std::string FormatIPv4(uint32_t address) {
    char text[16];
    snprintf(text, sizeof(text), "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
             (address >> 8) & 0xFF, address & 0xFF);
    return text;
}

bool SameNetwork24(const char* a, const char* b) {
    uint32_t x = 0;
    uint32_t y = 0;
    return ParseIPv4(a, &x) && ParseIPv4(b, &y) && (x >> 8) == (y >> 8);
}

std::string DirectedBroadcast(const char* ip, const char* mask) {
    uint32_t address = 0;
    uint32_t netmask = 0;
    if (!ParseIPv4(ip, &address) || !ParseIPv4(mask, &netmask)) {
        return std::string();
    }
    return FormatIPv4((address & netmask) | ~netmask);
}

std::vector<std::string> BuildLocalAddressTable(const std::vector<std::string>& addresses) {
    std::vector<std::string> table;
    for (const std::string& text : addresses) {
        uint32_t value = 0;
        if (!ParseIPv4(text.c_str(), &value) || text == "127.0.0.1") {
            continue;
        }
        bool seen = false;
        for (const std::string& kept : table) {
            seen = seen || SameNetwork24(kept.c_str(), text.c_str());
        }
        // The first address of a network wins and input order is kept; once the table is full,
        // further networks are dropped.
        if (!seen && table.size() < kMaxLocalAddresses) {
            table.push_back(text);
        }
    }
    return table;
}

std::vector<std::string> BroadcastTargets(const std::vector<AdapterRecord>& adapters) {
    std::vector<std::string> targets;
    for (const AdapterRecord& adapter : adapters) {
        if (adapter.broadcast.empty()) {
            continue;
        }
        for (const std::string& earlier : targets) {
            if (strcasecmp(earlier.c_str(), adapter.broadcast.c_str()) == 0) {
                return targets;
            }
        }
        targets.push_back(adapter.broadcast);
    }
    return targets;
}

// An adapter is recognised by its instance id, so one that returns with a new IP replaces its old
// record in the same position. Without an id, both addresses must match a record that has no id
// either. Appending happens after the inner loop, because growing the vector would invalidate its
// iterators.
void MergeAdapters(std::vector<AdapterRecord>* list, const std::vector<AdapterRecord>& found) {
    for (const AdapterRecord& adapter : found) {
        bool merged = false;
        for (AdapterRecord& known : *list) {
            const bool same = adapter.instanceId.empty()
                                  ? known.instanceId.empty() && known.ip == adapter.ip &&
                                        known.broadcast == adapter.broadcast
                                  : known.instanceId == adapter.instanceId;
            if (same) {
                known = adapter;
                merged = true;
                break;
            }
        }
        if (!merged) {
            list->push_back(adapter);
        }
    }
}

bool IsOwnAddress(const std::string& sender, const std::vector<std::string>& localTable,
                  const std::vector<AdapterRecord>& adapters) {
    if (sender == "127.0.0.1") {
        return true;
    }
    for (const std::string& local : localTable) {
        if (local == sender) {
            return true;
        }
    }
    for (const AdapterRecord& adapter : adapters) {
        if (adapter.ip == sender) {
            return true;
        }
    }
    return false;
}

std::vector<SweepBatch> SweepBatches() {
    // Four batches of 51 hosts and one of 50 cover 1 to 254 without gap or overlap; 0 and 255 are
    // left out as the network and broadcast addresses of a /24.
    return {{1, 51}, {52, 102}, {103, 153}, {154, 204}, {205, 254}};
}

std::string SweepHostAddress(const char* local, int host) {
    uint32_t value = 0;
    if (!ParseIPv4(local, &value) || host < 0 || host > 255) {
        return std::string();
    }
    return FormatIPv4((value & 0xFFFFFF00u) | uint32_t(host));
}

}  // namespace cvr
