// Finishes a FLAC file whose encoder ended before it could (a full disk, a killed encoder): the
// last frame, when it is not whole, is cut off, and the stream's total sample count, which the
// encoder writes only at its end, is set to the samples of the frames the file holds. Works in
// place and needs no free space.
// Threads: any thread; the file must not be written meanwhile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zentavo::audio {

/// The samples (per channel) the file now holds; empty with *error when it is no FLAC stream or
/// cannot be changed.
std::optional<std::uint64_t> complete_flac_stream_length(const std::filesystem::path& path, std::string* error);

}  // namespace zentavo::audio
