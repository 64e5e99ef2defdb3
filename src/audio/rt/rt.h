// The audio layer's real-time primitives in one include.
#pragma once

#include "audio/rt/mpsc_queue.h"
#include "audio/rt/release_queue.h"
#include "audio/rt/signal.h"
#include "audio/rt/snapshot.h"
#include "audio/rt/spsc_ring.h"
#include "audio/rt/wake_signal.h"
