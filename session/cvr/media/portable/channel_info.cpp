/*
 * Starts a channel's statistics record zeroed and writes its connection text.
 */
#include "session/cvr/media/portable/channel_info.h"

#include <cstring>

namespace cricket {

CVR_BaseChannel::CVR_BaseChannel() {
    std::memset(&info_, 0, sizeof(info_));
}

void CVR_BaseChannel::SetConnectionText(const std::string& text) {
    // The last byte is kept for the terminator: a 200-character text gives n = 127, with the zero
    // at index 127.
    size_t n = text.size() < sizeof(info_.connection_text) - 1 ? text.size()
                                                               : sizeof(info_.connection_text) - 1;
    std::memcpy(info_.connection_text, text.data(), n);
    info_.connection_text[n] = '\0';
}

}  // namespace cricket
