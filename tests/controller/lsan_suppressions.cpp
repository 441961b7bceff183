// LeakSanitizer in the sanitizer build: the controller tests draw receipts (PrintNFCe) and
// render them, so fontconfig's process-lifetime configuration is here too; it keeps its
// patterns behind offsets, which the leak checker cannot follow at exit (see
// tests/function/lsan_suppressions.cpp). Allocations inside libfontconfig are not reported;
// a leak anywhere else still is.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
