// Uniformly partitioned overlap-save convolution: each partition of N input frames is
// transformed once with the N before it (2N points), kept in a ring of spectra, and
// multiplied with the response's partitions; the sum transformed back gives the block's
// N output frames.

#include "engine/OfflineReverb.h"

#include "engine/FftwPlanner.h"
#include "engine/Silence.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <fftw3.h>

#include <array>
#include <limits>
#include <numeric>
#include <vector>

namespace sonabrix
{
    namespace
    {
        struct FftwFree
        {
            void operator() (float* p) const noexcept { fftwf_free (p); }
        };

        using Floats = std::unique_ptr<float[], FftwFree>;

        Floats allocateFloats (size_t n)
        {
            Floats p (fftwf_alloc_real (n));

            if (p == nullptr)
                throw std::bad_alloc();

            std::fill (p.get(), p.get() + n, 0.0f);
            return p;
        }

        /** acc += x * h over n complex values stored as (re, im) pairs. */
        void multiplyAccumulate (float* __restrict acc, const float* __restrict x, const float* __restrict h, int n) noexcept
        {
            for (int b = 0; b < 2 * n; b += 2)
            {
                const auto xr = x[b], xi = x[b + 1], hr = h[b], hi = h[b + 1];
                acc[b] += xr * hr - xi * hi;
                acc[b + 1] += xr * hi + xi * hr;
            }
        }
    }

    juce::AudioBuffer<float> decodeImpulseResponse (const void* data, size_t size, double& sampleRate)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (
            formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (data, size, false)));

        if (reader == nullptr || reader->lengthInSamples <= 0 || reader->lengthInSamples > std::numeric_limits<int>::max())
            return {};

        // As the live convolution reads it: one or two channels, read as the file has them.
        juce::AudioBuffer<float> response (juce::jlimit (1, 2, (int) reader->numChannels), (int) reader->lengthInSamples);
        reader->read (response.getArrayOfWritePointers(), response.getNumChannels(), 0, response.getNumSamples());
        sampleRate = reader->sampleRate;
        return response;
    }

    juce::AudioBuffer<float> prepareImpulseResponse (const juce::AudioBuffer<float>& response,
                                                     double responseRate, double sampleRate)
    {
        // JUCE's own steps for a stereo response, untrimmed, normalised: the same resampler
        // with the same settings, then the same scaling, computed in the same order.
        auto prepared = response;

        if (responseRate != sampleRate)
        {
            const auto factorReading = responseRate / sampleRate;
            juce::AudioBuffer<float> original = response;
            juce::MemoryAudioSource memorySource (original, false);
            juce::ResamplingAudioSource resamplingSource (&memorySource, false, response.getNumChannels());

            const auto finalSize = juce::roundToInt (juce::jmax (1.0, response.getNumSamples() / factorReading));
            resamplingSource.setResamplingRatio (factorReading);
            resamplingSource.prepareToPlay (finalSize, responseRate);

            prepared.setSize (response.getNumChannels(), finalSize);
            resamplingSource.getNextAudioBlock ({ &prepared, 0, prepared.getNumSamples() });
        }

        auto maxSumSquared = 0.0f;

        for (int c = 0; c < prepared.getNumChannels(); ++c)
        {
            const auto* samples = prepared.getReadPointer (c);
            maxSumSquared = juce::jmax (maxSumSquared, std::accumulate (samples, samples + prepared.getNumSamples(), 0.0f,
                                                                        [] (float sum, float s) { return sum + s * s; }));
        }

        const auto factor = maxSumSquared < 1e-8f ? 1.0f : 0.125f / std::sqrt (maxSumSquared);

        for (int c = 0; c < prepared.getNumChannels(); ++c)
            juce::FloatVectorOperations::multiply (prepared.getWritePointer (c), factor, prepared.getNumSamples());

        return prepared;
    }

    //==============================================================================
    struct OfflineReverb::Impl
    {
        Impl (const juce::AudioBuffer<float>& response, int channels, int partition)
            : numChannels (juce::jlimit (1, 2, channels)),
              n (partition),
              bins (partition + 1),
              stride (2 * ((partition + 1 + 15) & ~15)), // keeps every spectrum as aligned as FFTW planned for
              numPartitions (juce::jmax (1, (response.getNumSamples() + partition - 1) / partition))
        {
            jassert (juce::isPowerOfTwo (partition) && partition >= 16);

            const auto spectraSize = (size_t) numPartitions * (size_t) stride;

            for (int c = 0; c < numChannels; ++c)
            {
                frame[c] = allocateFloats ((size_t) (2 * n));
                output[c] = allocateFloats ((size_t) n);
                input[c] = allocateFloats (spectraSize);
                ir[c] = allocateFloats (spectraSize);
                silentSlot[c].assign ((size_t) numPartitions, true);
            }

            acc = allocateFloats ((size_t) stride);
            time = allocateFloats ((size_t) (2 * n));
            masked = allocateFloats ((size_t) (2 * n));

            {
                const std::lock_guard<std::mutex> lock (fftwPlannerLock());
                forward = fftwf_plan_dft_r2c_1d (2 * n, time.get(), complex (acc.get()), FFTW_ESTIMATE);
                inverse = fftwf_plan_dft_c2r_1d (2 * n, complex (acc.get()), time.get(), FFTW_ESTIMATE);
            }

            if (forward == nullptr || inverse == nullptr)
                throw std::runtime_error ("FFTW could not plan the reverb's transforms");

            // The response's partitions, each zero-padded to 2N, scaled so the inverse
            // transform (which FFTW leaves unscaled) comes out at the right scale.
            const auto scale = 1.0f / (float) (2 * n);

            for (int c = 0; c < numChannels; ++c)
            {
                const auto* samples = response.getReadPointer (juce::jmin (c, response.getNumChannels() - 1));

                for (int p = 0; p < numPartitions; ++p)
                {
                    const auto start = p * n;
                    const auto count = juce::jmin (n, response.getNumSamples() - start);
                    std::fill (time.get(), time.get() + 2 * n, 0.0f);

                    for (int i = 0; i < count; ++i)
                        time[(size_t) i] = samples[start + i] * scale;

                    fftwf_execute_dft_r2c (forward, time.get(), complex (ir[c].get() + (size_t) p * (size_t) stride));
                }
            }

            std::fill (time.get(), time.get() + 2 * n, 0.0f);
        }

        ~Impl()
        {
            const std::lock_guard<std::mutex> lock (fftwPlannerLock());
            fftwf_destroy_plan (forward);
            fftwf_destroy_plan (inverse);
        }

        static fftwf_complex* complex (float* p) noexcept { return reinterpret_cast<fftwf_complex*> (p); }

        void reset() noexcept
        {
            for (int c = 0; c < numChannels; ++c)
            {
                std::fill (frame[c].get(), frame[c].get() + 2 * n, 0.0f);
                std::fill (output[c].get(), output[c].get() + n, 0.0f);
                std::fill (silentSlot[c].begin(), silentSlot[c].end(), true);
            }

            filled = 0;
            newest = 0;
            position = 0;
            forgottenBefore = nothingForgotten;
            numCuts = 0;
        }

        void process (juce::AudioBuffer<float>& buffer, float wet, float dry) noexcept
        {
            const auto channels = juce::jmin (numChannels, buffer.getNumChannels());
            const auto numFrames = buffer.getNumSamples();

            for (int done = 0; done < numFrames;)
            {
                const auto count = juce::jmin (numFrames - done, n - filled);

                for (int c = 0; c < channels; ++c)
                {
                    auto* io = buffer.getWritePointer (c, done);
                    auto* f = frame[c].get();
                    const auto* o = output[c].get();

                    std::copy (io, io + count, f + n + filled);

                    // The live stage's mix: wet times the convolution plus dry times the input.
                    for (int i = 0; i < count; ++i)
                        io[i] = o[filled + i] * wet + f[filled + i] * dry;
                }

                filled += count;
                done += count;
                position += count;

                if (filled == n)
                    convolvePartition (channels);
            }
        }

        /** The partition just filled: its spectrum into the ring, then the block it completes. */
        void convolvePartition (int channels) noexcept
        {
            newest = (newest + 1) % numPartitions;
            const auto start = position - n;

            transformWindow (channels, forgottenBefore);

            for (int c = 0; c < channels; ++c)
                outputFrom (c, 0);

            // A tail's cut forgets at a frame of this partition: from there on, the output is
            // the convolution of what came after it alone, its window's spectrum without the
            // frames before it, and nothing older.
            for (int k = 0; k < numCuts; ++k)
            {
                const auto& cut = cuts[(size_t) k];

                if (cut.forgetAt < start || cut.forgetAt >= position)
                    continue;

                forgottenBefore = cut.forgetAt;

                for (int c = 0; c < channels; ++c)
                    std::fill (silentSlot[c].begin(), silentSlot[c].end(), true);

                transformWindow (channels, forgottenBefore);

                for (int c = 0; c < channels; ++c)
                    outputFrom (c, (int) (cut.forgetAt - start));
            }

            applyCuts (channels, start);

            // This partition becomes the next one's first half (and the delayed dry part).
            for (int c = 0; c < channels; ++c)
                std::copy (frame[c].get() + n, frame[c].get() + 2 * n, frame[c].get());

            filled = 0;
        }

        /** The newest slot's spectra: each channel's window (the partition before and this
            one), its frames before forgetBefore left out. */
        void transformWindow (int channels, juce::int64 forgetBefore) noexcept
        {
            const auto slotOffset = (size_t) newest * (size_t) stride;
            const auto windowStart = position - 2 * n;
            const auto dropped = (int) juce::jlimit ((juce::int64) 0, (juce::int64) (2 * n), forgetBefore - windowStart);

            for (int c = 0; c < channels; ++c)
            {
                auto* f = frame[c].get();

                if (c > 0 && std::memcmp (f, frame[0].get(), sizeof (float) * (size_t) (2 * n)) == 0)
                {
                    // The voices are mono: the same input needs no second transform.
                    silentSlot[c][(size_t) newest] = silentSlot[0][(size_t) newest];
                    std::copy (input[0].get() + slotOffset, input[0].get() + slotOffset + (size_t) (2 * bins), input[c].get() + slotOffset);
                    continue;
                }

                if (dropped > 0)
                {
                    std::fill (masked.get(), masked.get() + dropped, 0.0f);
                    std::copy (f + dropped, f + 2 * n, masked.get() + dropped);
                    f = masked.get();
                }

                const auto silent = holdsPositiveZeros (f, 2 * n);
                silentSlot[c][(size_t) newest] = silent;

                if (! silent)
                    fftwf_execute_dft_r2c (forward, f, complex (input[c].get() + slotOffset));
            }
        }

        /** Channel c's output from frame `from` of the partition on: the ring's spectra times
            the response's, back in time. */
        void outputFrom (int c, int from) noexcept
        {
            std::fill (acc.get(), acc.get() + 2 * bins, 0.0f);
            bool anySound = false;

            for (int p = 0; p < numPartitions; ++p)
            {
                const auto slot = (newest - p + numPartitions) % numPartitions;

                if (silentSlot[c][(size_t) slot])
                    continue;

                anySound = true;
                multiplyAccumulate (acc.get(), input[c].get() + (size_t) slot * (size_t) stride,
                                    ir[c].get() + (size_t) p * (size_t) stride, bins);
            }

            auto* o = output[c].get();

            if (anySound)
            {
                fftwf_execute_dft_c2r (inverse, complex (acc.get()), time.get());
                std::copy (time.get() + n + from, time.get() + 2 * n, o + from); // overlap-save: the second half is exact
            }
            else
            {
                std::fill (o + from, o + n, 0.0f);
            }
        }

        /** The cuts' fades over the partition that starts at `start`, as the live stage's;
            cuts whose fades are over are dropped. */
        void applyCuts (int channels, juce::int64 start) noexcept
        {
            int kept = 0;

            for (int k = 0; k < numCuts; ++k)
            {
                const auto cut = cuts[(size_t) k];
                const auto fade = (float) (cut.forgetAt - cut.from);

                for (auto t = juce::jmax (cut.from, start); t < juce::jmin (cut.to, position); ++t)
                {
                    const auto gain = t < cut.forgetAt ? (fade - (float) (t - cut.from + 1)) / fade
                                                       : (float) (t - cut.forgetAt + 1) / fade;

                    for (int c = 0; c < channels; ++c)
                        output[c][(size_t) (t - start)] *= gain;
                }

                if (cut.to > position)
                    cuts[(size_t) kept++] = cut;
            }

            numCuts = kept;
        }

        void silenceTail (int fadeFrames) noexcept
        {
            const auto fade = juce::jmax (1, fadeFrames);

            // One under way (or, beyond reason, too many waiting for their partitions)
            // leaves the new one out, as the live stage does.
            if ((numCuts > 0 && cuts[(size_t) numCuts - 1].to > position) || numCuts == (int) cuts.size())
                return;

            cuts[(size_t) numCuts++] = { position, position + fade, position + 2 * fade };
        }

        const int numChannels, n, bins, stride, numPartitions;
        Floats frame[2], output[2], input[2], ir[2];
        std::vector<bool> silentSlot[2];
        Floats acc, time, masked;
        fftwf_plan forward = nullptr, inverse = nullptr;
        int filled = 0, newest = 0;

        // Frames fed since the start (or the last reset); the convolution leaves out every
        // frame before forgottenBefore.
        static constexpr auto nothingForgotten = std::numeric_limits<juce::int64>::min() / 2;
        juce::int64 position = 0, forgottenBefore = nothingForgotten;

        // Cuts of the tail (silenceTail) whose fades are not over, in order: fading out over
        // [from, forgetAt), forgetting all input before forgetAt, fading in until `to`.
        struct Cut
        {
            juce::int64 from, forgetAt, to;
        };

        std::array<Cut, 8> cuts {};
        int numCuts = 0;
    };

    //==============================================================================
    OfflineReverb::OfflineReverb (const juce::AudioBuffer<float>& impulseResponse, int numChannels, int partitionFrames)
        : impl (std::make_unique<Impl> (impulseResponse, numChannels, partitionFrames)) {}

    OfflineReverb::~OfflineReverb() = default;

    int OfflineReverb::getLatency() const noexcept { return impl->n; }
    int OfflineReverb::getNumChannels() const noexcept { return impl->numChannels; }
    void OfflineReverb::process (juce::AudioBuffer<float>& buffer, float wet, float dry) noexcept { impl->process (buffer, wet, dry); }
    void OfflineReverb::reset() noexcept { impl->reset(); }
    void OfflineReverb::silenceTail (int fadeFrames) noexcept { impl->silenceTail (fadeFrames); }
}
