// Text for the trace on a terminal, from bytes nobody vouches for: a worker's lines (written by
// a decoder that may have been taken over) and file names (whatever a download was called).
#pragma once

#include <string>
#include <string_view>

namespace gp::thumbhost {

// The bytes as printable UTF-8: C0 and C1 controls (raw or encoded, such as 0x9B and C2 9B),
// DEL, bidirectional overrides, isolates and marks, line separators and malformed UTF-8 each
// become '?', a tab a space; everything else is kept as it was.
std::string PrintableText(std::string_view bytes);

// One trace line per line of the worker's text, each as "glimmerpane: NAME: LINE", NAME being
// the file the shell itself opened: a worker cannot write a line about another file.
std::string TraceLinesAbout(std::string_view name, std::string_view workerText);

}  // namespace gp::thumbhost
