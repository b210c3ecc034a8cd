// A look at an OpenEXR file's headers before libopenexr reads them: the library sizes each
// attribute by the length the file declares (a string attribute of 1.6 GB in a 400-byte file is
// allocated and zeroed), so every declared length is checked against what the file holds.
#pragma once

#include <cstdint>
#include <string>

namespace gp {

// True when every attribute of every header (one, or several for a multi-part file) lies within
// the file; false with the reason otherwise.
bool ExrHeadersWithinFile(int fd, std::uint64_t fileSize, std::string& why);

}  // namespace gp
