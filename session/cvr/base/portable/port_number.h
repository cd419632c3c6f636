// A port written as text in the service's answers (the Jingle-info servers, the relay's session
// answer): a decimal number from the start of the text.
#pragma once

#include <string>

namespace cvr {

// The number the text starts with; 0 when it does not start with digits or the number is no
// port (above 65535).
int ReadPort(const std::string& text);

}  // namespace cvr
