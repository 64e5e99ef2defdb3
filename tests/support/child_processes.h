#pragma once
// The test program's own child processes, read from /proc: a test checks that the children it
// caused (encoders, decoders) are gone and reaped. Other processes on the machine, such as other
// tests' children, are never counted.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zentavo::test {

/// Process ids of this process's children whose command name is `name`; with `with_zombies`
/// false, those that have exited and wait to be reaped are left out.
inline std::vector<int> child_pids(const std::string& name, bool with_zombies = true) {
    std::vector<int> pids;
    const std::string self = std::to_string(getpid());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid != self || line.substr(open + 1, close - open - 1) != name) continue;
        if (with_zombies || state != "Z") pids.push_back(std::stoi(pid));
    }
    return pids;
}

}  // namespace zentavo::test
