#include <iostream>

#include "tools/thumb/ThumbCommand.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return gp::thumb::RunThumbCommand(args, std::cout, std::cerr);
}
