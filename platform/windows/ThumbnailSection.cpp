#include "platform/windows/ThumbnailSection.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/thumbcache/InstalledThumbnailers.h"
#include "platform/thumbcache/ThumbnailCache.h"
#include "providers/core/Registry.h"

namespace {

std::atomic<bool> cacheInUse{true};

// The one place that decides where a thumbnail comes from: the cache, else a fresh render
// (our providers, then an installed thumbnailer), which the cache then records.
bool CachedRender(const std::string& path, gp::Box box, gp::Picture& picture) {
  const gp::thumbcache::CachedFile file(path, cacheInUse.load());
  const gp::thumbcache::Answer answer = file.Lookup(box, picture);
  if (answer != gp::thumbcache::Answer::kMiss && gp::TraceEnabled()) {
    std::fprintf(stderr, "glimmerpane: %s: %s\n", path.c_str(),
                 answer == gp::thumbcache::Answer::kHit ? "answered from the thumbnail cache"
                                                        : "the thumbnail cache holds a failure entry for it");
  }
  if (answer != gp::thumbcache::Answer::kMiss) return answer == gp::thumbcache::Answer::kHit;
  const bool rendered = gp::RenderThumbnail(path, box, picture) ||
                        (file.Readable() && gp::thumbcache::RenderWithInstalledThumbnailer(path, file.Head(), box, picture));
  file.Remember(box, rendered ? &picture : nullptr);
  return rendered;
}

}  // namespace

void UseThumbnailCache(bool use) { cacheInUse.store(use); }

// The desktop shell hands out thumbnails at the icon sizes (larger side 16, 32, 48 or 96) from
// its icon machinery as top-down sections, and every other size as a bottom-up section whose
// rows hold the picture top row first, so that reading it top row first through a scan-line
// accessor yields the bottom row first. Importers of shell thumbnails correct for exactly this,
// so the stand-in reproduces it; this is the one place that decides it.
bool ThumbnailSectionIsTopDown(SIZE requested) {
  const LONG larger = requested.cx > requested.cy ? requested.cx : requested.cy;
  return larger == 16 || larger == 32 || larger == 48 || larger == 96;
}

HRESULT MakeThumbnailSection(const std::string& path, SIZE requested, HBITMAP* section) {
  if (section == nullptr) return E_POINTER;
  *section = nullptr;
  if (requested.cx <= 0 || requested.cy <= 0) return E_INVALIDARG;
  gp::Picture picture;
  if (!CachedRender(path, {requested.cx, requested.cy}, picture)) return WTS_E_FAILEDEXTRACTION;
  // A provider that ignored the box is a broken provider, not a bigger thumbnail.
  if (picture.width > requested.cx || picture.height > requested.cy ||
      picture.bgra.size() != static_cast<std::size_t>(picture.width) * picture.height * 4)
    return E_FAIL;

  BITMAPINFOHEADER header{};
  header.biWidth = picture.width;
  header.biHeight = ThumbnailSectionIsTopDown(requested) ? -picture.height : picture.height;
  header.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP made = CreateDIBSection(header, &bits);
  if (made == nullptr) return E_OUTOFMEMORY;
  // Stored row y holds picture row y in both orders; the header's sign alone decides which end
  // a reader meets first.
  std::memcpy(bits, picture.bgra.data(), picture.bgra.size());
  *section = made;
  return S_OK;
}
