// The built-in live-source makers of the deck: the internet-stream and the sound-card source.
#include "audio/mixer/deck.h"

#if __has_include("audio/sources/stream_handler.h")
#include "audio/sources/stream_handler.h"
#define ZENTAVO_HAVE_STREAM_HANDLER 1
#endif
#if __has_include("audio/sources/soundcard_input_handler.h")
#include "audio/sources/soundcard_input_handler.h"
#define ZENTAVO_HAVE_SOUNDCARD_INPUT 1
#endif

namespace zentavo::audio {

LiveSourceFactory default_live_source_factory() {
    LiveSourceFactory factory;
#ifdef ZENTAVO_HAVE_STREAM_HANDLER
    factory.make_stream = [](const std::string& url, int sample_rate) -> std::shared_ptr<LiveSource> {
        return std::make_shared<StreamHandler>(url, sample_rate);
    };
#endif
#ifdef ZENTAVO_HAVE_SOUNDCARD_INPUT
    factory.make_soundcard_input = [](int device_index, const std::string& device_name, int sample_rate,
                                      int block_size) -> std::shared_ptr<LiveSource> {
        return std::make_shared<SoundCardInputHandler>(device_index, device_name, sample_rate, block_size);
    };
#endif
    return factory;
}

}  // namespace zentavo::audio
