/*
 * Passes the arguments straight through; the process ends inside this call, through std::_Exit.
 */
#include "tools/thumb/ThumbProgram.h"

int main(int argc, char** argv) { return gp::thumb::RunThumbProgram(argc, argv); }
