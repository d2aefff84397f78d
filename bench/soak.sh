#!/bin/bash
# An hour (or the given minutes) of generated performance through the player's own
# processor, with an instrument change between phrases; prints memory at the start and
# the end, the time per block, and fails if a voice is left sounding after a phrase.
#
#   bench/soak.sh [BUILD_DIR] [MINUTES]
set -euo pipefail
BUILD=${1:-build}
MINUTES=${2:-60}
cmake --build "$BUILD" --target sonabrix-soak -j2 >/dev/null
exec "$BUILD/bin/sonabrix-soak" --minutes "$MINUTES"
