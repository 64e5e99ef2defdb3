/*
 * Plays audio through PortAudio. The host initialises the library on first use, and its queries
 * and stream opening all pass through that step. An opened stream hands the library its own
 * address, and the library's callback uses it to reach the stored render callback. Library errors
 * that are reported become AudioDeviceError with PortAudio's own text. The library is shut down
 * when the host is destroyed, so streams have to be closed before then.
 */
#include "audio/engine/portaudio_host.h"
#include "audio/engine/sound_library_diagnostics.h"
#include "rt/thread_priority.h"
#include "utils/sound_library_lock.h"

#include <portaudio.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace zentavo::audio {
namespace {

[[noreturn]] void throw_pa(PaError error) { throw AudioDeviceError(Pa_GetErrorText(error)); }

// Owns one PortAudio stream from construction to destruction. The library keeps a pointer to this
// object for its callback, so the object must stay at the same address until the stream is closed.
class PortAudioOutputStream final : public HostOutputStream {
public:
    PortAudioOutputStream(const OutputStreamParams& params, RenderCallback callback)
        : callback_(std::move(callback)) {
        PaStreamParameters output{};
        output.device = params.device >= 0 ? params.device : Pa_GetDefaultOutputDevice();
        if (output.device == paNoDevice) throw AudioDeviceError("No default output device available");
        const PaDeviceInfo* info = Pa_GetDeviceInfo(output.device);
        if (info == nullptr) throw_pa(paInvalidDevice);
        output.channelCount = params.channels;
        output.sampleFormat = paFloat32;
        // The request can raise the latency but not push it below the device's low default: with a
        // default of 0.01 s, asking for 0.005 gives 0.01 and asking for 0.05 gives 0.05.
        output.suggestedLatency = std::max(info->defaultLowOutputLatency, params.suggested_latency);
        output.hostApiSpecificStreamInfo = nullptr;
        channels_ = params.channels;
        const PaError error = Pa_OpenStream(&stream_, nullptr, &output, params.sample_rate,
                                            static_cast<unsigned long>(params.frames_per_buffer), paNoFlag,
                                            &PortAudioOutputStream::on_block, this);
        // The destructor does not run when the constructor throws; that leaks nothing here, since
        // a failed open leaves no stream to close.
        if (error != paNoError) {
            stream_ = nullptr;
            throw_pa(error);
        }
    }

    ~PortAudioOutputStream() override {
        if (stream_ == nullptr) return;
        // Pa_StopStream returns only once the callback has finished, so the members it uses are
        // still alive during its last run. Errors are ignored because a destructor must not throw.
        if (started_) Pa_StopStream(stream_);
        Pa_CloseStream(stream_);
    }

    void start() override {
        // Each start runs the callback on a thread of its own, which asks again on its first block.
        priority_asked_ = false;
        const PaError error = Pa_StartStream(stream_);
        if (error != paNoError) throw_pa(error);
        started_ = true;
    }

    // A stream that is not started counts as active, so false means that a started one has ended.
    // Negative error codes from the library also read as not active.
    bool is_active() const override { return !started_ || Pa_IsStreamActive(stream_) == 1; }

    double output_latency() const override {
        const PaStreamInfo* info = Pa_GetStreamInfo(stream_);
        return info != nullptr ? info->outputLatency : 0.0;
    }

    void stop() override {
        if (!started_) return;
        // Cleared before the call, so if stopping fails the destructor does not try it again and
        // goes straight to closing.
        started_ = false;
        const PaError error = Pa_StopStream(stream_);
        if (error != paNoError) throw_pa(error);
    }

private:
    static int on_block(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                        PaStreamCallbackFlags flags, void* user) noexcept {
        auto* self = static_cast<PortAudioOutputStream*>(user);
        auto* out = static_cast<float*>(output);
        if (!self->priority_asked_) {
            // The sound library runs its callback thread at normal priority, where a busy machine
            // can keep it from the device long enough to be heard. It gets the render threads'
            // real-time priority where the system allows it (one call, on the first block only);
            // where it does not, the thread plays on as it is.
            self->priority_asked_ = true;
            rt::request_realtime_priority(pthread_self());
        }
        CallbackTimeInfo info;
        if (time != nullptr) {
            info.available = true;
            info.current_time = time->currentTime;
            info.output_buffer_dac_time = time->outputBufferDacTime;
        }
        try {
            if (self->callback_) {
                self->callback_(out, frames, info, flags);
            } else {
                std::memset(out, 0, frames * static_cast<std::size_t>(self->channels_) * sizeof(float));
            }
        } catch (...) {
            // An exception must not cross the library's C frames. The callback may have written
            // part of the block before throwing, so the whole block is silenced: 256 stereo frames
            // are 2048 bytes. The stream then carries on with the next block.
            std::memset(out, 0, frames * static_cast<std::size_t>(self->channels_) * sizeof(float));
        }
        return paContinue;
    }

    RenderCallback callback_;
    PaStream* stream_ = nullptr;
    int channels_ = 2;
    bool started_ = false;
    bool priority_asked_ = false;  // set and read on the callback thread; reset before it starts
};

}  // namespace

PortAudioHost::~PortAudioHost() {
    std::lock_guard lock(mutex_);
    // Pa_Terminate must pair with a successful Pa_Initialize, so a host that was never used leaves
    // the library alone.
    if (!initialised_) return;
    std::lock_guard library(utils::sound_library_lock());
    Pa_Terminate();
}

void PortAudioHost::ensure_initialised() {
    std::lock_guard lock(mutex_);
    if (initialised_) return;
    route_sound_library_diagnostics_to_log();
    std::lock_guard library(utils::sound_library_lock());
    const PaError error = Pa_Initialize();
    if (error != paNoError) throw_pa(error);
    // Set only after success, so a failed attempt throws and the next call tries again. Holding
    // the mutex throughout makes concurrent first callers wait for one initialisation.
    initialised_ = true;
}

std::vector<HostDeviceInfo> PortAudioHost::devices() {
    ensure_initialised();
    const PaDeviceIndex count = Pa_GetDeviceCount();
    // PortAudio returns its error codes as negative counts, so the count itself is the error to
    // report.
    if (count < 0) throw_pa(count);
    std::vector<HostDeviceInfo> result;
    result.reserve(static_cast<std::size_t>(count));
    for (PaDeviceIndex i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info == nullptr) throw AudioDeviceError("Invalid device index " + std::to_string(i));
        HostDeviceInfo device;
        device.index = i;
        device.name = info->name != nullptr ? info->name : "";
        device.host_api = info->hostApi;
        device.max_output_channels = info->maxOutputChannels;
        device.max_input_channels = info->maxInputChannels;
        device.default_sample_rate = info->defaultSampleRate;
        result.push_back(std::move(device));
    }
    return result;
}

std::vector<std::string> PortAudioHost::host_api_names() {
    ensure_initialised();
    const PaHostApiIndex count = Pa_GetHostApiCount();
    if (count < 0) throw_pa(count);
    std::vector<std::string> names;
    for (PaHostApiIndex i = 0; i < count; ++i) {
        const PaHostApiInfo* info = Pa_GetHostApiInfo(i);
        // A missing name still takes a place as empty text, because the host_api number in
        // devices() is a position in this list.
        names.emplace_back(info != nullptr && info->name != nullptr ? info->name : "");
    }
    return names;
}

int PortAudioHost::default_output_device() {
    ensure_initialised();
    const PaDeviceIndex index = Pa_GetDefaultOutputDevice();
    return index == paNoDevice ? -1 : index;
}

std::unique_ptr<HostOutputStream> PortAudioHost::open_output_stream(const OutputStreamParams& params,
                                                                    RenderCallback callback) {
    ensure_initialised();
    // The constructor opens the stream and throws if it cannot; no audio runs until start().
    return std::make_unique<PortAudioOutputStream>(params, std::move(callback));
}

}  // namespace zentavo::audio
