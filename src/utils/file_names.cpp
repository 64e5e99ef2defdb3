/*
 * Builds recording names from the local time, cleans name text, reads extensions and finds free
 * paths. The functions share no state. Only ensure_directory() changes the disk;
 * unique_file_path() looks at it but reserves nothing.
 */
#include "utils/file_names.h"

#include <cstdio>
#include <ctime>

namespace zentavo::utils {

namespace fs = std::filesystem;

std::string generate_recording_filename(std::string_view format_ext, std::string_view prefix,
                                        std::optional<std::chrono::system_clock::time_point> when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when.value_or(std::chrono::system_clock::now()));
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    // With a four-digit year the stamp has 15 characters, so the defaults give a name such as
    // recording_20250301_180422.wav.
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    std::string name(prefix);
    name += '_';
    name.append(stamp, n);
    name += '.';
    name += format_ext;
    return name;
}

std::string sanitize_filename(std::string_view filename) {
    std::string out(filename);
    for (char& c : out) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the test
        // below 0x20; the unsigned value keeps accented letters intact.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
                c = '_';
                break;
            default:
                if (u < 0x20 || u == 0x7F) c = '_';
        }
    }
    return out;
}

std::string get_file_extension(std::string_view filepath) {
    std::string ext = fs::path(std::string(filepath)).extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    // Lowers A to Z only, whatever the C locale: "Take.WAV" gives "wav" and "a.tar.GZ" gives "gz".
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

bool ensure_directory(const fs::path& directory) {
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec || !fs::is_directory(directory)) {
        if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
        std::printf("Error creating directory: %s\n", ec.message().c_str());
        std::fflush(stdout);
        return false;
    }
    return true;
}

fs::path unique_file_path(const fs::path& path) {
    std::error_code ec;
    // exists() follows links and reports false for a dangling one; the second test makes its name
    // count as taken too.
    if (!fs::exists(path, ec) && !fs::is_symlink(path, ec)) return path;
    const fs::path dir = path.parent_path();
    const std::string stem = path.stem().string();
    const std::string ext = path.extension().string();
    for (int i = 1; i < 100000; ++i) {
        fs::path candidate = dir / (stem + "_" + std::to_string(i) + ext);
        if (!fs::exists(candidate, ec) && !fs::is_symlink(candidate, ec)) return candidate;
    }
    return path;
}

}  // namespace zentavo::utils
