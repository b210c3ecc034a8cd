/*
 * Keeps the thumbnail cache in step with files that were moved, copied, deleted or have vanished.
 * Each of the three entry points opens the existing cache folders once and then works by entry
 * name relative to those descriptors. The entry of a known URI is found directly, as its name is
 * computed from the URI. Entries below a folder are found by scanning and reading the Thumb::URI
 * key inside each PNG. A moved or copied entry is rewritten with new text keys, its image data
 * untouched, and stored under the new URI's name. Callers get no result back.
 */
#include "service/dbus/CacheMaintenance.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <optional>

#include "base/UniqueFd.h"
#include "service/cache/CacheFolders.h"
#include "service/cache/CacheLocation.h"
#include "service/cache/EntryPng.h"
#include "service/dbus/ThumbnailJob.h"

namespace gp::dbus {
namespace {

// The failure folder is listed beside the flavours, so a record that a file has no thumbnail is
// moved and deleted as a picture is.
std::vector<std::string> FolderNames() {
  std::vector<std::string> names;
  for (const thumbcache::Flavour flavour : thumbcache::kFlavours)
    names.emplace_back(thumbcache::FlavourFolder(flavour));
  names.push_back(thumbcache::FailFolderName());
  return names;
}

std::optional<std::vector<std::uint8_t>> ReadAll(int fd) {
  struct stat info {};
  // The size check comes before the allocation, which therefore stays within kMaxEntryBytes.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
      static_cast<std::uint64_t>(info.st_size) > thumbcache::kMaxEntryBytes)
    return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // A read of zero bytes means the file got shorter after fstat; a partial entry is refused
    // rather than passed on.
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

void PutBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// In a PNG chunk the length leaves out the four type bytes while the CRC covers them. With the key
// Thumb::URI and a value of 20 bytes, chunk holds 4 + 10 + 1 + 20 = 35 bytes and the length
// written is 31.
void AppendText(std::vector<std::uint8_t>& out, const std::string& key, const std::string& value) {
  std::vector<std::uint8_t> chunk = {'t', 'E', 'X', 't'};
  chunk.insert(chunk.end(), key.begin(), key.end());
  chunk.push_back(0);
  chunk.insert(chunk.end(), value.begin(), value.end());
  PutBigEndian(out, static_cast<std::uint32_t>(chunk.size() - 4));
  out.insert(out.end(), chunk.begin(), chunk.end());
  PutBigEndian(out, static_cast<std::uint32_t>(::crc32(0, chunk.data(), static_cast<uInt>(chunk.size()))));
}

// The PNG with the tEXt chunks of the keys given replaced (added after IHDR when absent); every
// other chunk as it was. Empty for what is not a whole PNG.
std::vector<std::uint8_t> WithKeys(const std::vector<std::uint8_t>& png,
                                   const std::map<std::string, std::string>& keys) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) return {};
  std::vector<std::uint8_t> out(png.begin(), png.begin() + 8);
  // The smallest chunk takes 12 bytes: length, type and CRC with no data. Requiring them here also
  // keeps the subtraction in the length check from wrapping. An IHDR of 13 data bytes at 8 ends at
  // 8 + 12 + 13 = 33, where the next chunk starts.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length =
        std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 | png[at + 3];
    if (length > png.size() - at - 12) return {};
    const std::uint8_t* type = &png[at + 4];
    const std::size_t end = at + 12 + length;
    bool replaced = false;
    if (std::memcmp(type, "tEXt", 4) == 0) {
      const auto* data = reinterpret_cast<const char*>(type + 4);
      // The key ends at a zero byte; strnlen stops at the chunk's end when there is none.
      const std::string key(data, ::strnlen(data, length));
      replaced = keys.count(key) != 0;
    }
    if (!replaced)
      out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(at),
                 png.begin() + static_cast<std::ptrdiff_t>(end));
    // The new text follows IHDR at once, whether or not the old keys exist. Old chunks with those
    // keys are dropped as the loop meets them, so each key ends up with one value.
    if (std::memcmp(type, "IHDR", 4) == 0)
      for (const auto& [key, value] : keys) AppendText(out, key, value);
    if (std::memcmp(type, "IEND", 4) == 0) return out;
    at = end;
  }
  return {};
}

// Owns the folder descriptors for the length of one call. With no cache root the list stays empty
// and the callers' loops do nothing.
struct Cache {
  std::string root = thumbcache::CacheRoot();
  std::vector<std::pair<std::string, UniqueFd>> folders;  // the folders that exist
  Cache() {
    if (root.empty()) return;
    for (const std::string& name : FolderNames()) {
      UniqueFd fd = thumbcache::OpenCacheFolder(root, name, false);
      if (fd) folders.emplace_back(name, std::move(fd));
    }
  }
};

std::optional<std::string> UriKey(int folder, const std::string& name) {
  const UniqueFd fd = thumbcache::OpenEntry(folder, name);
  if (!fd) return std::nullopt;
  const std::optional<thumbcache::EntryHeader> header = thumbcache::ReadEntryHeader(fd.get());
  if (!header) return std::nullopt;
  const auto it = header->keys.find("Thumb::URI");
  if (it == header->keys.end()) return std::nullopt;
  return it->second;
}

// The entry names of a folder (32 hex digits and .png), read through its descriptor.
std::vector<std::string> EntryNames(int folder) {
  std::vector<std::string> names;
  // A fresh open of "." has its own read position, so the same folder can be scanned again for the
  // next URI. It also gives closedir a descriptor to close, leaving the caller's open.
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() == 36 && name.compare(32, 4, ".png") == 0) names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

void MoveOne(int folder, const std::string& fromName, const std::string& toUri, bool keepSource) {
  const UniqueFd fd = thumbcache::OpenEntry(folder, fromName);
  if (!fd) return;
  const std::optional<std::vector<std::uint8_t>> bytes = ReadAll(fd.get());
  std::map<std::string, std::string> keys = {{"Thumb::URI", toUri}};
  std::string reason;
  if (const std::optional<std::string> path = PathOfFileUri(toUri, reason)) {
    struct stat info {};
    // An entry is valid only while this matches the file's modification time, and a copy may have
    // a new one. If the target cannot be examined, the old value stays.
    if (::stat(path->c_str(), &info) == 0) keys["Thumb::MTime"] = std::to_string(info.st_mtim.tv_sec);
  }
  const std::vector<std::uint8_t> moved = bytes ? WithKeys(*bytes, keys) : std::vector<std::uint8_t>();
  if (!moved.empty()) {
    thumbcache::StoreEntry(folder, thumbcache::EntryName(toUri), [&moved](int out) {
      for (std::size_t at = 0; at < moved.size();) {
        const ssize_t n = ::write(out, moved.data() + at, moved.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
      }
      return true;
    });
  }
  if (!keepSource) ::unlinkat(folder, fromName.c_str(), 0);
}

bool Below(const std::string& uri, const std::string& folderUri) {
  const std::string prefix = folderUri.back() == '/' ? folderUri : folderUri + "/";
  return uri.size() > prefix.size() && uri.compare(0, prefix.size(), prefix) == 0;
}

bool FileExists(const std::string& uri) {
  std::string reason;
  const std::optional<std::string> path = PathOfFileUri(uri, reason);
  struct stat info {};
  // lstat lets a symbolic link count as existing even when its target is gone.
  return path && ::lstat(path->c_str(), &info) == 0;
}

}  // namespace

void MoveEntries(const std::vector<std::string>& from, const std::vector<std::string>& to, bool keepSource) {
  const Cache cache;
  for (std::size_t i = 0; i < from.size() && i < to.size(); ++i) {
    // Empty names must not get past here, since back() is called on both further down.
    if (from[i].empty() || to[i].empty() || from[i] == to[i]) continue;
    std::string reason;
    const std::optional<std::string> toPath = PathOfFileUri(to[i], reason);
    struct stat info {};
    // The target is asked because after a move the source is no longer there.
    const bool folderMoved = toPath && ::stat(toPath->c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    for (const auto& [name, folder] : cache.folders) {
      if (!folderMoved) {
        MoveOne(folder.get(), thumbcache::EntryName(from[i]), to[i], keepSource);
        continue;
      }
      for (const std::string& entry : EntryNames(folder.get())) {
        const std::optional<std::string> uri = UriKey(folder.get(), entry);
        if (uri && Below(*uri, from[i])) {
          const std::string rest = uri->substr(from[i].size() + (from[i].back() == '/' ? 0 : 1));
          MoveOne(folder.get(), entry, (to[i].back() == '/' ? to[i] : to[i] + "/") + rest, keepSource);
        }
      }
    }
  }
}

void DeleteEntries(const std::vector<std::string>& uris) {
  const Cache cache;
  for (const std::string& uri : uris) {
    if (uri.empty()) continue;
    bool found = false;
    // The unlink stands before found so that it runs in every folder; the other way round, the
    // first success would skip the remaining flavours.
    for (const auto& [name, folder] : cache.folders)
      found = ::unlinkat(folder.get(), thumbcache::EntryName(uri).c_str(), 0) == 0 || found;
    // No entry of its own and a name without an extension: most likely a folder, whose files'
    // entries go with it. (The folder is gone and cannot be asked; a whole scan of the cache for
    // every deleted file without a thumbnail would cost a file manager's every delete.)
    const std::string last = uri.substr(uri.find_last_of('/', uri.size() - 2) + 1);
    if (found || last.find('.') != std::string::npos) continue;
    for (const auto& [name, folder] : cache.folders)
      for (const std::string& entry : EntryNames(folder.get())) {
        const std::optional<std::string> key = UriKey(folder.get(), entry);
        if (key && Below(*key, uri)) ::unlinkat(folder.get(), entry.c_str(), 0);
      }
  }
}

void CleanupEntries(const std::vector<std::string>& baseUris, std::uint32_t since) {
  const Cache cache;
  for (const auto& [name, folder] : cache.folders) {
    for (const std::string& entry : EntryNames(folder.get())) {
      struct stat info {};
      if (::fstatat(folder.get(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // Entries newer than since are kept, and 0 turns the age test off. With since 1000, an entry
      // written at 1001 stays and one from 1000 is examined further.
      if (since != 0 && info.st_mtim.tv_sec > static_cast<time_t>(since)) continue;
      const std::optional<std::string> uri = UriKey(folder.get(), entry);
      if (!uri) continue;
      bool under = baseUris.empty();
      for (const std::string& base : baseUris) under = under || *uri == base || Below(*uri, base);
      // An empty base list covers the whole cache; even then an entry goes only when its file is
      // not found.
      if (under && !FileExists(*uri)) ::unlinkat(folder.get(), entry.c_str(), 0);
    }
  }
}

}  // namespace gp::dbus
