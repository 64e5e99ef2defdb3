// A backend library built for another ABI version: the core must refuse it without registering.
#include "vocel.h"

extern "C" {

VOCEL_API uint32_t vocel_backend_library_abi(void) { return VOCEL_BACKEND_LIBRARY_ABI + 41; }

VOCEL_API VocelResult vocel_backend_library_register(const VocelLibraryHost*) { return VOCEL_ERROR_INTERNAL; }

}  // extern "C"
