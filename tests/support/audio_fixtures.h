#pragma once
// Audio fixtures made at test time by the real tools: sox's synth and ffmpeg's lavfi sources.
#include <filesystem>
#include <string>
#include <vector>

namespace zentavo::test {

/// A float WAV made with sox (`sox -n -r rate -c channels -b 32 -e floating-point path synth ...`):
/// `synth_args` are the synth arguments, e.g. {"2", "sine", "440"}. True when sox made the file.
bool make_sox_wav(const std::filesystem::path& path, const std::vector<std::string>& synth_args, int rate = 48000,
                  int channels = 2);

/// A file made with ffmpeg from a lavfi source (e.g. "sine=frequency=440:duration=2"), with
/// `output_args` before the output name (e.g. {"-ac", "2"}). True when ffmpeg made the file.
bool make_lavfi_audio(const std::filesystem::path& path, const std::string& source,
                      const std::vector<std::string>& output_args = {});

}  // namespace zentavo::test
