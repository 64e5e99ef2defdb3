// The real-time primitives in one include.
#pragma once

#include "rt/mpsc_queue.h"
#include "rt/signal.h"
#include "rt/snapshot.h"
#include "rt/spsc_ring.h"
#include "rt/wake_signal.h"
