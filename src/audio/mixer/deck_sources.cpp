// The built-in live-source makers of the deck: the internet-stream and the sound-card source.
#include "audio/mixer/deck.h"
#include "audio/sources/soundcard_input_handler.h"
#include "audio/sources/stream_handler.h"

namespace zentavo::audio {

// The makers capture nothing and hand their arguments on unchanged. Both return the new source as
// a shared pointer to the LiveSource base, so whoever calls the factory needs no knowledge of the
// concrete handler classes or of their headers.
LiveSourceFactory default_live_source_factory() {
    LiveSourceFactory factory;
    factory.make_stream = [](const std::string& url, int sample_rate) -> std::shared_ptr<LiveSource> {
        return std::make_shared<StreamHandler>(url, sample_rate);
    };
    factory.make_soundcard_input = [](int device_index, const std::string& device_name, int sample_rate,
                                      int block_size) -> std::shared_ptr<LiveSource> {
        return std::make_shared<SoundCardInputHandler>(device_index, device_name, sample_rate, block_size);
    };
    return factory;
}

}  // namespace zentavo::audio
