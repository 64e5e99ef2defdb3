#pragma once
// A small real disk for tests of what a full disk does: a tmpfs of a given size mounted on a
// fresh temporary folder (mounting needs root, as CI runs), unmounted and removed at the end.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/temp_dir.h"

namespace zentavo::test {

struct SmallDisk {
    explicit SmallDisk(std::size_t bytes) : folder("disk") {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", folder.path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
            mounted = true;
        } else {
            why_not = std::strerror(errno);
        }
    }
    ~SmallDisk() {
        if (mounted) ::umount2(folder.path.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const std::filesystem::path& path() const { return folder.path; }

    TempDir folder;
    bool mounted = false;
    std::string why_not;
};

}  // namespace zentavo::test
