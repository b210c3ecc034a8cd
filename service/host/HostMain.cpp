// glimmerpane-thumbhost: the shell's thumbnail host, started by the shell with its control
// socket (see HostServer.h); not meant to be run by hand.
#include "service/host/HostServer.h"

int main() { return gp::thumbhost::RunHost(&gp::thumbhost::RenderWithRegistry); }
