/*
 * Turns one worker command into calls on the speech binding: it creates a backend, checks what
 * that backend can do, then lists choices or announces a text. Listing mostly answers failure with
 * a shorter or empty list, while speaking raises. Speaking falls back to the spd-say program only
 * when no backend can be created. Whatever is making sound, backend or child process, is
 * registered with WorkerTermination while in use, and access to it goes through hold(), so the
 * termination thread doesn't meet it half set up or already freed.
 */
#include "speech_worker.h"

#include <stdexcept>

#include "utils/child_process.h"
#include "utils/tts/backend_speech.h"
#include "utils/tts/speech_levels.h"
#include "utils/tts/tts_manager.h"
#include "worker_termination.h"

namespace zentavo::worker {

namespace {

// A constant rather than conditional blocks, so the code for both platforms is compiled
// everywhere.
constexpr bool ON_LINUX =
#ifdef __linux__
    true;
#else
    false;
#endif

/// The backend in use, registered for the termination thread for as long as it lives here.
class AnnouncingBackend {
public:
    AnnouncingBackend(std::unique_ptr<vocel::Backend> backend) : backend_(std::move(backend)) {
        features_ = backend_->features();
        const auto guard = WorkerTermination::instance().hold();
        WorkerTermination::instance().set_backend(backend_.get(), features_.supports_stop);
    }
    // This body runs before the members are destroyed, so the termination thread loses the pointer
    // before backend_ is freed.
    ~AnnouncingBackend() {
        const auto guard = WorkerTermination::instance().hold();
        WorkerTermination::instance().set_backend(nullptr, false);
    }
    vocel::Backend& backend() { return *backend_; }
    const vocel::BackendFeatures& features() const { return features_; }

private:
    std::unique_ptr<vocel::Backend> backend_;
    vocel::BackendFeatures features_;
};

}  // namespace

// A named engine is tried alone, with no fallback to another. For an empty name on Linux the
// result is never null, but the other two paths return whatever the context gives, so callers
// check for null.
std::unique_ptr<vocel::Backend> create_backend(vocel::Context& context, const std::string& engine_name) {
    if (!engine_name.empty()) return context.create(context.id_of(engine_name));
    if (!ON_LINUX) return context.create_best();
    static const std::pair<const char*, vocel::BackendId> order[] = {
        {"ORCA", vocel::BackendId::ORCA},
        {"SPIEL", vocel::BackendId::SPIEL},
        {"SPEECH_DISPATCHER", vocel::BackendId::SPEECH_DISPATCHER},
    };
    std::string failures;
    for (const auto& [name, id] : order) {
        try {
            if (auto backend = context.create(id)) return backend;
            // A null backend is turned into an exception so that it lands in the failure text like
            // any other, for example "ORCA: no backend; SPIEL: no backend".
            throw std::runtime_error("no backend");
        } catch (const std::exception& e) {
            if (!failures.empty()) failures += "; ";
            failures += std::string(name) + ": " + e.what();
        }
    }
    throw std::runtime_error("No supported Linux Vocel backend found: " + failures);
}

// Feeds the error message of speak(), so binding errors are written into the text instead of
// raised, which would hide the first error. If index 1 of 3 fails, the result reads "A, <backend
// 1: reason>, C".
std::string registry_snapshot(vocel::Context& context) {
    std::string snapshot;
    std::size_t count = 0;
    try {
        count = context.backends_count();
    } catch (const std::exception& e) {
        return std::string("<") + e.what() + ">";
    }
    for (std::size_t index = 0; index < count; ++index) {
        if (index) snapshot += ", ";
        try {
            snapshot += context.name_of(context.id_of(index));
        } catch (const std::exception& e) {
            snapshot += "<backend " + std::to_string(index) + ": " + e.what() + ">";
        }
    }
    return snapshot.empty() ? "<empty>" : snapshot;
}

ChoiceList list_engines() {
    vocel::Context context;
    ChoiceList choices;
    try {
        auto backend = create_backend(context, "");
        if (backend && utils::can_announce(backend->features())) {
            std::string name = backend->name();
            // The empty engine value makes this the default choice: handed back as an engine name,
            // it sends create_backend through its automatic selection again.
            choices.emplace_back(name.empty() ? std::string(utils::BEST_BACKEND_LABEL) : name, "");
        }
    } catch (const std::exception&) {
    }
    if (ON_LINUX) return choices;
    const std::size_t count = context.backends_count();
    for (std::size_t index = 0; index < count; ++index) {
        try {
            const std::string name = context.name_of(context.id_of(index));
            auto backend = context.create(context.id_of(index));
            // Creating each backend is the only way its features are learned here; one that fails
            // or cannot announce is left out and the loop goes on.
            if (backend && utils::can_announce(backend->features())) choices.emplace_back(name, name);
        } catch (const std::exception&) {
        }
    }
    return choices;
}

ChoiceList list_voices(const std::string& engine_name) {
    if (ON_LINUX && engine_name.empty()) return {};
    vocel::Context context;
    try {
        auto backend = create_backend(context, engine_name);
        if (!backend) return {};
        const auto features = backend->features();
        if (!utils::can_announce(features)) return {};
        return utils::list_voice_choices(*backend, features);
    } catch (const std::exception&) {
        return {};
    }
}

// Returning false lets speak() report its own backend error, while an exception from here replaces
// that error.
bool speak_with_speech_dispatcher(const utils::SpeakRequest& request) {
    if (!ON_LINUX || request.text.empty()) return false;
    const auto program = utils::find_program("spd-say");
    if (!program) return false;
    std::vector<std::string> argv{program->string(), "--wait"};
    // A negative volume leaves the option out, so spd-say uses its own setting; 0 is still passed
    // on as a real level. For the rate, 0 is the value that leaves it out.
    if (request.volume >= 0) {
        argv.push_back("--volume");
        argv.push_back(std::to_string(utils::spd_say_level(request.volume)));
    }
    if (request.rate != 0) {
        argv.push_back("--rate");
        argv.push_back(std::to_string(utils::spd_say_level(request.rate)));
    }
    argv.push_back("--");  // the text is never read as an option
    argv.push_back(request.text);

    utils::ChildOptions options;
    options.stdout_mode = utils::ChildStream::Inherit;
    options.stderr_mode = utils::ChildStream::Inherit;
    // When no server answers, spd-say would start one of its own (the speech library runs
    // $SPEECHD_CMD for that): point it at a program that refuses, so a missing server stays an error.
    options.extra_env = {"SPEECHD_CMD=/bin/false"};
    std::unique_ptr<utils::ChildProcess> child;
    std::string error;
    {
        // One hold covers both spawning and registering, so termination cannot fall between them
        // and miss a child that is already running.
        const auto guard = WorkerTermination::instance().hold();
        child = utils::ChildProcess::spawn(argv, options, &error);
        if (!child) throw std::runtime_error("spd-say could not be started: " + error);
        WorkerTermination::instance().set_child(child.get());
    }
    // Poll rather than block, so that the termination thread can still signal it.
    std::optional<int> status;
    // An empty optional means the child is still running. Exit code 0 is a filled optional, so
    // success ends the loop too.
    while (!(status = child->wait_for(std::chrono::milliseconds(500)))) {
    }
    {
        // Unregister before child goes out of scope, or the termination thread would keep a
        // dangling pointer.
        const auto guard = WorkerTermination::instance().hold();
        WorkerTermination::instance().set_child(nullptr);
    }
    if (*status != 0) throw std::runtime_error("spd-say failed with exit code " + std::to_string(*status));
    return true;
}

void speak(const std::string& config) {
    // Parsed before the binding is loaded, so a malformed request fails without reaching the
    // spd-say fallback.
    const utils::SpeakRequest request = utils::SpeakRequest::from_json(config);
    vocel::Context context;
    std::unique_ptr<vocel::Backend> created;
    try {
        created = create_backend(context, request.engine_name);
        if (!created) throw std::runtime_error("no backend");
    } catch (const std::exception& e) {
        if (speak_with_speech_dispatcher(request)) return;
        throw std::runtime_error(std::string(e.what()) + "; Vocel registry contains: " + registry_snapshot(context));
    }
    // Declared after context, so it is destroyed first and the backend never outlives the context
    // that created it.
    AnnouncingBackend announcing(std::move(created));
    vocel::Backend& backend = announcing.backend();
    const vocel::BackendFeatures& features = announcing.features();
    auto& termination = WorkerTermination::instance();
    {
        // Held from the settings through the announcement, then released before the wait, so
        // termination can step in while the text is being spoken.
        const auto guard = termination.hold();
        utils::apply_rate_and_volume(backend, features, request.rate, request.volume);
        if (const auto index = utils::find_voice_index(backend, features, request.voice_name))
            backend.set_voice(*index);
        // Each announcement has a process of its own: nothing to interrupt on Linux.
        if (!utils::announce_text(backend, features, request.text, !ON_LINUX))
            throw std::runtime_error("Vocel backend '" + backend.name() + "' cannot speak or output text");
    }
    utils::wait_for_speech_end(
        features.supports_is_speaking, request.text,
        [&] {
            // Locked for each query only, which leaves the termination thread room between two
            // polls.
            const auto guard = termination.hold();
            return backend.speaking();
        },
        utils::SpeechClock::steady());
}

}  // namespace zentavo::worker
