// glimmerpane-thumb as a function, so tests can run it in process.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace gp::thumb {

enum ExitCode { kExitThumbnail = 0, kExitNoThumbnail = 1, kExitUsage = 2 };

// args without the program name; messages go to err.
int RunThumbCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace gp::thumb
