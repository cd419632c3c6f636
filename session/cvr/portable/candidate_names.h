// The candidate names of a call's channels, for the session statistics line. A channel's
// connection text names its best connection: the local side, " -> ", the remote side, each
// side "NAME:TYPE:ADDRESS:PORT"; the second field of each side is the candidate's type.
#pragma once

#include <cstddef>

namespace cvr {

// Writes "[C:%s, V:%s, A:%s] -> [C:%s, V:%s, A:%s]" into out (`size` bytes, the text cut to
// fit): the local names of the control, video and sound channels, then their remote names,
// upper-cased, "----" for a name that is missing. `texts` holds the three connection texts in
// that order (null or empty: the channel has none). True when all six names were found.
bool DescribeCandidateNames(const char* const texts[3], char* out, size_t size);

}  // namespace cvr
