#include "SampleDecoder.h"
#include "tools/common/Numbers.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace sonabrix::sfz
{

namespace
{
constexpr double targetRate = 44100.0;
constexpr double lowestRate = 8000.0, highestRate = 768000.0;
// The converter's filter needs this many source frames past the last one it is asked for.
constexpr std::int64_t converterMargin = 256;
// No held note needs more than this of a recording.
constexpr double longestTakeSeconds = 60.0;
// A recording with no loop that is too short to hold the note is looped inside itself
// when it lasts at least this long.
constexpr double shortestToLoopSeconds = 1.0;

[[noreturn]] void fail (const Region& region, const std::string& what)
{
    throw ReadError (region.samplePlace.text() + ": " + what);
}

// Loops a recording too short to hold the note (x[0..length), continued up to `needed`):
// from 45 % of it to about 90 %, the end placed within 20 ms where the frames before it
// best match those before the start, and joined to the start with a raised-cosine
// crossfade, so the repeats continue the waveform.
void loopInside (std::vector<float>& x, std::int64_t length, std::int64_t needed, double rate)
{
    const std::int64_t start = length * 45 / 100;
    const auto fade = std::min<std::int64_t> ((std::int64_t) (0.02 * rate), start / 2);
    const auto search = (std::int64_t) (0.02 * rate);
    const std::int64_t middle = length * 88 / 100;

    std::int64_t end = middle;
    double best = -2.0;
    for (std::int64_t e = middle - search; e <= std::min (middle + search, length); ++e)
    {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (std::int64_t k = 0; k < fade; ++k)
        {
            const double a = x[(size_t) (e - fade + k)], b = x[(size_t) (start - fade + k)];
            ab += a * b;
            aa += a * a;
            bb += b * b;
        }
        const double score = aa > 0.0 && bb > 0.0 ? ab / std::sqrt (aa * bb) : -1.0;
        if (score > best)
        {
            best = score;
            end = e;
        }
    }

    const std::int64_t period = end - start;
    std::vector<float> loop (x.begin() + start, x.begin() + end);
    for (std::int64_t k = 0; k < fade; ++k)
    {
        const double w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * (double) (k + 1) / (double) fade);
        loop[(size_t) (period - fade + k)] = (float) ((1.0 - w) * x[(size_t) (end - fade + k)] + w * x[(size_t) (start - fade + k)]);
    }
    for (std::int64_t i = start; i < needed; ++i)
        x[(size_t) i] = loop[(size_t) ((i - start) % period)];
}

std::int64_t metadataFrame (const juce::StringPairArray& metadata, const char* key)
{
    const auto value = metadata.getValue (key, {});
    return value.isEmpty() ? -1 : value.getLargeIntValue();
}
} // namespace

Take decodeTake (const Region& region, double shiftSemitones, size_t frames)
{
    const std::filesystem::path file = findSampleFile (region.sample, region.root);
    if (file.empty())
        fail (region, "sample file not found: " + region.sample.string() + " (region at line "
                          + std::to_string (region.place.line) + ")");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (file.string())));
    if (reader == nullptr)
        fail (region, "cannot decode " + file.string() + " (expected WAV, FLAC, Ogg Vorbis or AIFF)");

    Take take;
    take.sourceRate = reader->sampleRate;
    take.sourceChannels = (int) reader->numChannels;
    const std::int64_t length = reader->lengthInSamples;
    if (! (reader->sampleRate >= lowestRate && reader->sampleRate <= highestRate) || reader->numChannels < 1
        || reader->numChannels > 64 || length <= 0)
        fail (region, file.string() + " has no usable audio (rate " + std::to_string (reader->sampleRate) + " Hz, "
                          + std::to_string (reader->numChannels) + " channels, " + std::to_string (length) + " frames)");

    // Loop: the region's own points, else the file's first loop, when the mode allows one.
    std::int64_t loopStart = region.loopStart, loopEnd = region.loopEnd;
    if (loopStart < 0 && loopEnd < 0 && metadataFrame (reader->metadataValues, "NumSampleLoops") > 0)
    {
        loopStart = metadataFrame (reader->metadataValues, "Loop0Start");
        loopEnd = metadataFrame (reader->metadataValues, "Loop0End");
    }
    const bool loopAllowed = region.loopMode == LoopMode::unset || region.loopMode == LoopMode::continuous
                          || region.loopMode == LoopMode::sustain;
    const bool looped = loopAllowed && loopStart >= 0 && loopEnd >= 0;
    if (looped && (loopEnd <= loopStart || loopEnd >= length || loopStart < region.offset))
        fail (region, "expected a loop inside the sample after its offset, got loop_start " + std::to_string (loopStart)
                          + " and loop_end " + std::to_string (loopEnd) + " in " + std::to_string (length) + " frames");
    if (region.offset >= length)
        fail (region, "offset " + std::to_string (region.offset) + " lies past the end of " + file.string() + " ("
                          + std::to_string (length) + " frames)");

    // Source frames per output frame, and how many of them the take needs.
    const double step = reader->sampleRate / targetRate * std::pow (2.0, shiftSemitones / 12.0);
    const auto needed = (std::int64_t) std::ceil ((double) frames * step) + converterMargin;
    if ((double) frames / targetRate > longestTakeSeconds || std::abs (shiftSemitones) > 36.0)
        fail (region, "expected a take under a minute and a shift within three octaves");

    const std::int64_t available = (looped ? loopEnd + 1 : length) - region.offset;
    const std::int64_t toRead = std::min (available, needed);
    if (! looped && available < needed && (double) available < shortestToLoopSeconds * reader->sampleRate)
        fail (region, file.string() + " lasts " + tools::fixedNumber ((double) available / reader->sampleRate, 2)
                          + " s from its offset; a held note needs "
                          + tools::fixedNumber ((double) needed / reader->sampleRate, 2)
                          + " s, or loop points, or at least 1 s to be looped inside (choose the library's sustained articulation)");

    // A loop shorter than one period of the region's own note holds no tone (a one-frame
    // loop is a constant): what it would make is silence, not the note.
    if (looped)
    {
        const double keyHz = 440.0 * std::pow (2.0, (region.pitchKeycenter - 69) / 12.0);
        if ((double) (loopEnd - loopStart + 1) < 0.9 * reader->sampleRate / keyHz)
            fail (region, "the loop of " + file.string().substr (0, 200) + " is " + std::to_string (loopEnd - loopStart + 1)
                              + " frames long, shorter than one period of its key (" + std::to_string (region.pitchKeycenter) + ")");
    }

    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) toRead);
    if (! reader->read (audio.getArrayOfWritePointers(), audio.getNumChannels(), region.offset, (int) toRead))
        fail (region, "cannot read " + file.string());

    // A floating-point file may hold what no sound is: refused, with where it lies.
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (std::int64_t i = 0; i < toRead; ++i)
            if (! std::isfinite (audio.getSample (c, (int) i)))
                fail (region, file.string().substr (0, 200) + " holds a sample that is not a number (NaN or infinity) at frame "
                                  + std::to_string (region.offset + i) + " of channel " + std::to_string (c + 1));

    std::vector<float> source ((size_t) needed, 0.0f);
    const float channelShare = 1.0f / (float) audio.getNumChannels();
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (std::int64_t i = 0; i < toRead; ++i)
            source[(size_t) i] += channelShare * audio.getSample (c, (int) i);

    // Channels that sound on their own but cancel in the mix (one the other upside down)
    // would make a silent note.
    float loudestChannel = 0.0f, loudestMix = 0.0f;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        loudestChannel = std::max (loudestChannel, audio.getMagnitude (c, 0, (int) toRead));
    for (std::int64_t i = 0; i < toRead; ++i)
        loudestMix = std::max (loudestMix, std::abs (source[(size_t) i]));
    if (audio.getNumChannels() > 1 && loudestChannel > 1.0e-4f && loudestMix < 1.0e-3f * loudestChannel)
        fail (region, "the channels of " + file.string().substr (0, 200)
                          + " cancel when mixed to one (one is the other upside down); the mix is silent");

    // Continue through the loop for as long as the take needs.
    if (looped)
    {
        const std::int64_t from = loopStart - region.offset, period = loopEnd - loopStart + 1;
        for (std::int64_t i = toRead; i < needed; ++i)
            source[(size_t) i] = source[(size_t) (from + (i - from) % period)];
        take.loopTaken = true;
    }
    else if (toRead < needed)
    {
        loopInside (source, toRead, needed, reader->sampleRate);
        take.loopedInside = true;
    }

    take.samples.assign (frames + 64, 0.0f);
    SRC_DATA data {};
    data.data_in = source.data();
    data.input_frames = (long) source.size();
    data.data_out = take.samples.data();
    data.output_frames = (long) take.samples.size();
    data.src_ratio = 1.0 / step;
    if (const int error = src_simple (&data, SRC_SINC_MEDIUM_QUALITY, 1); error != 0)
        fail (region, std::string ("cannot resample ") + file.string() + ": " + src_strerror (error));
    if ((size_t) data.output_frames_gen < frames)
        fail (region, "resampling " + file.string() + " gave too few frames");
    take.samples.resize (frames);

    const auto gain = (float) std::pow (10.0, region.volumeDb / 20.0);
    for (auto& s : take.samples)
        s *= gain;
    return take;
}

} // namespace sonabrix::sfz
