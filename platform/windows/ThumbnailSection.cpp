#include "platform/windows/ThumbnailSection.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/thumbhost/ThumbnailHost.h"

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
  // The providers run in the thumbnail host and see only the descriptor. Regular files only, and
  // opened without blocking, so a FIFO or a device cannot hang the request.
  const gp::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return WTS_E_FAILEDEXTRACTION;
  const std::size_t slash = path.rfind('/');
  const std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const gp::UniqueFd folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  gp::Picture picture;
  const gp::thumbhost::HostResult result =
      gp::thumbhost::SharedThumbnailHost().Render(file.get(), folder.get(), {requested.cx, requested.cy}, picture);
  // A provider that ignored the box is a broken provider, not a bigger thumbnail.
  if (result == gp::thumbhost::HostResult::kMalformedAnswer) return E_FAIL;
  if (result != gp::thumbhost::HostResult::kPicture) return WTS_E_FAILEDEXTRACTION;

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

void StartThumbnailHost() { gp::thumbhost::SharedThumbnailHost().Start(); }
