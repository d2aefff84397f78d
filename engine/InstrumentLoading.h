#pragma once

// Loading an instrument's recordings from the archive into the processor. Used by the
// app's loading window, the plug-ins' background loader, the tools and the tests; it
// shows nothing itself.

#include "engine/ClarinetAudioProcessor.h"

#include <functional>

namespace sonabrix
{
    /** Decodes every recording of an instrument into the processor's sample store
        and marks the instrument loaded; false when the load ended early (archive gone,
        an entry that cannot be decoded). Runs on the loading thread, or on the caller's
        thread when there is no window. endLoading: whether a complete load also clears
        instrumentLoading (a background loader clears it itself, once nothing is pending).
        shouldStop, asked between recordings, ends the load early (false returned, the
        instrument left unloaded): a background loader's instance going away, or a newer
        request making this load pointless. */
    bool loadInstrumentRecordings (ClarinetAudioProcessor& processor, const InstrumentInfo& instrument,
                                   const std::function<void (double)>& setProgress, bool endLoading = true,
                                   const std::function<bool()>& shouldStop = {});
}
