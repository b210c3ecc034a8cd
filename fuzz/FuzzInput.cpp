#include "fuzz/FuzzInput.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/UniqueFd.h"

namespace gp::fuzz {

namespace {

// The providers read through a descriptor, so the bytes live in an anonymous file. Its path
// names a folder that does not exist: an SVG's references resolve to nothing on this machine.
constexpr const char* kInputPath = "/nonexistent-fuzz-folder/input";

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, data, size);
    if (wrote <= 0) return false;
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace

void RenderBytes(const ThumbnailProvider& provider, const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::vector<std::uint8_t> head(data, data + std::min(size, SourceFile::kHeadBytes));
  if (!provider.Recognizes(head)) return;
  const UniqueFd fd(::memfd_create("fuzz-input", MFD_CLOEXEC));
  if (!fd || !WriteAll(fd.get(), data, size)) std::abort();  // the harness, not the input, failed
  const SourceFile file(kInputPath, fd.get(), size, head);
  // A small box as the window asks for; 256 x 256 is the default request.
  Picture picture;
  (void)provider.Render(file, Box{256, 256}, picture);
}

}  // namespace gp::fuzz
