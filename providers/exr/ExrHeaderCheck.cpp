#include "providers/exr/ExrHeaderCheck.h"

#include "providers/core/FileInput.h"

namespace gp {
namespace {

// Attribute and type names are at most 255 bytes (31 in files of the first version).
constexpr int kMaxName = 256;
// Real headers have a few dozen attributes; a file claiming more is not worth reading.
constexpr int kMaxAttributes = 4096;
constexpr int kMaxParts = 1024;

// A name ended by a zero byte; false at the end of the file or past kMaxName.
bool ReadName(FdReader& reader, std::string& name) {
  name.clear();
  for (char c; name.size() < kMaxName;) {
    if (reader.Read(&c, 1) != 1) return false;
    if (c == '\0') return true;
    name.push_back(c);
  }
  return false;
}

}  // namespace

bool ExrHeadersWithinFile(int fd, std::uint64_t fileSize, std::string& why) {
  FdReader reader(fd);
  std::uint8_t start[8];
  if (reader.Read(start, sizeof start) != sizeof start) return why = "no header", false;
  const bool multipart = (start[5] & 0x10) != 0;
  std::string name, type;
  for (int part = 0; part < kMaxParts; ++part) {
    for (int attribute = 0;; ++attribute) {
      if (attribute == kMaxAttributes) return why = "too many attributes", false;
      if (!ReadName(reader, name)) return why = "a header that does not end", false;
      if (name.empty()) break;  // the end of this header
      std::uint8_t length[4];
      if (!ReadName(reader, type) || reader.Read(length, 4) != 4) return why = "a header that does not end", false;
      const std::uint32_t size = length[0] | length[1] << 8 | length[2] << 16 | std::uint32_t{length[3]} << 24;
      if (size > 0x7fffffffu || size > fileSize - reader.Tell())
        return why = "the attribute " + name + " is longer than the file", false;
      if (!reader.Seek(reader.Tell() + size)) return why = "unreadable", false;
    }
    if (!multipart) return true;
    // Multi-part files end their list of headers with an empty one.
    std::uint8_t next = 0;
    if (reader.Read(&next, 1) != 1) return why = "the headers do not end", false;
    if (next == 0) return true;
    if (!reader.Seek(reader.Tell() - 1)) return why = "unreadable", false;
  }
  return why = "too many parts", false;
}

}  // namespace gp
