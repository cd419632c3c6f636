#include "session/cvr/base/portable/port_number.h"

namespace cvr {

int ReadPort(const std::string& text) {
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        // Checking after each digit keeps the int from overflowing: "70000" gives 0, "5222x" gives
        // 5222.
        port = port * 10 + (c - '0');
        if (port > 65535)
            return 0;
    }
    return port;
}

}  // namespace cvr
