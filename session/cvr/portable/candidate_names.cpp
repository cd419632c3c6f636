/*
 * Turns the connection texts of channels 0, 1 and 2 into one line of upper-cased names, the local
 * side first and then the remote side. DescribeChannelCandidates collects the texts;
 * DescribeCandidateNames splits each at "->" and takes the second colon-separated field of both
 * halves. A name that is not found shows as "----", and the line is still written although the
 * result is then false.
 */
#include "session/cvr/portable/candidate_names.h"

#include <cstdio>
#include <string>

#include "session/cvr/media/portable/channel_info.h"
#include "session/cvr/nt_bridge.h"

namespace cvr {

namespace {

constexpr size_t kNameRoom = 63;  // each name is held in a 64-byte field

// The second ':'-separated field of `side`, upper-cased; false when it is missing or empty.
bool SecondField(const std::string& side, std::string* name) {
    const size_t first = side.find(':');
    if (first == std::string::npos) {
        return false;
    }
    const size_t end = side.find(':', first + 1);
    std::string field =
        side.substr(first + 1, end == std::string::npos ? std::string::npos : end - first - 1);
    if (field.empty()) {
        return false;
    }
    field.resize(field.size() < kNameRoom ? field.size() : kNameRoom);
    for (char& c : field) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    *name = field;
    return true;
}

}  // namespace

bool DescribeCandidateNames(const char* const texts[3], char* out, size_t size) {
    std::string local[3], remote[3];
    bool all = true;
    for (int t = 0; t < 3; ++t) {
        local[t] = remote[t] = "----";
        const std::string text = texts[t] ? texts[t] : "";
        const size_t arrow = text.find("->");
        bool found = SecondField(text.substr(0, arrow), &local[t]);
        // found is tested last so that the remote name is looked up even when the local one is
        // missing. "a:udp:x->b:relay:y" gives UDP and RELAY; the arrow left in front of the second
        // half falls into its unused first field.
        found = arrow != std::string::npos && SecondField(text.substr(arrow), &remote[t]) && found;
        all = all && found;
    }
    if (out && size > 0) {
        snprintf(out, size, "[C:%s, V:%s, A:%s] -> [C:%s, V:%s, A:%s]", local[0].c_str(),
                 local[1].c_str(), local[2].c_str(), remote[0].c_str(), remote[1].c_str(),
                 remote[2].c_str());
    }
    return all;
}

}  // namespace cvr

// out needs room for 256 bytes. It stays untouched when no client is bound.
int DescribeChannelCandidates(char* out) {
    if (!out || !nt_call_client_bound()) {
        return 0;
    }
    cricket::ChannelInfo infos[3] = {};
    const char* texts[3];
    for (int t = 0; t < 3; ++t) {
        nt_get_channel_info(&infos[t], t);
        infos[t].connection_text[sizeof(infos[t].connection_text) - 1] = '\0';
        texts[t] = infos[t].connection_text;
    }
    return cvr::DescribeCandidateNames(texts, out, 256) ? 1 : 0;
}
