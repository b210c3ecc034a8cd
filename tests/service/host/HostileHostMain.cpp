// glimmerpane-thumbhost-test: the thumbnail host with the test-only providers. With
// GP_TEST_HOST_STALL=1 it reads no request and spins, as a host that stopped answering would.
#include <cstdlib>
#include <cstring>

#include "service/host/HostServer.h"
#include "tests/service/host/HostileProviders.h"

int main() {
  if (const char* stall = std::getenv("GP_TEST_HOST_STALL"); stall != nullptr && std::strcmp(stall, "1") == 0) {
    volatile unsigned long turns = 0;
    for (;;) turns = turns + 1;
  }
  return gp::thumbhost::RunHost(&gp::test::RenderForTest);
}
