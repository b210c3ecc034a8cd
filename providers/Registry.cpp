#include "providers/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "providers/HeifSniff.h"
#include "providers/PluginProvider.h"
#include "providers/SvgSniff.h"
#include "providers/TiffSniff.h"
#include "providers/UniqueFd.h"
#include "providers/VideoSniff.h"

namespace gp {

const ProviderList& DefaultProviders() {
  static const ProviderList providers = [] {
    ProviderList list;
    // Formats with exact magic bytes first: their sniffing never claims another's file.
    list.push_back(MakePngProvider());
    list.push_back(MakeJpegProvider());
    list.push_back(MakeGifProvider());
    list.push_back(MakeWebpProvider());
    list.push_back(MakeBmpProvider());
    // The families below load their decoders on demand (see PluginProvider.h). libtiff alone
    // brings eight libraries (JBIG, LERC, LZMA, zstd...) that no other request needs.
    list.push_back(MakePluginProvider("TIFF", "glimmerpane-tiff.so", HasTiffHeader));
    list.push_back(MakePluginProvider("HEIF", "glimmerpane-heif.so", HasHeifBrand));
    // SVG is recognised by looking for an <svg element in text, a weaker test than magic bytes.
    list.push_back(MakePluginProvider("SVG", "glimmerpane-svg.so", LooksLikeSvg));
    // Video stays last: FFmpeg's probing accepts almost anything (images included), so it
    // only sees files that no image provider recognised.
    list.push_back(MakePluginProvider("video", "glimmerpane-video.so", LooksLikeVideoContainer));
    return list;
  }();
  return providers;
}

bool RenderThumbnail(const std::string& path, Box box, Picture& out) {
  if (box.width <= 0 || box.height <= 0) return false;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return false;
  return RenderOpenedFile(fd.get(), path, box, out);
}

bool RenderOpenedFile(int fd, const std::string& displayPath, Box box, Picture& out) {
  if (box.width <= 0 || box.height <= 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::vector<std::uint8_t> head(SourceFile::kHeadBytes);
  const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
  if (got <= 0) return false;
  head.resize(static_cast<std::size_t>(got));
  const SourceFile file(displayPath, fd, static_cast<std::uint64_t>(info.st_size), std::move(head));
  for (const auto& provider : DefaultProviders()) {
    if (!provider->Recognizes(file.Head())) continue;
    Picture picture;
    const Verdict verdict = provider->Render(file, box, picture);
    if (verdict == Verdict::kNotMine) continue;
    if (verdict == Verdict::kBroken || picture.Empty()) return false;
    out = std::move(picture);
    return true;
  }
  return false;
}

}  // namespace gp
