// The built-in registry: Orca (while it runs, speaking through Speech Dispatcher), Speech Dispatcher,
// eSpeak NG, and the backends of other platforms, which are never available here.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core_log.h"
#include "espeak_backend.h"
#include "registry.h"
#include "speechd_backend.h"

namespace vocel::native {
namespace {

/// The value of one variable in a process's environment; empty when it is unset or unreadable.
std::string environment_value(const std::string& pid, const char* name) {
    std::string value;
    // The "e" flag closes the file on exec, so a child process started meanwhile does not inherit
    // it.
    FILE* f = std::fopen(("/proc/" + pid + "/environ").c_str(), "re");
    if (!f) return value;
    // With the "=" included, a longer variable name that merely starts with `name` does not match.
    const std::string prefix = std::string(name) + "=";
    std::string entry;
    for (int c = std::fgetc(f);; c = std::fgetc(f)) {
        // Entries in environ are separated by NUL bytes. The end of the file also closes an entry,
        // so a last one without its NUL is still compared.
        if (c == EOF || c == '\0') {
            if (entry.compare(0, prefix.size(), prefix) == 0) {
                value = entry.substr(prefix.size());
                break;
            }
            entry.clear();
            if (c == EOF) break;
        } else {
            entry.push_back(static_cast<char>(c));
        }
    }
    std::fclose(f);
    return value;
}

/// True while a process named "orca" runs in this program's desktop session: the screen reader
/// reaches the program over the session bus, so one that runs on another bus (another user's
/// desktop, another virtual display) is not reading this program.
bool orca_running() {
    const char* own = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Must come before the scan: environment_value gives an empty string for a process it may not
    // read, and that would equal an empty address of our own.
    if (!own || !*own) return false;
    DIR* proc = opendir("/proc");
    if (!proc) return false;
    bool found = false;
    while (dirent* entry = readdir(proc)) {
        // Only the numeric entries of /proc are processes.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::string path = std::string("/proc/") + entry->d_name + "/comm";
        bool is_orca = false;
        // A process can end between readdir and this open; it then simply counts as no match.
        if (FILE* f = std::fopen(path.c_str(), "re")) {
            char comm[64] = {0};
            if (std::fgets(comm, sizeof comm, f)) {
                // The kernel ends comm with a newline, which would make the comparison fail.
                comm[std::strcspn(comm, "\n")] = 0;
                is_orca = std::strcmp(comm, "orca") == 0;
            }
            std::fclose(f);
        }
        // The environment is read only for a process with the right name. An Orca on another bus
        // leaves `found` false and the scan goes on, since a second one may be on ours.
        found = is_orca && environment_value(entry->d_name, "DBUS_SESSION_BUS_ADDRESS") == own;
        if (found) break;
    }
    closedir(proc);
    return found;
}

// Hands speech to an inner Speech Dispatcher backend, but only starts while Orca runs. Operations
// not forwarded here, such as pause or volume, stay unimplemented, which matches orca_features
// below.
class OrcaBackend final : public BackendImpl {
public:
    bool is_supported() override { return orca_running(); }
    VocelResult initialize() override {
        // Asked again although is_supported has the same test, because Orca may have quit between
        // the two calls.
        if (!orca_running()) return VOCEL_ERROR_BACKEND_NOT_AVAILABLE;
        return speech_->initialize();
    }
    VocelResult speak(const char* text, bool interrupt) override { return speech_->speak(text, interrupt); }
    // Output is speech alone here; nothing is sent to braille.
    VocelResult output(const char* text, bool interrupt) override { return speech_->speak(text, interrupt); }
    VocelResult stop() override { return speech_->stop(); }
    VocelResult is_speaking(bool* out) override { return speech_->is_speaking(out); }

private:
    std::unique_ptr<BackendImpl> speech_ = make_speechd_backend("orca");
};

// Stands in for kinds that cannot run here. As is_supported is false, the initialized flag is
// never set and the other operations stop at VOCEL_ERROR_NOT_INITIALIZED.
class UnavailableBackend final : public BackendImpl {
public:
    bool is_supported() override { return false; }
    VocelResult initialize() override { return VOCEL_ERROR_BACKEND_NOT_AVAILABLE; }
};

// Fills in one registry entry. The id comes from the name, so names must be unique: find returns
// the first entry with a matching id.
std::shared_ptr<BackendKind> kind(const char* name, std::int32_t priority, std::uint64_t features,
                                  std::function<std::unique_ptr<BackendImpl>()> make, std::function<bool()> available) {
    auto k = std::make_shared<BackendKind>();
    k->name = name;
    k->id = backend_id_of(name);
    k->priority = priority;
    k->features = features;
    k->make = std::move(make);
    k->available = std::move(available);
    return k;
}

}  // namespace

// Returns a borrowed pointer that is good only while the registry lives, or null for an unknown
// id.
const BackendKind* RegistryData::find(VocelBackendId id) const {
    for (const auto& k : kinds)
        if (k->id == id) return k.get();
    return nullptr;
}

std::shared_ptr<const RegistryData> make_builtin_registry() {
    auto data = std::make_shared<RegistryData>();
    constexpr std::uint64_t orca_features = VOCEL_FEATURE_IS_SUPPORTED_AT_RUNTIME | VOCEL_FEATURE_SPEAK |
                                            VOCEL_FEATURE_OUTPUT | VOCEL_FEATURE_IS_SPEAKING | VOCEL_FEATURE_STOP;
    // The highest priority, so the best-backend search tries Orca first; when it is not running,
    // the search moves on to Speech Dispatcher (100) and then eSpeak NG (50).
    data->kinds.push_back(kind("Orca", 120, orca_features, [] { return std::make_unique<OrcaBackend>(); }, orca_running));
    // Always reported as available: whether it really starts is only learned from initialize.
    data->kinds.push_back(kind("SpeechDispatcher", 100, SPEECHD_FEATURES, [] { return make_speechd_backend("vocel"); },
                               [] { return true; }));
    data->kinds.push_back(kind("eSpeakNG", 50, ESPEAK_FEATURES, make_espeak_backend, [] { return true; }));
    static const char* const elsewhere[] = {"Spiel", "SAPI", "OneCore", "NVDA", "JAWS", "UIA", "ZDSR", "ZoomText",
                                            "BoyPCReader", "PCTalker", "SenseReader", "SystemAccess", "WindowEyes",
                                            "AVSpeech", "VoiceOver"};
    // Registered all the same, so that their names and ids can be looked up. Priority 0 puts them
    // behind the three kinds above.
    for (const char* name : elsewhere)
        data->kinds.push_back(kind(name, 0, 0, [] { return std::make_unique<UnavailableBackend>(); }, [] { return false; }));
    return data;
}

}  // namespace vocel::native
