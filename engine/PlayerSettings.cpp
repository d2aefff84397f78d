#include "engine/PlayerSettings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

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

        std::string_view withoutBlanks (std::string_view text)
        {
            constexpr std::string_view blanks = " \t\n\v\f\r";
            text.remove_prefix (std::min (text.size(), text.find_first_not_of (blanks)));
            text.remove_suffix (text.size() - (text.find_last_not_of (blanks) + 1));
            return text;
        }

        /** A number with a fixed count of decimals and a '.' for the point. */
        juce::String fixedText (double value, int decimals)
        {
            char text[64];
            const auto [end, error] = std::to_chars (text, text + sizeof (text), value, std::chars_format::fixed, decimals);
            return error == std::errc() ? juce::String (text, (size_t) (end - text)) : juce::String();
        }

        /** A setting from a saved element, clamped to the parameter's range (rounded for a
            whole-number one) before it reaches the parameter. */
        void restore (juce::RangedAudioParameter& parameter, const juce::XmlElement& element, const char* attribute,
                      double fallback, bool wholeNumber)
        {
            const auto& range = parameter.getNormalisableRange();
            const auto saved = element.hasAttribute (attribute) ? readSavedNumber (element.getStringAttribute (attribute))
                                                                : std::nullopt;
            auto value = juce::jlimit ((double) range.start, (double) range.end, saved.value_or (fallback));

            if (wholeNumber)
                value = std::round (value);

            parameter.setValueNotifyingHost (range.convertTo0to1 ((float) value));
        }

        int wordIndex (const juce::String& word, const char* const* words, int numWords, int fallback)
        {
            for (int i = 0; i < numWords; ++i)
                if (word == words[i])
                    return i;

            return fallback;
        }

        juce::String hertz (float value, int) { return fixedText (value, 1) + " Hz"; }
        juce::String semitones (int value, int) { return (value > 0 ? "+" : "") + juce::String (value) + " st"; }
        juce::String amount (float value, int) { return juce::String (juce::roundToInt (value)); }
    }

    juce::String savedNumberText (double value)
    {
        char text[40];
        auto* end = std::to_chars (text, text + sizeof (text) - 2, value).ptr;

        if (std::isfinite (value) && std::none_of (text, end, [] (char c) { return c == '.' || c == 'e'; }))
        {
            *end++ = '.';
            *end++ = '0';
        }

        return juce::String (text, (size_t) (end - text));
    }

    std::optional<double> readSavedNumber (const juce::String& text)
    {
        auto utf8 = text.toStdString();

        if (std::count (utf8.begin(), utf8.end(), ',') == 1 && utf8.find ('.') == std::string::npos)
            utf8[utf8.find (',')] = '.';

        auto number = withoutBlanks (utf8);

        // from_chars takes a minus sign only; the plus strtod took before stays readable.
        if (number.size() > 1 && number.front() == '+' && number[1] != '-')
            number.remove_prefix (1);

        double value = 0;
        const auto* const end = number.data() + number.size();
        const auto [stop, error] = std::from_chars (number.data(), end, value);

        if (number.empty() || error != std::errc() || stop != end || ! std::isfinite (value))
            return std::nullopt;

        return value;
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
            element.setAttribute (tuningAttribute, savedNumberText (hertz));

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
        restore (tuning, element, tuningAttribute, defaultTuning, false);
        restore (transpose, element, transposeAttribute, defaultTranspose, true);
        restore (bendRange, element, bendRangeAttribute, defaultBendRange, true);

        const auto sourceIndex = wordIndex (element.getStringAttribute (dynamicsSourceAttribute), sourceWords,
                                            (int) std::size (sourceWords), (int) DynamicsSource::modulationAndExpression);
        const auto curveIndex = wordIndex (element.getStringAttribute (dynamicsCurveAttribute), curveWords,
                                           (int) std::size (curveWords), (int) DynamicsCurve::linear);
        dynamicsSource.setValueNotifyingHost (dynamicsSource.convertTo0to1 ((float) sourceIndex));
        dynamicsCurve.setValueNotifyingHost (dynamicsCurve.convertTo0to1 ((float) curveIndex));
    }
}
