// Linked into the test programs that draw SVG: caches that fontconfig keeps for the life of the
// process are the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
