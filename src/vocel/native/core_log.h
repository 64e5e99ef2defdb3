// The core's log: records go to the handler installed with vocel_set_log_handler.
// Threads: safe from any thread; the handler is never called while a new one is being installed.
#pragma once

#include "vocel.h"

namespace vocel::native {

void log(VocelLogLevel level, const char* source, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace vocel::native
