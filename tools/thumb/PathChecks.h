// What stands in the way of reading INPUT or writing OUTPUT, said before the request is made, so
// that a typo gets its reason rather than "Error loading thumbnail.".
#pragma once

#include <string>

namespace gp::thumb {

// The OUTPUT that means standard output.
inline constexpr char kStandardOutput[] = "-";

// A file name as one line of a message: quoted, with control bytes (a newline, an escape) shown
// as \n or \xHH so a name cannot break the line or drive the terminal. Other bytes, UTF-8 or
// not, are left as they are.
std::string QuotedName(const std::string& name);

// Empty when INPUT can be opened for reading and is no folder; otherwise the message.
std::string InputProblem(const std::string& path);

// Empty when OUTPUT can be written (replaced through its folder, or written into when it is a
// pipe or device); otherwise the message.
std::string OutputProblem(const std::string& path);

}  // namespace gp::thumb
