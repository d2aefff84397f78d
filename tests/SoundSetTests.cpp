// The real sound set as the build packed it: what every entry must hold for the engine.

#include "engine/archive/ArchiveInputStream.h"
#include "engine/ClarinetAudioProcessor.h"
#include "tools/common/KeyFile.h"
#include "tools/render/Crescendo.h"
#include "tools/soundset/Catalogue.h"
#include "tools/soundset/SoundAnalysis.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <numeric>

namespace analysis = sonabrix::analysis;

namespace
{
    // One recording of the set, decoded. An entry that is absent or unreadable keeps sampleRate 0
    // and an empty buffer, so it fails the first test by name instead of dropping out of the list.
    struct Entry
    {
        juce::String name;
        int row = 0, note = 0;
        bool legato = false;
        double sampleRate = 0;
        juce::AudioBuffer<float> audio;
    };

    /** Every entry of every catalogue row, decoded through the player's reader. */
    const std::vector<Entry>& entries()
    {
        // A function-local static is filled once, on the first call, so the tests share one
        // decoding of the archive. The index is read through its own stream, which closes before
        // the entries are opened.
        static const std::vector<Entry> all = [] {
            std::vector<Entry> result;
            const juce::File archive (SONABRIX_BUILT_ARCHIVE);
            const auto key = sonabrix::tools::buildKey();
            sonabrix::ArchiveIndex index;
            {
                sonabrix::ArchiveInputStream in (archive, key);
                sonabrix::readArchiveIndex (in, index);
            }

            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            const auto catalogue = sonabrix::makeInstrumentCatalogue();

            for (int row = 0; row < sonabrix::numInstruments; ++row)
            {
                const auto& info = catalogue[(size_t) row];

                // Recordings lie a whole tone apart, counted up from the lowest note: a range of
                // 50 to 55 would give 50, 52 and 54, each plain and legato.
                for (int note = info.lowestNote; note <= info.highestNote; note += 2)
                    for (bool legato : { false, true })
                    {
                        Entry e { ClarinetAudioProcessor::entryName (info.samplePrefix, info.lowestNote, note, legato), row, note, legato, 0.0, {} };

                        if (index.contains (e.name))
                        {
                            // The stream must stand at the entry's position before createReaderFor
                            // looks for a format, since it probes from where the stream is. The
                            // raw pointer allows that step; ownership then passes to the
                            // unique_ptr in the call.
                            auto* stream = new sonabrix::ArchiveInputStream (archive, key);
                            stream->setPosition (index[e.name]);
                            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::unique_ptr<juce::InputStream> (stream)));

                            if (reader != nullptr)
                            {
                                e.sampleRate = reader->sampleRate;
                                e.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
                                reader->read (&e.audio, 0, e.audio.getNumSamples(), 0, true, true);
                            }
                        }

                        result.push_back (std::move (e));
                    }
            }

            return result;
        }();

        return all;
    }

    const float* layer (const Entry& e, int c) { return e.audio.getReadPointer (c); }
    size_t length (const Entry& e) { return (size_t) e.audio.getNumSamples(); }
}

// Being longer than 22050 + 66150 = 88200 frames, two seconds at 44100 Hz, keeps the fixed windows
// of the tests below inside each entry; the furthest of them ends at frame 88200.
TEST (SoundSet, EveryEntryIsFourLayersAtTheEnginesRateWithALongLoop)
{
    ASSERT_EQ (entries().size(), 208u);

    for (auto& e : entries())
    {
        ASSERT_EQ (e.audio.getNumChannels(), 4) << e.name;
        EXPECT_EQ (e.sampleRate, 44100.0) << e.name;
        EXPECT_GT (e.audio.getNumSamples(), 22050 + 66150) << e.name;
    }
}

TEST (SoundSet, LayersGetLouderAndBrighterFromSoftestToLoudest)
{
    for (auto& e : entries())
    {
        // Starting from zero, the softest layer only has to be non-silent; each later layer must
        // strictly beat the one before it, in both measures.
        double previousRms = 0, previousCentroid = 0;

        for (int c = 0; c < 4; ++c)
        {
            const auto level = analysis::rms (layer (e, c), length (e));
            const auto centroid = analysis::brightnessHz (layer (e, c), length (e), 44100.0);
            EXPECT_GT (level, previousRms) << e.name << " layer " << c;
            EXPECT_GT (centroid, previousCentroid) << e.name << " layer " << c;
            previousRms = level;
            previousCentroid = centroid;
        }
    }
}

TEST (SoundSet, LayersSpanTheInstrumentsDynamicRange)
{
    // From layer 0 (pianissimo) to layer 3 (fortissimo), over the sustain: the level and the
    // brightness move as far as the register's target says, within its tolerance.
    constexpr size_t sustainStart = 22050, sustainLength = 66150;

    for (auto& e : entries())
    {
        const auto target = sonabrix::soundset::dynamicsTargetFor (e.row, e.note);
        // Both windows skip the first half second (22050 frames) and cover the next 1.5 seconds,
        // so the attack does not count.
        const auto* soft = layer (e, 0) + sustainStart;
        const auto* loud = layer (e, 3) + sustainStart;

        // Level is compared as a difference in dB, brightness as a ratio: 1500 Hz against 1000 Hz
        // is a brightening of 1.5.
        const auto span = analysis::toDb (analysis::rms (loud, sustainLength)) - analysis::toDb (analysis::rms (soft, sustainLength));
        const auto brightening = analysis::brightnessHz (loud, sustainLength, 44100.0) / analysis::brightnessHz (soft, sustainLength, 44100.0);

        EXPECT_NEAR (span, target.levelSpanDb, target.levelToleranceDb) << e.name;
        EXPECT_NEAR (brightening, target.brightness, target.brightnessTolerance) << e.name;
    }
}

TEST (SoundSet, ASlowCrescendoRisesEvenlyAndBrightens)
{
    // CC11 from 10 to 127 over eight seconds on a held note, through the player: the level
    // (quarter-second windows every 50 ms) never jumps, climbs at least 20 dB, and the
    // tone brightens quarter by quarter, on every instrument.
    constexpr double sweep = 8.0;
    const auto lead = sonabrix::tools::crescendoLeadSeconds;

    for (int row = 0; row < sonabrix::numInstruments; ++row)
    {
        juce::String error;
        const auto audio = sonabrix::tools::renderCrescendo (juce::File (SONABRIX_BUILT_ARCHIVE), row, sweep, error);
        ASSERT_GT (audio.getNumSamples(), 0) << error;

        const auto curve = sonabrix::tools::measureCurve (audio, 44100.0, lead, lead + sweep);
        // Eight seconds in steps of 50 ms give somewhat more than 150 windows. The check also
        // keeps front(), back() and the quarters below from working on an empty curve.
        ASSERT_GT (curve.size(), 100u);

        double largestStep = 0.0;

        for (size_t i = 1; i < curve.size(); ++i)
            largestStep = std::max (largestStep, std::abs (curve[i].levelDb - curve[i - 1].levelDb));

        EXPECT_LE (largestStep, 1.5) << "row " << row;
        EXPECT_GE (curve.back().levelDb - curve.front().levelDb, 20.0) << "row " << row;

        double previousQuarter = 0.0;

        for (size_t q = 0; q < 4; ++q)
        {
            double sum = 0.0;
            // Multiplying before dividing spreads the remainder, so no window is lost or counted
            // twice: 158 windows split at 39, 79 and 118.
            const auto first = curve.size() * q / 4, last = curve.size() * (q + 1) / 4;

            for (auto i = first; i < last; ++i)
                sum += curve[i].brightnessHz;

            const auto quarter = sum / (double) (last - first);
            EXPECT_GT (quarter, previousQuarter) << "row " << row << ", quarter " << q;
            previousQuarter = quarter;
        }

        EXPECT_GT (curve.back().brightnessHz, 1.15 * curve.front().brightnessHz) << "row " << row;
    }
}

TEST (SoundSet, SustainLoopsJoinWithoutAStepOrALevelJump)
{
    for (auto& e : entries())
        for (int c = 0; c < 4; ++c)
        {
            // The limit for the jump at the seam comes from the measurement itself, not from a
            // constant: a step no bigger than the largest inner one does not stand out. 441 frames
            // are 10 ms.
            const auto seam = analysis::measureLoopSeam (layer (e, c), length (e), 22050, 441);
            EXPECT_LE (seam.seamStep, seam.largestInnerStep) << e.name << " layer " << c;
            EXPECT_LT (seam.edgeRmsDiffDb, 1.5) << e.name << " layer " << c;
        }
}

TEST (SoundSet, PlainRecordingsAreInTune)
{
    for (auto& e : entries())
    {
        if (e.legato)
            continue;

        // Well inside the sustain, on the loudest layer.
        const auto pitch = analysis::yinPitch (layer (e, 3) + 30000, 8192, 44100.0, 60.0, 2500.0);
        // The sign is dropped, so sharp and flat count alike; 20 cents is a fifth of a semitone.
        EXPECT_LT (std::abs (analysis::centsBetween (pitch, analysis::midiNoteHz (e.note))), 20.0) << e.name;
    }
}

TEST (SoundSet, LegatoRecordingsSoundFromTheirFirstFrame)
{
    for (auto& e : entries())
    {
        if (! e.legato)
            continue;

        // The first 10 ms are set against the half second starting at frame 22050. With a sustain
        // at -20 dB the start must lie above -26 dB, so a recording that fades in from silence
        // fails.
        const auto start = analysis::rms (layer (e, 3), 441);
        const auto sustain = analysis::rms (layer (e, 3) + 22050, 22050);
        EXPECT_GT (analysis::toDb (start), analysis::toDb (sustain) - 6.0) << e.name;
    }
}

TEST (SoundSet, InstrumentsMatchInLevelAtFullExpressionWithHeadroom)
{
    const auto catalogue = sonabrix::makeInstrumentCatalogue();
    std::vector<double> medians;

    for (int row = 0; row < sonabrix::numInstruments; ++row)
    {
        std::vector<double> levels;

        for (auto& e : entries())
            if (e.row == row && ! e.legato)
            {
                const auto gain = (double) catalogue[(size_t) row].gain;
                levels.push_back (analysis::toDb (analysis::rms (layer (e, 3), length (e)) * gain));
                EXPECT_LT (analysis::peak (layer (e, 3), length (e)) * gain, 0.5) << e.name; // two voices never clip
            }

        // nth_element orders only as far as needed to put the median at size / 2; with an even
        // count that is the upper of the middle two, index 5 of 10. The median keeps one odd note
        // from moving the row.
        std::nth_element (levels.begin(), levels.begin() + (long) levels.size() / 2, levels.end());
        medians.push_back (levels[levels.size() / 2]);
    }

    const auto mean = std::accumulate (medians.begin(), medians.end(), 0.0) / (double) medians.size();

    // Rows are held to the common mean and not to each other, so two of them may lie nearly 4 dB
    // apart, one above and one below.
    for (size_t row = 0; row < medians.size(); ++row)
        EXPECT_LT (std::abs (medians[row] - mean), 2.0) << catalogue[row].name << ": " << medians[row] << " dB against " << mean;
}
