// glimmerpane-thumbhost-test: the thumbnail host with the test-only providers.
#include "platform/thumbhost/HostServer.h"
#include "tests/thumbhost/HostileProviders.h"

int main() { return gp::thumbhost::RunHost(&gp::test::RenderForTest); }
