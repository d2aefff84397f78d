// Renders single held notes from a soundfont with an in-process FluidSynth.
// One instance per thread: each loads its own copy of the soundfont.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace sonabrix::soundset
{

class NoteRenderer
{
public:
    // Throws std::runtime_error when the soundfont cannot be loaded.
    explicit NoteRenderer (const std::string& soundfontPath);
    ~NoteRenderer();

    NoteRenderer (const NoteRenderer&) = delete;
    NoteRenderer& operator= (const NoteRenderer&) = delete;

    // Mono render of `note` held for the whole of `frames`, starting at
    // frame 0 in a synth of its own, so the result never depends on what was
    // rendered before.
    // `tuneCents` shifts this key's pitch. Throws on synth errors.
    std::vector<float> render (int gmProgram, int note, int velocity, size_t frames, double tuneCents = 0.0);

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace sonabrix::soundset
