// The speech binding's public surface in one include.
#pragma once

#include "vocel/common.h"
#include "vocel/core.h"
#include "vocel/custom.h"
#include "vocel/dispatch.h"
#include "vocel/log.h"
