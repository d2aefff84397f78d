#include "engine/EntryDecoder.h"

#include "engine/CatalogueData.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace sonabrix
{
    namespace
    {
        const char* describe (FLAC__StreamDecoderErrorStatus status)
        {
            switch (status)
            {
                case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:          return "lost sync";
                case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:         return "a bad frame header";
                case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH: return "a frame CRC mismatch";
                case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM: return "an unparseable stream";
                case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA:       return "bad metadata";
                default:                                                   return "a decoder error";
            }
        }
    }

    struct EntryDecoder::Decoding
    {
        ~Decoding()
        {
            if (decoder != nullptr)
                FLAC__stream_decoder_delete (decoder);
        }

        void refuse (const juce::String& why)
        {
            if (reason.isEmpty()) // the first sign of damage is the one worth telling
                reason = why;
        }

        /** Where in the entry the decoding is, for a reason. */
        juce::String where() const
        {
            if (! sawHeader)
                return " before the stream's header";

            return " after " + juce::String (framesDone) + " of " + juce::String (numFrames) + " frames";
        }

        /** Checks the header the decoder has read, and sets up the conversion. */
        void useHeader (const FLAC__StreamMetadata_StreamInfo& info)
        {
            sawHeader = true;
            numChannels = (int) info.channels;
            bitsPerSample = (int) info.bits_per_sample;
            sampleRate = info.sample_rate;

            if (info.sample_rate != (unsigned) catalogue::recordingRate)
                return refuse ("a rate of " + juce::String (info.sample_rate) + " Hz, not "
                               + juce::String (catalogue::recordingRate));

            if (numChannels > catalogue::layerCount)
                return refuse (juce::String (numChannels) + " channels, more than the "
                               + juce::String (catalogue::layerCount) + " layers");

            if (info.total_samples == 0)
                return refuse ("no length in its header");

            if ((double) info.total_samples > maxSeconds * catalogue::recordingRate)
                return refuse ("a header claiming " + juce::String ((double) info.total_samples / catalogue::recordingRate, 1)
                               + " s");

            numFrames = (int) info.total_samples;

            // JUCE's reader shifts a sample to the top of an int and scales that by 2^-31:
            // s * 2^-(bits - 1), the same float to the bit, computed here in one step.
            const auto fullScale = std::ldexp (1.0, bitsPerSample - 1);
            scale = (float) (1.0 / fullScale);
            sampleLimit = gain > 0.0f ? (juce::int64) std::floor ((double) loudestOutput / gain * fullScale)
                                      : std::numeric_limits<juce::int64>::max();
        }

        /** One frame into the target, checked against the header and the level bound. */
        FLAC__StreamDecoderWriteStatus useFrame (const FLAC__FrameHeader& header, const FLAC__int32* const channels[])
        {
            if (target == nullptr || ! reason.isEmpty())
                return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;

            if ((int) header.channels != numChannels || (int) header.bits_per_sample != bitsPerSample
                || header.sample_rate != sampleRate)
            {
                refuse ("a frame unlike its header (" + juce::String (header.channels) + " channels, "
                        + juce::String (header.bits_per_sample) + " bits, " + juce::String (header.sample_rate) + " Hz)" + where());
                return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
            }

            if (header.number_type != FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                || header.number.sample_number != (FLAC__uint64) framesDone)
            {
                refuse ("a frame out of order" + where());
                return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
            }

            const auto length = (int) header.blocksize;

            if (length > numFrames - framesDone)
            {
                refuse ("more audio than its header says" + where());
                return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
            }

            // The level bound is checked before anything is written: a sink never holds a
            // frame of a refused entry.
            FLAC__int32 lowest = 0, highest = 0;

            for (int c = 0; c < numChannels; ++c)
            {
                const auto* source = channels[c];

                for (int i = 0; i < length; ++i)
                {
                    lowest = std::min (lowest, source[i]);
                    highest = std::max (highest, source[i]);
                }
            }

            const auto peak = std::max (-(juce::int64) lowest, (juce::int64) highest);

            if (peak > sampleLimit)
            {
                refuse ("a sample of " + juce::String ((double) peak * scale * gain, 2) + " at the instrument's gain, above "
                        + juce::String (loudestOutput, 2) + where());
                return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
            }

            for (int c = 0; c < numChannels; ++c)
                target->write (c, framesDone, channels[c], length);

            framesDone += length;

            if (! target->framesWritten (framesDone))
            {
                refuse ("decoding stopped" + where());
                return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
            }

            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }

        static Decoding& from (void* data) { return *static_cast<Decoding*> (data); }

        static FLAC__StreamDecoderReadStatus read (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data)
        {
            auto& d = from (data);

            // A refused entry is read no further: damage must not send the decoder
            // searching through the rest of the archive.
            if (! d.reason.isEmpty())
            {
                *bytes = 0;
                return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
            }

            const auto got = d.input->read (buffer, (int) std::min (*bytes, (size_t) std::numeric_limits<int>::max()));

            if (got <= 0)
            {
                *bytes = 0;
                return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
            }

            *bytes = (size_t) got;
            return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
        }

        static FLAC__bool atEnd (const FLAC__StreamDecoder*, void* data)
        {
            return from (data).input->isExhausted();
        }

        static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                     const FLAC__int32* const buffer[], void* data)
        {
            return from (data).useFrame (frame->header, buffer);
        }

        static void metadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data)
        {
            if (block->type == FLAC__METADATA_TYPE_STREAMINFO)
                from (data).useHeader (block->data.stream_info);
        }

        static void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data)
        {
            auto& d = from (data);
            d.refuse (describe (status) + d.where());
        }

        std::unique_ptr<juce::InputStream> input;
        FLAC__StreamDecoder* decoder = nullptr;
        float gain = 1.0f;

        juce::String reason;
        bool sawHeader = false;
        int numChannels = 0, numFrames = 0, bitsPerSample = 0;
        unsigned sampleRate = 0;
        juce::int64 sampleLimit = 0; // the largest magnitude allowed, in the stream's integers
        float scale = 0.0f;

        Sink* target = nullptr;
        int framesDone = 0;
    };

    EntryDecoder::EntryDecoder (std::unique_ptr<juce::InputStream> stream, float instrumentGain)
        : decoding (std::make_unique<Decoding>())
    {
        auto& d = *decoding;
        d.input = std::move (stream);
        d.gain = instrumentGain;
        d.decoder = FLAC__stream_decoder_new();

        if (d.decoder == nullptr)
        {
            d.refuse ("no memory for a decoder");
            return;
        }

        // Only the header is of use; other metadata blocks are skipped, never held.
        FLAC__stream_decoder_set_md5_checking (d.decoder, true);
        FLAC__stream_decoder_set_metadata_ignore_all (d.decoder);
        FLAC__stream_decoder_set_metadata_respond (d.decoder, FLAC__METADATA_TYPE_STREAMINFO);

        // No seeking: the entry is read once, front to back.
        if (FLAC__stream_decoder_init_stream (d.decoder, Decoding::read, nullptr, nullptr, nullptr, Decoding::atEnd,
                                              Decoding::write, Decoding::metadata, Decoding::error, &d)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        {
            d.refuse ("a decoder that would not start");
            return;
        }

        // Stops before the first frame. Garbage before a header (an index pointing
        // elsewhere) is lost sync; a frame with no header before it (pointing at a frame
        // of another entry) ends the metadata with no header seen.
        FLAC__stream_decoder_process_until_end_of_metadata (d.decoder);

        if (d.reason.isEmpty() && ! d.sawHeader)
            d.refuse (d.input->isExhausted() ? "no FLAC stream at its position (the data ends)"
                                             : "no FLAC stream header at its position");
    }

    EntryDecoder::~EntryDecoder() = default;

    bool EntryDecoder::isGood() const noexcept                { return decoding->reason.isEmpty(); }
    const juce::String& EntryDecoder::whyRefused() const noexcept { return decoding->reason; }
    int EntryDecoder::getNumChannels() const noexcept         { return decoding->numChannels; }
    int EntryDecoder::getNumFrames() const noexcept           { return decoding->numFrames; }

    int EntryDecoder::getBitsPerSample() const noexcept       { return decoding->bitsPerSample; }

    bool EntryDecoder::decodeInto (Sink& target)
    {
        auto& d = *decoding;

        if (d.reason.isEmpty())
        {
            d.target = &target;

            // Frame by frame, up to the length the header gives: the stream goes on into
            // the archive's next entry, which is not this entry's business.
            while (d.reason.isEmpty() && d.framesDone < d.numFrames)
                if (! FLAC__stream_decoder_process_single (d.decoder)
                    || FLAC__stream_decoder_get_state (d.decoder) == FLAC__STREAM_DECODER_END_OF_STREAM)
                    break;

            d.target = nullptr;

            if (d.framesDone < d.numFrames)
                d.refuse (FLAC__stream_decoder_get_state (d.decoder) == FLAC__STREAM_DECODER_END_OF_STREAM
                              ? "the data ending" + d.where()
                              : juce::String (FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state (d.decoder)]) + d.where());

            // Every frame was decoded: the signature covers all of the audio.
            if (d.reason.isEmpty() && ! FLAC__stream_decoder_finish (d.decoder))
                d.refuse ("an MD5 signature that does not match its audio");
        }

        return d.reason.isEmpty();
    }
}
