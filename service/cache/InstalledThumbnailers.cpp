/*
 * Finds the desktop's thumbnailer for a MIME type and prepares its command line.
 * RenderWithInstalledThumbnailer drives the path: it gives way to the built-in providers, guesses
 * the type, lets FindThumbnailer walk the data folders and read entries until one matches, then
 * passes that entry to RunThumbnailer. Entries that lead back to this program are refused while
 * reading, by file name, TryExec and Exec, since running one would start the same search again.
 * ExpandExec fills in the arguments word by word.
 */
#include "service/cache/InstalledThumbnailers.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>

#include "providers/core/Registry.h"
#include "service/cache/CacheLocation.h"
#include "service/cache/GioContentTypes.h"
#include "service/cache/GlibOwners.h"
#include "service/cache/MimeGuess.h"

namespace gp::thumbcache {
namespace {

constexpr const char* kGroup = "Thumbnailer Entry";
constexpr const char* kOwnEntry = "glimmerpane.thumbnailer";
constexpr const char* kOwnProgram = "glimmerpane-thumb";

// A missing key and an empty one look the same to callers: both give an empty string.
std::string StringKey(GKeyFile* file, const char* key) {
  const GCharPtr value(LoadGlibCalls()->keyFileGetString(file, kGroup, key, nullptr));
  return value ? std::string(value.get()) : std::string();
}

std::string BaseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

bool IsExecutableFile(const std::string& path) {
  std::error_code error;
  // The regular-file test is needed because a folder with search permission passes access with
  // X_OK as well. The error_code overload turns a missing file into false instead of an exception.
  return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// The program as execvp would find it, resolved here so that the child only calls execve.
std::string ResolveProgram(const std::string& name) {
  if (name.empty()) return {};
  // As with execvp, a name containing a slash is used as it is and not looked up on PATH.
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  // The <= lets an empty last part be visited. For "/bin:" the parts are "/bin" (0 to 4) and "" (5
  // to 5), and the empty one means the current folder; start then becomes 6 and the loop ends.
  for (std::size_t start = 0; start <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string folder = folders.substr(start, end - start);
    std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

void AddDataFolder(std::vector<std::string>& folders, const std::string& base) {
  // Relative bases are ignored, so the search does not depend on the current folder.
  if (!base.empty() && base[0] == '/') folders.push_back(base + "/thumbnailers");
}

}  // namespace

std::optional<ThumbnailerEntry> ReadThumbnailerEntry(const std::string& file) {
  const GlibCalls* glib = LoadGlibCalls();
  if (BaseName(file) == kOwnEntry || glib == nullptr) return std::nullopt;
  const GKeyFilePtr keys(glib->keyFileNew());
  if (!glib->keyFileLoadFromFile(keys.get(), file.c_str(), G_KEY_FILE_NONE, nullptr)) return std::nullopt;
  const std::string tryExec = StringKey(keys.get(), "TryExec");
  // TryExec is optional, but one that is present must resolve to an executable, or the entry
  // counts as not installed.
  if (!tryExec.empty() && (BaseName(tryExec) == kOwnProgram || ResolveProgram(tryExec).empty())) return std::nullopt;

  ThumbnailerEntry entry;
  entry.file = file;
  const std::string exec = StringKey(keys.get(), "Exec");
  int argc = 0;
  char** argv = nullptr;
  if (exec.empty() || !glib->shellParseArgv(exec.c_str(), &argc, &argv, nullptr)) return std::nullopt;
  // Takes ownership only after a successful parse; the words are copied into entry.exec, so the
  // vector may be freed on return.
  const GStrvPtr words(argv);
  entry.exec.assign(argv, argv + argc);
  // Catches an entry stored under a different file name whose command is still this program.
  if (entry.exec.empty() || BaseName(entry.exec[0]) == kOwnProgram) return std::nullopt;
  // Only program holds the resolved path; exec[0] keeps the word as the entry wrote it.
  entry.program = ResolveProgram(entry.exec[0]);
  if (entry.program.empty()) return std::nullopt;

  gsize count = 0;
  const GStrvPtr types(glib->keyFileGetStringList(keys.get(), kGroup, "MimeType", &count, nullptr));
  // An entry without a MimeType key is refused; empty items in the list are skipped.
  if (!types) return std::nullopt;
  for (gsize i = 0; i < count; ++i)
    if (types.get()[i][0] != '\0') entry.mimeTypes.emplace_back(types.get()[i]);
  return entry;
}

std::vector<std::string> ThumbnailerFolders() {
  std::vector<std::string> folders;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // An empty XDG_DATA_HOME counts as unset. One that is set but relative adds no user folder at
  // all, because the HOME fallback is not tried then.
  if (dataHome != nullptr && dataHome[0] != '\0')
    AddDataFolder(folders, dataHome);
  else if (home != nullptr)
    AddDataFolder(folders, std::string(home) + "/.local/share");
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  const std::string dirs = dataDirs != nullptr && dataDirs[0] != '\0' ? dataDirs : "/usr/local/share:/usr/share";
  // Splits at colons as ResolveProgram does, but here an empty part is dropped by AddDataFolder.
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    AddDataFolder(folders, dirs.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

std::optional<ThumbnailerEntry> FindThumbnailer(const std::string& mime) {
  // Without GIO no type can be compared, so the search ends with nullopt.
  const GioContentTypes* gio = LoadGioContentTypes();
  std::set<std::string> seen;
  for (const std::string& folder : ThumbnailerFolders()) {
    std::error_code error;
    std::vector<std::string> files;
    // The error_code makes a folder that does not exist an empty range, which is common for the
    // user's one.
    for (const auto& item : std::filesystem::directory_iterator(folder, error))
      if (item.path().extension() == ".thumbnailer") files.push_back(item.path().string());
    // Directory order is unspecified; sorting makes the choice between two entries for the same
    // type repeatable.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
      // The name is recorded before the entry is read, so a user's entry hides the system one of
      // that name even when it is malformed or its program is missing.
      if (!seen.insert(BaseName(file)).second) continue;
      std::optional<ThumbnailerEntry> entry = ReadThumbnailerEntry(file);
      if (!entry) continue;
      for (const std::string& type : entry->mimeTypes)
        if (gio != nullptr && gio->equals(type.c_str(), mime.c_str())) return entry;
    }
  }
  return std::nullopt;
}

// Each word of exec yields exactly one argument, so a path with spaces stays whole. With size 256,
// "-s%s" becomes "-s256" and "%%s" becomes a literal "%s". Inserted text is not scanned again, so
// a percent sign in a file name survives.
std::vector<std::string> ExpandExec(const std::vector<std::string>& exec, const std::string& input,
                                    const std::string& uri, const std::string& output, int size) {
  std::vector<std::string> args;
  for (const std::string& word : exec) {
    std::string expanded;
    for (std::size_t i = 0; i < word.size(); ++i) {
      // A percent sign at the end of a word has no code after it and is kept.
      if (word[i] != '%' || i + 1 == word.size()) {
        expanded += word[i];
        continue;
      }
      switch (word[++i]) {
        case 'i': expanded += input; break;
        case 'u': expanded += uri; break;
        case 'o': expanded += output; break;
        case 's': expanded += std::to_string(size); break;
        case '%': expanded += '%'; break;
        default: break;  // unknown codes are dropped, as the desktop does
      }
    }
    args.push_back(std::move(expanded));
  }
  return args;
}

bool RenderWithInstalledThumbnailer(const std::string& path, std::span<const std::uint8_t> head, Box box, Picture& out,
                                    std::chrono::milliseconds deadline, bool* cutOff) {
  try {
    // A provider of ours that recognised the file has had its say; an installed one never overrides it.
    for (const auto& provider : DefaultProviders())
      if (provider->Recognizes(head)) return false;
    // The guess comes after the providers' check because it may load GIO, which files of a known
    // type do not need.
    const std::string mime = GuessMimeType(path, head);
    const std::optional<ThumbnailerEntry> entry = FindThumbnailer(mime);
    // Without an entry RunThumbnailer is not called, so cutOff keeps the value the caller gave it.
    const bool rendered = entry && RunThumbnailer(*entry, path, box, out, deadline, cutOff);
    if (TraceEnabled()) {
      if (!entry) {
        std::fprintf(stderr, "glimmerpane: %s: no installed thumbnailer takes %s\n", path.c_str(), mime.c_str());
      } else {
        std::fprintf(stderr, "glimmerpane: %s: the installed thumbnailer %s %s\n", path.c_str(), entry->file.c_str(),
                     rendered                       ? "rendered it"
                     : cutOff != nullptr && *cutOff ? "was cut off at its deadline"
                                                    : "failed");
      }
    }
    return rendered;
  } catch (...) {
    // Exceptions end here as a plain failure, for example one thrown while a directory is being
    // walked.
    return false;
  }
}

}  // namespace gp::thumbcache
