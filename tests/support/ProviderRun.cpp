#include "tests/support/ProviderRun.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "platform/posix/UniqueFd.h"

namespace gp::test {

Verdict RenderFileWith(const ThumbnailProvider& provider, const std::filesystem::path& path, Box box, Picture& out) {
  // O_NONBLOCK as the registry opens: a test file that is a pipe must not block the test.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return Verdict::kBroken;
  std::vector<std::uint8_t> head(SourceFile::kHeadBytes);
  const ssize_t got = ::pread(fd.get(), head.data(), head.size(), 0);
  head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  if (!provider.Recognizes(head)) return Verdict::kNotMine;
  const SourceFile file(path.string(), fd.get(), std::filesystem::file_size(path), std::move(head));
  return provider.Render(file, box, out);
}

}  // namespace gp::test
