// Why a running recording stopped by itself: the disk filled, the recording folder went away, the
// encoder ended, or the file could not be written for another reason.
// Threads: a plain value, made on the thread that found the failure and read anywhere.
#pragma once

#include <string>

namespace zentavo::audio {

struct RecordingFailure {
    enum class Kind {
        DiskFull,      ///< no room left on the recording's disk (or the owner's quota is used up)
        FolderGone,    ///< the file or its folder is no longer there
        EncoderEnded,  ///< the encoder ended for a reason of its own
        WriteError,    ///< any other error of the file system
    };
    Kind kind = Kind::WriteError;
    /// The system's or the encoder's own words ("No space left on device"); for the log.
    std::string detail;
};

/// The reason in English words ("the disk is full"), as the catalogue holds it.
inline const char* recording_failure_reason(RecordingFailure::Kind kind) {
    switch (kind) {
        case RecordingFailure::Kind::DiskFull: return "the disk is full";
        case RecordingFailure::Kind::FolderGone: return "the recording folder is gone";
        case RecordingFailure::Kind::EncoderEnded: return "the encoder ended";
        case RecordingFailure::Kind::WriteError: return "the file could not be written";
    }
    return "the file could not be written";
}

}  // namespace zentavo::audio
