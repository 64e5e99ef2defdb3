/* Links the native core directly and uses only its C interface.
 *   native_smoke eSpeakNG TEXT      synthesises TEXT to memory: mono, 22050 Hz, non-empty
 *   native_smoke SpeechDispatcher TEXT   speaks TEXT and waits until the speaking state is false
 * Exit status 0 on success; a message on standard error otherwise. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "vocel.h"

/* Totals over one synthesis, filled by on_audio and checked by main once the speak call returns.
   It has to start zeroed, since samples adds up over the calls and peak only grows, while channels
   and rate keep the values of the latest call. */
struct Collected {
    size_t samples;
    size_t channels;
    size_t rate;
    double peak;
};

static void on_audio(void* userdata, const float* samples, size_t count, size_t channels, size_t rate) {
    struct Collected* c = userdata;
    for (size_t i = 0; i < count; ++i) {
        /* Absolute value, so a negative swing counts towards the peak as well. */
        double v = samples[i] < 0 ? -samples[i] : samples[i];
        if (v > c->peak) c->peak = v;
    }
    c->samples += count;
    c->channels = channels;
    c->rate = rate;
}

/* Returns 1 so that callers can use the result directly as the exit status; wrong usage exits with
   2 instead. */
static int fail(const char* what, VocelResult code) {
    fprintf(stderr, "%s: %s (%d)\n", what, vocel_error_string(code), (int)code);
    return 1;
}

static void sleep_ms(long ms) {
    /* Split because tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000 ns. */
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: native_smoke BACKEND TEXT\n");
        return 2;
    }
    VocelConfig config;
    vocel_config_init(&config);
    VocelContext* context = vocel_init(&config);
    if (!context) return fail("vocel_init", VOCEL_ERROR_UNKNOWN);
    VocelBackendId id = vocel_registry_id(context, argv[1]);
    /* An id of 0 means the name was not found; creation is then skipped and both failures share
       one message. */
    VocelBackend* backend = id ? vocel_registry_create(context, id) : NULL;
    if (!backend) {
        vocel_shutdown(context);
        return fail("create", VOCEL_ERROR_BACKEND_NOT_AVAILABLE);
    }
    /* From here on errors are kept in status instead of returned, so that the backend and context
       are released at the end. */
    int status = 0;
    VocelResult r = vocel_backend_initialize(backend);
    if (r != VOCEL_OK) {
        status = fail("initialize", r);
    } else if (strcmp(argv[1], "eSpeakNG") == 0) {
        struct Collected c = {0, 0, 0, 0.0};
        r = vocel_backend_speak_to_memory(backend, argv[2], on_audio, &c);
        size_t rate = 0;
        /* The backend's own answer must agree with the rate delivered along with the audio. */
        vocel_backend_get_sample_rate(backend, &rate);
        if (r != VOCEL_OK) {
            /* 2000 samples at 22050 Hz are about 91 ms; the peak limit rejects output that is long
               enough but practically silent. */
            status = fail("speak_to_memory", r);
        } else if (c.samples < 2000 || c.channels != 1 || c.rate != 22050 || rate != 22050 || c.peak < 0.01) {
            fprintf(stderr, "unexpected audio: %zu samples, %zu channels, %zu Hz, peak %f\n", c.samples, c.channels,
                    c.rate, c.peak);
            status = 1;
        } else {
            printf("samples=%zu channels=%zu rate=%zu\n", c.samples, c.channels, c.rate);
        }
    } else {
        /* Reached for every name other than eSpeakNG. */
        bool speaking = false, seen = false;
        r = vocel_backend_speak(backend, argv[2], false);
        if (r != VOCEL_OK) status = fail("speak", r);
        for (int i = 0; status == 0 && i < 300; ++i) { /* up to 30 s */
            if ((r = vocel_backend_is_speaking(backend, &speaking)) != VOCEL_OK) status = fail("is_speaking", r);
            /* The first poll already has to find it speaking: a false there ends the loop with
               seen still unset, which fails below. */
            if (speaking) seen = true;
            if (!speaking) break;
            sleep_ms(100);
        }
        /* Still speaking means the 300 polls ran out; never seen means the state did not turn true
           at all. */
        if (status == 0 && (speaking || !seen)) {
            fprintf(stderr, "speaking state: seen=%d still=%d\n", seen, speaking);
            status = 1;
        }
    }
    /* The backend goes before the context it was created from. */
    vocel_backend_free(backend);
    vocel_shutdown(context);
    return status;
}
