#include "NoteRenderer.h"

#include "Catalogue.h"

#include <fluidsynth.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace sonabrix::soundset
{

namespace
{
constexpr size_t synthBlock = 64;

void quietLog (int, const char*, void*) {}

void silenceChatter()
{
    // Soundfont loading warns about harmless quirks; keep real errors visible.
    static const bool done = [] {
        fluid_set_log_function (FLUID_WARN, quietLog, nullptr);
        fluid_set_log_function (FLUID_INFO, quietLog, nullptr);
        fluid_set_log_function (FLUID_DBG, quietLog, nullptr);
        return true;
    }();
    (void) done;
}
} // namespace

struct NoteRenderer::State
{
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* owner = nullptr; // holds the loaded soundfont
    fluid_sfont_t* soundfont = nullptr;

    ~State()
    {
        if (owner != nullptr)
            delete_fluid_synth (owner);
        if (settings != nullptr)
            delete_fluid_settings (settings);
    }
};

namespace
{
    // FluidSynth initialises shared tables when its first settings and synths are
    // made, without a lock of its own: threads make theirs one at a time.
    std::mutex fluidSynthCreation;
}

NoteRenderer::NoteRenderer (const std::string& soundfontPath)
    : state (std::make_unique<State>())
{
    silenceChatter();

    const std::lock_guard<std::mutex> creating (fluidSynthCreation);
    state->settings = new_fluid_settings();
    if (state->settings == nullptr)
        throw std::runtime_error ("cannot create FluidSynth settings");

    auto* s = state->settings;
    fluid_settings_setnum (s, "synth.sample-rate", sampleRate);
    // The player adds its own room; the recordings must be dry.
    fluid_settings_setint (s, "synth.reverb.active", 0);
    fluid_settings_setint (s, "synth.chorus.active", 0);
    fluid_settings_setnum (s, "synth.gain", 1.0);
    fluid_settings_setint (s, "synth.polyphony", 16);
    fluid_settings_setint (s, "synth.cpu-cores", 1);
    // Decode the whole soundfont once up front: with loading on demand every
    // fresh synth would decode its default preset again.
    fluid_settings_setint (s, "synth.dynamic-sample-loading", 0);

    state->owner = new_fluid_synth (s);
    if (state->owner == nullptr)
        throw std::runtime_error ("cannot create FluidSynth synthesizer");

    const int id = fluid_synth_sfload (state->owner, soundfontPath.c_str(), 0);
    if (id == FLUID_FAILED)
        throw std::runtime_error ("cannot load soundfont " + soundfontPath);
    state->soundfont = fluid_synth_get_sfont_by_id (state->owner, id);
}

NoteRenderer::~NoteRenderer() = default;

std::vector<float> NoteRenderer::render (int gmProgram, int note, int velocity, size_t frames, double tuneCents)
{
    // A synth keeps traces of earlier notes (killed voices still run for a
    // while, fresh and reused voices start differently), so every note gets
    // a new synth; only the loaded soundfont is shared.
    struct Synth
    {
        fluid_synth_t* synth;
        fluid_sfont_t* soundfont;
        ~Synth()
        {
            fluid_synth_remove_sfont (synth, soundfont);
            delete_fluid_synth (synth);
        }
    };

    fluid_synth_t* raw = nullptr;
    {
        const std::lock_guard<std::mutex> creating (fluidSynthCreation);
        raw = new_fluid_synth (state->settings);
    }
    if (raw == nullptr)
        throw std::runtime_error ("cannot create FluidSynth synthesizer");
    if (fluid_synth_add_sfont (raw, state->soundfont) == FLUID_FAILED)
    {
        delete_fluid_synth (raw);
        throw std::runtime_error ("cannot attach soundfont");
    }
    const Synth guard { raw, state->soundfont };
    auto* synth = guard.synth;

    fluid_synth_set_interp_method (synth, -1, FLUID_INTERP_HIGHEST);

    if (fluid_synth_program_select (synth, 0, fluid_sfont_get_id (state->soundfont), 0, gmProgram - 1) != FLUID_OK)
        throw std::runtime_error ("soundfont has no preset for General MIDI program " + std::to_string (gmProgram));

    double pitches[128];
    for (int k = 0; k < 128; ++k)
        pitches[k] = 100.0 * k;
    pitches[note] += tuneCents;
    if (fluid_synth_activate_key_tuning (synth, 0, 0, "render", pitches, 1) != FLUID_OK
        || fluid_synth_activate_tuning (synth, 0, 0, 0, 1) != FLUID_OK)
        throw std::runtime_error ("cannot set tuning");

    if (fluid_synth_noteon (synth, 0, note, velocity) != FLUID_OK)
        throw std::runtime_error ("note-on failed for note " + std::to_string (note));

    // Whole blocks only, so nothing is left half-rendered inside the synth.
    const size_t total = (frames + synthBlock - 1) / synthBlock * synthBlock;
    std::vector<float> left (total), right (total), mono (total);
    constexpr size_t chunk = 64 * synthBlock;
    for (size_t pos = 0; pos < total; pos += chunk)
    {
        const int n = static_cast<int> (std::min (chunk, total - pos));
        if (fluid_synth_write_float (synth, n, left.data() + pos, 0, 1, right.data() + pos, 0, 1) != FLUID_OK)
            throw std::runtime_error ("FluidSynth render failed");
    }

    for (size_t i = 0; i < total; ++i)
        mono[i] = 0.5f * (left[i] + right[i]);
    mono.resize (frames);
    return mono;
}

} // namespace sonabrix::soundset
