// Compiled into each sanitized program that links the CELT library (native tests, fuzz targets).
// The library is not built with the sanitizers, but its calls of memcpy still reach their
// checks: its decoder copies between overlapping stretches of its own buffers, which is the
// library's affair and not a fault of the code under test.
extern "C" const char* __asan_default_suppressions() {
    return "interceptor_via_lib:libcelt0.so.0\n";
}
