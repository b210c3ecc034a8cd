// Linked into the test programs that draw SVG: caches that fontconfig keeps for the life of the
// process, and the entity values librsvg 2.54 never frees, are the libraries' leaks, not ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:xmlParseEntityValue\n";
}
