/*
 * Turns the command line into ServiceOptions and hands over to RunThumbnailerService, whose return
 * value becomes the exit status. Help and version end with 0 before any bus is touched, a bad
 * argument with 2. A later option overrides an earlier one, as each is stored when read.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Version.h"
#include "service/dbus/ThumbnailerService.h"

namespace {

constexpr char kUsage[] =
    "usage: glimmerpane-thumbnailer [--replace] [--idle-timeout SECONDS] [--workers N]\n"
    "       glimmerpane-thumbnailer --help | --version\n"
    "Serves org.freedesktop.thumbnails.Thumbnailer1 and Cache1 on the session bus (started by the bus\n"
    "on a client's first request); ends after SECONDS without work (default 60). --replace takes the\n"
    "names from the service holding them.\n";

// Accepts text only if all of it is a decimal number from 0 to max: for "12x" end stops at the x,
// for "" it stays at text. strtol reports overflow through errno alone, which is why errno is
// cleared first.
bool Number(const char* text, long max, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && value >= 0 && value <= max;
}

}  // namespace

int main(int argc, char** argv) {
  gp::dbus::ServiceOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    long value = 0;
    if (arg == "--replace") {
      options.replace = true;
    } else if ((arg == "--idle-timeout" || arg == "--workers") && i + 1 < argc &&
               Number(argv[i + 1], arg == "--workers" ? 256 : 24L * 3600, value)) {
      ++i;
      if (arg == "--workers")
        options.workers = static_cast<int>(value);
      else
        options.idleExit = std::chrono::seconds(value);
    } else if (arg == "--version") {
      std::printf("glimmerpane-thumbnailer %s\n", gp::kVersion);
      return 0;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "unknown argument %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  return gp::dbus::RunThumbnailerService(options);
}
