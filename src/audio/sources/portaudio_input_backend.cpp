/*
 * Turns PortAudio's device list into plain tables and runs capture streams that hand float blocks
 * to a callback. Queries copy what they need out of PortAudio's structures while a session object
 * keeps the library initialised. A stream object carries such a session itself, so PortAudio stays
 * up from before the device lookup until after the stream is closed. PortAudio error codes leave
 * as InputDeviceError with the library's text, while a missing device in a description is an empty
 * result.
 */
#include "audio/sources/portaudio_input_backend.h"

#include <portaudio.h>

#include <fmt/format.h>

#include "rt/thread_priority.h"
#include "utils/sound_library_lock.h"

namespace zentavo::audio {

namespace {

/// One PortAudio initialisation, ended when the object goes.
class PortAudioSession {
public:
    // Initialising and terminating take the shared library lock, but it is released between them,
    // so a long-lived session does not hold it. When Pa_Initialize fails the constructor throws
    // and the destructor never runs, which keeps Pa_Terminate paired with successful
    // initialisations only.
    PortAudioSession() {
        std::lock_guard library(utils::sound_library_lock());
        const PaError error = Pa_Initialize();
        if (error != paNoError) throw InputDeviceError(Pa_GetErrorText(error));
    }
    ~PortAudioSession() {
        std::lock_guard library(utils::sound_library_lock());
        Pa_Terminate();
    }
    PortAudioSession(const PortAudioSession&) = delete;
    PortAudioSession& operator=(const PortAudioSession&) = delete;
};

class PortAudioCaptureStream : public InputCaptureStream {
public:
    PortAudioCaptureStream(int index, int channels, int sample_rate, int frames_per_block, CaptureCallback callback)
        : channels_(channels), callback_(std::move(callback)) {
        // session_ is already constructed here, so the lookup runs on an initialised library.
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        if (info == nullptr) throw InputDeviceError(fmt::format("Device {} not found", index));
        PaStreamParameters parameters{};
        parameters.device = index;
        parameters.channelCount = channels;
        // Without the non-interleaved flag PortAudio delivers one interleaved buffer, which is
        // what on_block's cast to const float* relies on.
        parameters.sampleFormat = paFloat32;
        parameters.suggestedLatency = info->defaultLowInputLatency;
        PaError error = Pa_OpenStream(&stream_, &parameters, nullptr, sample_rate,
                                      static_cast<unsigned long>(frames_per_block), paClipOff, &PortAudioCaptureStream::on_block, this);
        if (error != paNoError) {
            stream_ = nullptr;
            throw InputDeviceError(Pa_GetErrorText(error));
        }
        error = Pa_StartStream(stream_);
        if (error != paNoError) {
            // The destructor does not run for a constructor that throws, so the opened stream has
            // to be closed here; session_ is still destroyed and ends the initialisation.
            Pa_CloseStream(stream_);
            stream_ = nullptr;
            throw InputDeviceError(Pa_GetErrorText(error));
        }
    }

    // Covers a stream dropped without close(): aborting discards pending buffers instead of
    // waiting for them. After close() stream_ is null and nothing happens here.
    ~PortAudioCaptureStream() override {
        if (stream_ != nullptr) {
            Pa_AbortStream(stream_);
            Pa_CloseStream(stream_);
        }
    }

    void close() override {
        if (stream_ == nullptr) return;
        PaStream* stream = stream_;
        // Cleared before the calls that can fail, so a throw below cannot lead the destructor or a
        // second close() to the same handle again.
        stream_ = nullptr;
        const PaError stop_error = Pa_StopStream(stream);
        // Closing is tried even when stopping failed; if both fail, the stop error is the one
        // reported.
        const PaError close_error = Pa_CloseStream(stream);
        if (stop_error != paNoError) throw InputDeviceError(Pa_GetErrorText(stop_error));
        if (close_error != paNoError) throw InputDeviceError(Pa_GetErrorText(close_error));
    }

private:
    static int on_block(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags flags, void* user) {
        auto* self = static_cast<PortAudioCaptureStream*>(user);
        if (!self->priority_asked_) {
            // A capture thread held up on a busy machine loses input; it gets the audio
            // threads' real-time priority where the system allows it (first block only).
            self->priority_asked_ = true;
            rt::request_realtime_priority(pthread_self());
        }
        // A block without input is passed over and the stream keeps running, since paContinue is
        // returned either way.
        if (input != nullptr && self->callback_)
            self->callback_(static_cast<const float*>(input), frames, self->channels_, flags);
        return paContinue;
    }

    PortAudioSession session_;  // constructed first, ended last
    PaStream* stream_ = nullptr;
    int channels_;
    CaptureCallback callback_;
    bool priority_asked_ = false;  // read and set on the callback thread only
};

}  // namespace

InputDeviceTable PortAudioInputBackend::query_devices() {
    PortAudioSession session;
    InputDeviceTable table;
    const PaHostApiIndex api_count = Pa_GetHostApiCount();
    // A negative count is itself the PortAudio error code, so it goes straight to Pa_GetErrorText.
    if (api_count < 0) throw InputDeviceError(Pa_GetErrorText(api_count));
    for (PaHostApiIndex i = 0; i < api_count; ++i) {
        const PaHostApiInfo* api = Pa_GetHostApiInfo(i);
        // An API without a name still gets an entry, because host_api_index refers to positions in
        // this list.
        table.host_api_names.emplace_back(api != nullptr && api->name != nullptr ? api->name : "");
    }
    const PaDeviceIndex device_count = Pa_GetDeviceCount();
    if (device_count < 0) throw InputDeviceError(Pa_GetErrorText(device_count));
    for (PaDeviceIndex i = 0; i < device_count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        InputDeviceDescription device;
        if (info != nullptr) {
            device.name = info->name != nullptr ? info->name : "";
            device.max_input_channels = info->maxInputChannels;
            device.host_api_index = info->hostApi;
        }
        // A device without info is added with its defaults (no name, 0 channels, API -1). Leaving
        // it out would shift later devices: with device 1 skipped, device 2 would be listed as 1
        // and opening it would reach the wrong one.
        table.devices.push_back(std::move(device));
    }
    return table;
}

std::optional<InputDeviceDescription> PortAudioInputBackend::describe_device(int index) {
    PortAudioSession session;
    // A failed count is negative, so an index of 0 or more is past it and the result is empty, as
    // for a device that is gone.
    if (index < 0 || index >= Pa_GetDeviceCount()) return std::nullopt;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (info == nullptr) return std::nullopt;
    InputDeviceDescription device;
    device.name = info->name != nullptr ? info->name : "";
    device.max_input_channels = info->maxInputChannels;
    device.host_api_index = info->hostApi;
    return device;
}

std::unique_ptr<InputCaptureStream> PortAudioInputBackend::open_input(int index, int channels, int sample_rate,
                                                                      int frames_per_block, CaptureCallback callback) {
    return std::make_unique<PortAudioCaptureStream>(index, channels, sample_rate, frames_per_block,
                                                    std::move(callback));
}

}  // namespace zentavo::audio
