// glimmerpane-thumbhost: the shell's thumbnail host, started by the shell with its control
// socket (see HostServer.h); not meant to be run by hand, but it says what it is when asked.
#include <cstdio>
#include <cstring>

#include "base/Version.h"
#include "service/host/HostServer.h"

namespace {

constexpr char kUsage[] =
    "usage: glimmerpane-thumbhost [--help | --version]\n"
    "The thumbnail host of Glimmerpane's shell: the window and glimmerpane-thumb start it with its\n"
    "control socket on descriptor 3, and it renders each request in a confined worker process.\n"
    "It is not meant to be run by hand.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    if (std::strcmp(argv[1], "--version") == 0 && argc == 2) {
      std::printf("glimmerpane-thumbhost %s\n", gp::kVersion);
      return 0;
    }
    if ((std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) && argc == 2) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::fprintf(stderr, "unknown argument %s\n%s", argv[1], kUsage);
    return 2;
  }
  return gp::thumbhost::RunHost(&gp::thumbhost::RenderWithRegistry);
}
