#pragma once

// Decoding one archive entry into a recording, refusing an entry that is not what the
// sound set writes. Used by the loader (InstrumentLoading.cpp); knows nothing of the
// processor.

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace sonabrix
{
    /** One entry's FLAC stream, decoded with libFLAC itself so that every sign of damage
        is seen (a FLAC reader that hides its decoder's errors plays damage as noise).

        The sound set's tool writes each entry as 4 channels (the layers) of 16-bit
        samples at 44,100 Hz, with its length and MD5 signature in the stream's header,
        and levels it so that no layer-3 sample times the instrument's gain passes 0.45.
        An entry is refused, with the reason in whyRefused(), when:
        - the stream does not start at the entry's position with a FLAC header
          (an index pointing elsewhere, a wrong key);
        - the decoder reports an error (lost sync, a bad frame header, a frame CRC
          mismatch, an unparseable stream or bad metadata);
        - its rate is not the sound set's, it has more channels than the player's layers,
          its header gives no length or one longer than maxSeconds;
        - a frame disagrees with the header (channels, bits, rate), comes out of order, or
          the frames hold more or fewer frames of audio than the header says (a truncated
          entry ends short);
        - the MD5 signature, when the stream carries one, does not match the audio;
        - any sample, on any layer, times the instrument's gain exceeds loudestOutput.

        Fewer channels than the layers are accepted: the player leaves the missing layers
        silent. The sink gets the stream's integers; s / 2^(bits-1) is the float JUCE's
        reader makes of each (s / 32768 for the sound set's 16 bits).

        The stream may go on past the entry (the next entries of the archive): only the
        frames the header announces are read. Thread-safety: one thread at a time. */
    class EntryDecoder
    {
    public:
        /** Full scale: a voice plays a layer at most at the instrument's gain, so a sample
            beyond this would pass full scale from one voice alone. The tool keeps each
            note's loud layer at 0.45 or below (two voices crossfading stay under full
            scale) and the softer layers below it: the sound set holds nothing near this. */
        static constexpr float loudestOutput = 1.0f;

        /** Longer than any recording could be: the sound set's last 2.25 to 2.4 s. */
        static constexpr double maxSeconds = 60.0;

        /** Reads the stream's header from the stream's position on. instrumentGain is the
            catalogue gain the player multiplies the samples by (0 or less: no bound). */
        EntryDecoder (std::unique_ptr<juce::InputStream> stream, float instrumentGain);
        ~EntryDecoder();

        /** False once the entry is refused; whyRefused() then says why, in a few words. */
        bool isGood() const noexcept;
        const juce::String& whyRefused() const noexcept;

        int getNumChannels() const noexcept;
        int getNumFrames() const noexcept;

        /** The stream's bits per sample (from the header). */
        int getBitsPerSample() const noexcept;

        /** Where decoded frames go: the stream's integers, channel by channel, each FLAC
            frame only once it has passed every check (a sink never holds a frame of an
            entry refused for its level or its layout). */
        struct Sink
        {
            virtual ~Sink() = default;
            virtual void write (int channel, int startFrame, const int* samples, int numSamples) noexcept = 0;

            /** After each FLAC frame, with the frames written so far; false stops the
                decoding (the entry then counts as refused: "decoding stopped"). */
            virtual bool framesWritten (int numFrames) noexcept { juce::ignoreUnused (numFrames); return true; }
        };

        /** Decodes the whole entry into the sink; false when the entry is refused (before
            or during decoding, the MD5 signature checked at the end). Call once. */
        bool decodeInto (Sink& target);

    private:
        struct Decoding; // libFLAC's decoder and what its callbacks see
        std::unique_ptr<Decoding> decoding;

        JUCE_DECLARE_NON_COPYABLE (EntryDecoder)
    };
}
