/* Another LV2 plug-in beside QUENDA in the test host's LV2 folder: a musician's
   machine has many, and the host must still pick QUENDA by its URI. */
#include <lv2/core/lv2.h>

#include <stdlib.h>

typedef struct {
    const float* in;
    float* out;
} HalfGain;

static LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char* bundle,
                              const LV2_Feature* const* features) {
    (void)descriptor;
    (void)rate;
    (void)bundle;
    (void)features;
    return calloc(1, sizeof(HalfGain));
}

static void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    HalfGain* self = (HalfGain*)handle;
    if (port == 0) self->in = (const float*)data;
    if (port == 1) self->out = (float*)data;
}

static void run(LV2_Handle handle, uint32_t frames) {
    const HalfGain* self = (const HalfGain*)handle;
    for (uint32_t i = 0; i < frames; ++i) self->out[i] = 0.5f * self->in[i];
}

static void cleanup(LV2_Handle handle) { free(handle); }

static const LV2_Descriptor kDescriptor = {
    "urn:quenda:test:half-gain", instantiate, connectPort, NULL, run, NULL, cleanup, NULL,
};

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) { return index == 0 ? &kDescriptor : NULL; }
