// The small shared helpers in one include: ffmpeg probe, time and size texts, file names.
#pragma once

#include "utils/ffmpeg_probe.h"
#include "utils/file_names.h"
#include "utils/text_formats.h"
