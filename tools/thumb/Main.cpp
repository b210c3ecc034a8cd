#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "tools/thumb/ThumbCommand.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const int status = gp::thumb::RunThumbCommand(args, std::cout, std::cerr);
  // The thumbnail is renamed into place and closed, or the error is said: what is left to do is
  // the libraries' destructors and unloading the provider modules, which only cost time.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}
