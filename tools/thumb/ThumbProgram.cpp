#include "tools/thumb/ThumbProgram.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "service/ThumbnailService.h"
#include "tools/thumb/ThumbCommand.h"

namespace gp::thumb {
namespace {

// Every process below this one that is still there: its children, and what they left behind
// (which comes back to it as their subreaper), each killed.
std::vector<pid_t> KillChildren() {
  std::vector<pid_t> killed;
  std::error_code ignored;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
    std::ifstream list(task.path() / "children");
    for (pid_t child; list >> child;) {
      ::kill(child, SIGKILL);  // our unreaped child: the pid is still its
      killed.push_back(child);
    }
  }
  return killed;
}

// Nothing the tool started outlives it, whatever a decoder did: a caller reading its output
// through $(...) gets the end of the pipe when the tool ends. Each killed child is waited for by
// its pid (a direct worker's namespace leaves its pid 1 to the tool, ending as its parent was
// killed), then the list is read again for what their ends handed over.
void EndEveryChild() {
  EndThumbnailHost();
  for (std::vector<pid_t> killed = KillChildren(); !killed.empty(); killed = KillChildren()) {
    for (const pid_t child : killed) {
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
    }
  }
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
}

}  // namespace

int RunThumbProgram(int argc, char** argv) {
  // What a worker leaves behind comes back to the tool, not to init, so that the tool can end it.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::vector<std::string> args(argv + 1, argv + argc);
  const int status = gp::thumb::RunThumbCommand(args, std::cout, std::cerr);
  EndEveryChild();
  // The thumbnail is renamed into place and closed, or the error is said, and no process of ours
  // is left: what is left to do is the libraries' destructors and unloading the provider
  // modules, which only cost time.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace gp::thumb
