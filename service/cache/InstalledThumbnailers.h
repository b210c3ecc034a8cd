// The desktop's installed thumbnailers: `.thumbnailer` entries under $XDG_DATA_HOME/thumbnailers
// and each $XDG_DATA_DIRS folder's thumbnailers, which file managers run for types they cannot
// render themselves. The shell runs them for files that no provider of ours takes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "providers/core/ThumbnailProvider.h"

namespace gp::thumbcache {

struct ThumbnailerEntry {
  std::string file;               // the .thumbnailer it was read from
  std::string program;            // Exec's first word, resolved on PATH
  std::vector<std::string> exec;  // Exec split as the desktop entry rules quote it
  std::vector<std::string> mimeTypes;
};

// Reads one entry; nullopt when it is malformed, its TryExec or program cannot be found, or it
// is our own (which would only ask us again).
std::optional<ThumbnailerEntry> ReadThumbnailerEntry(const std::string& file);

// The folders searched, in order of precedence (the user's first).
std::vector<std::string> ThumbnailerFolders();

// The first entry whose MimeType lists mime; an entry of the user's hides a system one of the
// same file name.
std::optional<ThumbnailerEntry> FindThumbnailer(const std::string& mime);

// Exec with its field codes replaced: %i input path, %u input URI, %o output file, %s size, %%.
std::vector<std::string> ExpandExec(const std::vector<std::string>& exec, const std::string& input,
                                    const std::string& uri, const std::string& output, int size);

// A thumbnailer gets this long before it is killed (with everything it started).
inline constexpr std::chrono::milliseconds kThumbnailerDeadline{10'000};

// Runs the entry on the file (an argument vector, never a shell) with its own temporary output
// folder, resource limits and a deadline; its PNG output is decoded by our PNG provider and
// fitted into box. False for a failure, a hang, no output or output that is not a picture;
// cutOff, when given, tells a hang cut off at the deadline from the other failures.
bool RunThumbnailer(const ThumbnailerEntry& entry, const std::string& path, Box box, Picture& out,
                    std::chrono::milliseconds deadline = kThumbnailerDeadline, bool* cutOff = nullptr);

// The shell's last resort for a file (absolute path, first bytes head) that no provider of
// ours recognises: the installed thumbnailer for its MIME type, if there is one.
bool RenderWithInstalledThumbnailer(const std::string& path, std::span<const std::uint8_t> head, Box box, Picture& out,
                                    std::chrono::milliseconds deadline = kThumbnailerDeadline, bool* cutOff = nullptr);

}  // namespace gp::thumbcache
