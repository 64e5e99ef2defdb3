// Whole-line writes to standard output and standard error, safe from any thread: lines printed
// from hooks on other threads never interleave mid-line.
#pragma once

#include <string_view>

namespace zentavo::cli {

/// Writes the text and a line end to standard output in one piece.
void print_line(std::string_view text);
/// Writes the text and a line end to standard error in one piece.
void print_error_line(std::string_view text);

}  // namespace zentavo::cli
