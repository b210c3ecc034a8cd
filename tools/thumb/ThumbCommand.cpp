#include "tools/thumb/ThumbCommand.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/Version.h"
#include "platform/imagepack/ImgBitmap.h"
#include "platform/windows/Ole32.h"
#include "service/ThumbnailService.h"
#include "shellthumb/ShellFunctions.h"
#include "tools/thumb/CommandLine.h"
#include "tools/thumb/ContainerPng.h"
#include "tools/thumb/FillCache.h"
#include "tools/thumb/PathChecks.h"

namespace gp::thumb {
namespace {

// The shell wants a full path, as the open dialog gives one.
std::string AbsolutePath(const std::string& path) {
  std::error_code ignored;
  const auto absolute = std::filesystem::absolute(path, ignored);
  return absolute.empty() ? path : absolute.lexically_normal().string();
}

// The output must never replace the input, whatever name it is reached by.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

int RunThumbCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const Parsed parsed = ParseCommandLine(args);
  if (parsed.help) {
    out << kUsage;
    return kExitThumbnail;
  }
  if (parsed.version) {
    out << "glimmerpane-thumb " << kVersion << "\n";
    return kExitThumbnail;
  }
  if (parsed.fill) return RunFillCache(*parsed.fill, out, err);
  if (!parsed.request) {
    err << parsed.error << "\n" << kUsage;
    return kExitUsage;
  }
  const Request& request = *parsed.request;
  const std::string input = AbsolutePath(request.input);
  const bool toStandardOutput = request.output == kStandardOutput;
  if (!toStandardOutput && (SameFile(input, request.output) || input == AbsolutePath(request.output))) {
    err << "OUTPUT must not be INPUT\n" << kUsage;
    return kExitUsage;
  }
  // Said at once and in one line each: no request is made for a name that cannot work.
  for (const std::string& problem :
       {InputProblem(request.input), toStandardOutput ? std::string() : OutputProblem(request.output)}) {
    if (!problem.empty()) {
      err << "glimmerpane-thumb: " << problem << "\n";
      return kExitNoThumbnail;
    }
  }

  UseThumbnailCache(request.useCache);
  // One request, then the process ends: a host kept for later requests would only cost a fork.
  ServeThumbnailRequestsDirectly();
  // The window's thread has OLE initialised for its whole life; so does this one.
  OleInitialize(nullptr);
  TImgBitmap container;
  const bool loaded =
      LoadShellThumbnail(FileSystemToWide(input), container, request.width, request.height, request.transparency);
  OleUninitialize();
  if (!loaded) {
    WaitForThumbnailWorkers();
    err << "Error loading thumbnail.\n";
    return kExitNoThumbnail;
  }
  if (toStandardOutput) {
    const std::vector<std::uint8_t> png = EncodeContainerPng(container);
    WaitForThumbnailWorkers();
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    out.flush();
    if (png.empty() || !out) {
      err << "glimmerpane-thumb: cannot write the PNG to standard output\n";
      return kExitNoThumbnail;
    }
    return kExitThumbnail;
  }
  const bool written = WriteContainerPng(container, request.output);
  const int reason = errno;
  // The worker's end (unmapping its libraries) overlapped with writing.
  WaitForThumbnailWorkers();
  if (!written) {
    err << "glimmerpane-thumb: cannot write " << QuotedName(request.output) << ": " << std::strerror(reason) << "\n";
    return kExitNoThumbnail;
  }
  return kExitThumbnail;
}

}  // namespace gp::thumb
