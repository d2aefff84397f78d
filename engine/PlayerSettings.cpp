#include "engine/PlayerSettings.h"

#include <cmath>
#include <cstdlib>
#include <optional>

namespace sonabrix
{
    namespace
    {
        constexpr int versionHint = 1; // the parameters' first release

        // Saved-state words for the choices, in enum order: words rather than indices,
        // so a later build that adds a choice still reads what this one wrote.
        const char* const sourceWords[] { "cc1-cc11", "breath", "pressure", "velocity" };
        const char* const curveWords[] { "soft", "linear", "hard" };

        template <typename Parameter, typename... Args>
        Parameter& add (juce::AudioProcessor& processor, Args&&... args)
        {
            auto* parameter = new Parameter (std::forward<Args> (args)...);
            processor.addParameter (parameter); // the processor owns it from here
            return *parameter;
        }

        /** The whole text as one finite number, or nothing ("442.0", "-2"; not "442Hz",
            "nan" or ""). */
        std::optional<double> strictNumber (const juce::String& text)
        {
            const auto trimmed = text.trim();

            if (trimmed.isEmpty())
                return std::nullopt;

            const auto* start = trimmed.toRawUTF8();
            char* end = nullptr;
            const auto value = std::strtod (start, &end);

            if (end == start || *end != '\0' || ! std::isfinite (value))
                return std::nullopt;

            return value;
        }

        template <typename Clamp>
        void readNumber (const juce::XmlElement& element, const char* attribute, double fallback, Clamp&& set)
        {
            const auto value = element.hasAttribute (attribute) ? strictNumber (element.getStringAttribute (attribute)) : std::nullopt;
            set (value.value_or (fallback));
        }

        int wordIndex (const juce::String& word, const char* const* words, int numWords, int fallback)
        {
            for (int i = 0; i < numWords; ++i)
                if (word == words[i])
                    return i;

            return fallback;
        }

        juce::String hertz (float value, int) { return juce::String (value, 1) + " Hz"; }
        juce::String semitones (int value, int) { return (value > 0 ? "+" : "") + juce::String (value) + " st"; }
        juce::String amount (float value, int) { return juce::String (juce::roundToInt (value)); }
    }

    int shapeDynamics (int value, DynamicsCurve curve) noexcept
    {
        value = juce::jlimit (0, 127, value);

        if (curve == DynamicsCurve::linear)
            return value;

        const auto x = value / 127.0;
        const auto y = curve == DynamicsCurve::soft ? std::sqrt (x) : x * x;
        return juce::jlimit (0, 127, (int) std::lround (y * 127.0));
    }

    juce::StringArray PlayerParameters::dynamicsSourceNames()
    {
        return { "CC1 and CC11", "Breath (CC2)", "Channel pressure", "Note velocity" };
    }

    juce::StringArray PlayerParameters::dynamicsCurveNames()
    {
        return { "Soft", "Linear", "Hard" };
    }

    PlayerParameters::PlayerParameters (juce::AudioProcessor& processor, const juce::StringArray& instrumentNames,
                                        float defaultReverberation)
        : reverb (add<OwnedFloatParameter> (processor, juce::ParameterID { reverbId, versionHint }, "Reverb",
                                            juce::NormalisableRange<float> (-100.0f, 100.0f, 0.01f), defaultReverberation,
                                            juce::AudioParameterFloatAttributes().withStringFromValueFunction (amount))),
          instrument (add<OwnedChoiceParameter> (processor, juce::ParameterID { instrumentId, versionHint }, "Instrument",
                                                 instrumentNames, 0, juce::AudioParameterChoiceAttributes())),
          tuning (add<juce::AudioParameterFloat> (processor, juce::ParameterID { tuningId, versionHint }, "Tuning",
                                                  juce::NormalisableRange<float> (lowestTuning, highestTuning), defaultTuning,
                                                  juce::AudioParameterFloatAttributes().withLabel ("Hz").withStringFromValueFunction (hertz))),
          transpose (add<juce::AudioParameterInt> (processor, juce::ParameterID { transposeId, versionHint }, "Transpose",
                                                   lowestTranspose, highestTranspose, defaultTranspose,
                                                   juce::AudioParameterIntAttributes().withLabel ("st").withStringFromValueFunction (semitones))),
          bendRange (add<juce::AudioParameterInt> (processor, juce::ParameterID { bendRangeId, versionHint }, "Bend range",
                                                   smallestBendRange, largestBendRange, defaultBendRange,
                                                   juce::AudioParameterIntAttributes().withLabel ("st").withStringFromValueFunction (semitones))),
          dynamicsSource (add<juce::AudioParameterChoice> (processor, juce::ParameterID { dynamicsSourceId, versionHint },
                                                           "Dynamics source", dynamicsSourceNames(), 0,
                                                           juce::AudioParameterChoiceAttributes())),
          dynamicsCurve (add<juce::AudioParameterChoice> (processor, juce::ParameterID { dynamicsCurveId, versionHint },
                                                          "Dynamics curve", dynamicsCurveNames(), (int) DynamicsCurve::linear,
                                                          juce::AudioParameterChoiceAttributes()))
    {
    }

    void PlayerParameters::writeTo (juce::XmlElement& element) const
    {
        // A hundredth of a hertz is far below hearing, and it keeps what is written
        // the same after a round trip through the parameter's normalised value.
        const auto hertz = std::round ((double) tuning.get() * 100.0) / 100.0;

        if (hertz != (double) defaultTuning)
            element.setAttribute (tuningAttribute, hertz);

        if (transpose.get() != defaultTranspose)
            element.setAttribute (transposeAttribute, transpose.get());

        if (bendRange.get() != defaultBendRange)
            element.setAttribute (bendRangeAttribute, bendRange.get());

        if (source() != DynamicsSource::modulationAndExpression)
            element.setAttribute (dynamicsSourceAttribute, sourceWords[(int) source()]);

        if (curve() != DynamicsCurve::linear)
            element.setAttribute (dynamicsCurveAttribute, curveWords[(int) curve()]);
    }

    void PlayerParameters::readFrom (const juce::XmlElement& element)
    {
        auto setNormalised = [] (juce::RangedAudioParameter& parameter, float value)
        {
            const auto& range = parameter.getNormalisableRange();
            parameter.setValueNotifyingHost (range.convertTo0to1 (juce::jlimit (range.start, range.end, value)));
        };

        readNumber (element, tuningAttribute, defaultTuning, [&] (double v) { setNormalised (tuning, (float) v); });
        readNumber (element, transposeAttribute, defaultTranspose,
                    [&] (double v) { setNormalised (transpose, (float) std::round (juce::jlimit (-1000.0, 1000.0, v))); });
        readNumber (element, bendRangeAttribute, defaultBendRange,
                    [&] (double v) { setNormalised (bendRange, (float) std::round (juce::jlimit (-1000.0, 1000.0, v))); });

        const auto sourceIndex = wordIndex (element.getStringAttribute (dynamicsSourceAttribute), sourceWords,
                                            (int) std::size (sourceWords), (int) DynamicsSource::modulationAndExpression);
        const auto curveIndex = wordIndex (element.getStringAttribute (dynamicsCurveAttribute), curveWords,
                                           (int) std::size (curveWords), (int) DynamicsCurve::linear);
        setNormalised (dynamicsSource, (float) sourceIndex);
        setNormalised (dynamicsCurve, (float) curveIndex);
    }
}
