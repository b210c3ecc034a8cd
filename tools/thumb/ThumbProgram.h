// The whole of glimmerpane-thumb's main: the command, then the end of every process it started.
#pragma once

namespace gp::thumb {

// Runs the command line and returns the exit status once no process of the tool's is left.
int RunThumbProgram(int argc, char** argv);

}  // namespace gp::thumb
