// glimmerpane-thumbhost-test: the thumbnail host with the test-only providers.
#include "service/host/HostServer.h"
#include "tests/service/host/HostileProviders.h"

int main() { return gp::thumbhost::RunHost(&gp::test::RenderForTest); }
