#include "providers/core/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "base/UniqueFd.h"
#include "providers/bmp/BmpFamily.h"
#include "providers/core/FileInput.h"
#include "providers/core/PluginProvider.h"
#include "providers/dds/DdsFamily.h"
#include "providers/exr/ExrFamily.h"
#include "providers/gif/GifFamily.h"
#include "providers/heif/HeifFamily.h"
#include "providers/jp2/Jp2Family.h"
#include "providers/jpeg/JpegFamily.h"
#include "providers/jxl/JxlFamily.h"
#include "providers/openraster/OpenrasterFamily.h"
#include "providers/pcx/PcxFamily.h"
#include "providers/png/PngFamily.h"
#include "providers/pnm/PnmFamily.h"
#include "providers/psd/PsdFamily.h"
#include "providers/qoi/QoiFamily.h"
#include "providers/radiance/RadianceFamily.h"
#include "providers/raw/RawFamily.h"
#include "providers/svg/SvgFamily.h"
#include "providers/tga/TgaFamily.h"
#include "providers/tiff/TiffFamily.h"
#include "providers/video/VideoFamily.h"
#include "providers/webp/WebpFamily.h"

namespace gp {

const ProviderList& DefaultProviders() {
  static const ProviderList providers = [] {
    ProviderList list;
    // Formats with exact magic bytes first: their sniffing never claims another's file.
    list.push_back(MakePngProvider());
    list.push_back(MakePluginProvider("JPEG", "glimmerpane-jpeg.so", HasJpegHeader));
    // The modules load their decoders on demand (see PluginProvider.h): a process that never
    // meets one of their files never maps their libraries (giflib; libwebp and its demuxer;
    // libtiff alone brings eight, JBIG, LERC, LZMA, zstd...).
    list.push_back(MakePluginProvider("GIF", "glimmerpane-gif.so", HasGifHeader));
    list.push_back(MakePluginProvider("WebP", "glimmerpane-webp.so", HasWebpHeader));
    list.push_back(MakeBmpProvider());
    list.push_back(MakePsdProvider());  // "8BPS": exact magic, our own reader, built in
    // Camera raws before TIFF: most are TIFFs underneath, and the raw recogniser claims only
    // those whose first directory shows what plain TIFFs never carry (RawFamily.h); a TIFF-based
    // one that libraw refuses is passed on to TIFF.
    list.push_back(MakePluginProvider("camera raw", "glimmerpane-raw.so", LooksLikeCameraRaw, RawNeedsLongerHead));
    list.push_back(MakePluginProvider("TIFF", "glimmerpane-tiff.so", HasTiffHeader));
    list.push_back(MakePluginProvider("HEIF", "glimmerpane-heif.so", HasHeifBrand));
    list.push_back(MakePluginProvider("JPEG XL", "glimmerpane-jxl.so", HasJxlSignature));
    list.push_back(MakePluginProvider("JPEG 2000", "glimmerpane-jp2.so", HasJp2Signature));
    list.push_back(MakePluginProvider("OpenEXR", "glimmerpane-exr.so", HasExrMagic));
    list.push_back(MakeRadianceProvider());
    list.push_back(MakeIcoProvider());
    list.push_back(MakeQoiProvider());
    list.push_back(MakePcxProvider());
    list.push_back(MakePnmProvider());
    list.push_back(MakeDdsProvider());
    // A ZIP whose first entry is a stored "mimetype" naming Krita or OpenRaster; libzip (and
    // the libcrypto it brings) is mapped only for these.
    list.push_back(MakePluginProvider("OpenRaster", "glimmerpane-openraster.so", LooksLikeOpenRaster));
    // SVG is recognised by looking for an <svg element in text, a weaker test than magic bytes.
    // Its prolog may run past the first head (white space, comments): it may ask for more.
    list.push_back(MakePluginProvider("SVG", "glimmerpane-svg.so", LooksLikeSvg, SvgNeedsLongerHead));
    // TGA has no magic bytes, only a header that must be plausible: it comes after every image
    // format with a signature or a text test, so that it never takes one of theirs; a file
    // without TGA's footer that fails the stricter test passes on (to video).
    list.push_back(MakeTgaProvider());
    // Video stays last: FFmpeg's probing accepts almost anything (images included), so it
    // only sees files that no image provider recognised.
    list.push_back(MakePluginProvider("video", "glimmerpane-video.so", LooksLikeVideoContainer));
    // Last of all, raw elementary streams, which have no header to tell them by: a start code
    // at the head lets the module's FFmpeg probe decide, so that files without one (a PDF, a
    // font) never load FFmpeg, and those it declines go on as no provider's.
    list.push_back(MakePluginProvider("video stream", "glimmerpane-video.so", MayBeElementaryVideo));
    return list;
  }();
  return providers;
}

bool IsScalableDrawing(std::span<const std::uint8_t> head) { return LooksLikeSvg(head); }

std::vector<std::string> FilesReferencedBy(int fd, const std::string& displayPath) {
  try {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return {};
    if (!LooksLikeSvg(ReadHead(fd, static_cast<std::uint64_t>(info.st_size)))) return {};
    return SvgReferencedFiles(fd, displayPath);
  } catch (...) {
    return {};  // out of memory: nothing is granted, and the drawing goes without its files
  }
}

const ThumbnailProvider* FindProvider(std::string_view name) {
  for (const std::unique_ptr<ThumbnailProvider>& provider : DefaultProviders())
    if (name == provider->Name()) return provider.get();
  return nullptr;
}

UniqueFd OpenForThumbnail(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
}

std::vector<std::uint8_t> ReadHead(int fd, std::uint64_t size) {
  std::vector<std::uint8_t> head(SourceFile::kHeadBytes);
  head.resize(ReadAt(fd, 0, head.data(), head.size()));
  const auto undecided = [&head] {
    for (const auto& provider : DefaultProviders()) {
      try {
        if (provider->NeedsLongerHead(head)) return true;
      } catch (...) {
        // a recogniser that cannot look asks for nothing
      }
    }
    return false;
  };
  // Only a head that filled its read can have more behind it.
  while (head.size() < SourceFile::kMaxHeadBytes && head.size() < size && !head.empty() && undecided()) {
    const std::size_t had = head.size();
    head.resize(std::min(2 * had, SourceFile::kMaxHeadBytes));
    head.resize(had + ReadAt(fd, had, head.data() + had, head.size() - had));
    if (head.size() == had) break;
  }
  return head;
}

std::optional<SourceFile> DescribeOpenedFile(int fd, const std::string& displayPath, std::string& failure) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    failure = std::string("cannot examine it: ") + std::strerror(errno);
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    failure = "not a regular file";
    return std::nullopt;
  }
  std::vector<std::uint8_t> head = ReadHead(fd, static_cast<std::uint64_t>(info.st_size));
  if (head.empty()) {
    failure = "empty or unreadable";
    return std::nullopt;
  }
  return SourceFile(displayPath, fd, static_cast<std::uint64_t>(info.st_size), std::move(head));
}

// bad_alloc derives from std::exception, so its handler has to come first to give the plainer
// reason.
Verdict RenderGuarded(const ThumbnailProvider& provider, const SourceFile& file, Box box, Picture& out) {
  try {
    return provider.Render(file, box, out);
  } catch (const std::bad_alloc&) {
    return Verdict::Broken("out of memory");
  } catch (const std::exception& e) {
    return Verdict::Broken(std::string("exception: ") + e.what());
  } catch (...) {
    return Verdict::Broken("unknown exception");
  }
}

namespace {

bool RecognizesGuarded(const ThumbnailProvider& provider, const SourceFile& file);

}  // namespace

Verdict RenderEmbeddedImage(std::span<const std::uint8_t> bytes, const std::string& displayPath, Box box,
                            Picture& out) {
  try {
    const SourceFile file(displayPath, bytes);
    for (const auto& provider : DefaultProviders()) {
      if (!RecognizesGuarded(*provider, file)) continue;
      Verdict verdict = RenderGuarded(*provider, file, box, out);
      if (verdict != Verdict::kNotMine) return verdict;
    }
    return Verdict::NotMine("no family takes the embedded image");
  } catch (...) {
    return Verdict::Broken("out of memory");
  }
}

namespace {

bool RecognizesGuarded(const ThumbnailProvider& provider, const SourceFile& file) {
  try {
    return provider.Recognizes(file.Head());
  } catch (...) {
    return false;  // a recogniser that cannot look cannot claim the file
  }
}

// A trace line is one line: libraries end their messages with newlines, some have several.
std::string Said(const Verdict& verdict, const char* what) {
  std::string reason = verdict.Reason();
  for (char& c : reason)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  while (!reason.empty() && reason.back() == ' ') reason.pop_back();
  return reason.empty() ? std::string(what) : std::string(what) + ": " + reason;
}

// With trace on, a first pass asks every provider and lists all that claim the head, so the trace
// also names those the second pass never reaches. Recognizes can therefore run twice for one
// provider.
void Run(const SourceFile& file, Box box, bool trace, Rendering& result) {
  if (trace) {
    std::string recognised;
    for (const auto& provider : DefaultProviders()) {
      if (!RecognizesGuarded(*provider, file)) continue;
      recognised += recognised.empty() ? "" : ", ";
      recognised += provider->Name();
    }
    result.trace.push_back("recognised by " + (recognised.empty() ? std::string("no provider") : recognised));
  }
  for (const auto& provider : DefaultProviders()) {
    if (!RecognizesGuarded(*provider, file)) continue;
    // Fresh for each provider, so nothing left by one that declined reaches the next.
    Picture picture;
    Verdict verdict = RenderGuarded(*provider, file, box, picture);
    // Leaves before result.provider is set, so the name stays empty when every provider declines.
    if (verdict == Verdict::kNotMine) {
      if (trace) result.trace.push_back(std::string(provider->Name()) + ": " + Said(verdict, "not mine"));
      continue;
    }
    result.provider = provider->Name();
    // A kOk without pixels is turned into a refusal here, before the trace and the caller see it;
    // no later provider is tried.
    if (verdict == Verdict::kOk && picture.Empty()) verdict = Verdict::Broken("gave an empty picture");
    if (verdict == Verdict::kOk) {
      if (trace) {
        result.trace.push_back(result.provider + ": rendered " + std::to_string(picture.width) + "x" +
                               std::to_string(picture.height));
      }
      result.picture = std::move(picture);
    } else if (trace) {
      result.trace.push_back(result.provider + ": " + Said(verdict, "refused"));
    }
    result.verdict = std::move(verdict);
    return;
  }
  // result.verdict is still its initial kNotMine here, even if a provider declined with a reason;
  // that reason is only in the trace.
  if (trace) result.trace.push_back("no provider took it");
}

}  // namespace

Rendering RenderOpenedFile(int fd, const std::string& displayPath, Box box, bool trace) {
  Rendering result;
  try {
    std::string failure;
    if (box.width <= 0 || box.height <= 0) {
      result.verdict = Verdict::Broken("empty box");
    } else if (const std::optional<SourceFile> file = DescribeOpenedFile(fd, displayPath, failure)) {
      Run(*file, box, trace, result);
    } else {
      result.verdict = Verdict::Broken(failure);
    }
    if (trace && result.trace.empty()) result.trace.push_back(Said(result.verdict, "not read"));
    const std::string prefix = "glimmerpane: " + displayPath + ": ";
    for (std::string& line : result.trace) line.insert(0, prefix);
  } catch (...) {
    // Only the bookkeeping above can get here (out of memory for a trace line).
    result.verdict = Verdict::Broken("out of memory");
    result.picture = {};
  }
  return result;
}

bool RenderThumbnail(const std::string& path, Box box, Picture& out) {
  try {
    const bool trace = TraceEnabled();
    // Owns the descriptor until this function returns, which covers the whole render;
    // RenderOpenedFile only borrows it.
    const UniqueFd fd = OpenForThumbnail(path);
    if (!fd) {
      if (trace) std::fprintf(stderr, "glimmerpane: %s: cannot open it: %s\n", path.c_str(), std::strerror(errno));
      return false;
    }
    Rendering result = RenderOpenedFile(fd.get(), path, box, trace);
    // Printed before the verdict is tested, so that failed requests leave their trace too.
    for (const std::string& line : result.trace) std::fprintf(stderr, "%s\n", line.c_str());
    // out is left untouched on failure.
    if (result.verdict != Verdict::kOk) return false;
    out = std::move(result.picture);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace gp
