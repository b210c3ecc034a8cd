// The one switch for tracing: GLIMMERPANE_TRACE set to anything but "" or "0" turns it on, and
// every layer that says more under it (the registry, the host, the shell) asks here.
#pragma once

#include <cstdlib>
#include <cstring>

namespace gp {

inline bool TraceEnabled() {
  const char* value = std::getenv("GLIMMERPANE_TRACE");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

}  // namespace gp
