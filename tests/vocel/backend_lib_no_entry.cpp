// A shared library that is no backend library: it exports neither entry point.
extern "C" __attribute__((visibility("default"))) int backend_lib_no_entry_marker(void) { return 1; }
