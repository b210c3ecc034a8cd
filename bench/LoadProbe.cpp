// Milliseconds that loading shared libraries costs a fresh process: dlopens each argument in
// turn (as the shell loads a provider module, RTLD_NOW | RTLD_LOCAL) and prints the total.
// A library loads once per process, so bench/load-cost.sh runs this many times.
//   glimmerpane-load-probe LIBRARY...
#include <dlfcn.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i < argc; ++i) {
    if (::dlopen(argv[i], RTLD_NOW | RTLD_LOCAL) == nullptr) {
      std::fprintf(stderr, "%s\n", ::dlerror());
      return 1;
    }
  }
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("%.2f\n", elapsed.count());
  return 0;
}
