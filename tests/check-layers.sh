#!/bin/sh
# The layers' dependencies point one way: app/ and ui/ use engine/, engine/ uses
# engine/store/ and engine/archive/, engine/store/ uses engine/archive/ and the engine's
# plain parts (never the processor, the voices or the reverb), and engine/archive/ and
# engine/tuning/ and engine/expression/ use JUCE alone (each only its own files). The app's
# takes (engine/takes/) use the processor, which uses only their events (JUCE alone). The engine reaches the editor in
# one place, the processor's createEditor. Fails, naming the lines, on any include
# against that direction.
set -eu
cd "$(dirname "$0")/.."

bad=$(
    {
        grep -rn '#include "\(engine\|ui\|app\|tools\|tests\|bench\)/' engine/archive | grep -v '#include "engine/archive/' || true
        grep -rn '#include "\(engine\|ui\|app\|tools\|tests\|bench\)/' engine/tuning | grep -v '#include "engine/tuning/' || true
        grep -rn '#include "\(engine\|ui\|app\|tools\|tests\|bench\)/' engine/expression | grep -v '#include "engine/expression/' || true
        grep -rn '#include "\(engine\|ui\|app\|tools\|tests\|bench\)/' engine/store \
            | grep -v '#include "engine/\(archive/\|store/\|CatalogueData.h\|InstrumentCatalogue.h\|EntryDecoder.h\|ResourceArchive.h\)' || true
        grep -rn '#include "\(engine\|ui\|app\|tools\|tests\|bench\)/' engine/takes/TakeEvents.* | grep -v '#include "engine/takes/TakeEvents.h"' || true
        grep -rn '#include "engine/takes/' engine --exclude-dir=takes | grep -v '#include "engine/takes/TakeEvents.h"' || true
        grep -rn '#include "\(ui\|app\|tools\|tests\|bench\)/' engine --exclude-dir=archive \
            | grep -v '^engine/ClarinetAudioProcessor.cpp:[0-9]*:#include "ui/ClarinetAudioProcessorEditor.h"' || true
        grep -rn '#include "\(app\|tools\|tests\|bench\)/' ui || true
        grep -rn '#include "\(tools\|tests\|bench\)/' app || true
    }
)

if [ -n "$bad" ]; then
    echo "includes against the layers' direction:"
    echo "$bad"
    exit 1
fi

echo "layers: every include points down"
