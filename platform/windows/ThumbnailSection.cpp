#include "platform/windows/ThumbnailSection.h"

#include "service/ThumbnailService.h"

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
  const gp::thumbhost::HostResult result = gp::service::RenderThumbnailOf(path, {requested.cx, requested.cy}, picture);
  // A provider that ignored the box is a broken provider, not a bigger thumbnail.
  if (result == gp::thumbhost::HostResult::kMalformedAnswer) return E_FAIL;
  if (result != gp::thumbhost::HostResult::kPicture) return WTS_E_FAILEDEXTRACTION;
  // The cache and the installed thumbnailers fit their pictures too; checked all the same.
  if (picture.width <= 0 || picture.height <= 0 || picture.width > requested.cx || picture.height > requested.cy ||
      picture.bgra.size() != static_cast<std::size_t>(picture.width) * picture.height * 4)
    return E_FAIL;

  BITMAPINFOHEADER header{};
  header.biWidth = picture.width;
  header.biHeight = ThumbnailSectionIsTopDown(requested) ? -picture.height : picture.height;
  header.biBitCount = 32;
  // Stored row y holds picture row y in both orders; the header's sign alone decides which end
  // a reader meets first. The section takes the picture's bytes as they are.
  HBITMAP made = CreateDIBSectionWithBits(header, std::move(picture.bgra));
  if (made == nullptr) return E_OUTOFMEMORY;
  *section = made;
  return S_OK;
}
