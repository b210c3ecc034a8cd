/*
 * Ties one source file to its cache entries. The constructor records the file's identity (URI,
 * modification second, size) and leaves the cache inactive when anything needed is missing. Lookup
 * and IsFresh then search the flavour folders and the fail folder, and Remember writes a picture
 * or a failure. Reading goes through ReadValid, which compares an entry's keys with the recorded
 * identity, while Write stores that same identity. Errors and exceptions turn into a miss or an
 * errno value, so a broken cache does not stop the request.
 */
#include "service/cache/ThumbnailCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>
#include <utility>

#include "base/UniqueFd.h"
#include "providers/core/Downscaler.h"
#include "providers/core/Registry.h"
#include "service/cache/CacheFolders.h"
#include "service/cache/EntryPng.h"
#include "service/cache/MimeGuess.h"

namespace gp::thumbcache {
namespace {

// Stored image sizes past this are not believed (no picture of ours is that large).
constexpr long long kMaxStoredSide = 1 << 20;

// The whole text has to be a number: "12a", " 12", "+12" and an empty text all give nullopt, as
// does a value that overflows.
std::optional<long long> WholeNumber(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Thumb::MTime may be written as "seconds.microseconds"; the standard compares whole seconds.
std::optional<long long> WholeSeconds(std::string_view text) {
  // "1700000000.25" gives 1700000000, while "1700000000.2x" is refused rather than cut at the dot.
  const auto dot = text.find('.');
  if (dot != std::string_view::npos) {
    const std::string_view fraction = text.substr(dot + 1);
    if (fraction.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    text = text.substr(0, dot);
  }
  return WholeNumber(text);
}

// The pointer refers into header.keys and is valid only while that header is neither moved nor
// destroyed.
const std::string* Key(const EntryHeader& header, const char* name) {
  const auto it = header.keys.find(name);
  return it == header.keys.end() ? nullptr : &it->second;
}

bool IsOurs(const EntryHeader& header) {
  const std::string* software = Key(header, "Software");
  // rfind from position 0 is a prefix test. The version is left out, so entries of other versions
  // count as ours too.
  return software != nullptr && software->rfind("Glimmerpane ", 0) == 0;
}

// Per thread, so the outcome has to be taken on the thread that called Remember; taking it resets
// it.
thread_local StoreOutcome lastStore;

}  // namespace

StoreOutcome TakeStoreOutcome() { return std::exchange(lastStore, StoreOutcome{}); }

// Keeps the descriptor beside the header, so that the pixels decoded later belong to the file
// whose keys were checked, even if a rename replaces the entry in between.
struct CachedFile::Entry {
  UniqueFd fd;
  EntryHeader header;
};

CachedFile::CachedFile(const std::string& absolutePath, bool useCache, DrawingTest isDrawing) : path_(absolutePath) {
  try {
    // O_NONBLOCK keeps the open from waiting on a pipe without a writer. The type is then checked
    // on the descriptor, so the path cannot change its meaning between check and use.
    UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    // The head the registry's recognisers read, so that the cache and the installed
    // thumbnailers judge a file as the providers do.
    head_ = ReadHead(fd.get(), static_cast<std::uint64_t>(info.st_size));
    // An empty head means a read failure unless the file itself is empty.
    readable_ = !head_.empty() || info.st_size == 0;
    mtime_ = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    size_ = static_cast<std::uint64_t>(info.st_size);
    scalable_ = isDrawing(head_);
    // The facts above are gathered even without the cache; only the entry's location is skipped.
    if (!useCache) return;
    root_ = CacheRoot();
    uri_ = FileUri(path_);
    if (root_.empty() || uri_.empty() || IsInsideCache(path_, root_)) return;
    name_ = EntryName(uri_);
    // Set last, after root_, uri_ and name_ have been assigned, because the public methods use
    // those only when active_ is true.
    active_ = true;
  } catch (...) {
    active_ = false;  // the request goes on without the cache
  }
}

bool CachedFile::ReadValid(const std::string& folderName, Entry& entry) const {
  const UniqueFd folder = OpenCacheFolder(root_, folderName, false);
  if (!folder) return false;
  entry.fd = OpenEntry(folder.get(), name_);
  if (!entry.fd) return false;
  std::optional<EntryHeader> header = ReadEntryHeader(entry.fd.get());
  if (!header) return false;
  const std::string* uri = Key(*header, "Thumb::URI");
  const std::string* mtime = Key(*header, "Thumb::MTime");
  const std::string* size = Key(*header, "Thumb::Size");
  // The modification time is required, and one that does not parse compares unequal to mtime_, so
  // the entry counts as stale.
  if (uri == nullptr || *uri != uri_ || mtime == nullptr || WholeSeconds(*mtime) != mtime_) return false;
  // The size is optional: absent it is accepted, present it must match.
  if (size != nullptr && WholeNumber(*size) != static_cast<long long>(size_)) return false;
  // Moved only now, since uri, mtime and size point into the header.
  entry.header = std::move(*header);
  return true;
}

// Decides from the header whether this flavour's entry can serve box, and decodes pixels only when
// out is given. wanted is the size to deliver; an entry smaller than that in either direction is
// refused, so the result is shrunk or passed on unchanged but not enlarged.
bool CachedFile::Hit(Flavour flavour, Box box, Picture* out) const {
  Entry entry;
  if (!ReadValid(FlavourFolder(flavour), entry)) return false;
  const EntryHeader& header = entry.header;
  const int flavourSide = FlavourSide(flavour);
  if (header.width > flavourSide || header.height > flavourSide) return false;

  const std::string* widthKey = Key(header, "Thumb::Image::Width");
  const std::string* heightKey = Key(header, "Thumb::Image::Height");
  // 0 where the key is absent or unbelievable.
  const auto side = [](const std::string* key) {
    // Zero, negative and unparsable values, and those above kMaxStoredSide, all become 0 and so
    // select the branch for an unknown image size.
    const std::optional<long long> value = key ? WholeNumber(*key) : std::nullopt;
    return value && *value > 0 && *value <= kMaxStoredSide ? static_cast<double>(*value) : 0.0;
  };
  const double imageWidth = side(widthKey), imageHeight = side(heightKey);
  FittedSize wanted{};
  if (imageWidth > 0 && imageHeight > 0) {
    // The picture's size says what a fresh render would give (an entry another program
    // enlarged is shrunk back to it).
    wanted = FitInBox(imageWidth, imageHeight, box, scalable_);
  } else if (box.width <= flavourSide && box.height <= flavourSide) {
    // Without it (most other programs' entries, and ours from an installed thumbnailer), as GIO
    // and the file managers use it: for the flavour's box or a smaller one, never enlarged.
    wanted = FitInBox(header.width, header.height, box, false);
  } else {
    // The image size is unknown and the box exceeds this flavour, so a larger picture might exist.
    // A 200x200 box is turned down here for the 128 folder but can be served from the 256 one.
    return false;
  }
  if (wanted.width <= 0 || wanted.height <= 0 || header.width < wanted.width || header.height < wanted.height)
    return false;

  if (out == nullptr) return true;  // the filler only asks whether the entry would serve

  // The path is only handed along with the descriptor; the bytes are read from entry.fd.
  const std::string shownPath = EntryPath(root_, flavour, name_);
  Picture picture;
  // Using the entry's own size as the box asks for the pixels unscaled; a result of any other size
  // is rejected, since the checks above relied on the header.
  if (!DecodePng(entry.fd.get(), shownPath, {header.width, header.height}, picture) || picture.width != header.width ||
      picture.height != header.height)
    return false;
  if (picture.width != wanted.width || picture.height != wanted.height) {
    picture = Downscale(picture.bgra.data(), static_cast<std::size_t>(picture.width) * 4, picture.width, picture.height,
                        RowFormat::kBgra8, wanted.width, wanted.height);
  }
  picture.SetSource(imageWidth, imageHeight, scalable_);
  *out = std::move(picture);
  return true;
}

// True only for an entry that matches the file's current state and fits its flavour. A stale or
// oversized one does not count, so Remember may replace it.
bool CachedFile::HoldsOthersEntry(Flavour flavour) const {
  Entry entry;
  if (!ReadValid(FlavourFolder(flavour), entry) || IsOurs(entry.header)) return false;
  const int side = FlavourSide(flavour);
  return entry.header.width > 0 && entry.header.height > 0 && entry.header.width <= side && entry.header.height <= side;
}

Answer CachedFile::Lookup(Box box, Picture& out) const {
  if (!active_ || box.width <= 0 || box.height <= 0) return Answer::kMiss;
  try {
    // Goes from the smallest flavour up, so the first entry large enough is used and the least
    // data decoded. The fail folder comes last: a usable picture outweighs a recorded failure.
    for (const Flavour flavour : kFlavours)
      if (Hit(flavour, box, &out)) return Answer::kHit;
    Entry failure;
    if (ReadValid(FailFolderName(), failure)) return Answer::kKnownFailure;
  } catch (...) {}
  return Answer::kMiss;
}

// Fresh means that there is nothing left to do, so a valid failure record counts as well as a
// usable entry.
bool CachedFile::IsFresh(Flavour flavour) const {
  if (!active_) return false;
  try {
    const int side = FlavourSide(flavour);
    if (Hit(flavour, {side, side}, nullptr)) return true;
    Entry failure;
    return ReadValid(FailFolderName(), failure);
  } catch (...) {
    return false;
  }
}

// A null picture records a failure. The return value is 0 both for success and when nothing had to
// be written; lastStore tells these apart.
int CachedFile::Remember(Box box, const Picture* picture) const {
  if (!active_) return 0;
  int error = 0;
  bool attempted = false;
  try {
    if (picture == nullptr) {
      // A failure entry carries its meaning in the keys; the single transparent pixel just makes
      // it a valid PNG, with 1 * 1 * 4 bytes as WriteEntryPng demands.
      Picture blank;
      blank.width = blank.height = 1;
      blank.bgra.assign(4, 0);
      attempted = true;
      error = Write(FailFolderName(), blank, false);
    } else if (const std::optional<Flavour> flavour = FlavourOfBox(box.width, box.height)) {
      // Counts as attempted even when another program's entry is kept, giving an outcome of true
      // with error 0.
      attempted = true;
      // Another program's valid entry shows the file as well as ours would: it stays.
      if (!HoldsOthersEntry(*flavour)) error = Write(FlavourFolder(*flavour), *picture, true);
    }
  } catch (...) {
    error = ENOMEM;
  }
  // A box that matches no flavour leaves an earlier outcome in place.
  if (attempted) lastStore = {true, error};
  return error;
}

int CachedFile::Write(const std::string& folderName, const Picture& picture, bool withMime) const {
  const UniqueFd folder = OpenCacheFolder(root_, folderName, true);
  if (!folder) return errno != 0 ? errno : EIO;
  // These are the keys that ReadValid compares. They hold the values from construction, so if the
  // file's modification second or size changes during rendering, the entry is stale for the next
  // reader.
  EntryKeys keys = {
      {"Thumb::URI", uri_}, {"Thumb::MTime", std::to_string(mtime_)}, {"Thumb::Size", std::to_string(size_)}};
  if (withMime) keys.emplace_back("Thumb::Mimetype", GuessMimeType(path_, head_));
  // Without a source size the two keys are left out, and Hit later takes its branch for an unknown
  // image size.
  if (picture.sourceWidth > 0 && picture.sourceHeight > 0) {
    keys.emplace_back("Thumb::Image::Width", std::to_string(picture.sourceWidth));
    keys.emplace_back("Thumb::Image::Height", std::to_string(picture.sourceHeight));
  }
  keys.emplace_back("Software", SoftwareName());
  // The lambda may capture by reference because StoreEntry calls it before returning.
  return StoreEntry(folder.get(), name_, [&](int fd) { return WriteEntryPng(fd, picture, keys); });
}

}  // namespace gp::thumbcache
