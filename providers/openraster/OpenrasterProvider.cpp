// Krita (.kra) and OpenRaster (.ora) thumbnails: the merged picture the file carries
// (mergedimage.png), else its thumbnail (Thumbnails/thumbnail.png, or Krita's preview.png),
// read through libzip from our descriptor and decoded by our PNG code
// (providers/core/PngDecode.h) as it inflates, so nothing is held whole. Each entry's size is
// checked against the file and the bounds before it is opened, and no more than that size is
// ever inflated.
#include <sys/types.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "providers/core/FileInput.h"
#include "providers/core/Limits.h"
#include "providers/core/PngDecode.h"
#include "providers/openraster/OpenrasterFamily.h"

namespace gp {
namespace {

// A merged picture is at most 4 bytes a pixel at the raster bound with little compression.
constexpr std::uint64_t kMaxEntryBytes = 1ull << 30;
// No drawing has more entries than this.
constexpr zip_int64_t kMaxEntries = 1 << 20;
constexpr std::array<const char*, 3> kPictures = {"mergedimage.png", "Thumbnails/thumbnail.png", "preview.png"};

// libzip reads the archive through this: pread on the descriptor the shell opened.
class FdSource {
 public:
  FdSource(int fd, std::uint64_t size) : fd_(fd), size_(size) { zip_error_init(&error_); }
  ~FdSource() { zip_error_fini(&error_); }
  FdSource(const FdSource&) = delete;
  FdSource& operator=(const FdSource&) = delete;

  static zip_int64_t Callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    return static_cast<FdSource*>(user)->Handle(data, length, command);
  }

 private:
  zip_int64_t Handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_OPEN: at_ = 0; return 0;
      case ZIP_SOURCE_READ: {
        const std::uint64_t n = std::min<std::uint64_t>(length, size_ - std::min(at_, size_));
        const std::size_t got = n == 0 ? 0 : ReadAt(fd_, at_, data, static_cast<std::size_t>(n));
        if (got < n) {
          zip_error_set(&error_, ZIP_ER_READ, 0);
          return -1;
        }
        at_ += got;
        return static_cast<zip_int64_t>(got);
      }
      case ZIP_SOURCE_CLOSE: return 0;
      case ZIP_SOURCE_STAT: {
        if (length < sizeof(zip_stat_t)) return -1;
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->size = size_;
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_SEEK: {
        const zip_int64_t to = zip_source_seek_compute_offset(at_, size_, data, length, &error_);
        if (to < 0) return -1;
        at_ = static_cast<std::uint64_t>(to);
        return 0;
      }
      case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(at_);
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, length);
      case ZIP_SOURCE_FREE: return 0;  // we own ourselves
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, -1);
      default: zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
  }

  int fd_;
  std::uint64_t size_;
  std::uint64_t at_ = 0;
  zip_error_t error_;
};

struct ArchiveDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct SourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
struct EntryClose {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Archive = std::unique_ptr<zip_t, ArchiveDiscard>;
using Source = std::unique_ptr<zip_source_t, SourceFree>;
using Entry = std::unique_ptr<zip_file_t, EntryClose>;

// The entry's PNG, inflated only as far as the decoder asks and never past the entry's size.
Verdict RenderEntry(zip_t* archive, zip_uint64_t index, std::uint64_t fileSize, Box box, Picture& out) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
      !(stat.valid & ZIP_STAT_COMP_SIZE))
    return Verdict::Broken("unreadable entry");
  if (stat.size > kMaxEntryBytes || stat.comp_size > fileSize) return Verdict::Broken("entry larger than the bounds");
  const Entry entry(zip_fopen_index(archive, index, 0));
  if (!entry) return Verdict::Broken(std::string("libzip: ") + zip_strerror(archive));
  std::uint64_t left = stat.size;
  const PngByteSource source = [&entry, &left](void* dest, std::size_t length) -> std::size_t {
    const std::uint64_t n = std::min<std::uint64_t>(length, left);
    if (n == 0) return 0;
    const zip_int64_t got = zip_fread(entry.get(), dest, n);
    if (got <= 0) return 0;
    left -= static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  };
  return DecodePngStream(source, box, out);
}

class OpenrasterProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "OpenRaster"; }

  bool Recognizes(std::span<const std::uint8_t> head) const override { return LooksLikeOpenRaster(head); }

  Verdict Render(const SourceFile& file, Box box, Picture& out) const override {
    FdSource reader(file.Fd(), file.Size());
    zip_error_t error;
    zip_error_init(&error);
    Source source(zip_source_function_create(FdSource::Callback, &reader, &error));
    zip_error_fini(&error);
    if (!source) return Verdict::Broken("libzip: no source");
    zip_error_init(&error);
    Archive archive(zip_open_from_source(source.get(), ZIP_RDONLY, &error));
    const std::string opened = zip_error_strerror(&error);
    zip_error_fini(&error);
    if (!archive) return Verdict::Broken("libzip: " + opened);
    static_cast<void>(source.release());  // the archive owns it now
    if (zip_get_num_entries(archive.get(), 0) > kMaxEntries) return Verdict::Broken("too many entries");
    Verdict verdict = Verdict::Broken("no merged image or thumbnail");
    for (const char* name : kPictures) {
      const zip_int64_t index = zip_name_locate(archive.get(), name, 0);
      if (index < 0) continue;
      Picture picture;
      verdict = RenderEntry(archive.get(), static_cast<zip_uint64_t>(index), file.Size(), box, picture);
      if (verdict == Verdict::kOk) {
        out = std::move(picture);
        return verdict;
      }
    }
    return verdict == Verdict::kNotMine ? Verdict::kBroken : verdict;
  }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakeOpenrasterProvider() { return std::make_unique<OpenrasterProvider>(); }

}  // namespace gp
