// VST3 hosting on JUCE's audio-processors module. JUCE's message loop runs on a std::thread of
// its own; creation, release, value texts and editor windows all run there.
#include "audio/effects/juce/plugin_host.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <dlfcn.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "audio/effects/juce/builtin_effect.h"

namespace zentavo::audio {

namespace {

/// Set while the host itself writes a parameter, so that the write is not taken for an edit in
/// the plug-in's own editor.
thread_local bool host_is_setting = false;

/// Discrete parameters with at most this many steps list the plug-in's text of every step.
constexpr int max_listed_steps = 64;

std::string to_std(const juce::String& text) { return text.toStdString(); }

// JUCE installs its X error handlers only in a JUCE application; in a host like ours Xlib's
// default handler would end the process on the first harmless error (a window-manager atom
// that does not exist without a window manager, say). Errors go to the handler that was there
// before (GTK ignores errors on displays it did not open) or are dropped.
using XErrorHandlerFunction = int (*)(void*, void*);
XErrorHandlerFunction previous_x_error_handler = nullptr;
XErrorHandlerFunction xlib_default_x_error_handler = nullptr;

int tolerant_x_error_handler(void* display, void* event) {
    if (previous_x_error_handler && previous_x_error_handler != xlib_default_x_error_handler)
        return previous_x_error_handler(display, event);
    return 0;
}

void install_x_error_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (!xlib) xlib = dlopen("libX11.so.6", RTLD_LAZY);
        if (!xlib) return;
        using Setter = XErrorHandlerFunction (*)(XErrorHandlerFunction);
        auto set = reinterpret_cast<Setter>(dlsym(xlib, "XSetErrorHandler"));
        xlib_default_x_error_handler = reinterpret_cast<XErrorHandlerFunction>(dlsym(xlib, "_XDefaultError"));
        if (set) previous_x_error_handler = set(tolerant_x_error_handler);
    });
}

}  // namespace

std::string identifier_safe_name(const std::string& name, std::size_t index, const std::vector<std::string>& taken) {
    std::string out;
    bool pending_separator = false;
    for (unsigned char c : name) {
        if (std::isalnum(c) && c < 0x80) {
            if (pending_separator && !out.empty()) out.push_back('_');
            pending_separator = false;
            out.push_back(static_cast<char>(std::tolower(c)));
        } else {
            pending_separator = true;
        }
    }
    if (out.empty()) out = "param_" + std::to_string(index);
    if (std::isdigit(static_cast<unsigned char>(out.front()))) out.insert(out.begin(), '_');
    const std::string base = out;
    for (int n = 2; std::find(taken.begin(), taken.end(), out) != taken.end(); ++n) out = base + "_" + std::to_string(n);
    return out;
}

// ---------------------------------------------------------------------------------------------
struct PluginHost::State {
    std::mutex mutex;
    std::condition_variable ready_cv;
    std::thread thread;
    bool started = false;
    bool ready = false;
    bool accepting = false;  // jobs may be posted
    std::atomic<bool> exiting{false};
    std::set<PluginInstance::Impl*> live;
    // Jobs for the loop's next pass (run_in_next_pass), and the event that wakes the loop for them.
    std::vector<std::function<void()>> next_pass;
    int next_pass_event = -1;

    bool on_message_thread() const { return juce::MessageManager::existsAndIsCurrentThread(); }

    void start() {
        std::unique_lock lock(mutex);
        if (started) return;
        started = true;
        thread = std::thread([this] {
            auto juce_init = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
            auto* manager = juce::MessageManager::getInstance();
            manager->setCurrentThreadAsMessageThread();
            const int event = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            if (event >= 0) {
                juce::LinuxEventLoop::registerFdCallback(event, [this](int fd) { run_next_pass_jobs(fd); });
            }
            {
                std::lock_guard guard(mutex);
                ready = true;
                accepting = true;
                next_pass_event = event;
            }
            ready_cv.notify_all();
            manager->runDispatchLoop();
            // At process exit some of JUCE's function-local statics are gone already; its
            // singletons are then left to the end of the process instead of being deleted.
            if (exiting.load()) {
                static juce::ScopedJuceInitialiser_GUI* kept_to_the_end = nullptr;
                kept_to_the_end = juce_init.release();
            }
        });
        ready_cv.wait(lock, [this] { return ready; });
        // Registered after JUCE's own statics exist, so that at exit the loop is shut down
        // before they are destroyed.
        std::atexit([] {
            auto& host = PluginHost::instance();
            host.state_->exiting.store(true);
            host.shutdown();
        });
    }

    // The loop's thread: the jobs queued for this pass.
    void run_next_pass_jobs(int fd) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read(fd, &count, sizeof count);
        std::vector<std::function<void()>> jobs;
        {
            std::lock_guard lock(mutex);
            jobs.swap(next_pass);
        }
        for (auto& job : jobs) job();
    }

    /// Like run(), but the job runs in a later pass of the loop than anything that has run so
    /// far. Each pass of JUCE's loop first collects the callbacks of every descriptor that is
    /// ready and then calls them: a callback of a plug-in's run loop collected in the pass in
    /// which its editor closes is still called after that. Releasing the last instance (which
    /// destroys that run loop) in the same pass would leave the callback to a destroyed object;
    /// an event descriptor written now is seen only by the next pass's collection.
    bool run_in_next_pass(const std::function<void()>& job) { return post_and_wait(job, true); }

    bool run(const std::function<void()>& job) { return post_and_wait(job, false); }

    // Runs the job on the loop's thread and waits for it (at once when already there); false
    // when the loop takes no more jobs.
    bool post_and_wait(const std::function<void()>& job, bool in_next_pass) {
        if (on_message_thread()) {
            job();
            return true;
        }
        start();
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        std::function<void()> wrapped = [job, done] {
            try {
                job();
            } catch (...) {
            }
            done->set_value();
        };
        {
            std::lock_guard lock(mutex);
            if (!accepting) return false;
            if (in_next_pass && next_pass_event >= 0) {
                next_pass.push_back(std::move(wrapped));
                const std::uint64_t one = 1;
                [[maybe_unused]] const auto put = ::write(next_pass_event, &one, sizeof one);
            } else if (!juce::MessageManager::callAsync(std::move(wrapped))) {
                return false;
            }
        }
        finished.wait();
        return true;
    }
};

// ---------------------------------------------------------------------------------------------
class PluginEditorWindow final : public juce::DocumentWindow {
public:
    PluginEditorWindow(const juce::String& title, juce::AudioProcessorEditor* editor, std::function<void()> on_close)
        : juce::DocumentWindow(title, juce::Colours::darkgrey, juce::DocumentWindow::closeButton, true),
          on_close_(std::move(on_close)) {
        setUsingNativeTitleBar(true);
        setContentOwned(editor, true);
        setResizable(editor->isResizable(), false);
        centreWithSize(getWidth(), getHeight());
        setVisible(true);
    }
    void closeButtonPressed() override {
        // Deletes this window: nothing may touch it afterwards.
        if (on_close_) on_close_();
    }

private:
    std::function<void()> on_close_;
};

struct PluginInstance::Impl final : public juce::AudioProcessorListener {
    std::unique_ptr<juce::AudioPluginInstance> processor;
    std::string name;
    bool instrument = false;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int output_channels = 2;
    bool has_editor = false;  // asked once at load: a VST3 answers by making a view
    std::vector<juce::AudioProcessorParameter*> parameters;
    std::vector<std::string> keys;
    std::unique_ptr<PluginEditorWindow> window;  // message thread only
    std::atomic<bool> editor_open{false};
    std::atomic<bool> processing{false};
    std::atomic<bool> released{false};
    std::mutex hook_mutex;
    std::function<void()> on_edit;
    std::weak_ptr<PluginHost::State> host;

    int index_of(const std::string& key) const {
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return static_cast<int>(i);
        return -1;
    }

    static bool is_boolean(const juce::AudioProcessorParameter& p) {
        // Hosted VST3 parameters never report isBoolean(); a toggle shows as two discrete steps.
        return p.isBoolean() || (p.isDiscrete() && p.getNumSteps() == 2);
    }

    // Message thread.
    void close_editor_now() {
        window.reset();
        editor_open.store(false);
    }

    // Message thread: the editor goes first, then the instance.
    void release_now() {
        close_editor_now();
        released.store(true);
        while (processing.load()) std::this_thread::yield();
        if (processor) {
            processor->removeListener(this);
            processor->releaseResources();
            processor.reset();
        }
        parameters.clear();
    }

    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {
        // Only edits made on the message thread by the plug-in's editor count; values the
        // plug-in reports from its processing (audio thread) and our own writes do not.
        if (host_is_setting || !juce::MessageManager::existsAndIsCurrentThread()) return;
        std::function<void()> hook;
        {
            std::lock_guard lock(hook_mutex);
            hook = on_edit;
        }
        if (hook) hook();
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
};

PluginInstance::PluginInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PluginInstance::~PluginInstance() = default;

std::string PluginInstance::name() const { return impl_->name; }
bool PluginInstance::is_instrument() const { return impl_->instrument; }

bool PluginInstance::process(float* left, float* right, int frames) {
    Impl& s = *impl_;
    s.processing.store(true);
    if (s.released.load() || !s.processor) {
        s.processing.store(false);
        return false;
    }
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag.store(false); }
    } done{s.processing};
    s.buffer.setSize(s.buffer.getNumChannels(), frames, false, false, true);
    s.buffer.clear();
    s.buffer.copyFrom(0, 0, left, frames);
    s.buffer.copyFrom(1, 0, right, frames);
    s.midi.clear();
    s.processor->processBlock(s.buffer, s.midi);
    if (s.output_channels >= 2) {
        std::copy_n(s.buffer.getReadPointer(0), frames, left);
        std::copy_n(s.buffer.getReadPointer(1), frames, right);
    } else if (s.output_channels == 1) {
        std::copy_n(s.buffer.getReadPointer(0), frames, left);
        std::copy_n(s.buffer.getReadPointer(0), frames, right);
    }
    return true;
}

std::vector<std::string> PluginInstance::parameter_keys() const { return impl_->keys; }

std::vector<PluginParameterInfo> PluginInstance::describe_parameters() const {
    std::vector<PluginParameterInfo> out;
    auto describe = [&] {
        for (std::size_t i = 0; i < impl_->parameters.size(); ++i) {
            const auto& p = *impl_->parameters[i];
            PluginParameterInfo info;
            info.key = impl_->keys[i];
            info.value = p.getValue();
            info.minimum = 0.0;
            info.maximum = 1.0;
            info.name = to_std(p.getName(128));
            if (const auto label = p.getLabel(); label.isNotEmpty()) info.label = to_std(label);
            info.is_discrete = p.isDiscrete();
            info.is_boolean = Impl::is_boolean(p);
            const int steps = p.getNumSteps();
            if (info.is_discrete && steps >= 2 && steps <= max_listed_steps)
                for (int k = 0; k < steps; ++k)
                    info.valid_values.push_back(to_std(p.getText(static_cast<float>(k) / static_cast<float>(steps - 1), 128)));
            info.value_text = to_std(p.getText(p.getValue(), 128));
            out.push_back(std::move(info));
        }
    };
    auto host = impl_->host.lock();
    if (!host || !host->run(describe)) return {};
    return out;
}

std::optional<PluginParamValue> PluginInstance::get_parameter(const std::string& key) const {
    const int i = impl_->index_of(key);
    if (i < 0 || impl_->released.load()) return std::nullopt;
    const auto& p = *impl_->parameters[static_cast<std::size_t>(i)];
    const double v = p.getValue();
    if (Impl::is_boolean(p)) return PluginParamValue{v >= 0.5};
    return PluginParamValue{v};
}

std::variant<float, std::string> PluginInstance::resolve_value(const std::string& key, const PluginParamValue& value) const {
    const int i = impl_->index_of(key);
    if (i < 0 || impl_->released.load()) return std::string("no parameter named '" + key + "'");
    auto& p = *impl_->parameters[static_cast<std::size_t>(i)];
    if (const bool* b = std::get_if<bool>(&value)) return *b ? 1.0f : 0.0f;
    if (const double* d = std::get_if<double>(&value)) {
        if (!std::isfinite(*d)) return std::string("value is not a finite number");
        if (*d < 0.0 || *d > 1.0) return std::string("value out of range 0..1");
        return static_cast<float>(*d);
    }
    const auto& text = std::get<std::string>(value);
    std::variant<float, std::string> result = std::string("value text not accepted: '" + text + "'");
    auto lookup = [&] {
        const int steps = p.getNumSteps();
        if (p.isDiscrete() && steps >= 2 && steps <= max_listed_steps) {
            for (int k = 0; k < steps; ++k) {
                const float v = static_cast<float>(k) / static_cast<float>(steps - 1);
                if (to_std(p.getText(v, 128)) == text) {
                    result = v;
                    return;
                }
            }
        }
        const float v = p.getValueForText(juce::String::fromUTF8(text.c_str()));
        if (std::isfinite(v) && v >= 0.0f && v <= 1.0f && to_std(p.getText(v, 128)) == text) result = v;
    };
    auto host = impl_->host.lock();
    if (!host || !host->run(lookup)) return std::string("plug-in host is not running");
    return result;
}

bool PluginInstance::set_normalised(const std::string& key, float value) {
    const int i = impl_->index_of(key);
    if (i < 0 || impl_->released.load()) return false;
    auto& p = *impl_->parameters[static_cast<std::size_t>(i)];
    if (p.getValue() == value) return false;
    host_is_setting = true;
    p.setValueNotifyingHost(value);
    host_is_setting = false;
    return true;
}

bool PluginInstance::has_editor() const { return impl_->has_editor && !impl_->released.load(); }

std::string PluginInstance::open_editor(const std::string& title) {
    auto host = impl_->host.lock();
    if (!host) return "plug-in host is not running";
    if (!PluginHost::instance().can_show_editors()) return "no display for the plug-in's editor";
    std::string error;
    Impl* s = impl_.get();
    const bool ran = host->run([&] {
        if (s->window) {
            s->window->toFront(true);
            return;
        }
        if (!s->processor || !s->processor->hasEditor()) {
            error = "the plug-in has no editor";
            return;
        }
        auto* editor = s->processor->createEditorIfNeeded();
        if (!editor) {
            error = "the plug-in's editor could not be created";
            return;
        }
        s->window = std::make_unique<PluginEditorWindow>(juce::String::fromUTF8(title.c_str()), editor,
                                                         [s] { s->close_editor_now(); });
        s->editor_open.store(true);
    });
    if (!ran) return "plug-in host is not running";
    return error;
}

void PluginInstance::close_editor() {
    if (!impl_->editor_open.load()) return;
    if (auto host = impl_->host.lock()) host->run([s = impl_.get()] { s->close_editor_now(); });
}

bool PluginInstance::editor_is_open() const { return impl_->editor_open.load(); }

void PluginInstance::set_on_edit(std::function<void()> hook) {
    std::lock_guard lock(impl_->hook_mutex);
    impl_->on_edit = std::move(hook);
}

// ---------------------------------------------------------------------------------------------
PluginHost::PluginHost() : state_(std::make_shared<State>()) {}

PluginHost::~PluginHost() { shutdown(); }

PluginHost& PluginHost::instance() {
    // Never destroyed: shutdown() runs from an exit handler registered when the loop starts.
    static PluginHost* host = new PluginHost();
    return *host;
}

bool PluginHost::run_on_message_thread(const std::function<void()>& job) { return state_->run(job); }

std::vector<std::string> PluginHost::list_plugin_names(const std::string& load_path, std::string& error) {
    std::vector<std::string> names;
    const bool ran = state_->run([&] {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile(types, juce::String::fromUTF8(load_path.c_str()));
        if (types.isEmpty()) error = "no VST3 plug-in found in " + load_path;
        for (auto* type : types) names.push_back(to_std(type->name));
    });
    if (!ran) error = "plug-in host is not running";
    return names;
}

std::shared_ptr<PluginInstance> PluginHost::load(const std::string& load_path, const std::optional<std::string>& plugin_name,
                                                 double sample_rate, std::string& error) {
    auto impl = std::make_unique<PluginInstance::Impl>();
    const bool ran = state_->run([&] {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile(types, juce::String::fromUTF8(load_path.c_str()));
        if (types.isEmpty()) {
            error = "No VST3 plug-in could be loaded from " + load_path;
            return;
        }
        const juce::PluginDescription* chosen = types[0];
        if (plugin_name && !plugin_name->empty()) {
            chosen = nullptr;
            for (auto* type : types)
                if (to_std(type->name) == *plugin_name) chosen = type;
            if (!chosen) {
                error = "No plug-in named '" + *plugin_name + "' in " + load_path;
                return;
            }
        }
        juce::String message;
        auto processor = format.createInstanceFromDescription(*chosen, sample_rate, EFFECT_MAX_BLOCK_FRAMES, message);
        if (!processor) {
            error = message.isNotEmpty() ? to_std(message) : "The plug-in could not be created: " + load_path;
            return;
        }
        auto layout = processor->getBusesLayout();
        if (!layout.inputBuses.isEmpty()) layout.inputBuses.getReference(0) = juce::AudioChannelSet::stereo();
        if (!layout.outputBuses.isEmpty()) layout.outputBuses.getReference(0) = juce::AudioChannelSet::stereo();
        processor->setBusesLayout(layout);
        processor->enableAllBuses();
        processor->setRateAndBufferSizeDetails(sample_rate, EFFECT_MAX_BLOCK_FRAMES);
        processor->prepareToPlay(sample_rate, EFFECT_MAX_BLOCK_FRAMES);

        const int channels = std::max({2, processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels()});
        impl->buffer.setSize(channels, EFFECT_MAX_BLOCK_FRAMES);
        impl->midi.ensureSize(256);
        impl->output_channels = processor->getMainBusNumOutputChannels();
        impl->name = to_std(processor->getName());
        impl->has_editor = processor->hasEditor();
        impl->instrument = chosen->isInstrument;
        for (auto* p : processor->getParameters()) {
            impl->parameters.push_back(p);
            impl->keys.push_back(identifier_safe_name(to_std(p->getName(128)), impl->keys.size(), impl->keys));
        }
        processor->addListener(impl.get());
        impl->processor = std::move(processor);
    });
    if (!ran) {
        error = "plug-in host is not running";
        return nullptr;
    }
    if (!impl->processor) return nullptr;

    impl->host = state_;
    PluginInstance::Impl* raw = impl.get();
    {
        std::lock_guard lock(state_->mutex);
        state_->live.insert(raw);
    }
    std::weak_ptr<State> weak = state_;
    return std::shared_ptr<PluginInstance>(new PluginInstance(std::move(impl)), [weak](PluginInstance* instance) {
        PluginInstance::Impl* s = &instance->impl();
        if (auto host = weak.lock()) {
            bool registered = false;
            {
                std::lock_guard lock(host->mutex);
                registered = host->live.erase(s) > 0;
            }
            if (registered) {
                // The editor goes in a pass of its own: callbacks the loop has already collected
                // for its window must run before the instance (and with the last one, the
                // plug-in's run loop) is destroyed.
                host->run([s] { s->close_editor_now(); });
                host->run_in_next_pass([s] { s->release_now(); });
            }
        }
        delete instance;
    });
}

bool PluginHost::can_show_editors() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    bool has_display = false;
    state_->run([&] {
        install_x_error_handler();
        has_display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    });
    return has_display;
}

void PluginHost::shutdown() {
    auto& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (!s.started || !s.accepting) return;
    }
    // Editors first, then the instances, then the loop.
    // Each in a pass of its own, so callbacks collected for an editor's window run before the
    // instances (and the plug-ins' run loop) are destroyed.
    std::set<PluginInstance::Impl*> live;
    {
        std::lock_guard lock(s.mutex);
        live.swap(s.live);
    }
    s.run([&live] {
        for (auto* impl : live) impl->close_editor_now();
    });
    s.run_in_next_pass([&live] {
        for (auto* impl : live) impl->release_now();
    });
    s.run([&s] {
        if (s.next_pass_event >= 0) juce::LinuxEventLoop::unregisterFdCallback(s.next_pass_event);
    });
    {
        std::lock_guard lock(s.mutex);
        s.accepting = false;
        if (s.next_pass_event >= 0) ::close(s.next_pass_event);
        s.next_pass_event = -1;
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }
    if (!s.thread.joinable()) return;
    // The loop's own thread cannot wait for itself (an exit() started from one of its callbacks).
    if (s.thread.get_id() == std::this_thread::get_id()) s.thread.detach();
    else s.thread.join();
}

}  // namespace zentavo::audio
