// LeakSanitizer in the sanitizer build: fontconfig keeps the parts of its patterns behind
// offsets rather than pointers, so the drawn receipt's font configuration and the font map
// caches built on it, which live as long as the process, look unreachable to the leak
// checker at exit. Allocations made inside libfontconfig are therefore not reported; a leak
// anywhere else still is. (In the normal build this function is never called.)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
