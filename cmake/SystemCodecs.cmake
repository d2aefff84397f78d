# Debian's JUCE does not bundle its codecs: the FLAC, Vorbis, PNG, JPEG and zlib
# symbols come from the system libraries.
pkg_check_modules(SONABRIX_CODECS REQUIRED IMPORTED_TARGET
    flac vorbis vorbisfile vorbisenc ogg libpng libjpeg zlib)

# FFTW (single precision) computes the offline renderer's reverb.
pkg_check_modules(SONABRIX_FFTW REQUIRED IMPORTED_TARGET fftw3f)

# FLAC on its own, for the tools that write FLAC files without JUCE (tools/common).
pkg_check_modules(SONABRIX_FLAC REQUIRED IMPORTED_TARGET flac)
