// The settings of single-deck recorders, built by the main window and stored in the mixer.
// Threads: a plain value type.
#pragma once

#include <optional>

#include "config/record.h"

namespace zentavo::audio {

struct RecorderSettings {
    int sample_rate = 44100;
    int channels = 2;
    int bit_depth = 16;
    std::string format = "wav";  ///< a recording format key, also the file extension
    int bitrate = 192;           ///< kbit/s
    double pre_roll_seconds = 30.0;

    /// Key by key from a record, each missing (or "None") key taking its fallback above.
    /// Raises std::invalid_argument for a value that is not a number where one is needed.
    static RecorderSettings from_record(const config::Record& record);
    config::Record to_record() const;
};

}  // namespace zentavo::audio
