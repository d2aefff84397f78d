/*
 * Registers the player's host parameters and carries their values to and from an XML element,
 * using number text that does not depend on the host's locale. The constructor creates each
 * parameter and gives it to the processor; writeTo later turns values that differ from their
 * defaults into attributes, and readFrom turns attributes back into parameter changes the host is
 * told about. Numbers go out through savedNumberText or as plain integers and return through
 * readSavedNumber, while choices travel as words. Those choices rest on one shared rule: enum,
 * word table and list of shown names keep the same order, because a bare index links them.
 */
#include "engine/PlayerSettings.h"

#include <algorithm>
#include <locale>
#include <sstream>
#include <string>
#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace sonabrix
{
    namespace
    {
        // A parameter keeps the hint it was first released with, and one added later takes a
        // higher number. Audio Unit hosts order parameters by this hint, so raising an old one
        // would move it among the others.
        constexpr int versionHint = 1; // the parameters' first release
        constexpr int laterVersionHint = 2; // the temperaments and the vibrato came with the second

        // Saved-state words for the choices, in enum order: words rather than indices,
        // so a later build that adds a choice still reads what this one wrote.
        const char* const sourceWords[] { "cc1-cc11", "breath", "pressure", "velocity" };
        // wordIndex matches these exactly, so respelling a word makes states that hold the old one
        // load as the fallback.
        const char* const curveWords[] { "soft", "linear", "hard" };
        const char* const vibratoControlWords[] { "none", "controller", "pressure", "slide" };
        const char* const mpeWords[] { "off", "lower", "upper", "follow" };

        // Creates, registers and returns a parameter in one expression, which lets the constructor
        // bind its reference members directly. The reference is good only while the processor
        // lives, since the processor deletes the parameter.
        template <typename Parameter, typename... Args>
        Parameter& add (juce::AudioProcessor& processor, Args&&... args)
        {
            auto* parameter = new Parameter (std::forward<Args> (args)...);
            processor.addParameter (parameter); // the processor owns it from here
            return *parameter;
        }

        // Trims both ends by narrowing the view; no text is copied, so the result is valid only as
        // long as the caller's string is.
        std::string_view withoutBlanks (std::string_view text)
        {
            constexpr std::string_view blanks = " \t\n\v\f\r";
            // Blank-only text gives npos here, and the minimum turns that into the full length,
            // leaving an empty view.
            text.remove_prefix (std::min (text.size(), text.find_first_not_of (blanks)));
            // For an empty view find_last_not_of gives npos, and npos + 1 wraps to 0, so nothing
            // more is removed. For "-2 " the last kept index is 1, so 3 - 2 = 1 character goes.
            text.remove_suffix (text.size() - (text.find_last_not_of (blanks) + 1));
            return text;
        }

        /** A setting from a saved element, clamped to the parameter's range (rounded for a
            whole-number one) before it reaches the parameter. */
        void restore (juce::RangedAudioParameter& parameter, const juce::XmlElement& element, const char* attribute,
                      double fallback, bool wholeNumber)
        {
            const auto& range = parameter.getNormalisableRange();
            // A missing attribute and one that cannot be read both end as nullopt, so both take
            // the fallback below.
            const auto saved = element.hasAttribute (attribute) ? readSavedNumber (element.getStringAttribute (attribute))
                                                                : std::nullopt;
            auto value = juce::jlimit ((double) range.start, (double) range.end, saved.value_or (fallback));

            // Rounding follows the clamp and cannot leave the range, because the settings restored
            // this way have whole-number limits. A saved transposition of 2.6 becomes 3, and 30
            // has already been clamped to 24.
            if (wholeNumber)
                value = std::round (value);

            // The host interface takes values from 0 to 1, so the value is converted with the
            // parameter's own range first.
            parameter.setValueNotifyingHost (range.convertTo0to1 ((float) value));
        }

        // Finds a saved word's position in its table, which is also the enum's value. The match is
        // exact, case included; a missing attribute arrives as an empty string, matches no word
        // and gives the fallback.
        int wordIndex (const juce::String& word, const char* const* words, int numWords, int fallback)
        {
            for (int i = 0; i < numWords; ++i)
                if (word == words[i])
                    return i;

            return fallback;
        }

        // Parameter texts for the host. The unnamed second argument is the maximum length JUCE
        // passes, which these functions ignore. Hertz goes through fixedText so that the point
        // stays a point in every locale.
        juce::String hertz (float value, int) { return fixedText (value, 1) + " Hz"; }
        // Only positive values need a sign added: 3 gives "+3 st", 0 gives "0 st", and -2 brings
        // its own minus. The bend range uses this too, so it reads "+2 st".
        juce::String semitones (int value, int) { return (value > 0 ? "+" : "") + juce::String (value) + " st"; }
        juce::String amount (float value, int) { return juce::String (juce::roundToInt (value)); }
        juce::String percent (float value, int) { return juce::String (juce::roundToInt (value)) + " %"; }
        juce::String milliseconds (float value, int) { return juce::String (juce::roundToInt (value)) + " ms"; }
    }

    namespace
    {
        /** Trailing zeros of the fraction go (one digit stays after the point), and the
            exponent loses its plus sign and leading zeros ("1.500000000000000e+07" becomes
            "1.5e7", an exponent of zero goes altogether): JUCE's shortening of its number
            text, on text that always has a point. */
        std::string shortenedNumber (const std::string& text)
        {
            const auto e = text.find_first_of ("eE");
            auto mantissa = text.substr (0, e);
            auto exponent = e == std::string::npos ? std::string() : text.substr (e);

            // Keeping at least point + 2 characters leaves one digit after the point: "2.000"
            // becomes "2.0", not "2.". The size check guarantees that digit exists, since erase
            // throws when its position lies past the end.
            if (const auto point = mantissa.find ('.'); point != std::string::npos && point + 1 < mantissa.size())
                mantissa.erase (juce::jmax (point + 2, mantissa.find_last_not_of ('0') + 1));

            if (! exponent.empty())
            {
                // The sign is noted before it is skipped, because only a minus is put back.
                const auto negative = exponent.size() > 1 && exponent[1] == '-';
                auto digits = exponent.find_first_not_of ("+-", 1);
                // Skips the leading zeros after the sign. In "e+07" the search starts at index 2
                // and stops at 3, giving "e7"; in "e+00" it finds nothing and the exponent is
                // dropped.
                digits = exponent.find_first_not_of ('0', digits == std::string::npos ? exponent.size() : digits);
                exponent = digits == std::string::npos ? std::string()
                                                       : exponent.substr (0, 1) + (negative ? "-" : "") + exponent.substr (digits);
            }

            return mantissa + exponent;
        }
    }

    juce::String fixedText (double value, int decimals)
    {
        char text[64];
        // to_chars ignores every locale but writes no terminating null, so the length is passed to
        // the string explicitly. Text that does not fit the buffer is reported as an error and
        // gives an empty string.
        const auto [end, error] = std::to_chars (text, text + sizeof (text), value, std::chars_format::fixed, decimals);
        return error == std::errc() ? juce::String (text, (size_t) (end - text)) : juce::String();
    }

    // Chooses one of three layouts by magnitude, then trims the zeros the fixed precision leaves
    // behind. Sessions hold this text, so a change to a threshold or a precision changes what is
    // written for the same value.
    juce::String savedNumberText (double value)
    {
        // JUCE's own form for a double in XML (so a state reads byte for byte as it always
        // has), made with a stream in the classic locale: JUCE's own streams take the
        // process's C++ locale, and a host's decimal comma would end up in the file.
        std::ostringstream out;
        out.imbue (std::locale::classic());

        const auto magnitude = std::abs (value);
        bool shorten = true;

        // Zero takes this branch too: it prints as "0.000000000000000e+00", and shortenedNumber
        // reduces that to "0.0".
        if (magnitude >= 1.0e6 || magnitude <= 1.0e-5)
        {
            out.setf (std::ios_base::scientific);
            out.precision (15);
        }
        else if ((double) (int) value == value)
        {
            // Whole numbers such as 442 print as "442.0" and need no trimming. The cast in the
            // test fits an int for finite values, as magnitudes from a million up were handled
            // above.
            out.setf (std::ios_base::fixed);
            out.precision (1);
            shorten = false;
        }
        else
        {
            // Digits after the point by magnitude, as JUCE chooses them.
            const int places = magnitude < 1.0e-4 ? 20 : magnitude < 1.0e-3 ? 19 : magnitude < 1.0e-2 ? 18
                             : magnitude < 1.0e-1 ? 17 : magnitude < 1.0 ? 16 : magnitude < 1.0e1 ? 15
                             : magnitude < 1.0e2 ? 14 : magnitude < 1.0e3 ? 13 : magnitude < 1.0e4 ? 12
                             : magnitude < 1.0e5 ? 11 : 10;
            // The table yields 16 significant digits at each magnitude: 37.5 has two before the
            // point and gets 14 after it, 0.05 gets 17 because one is spent on a leading zero. The
            // surplus zeros are trimmed afterwards, so 37.5 ends as "37.5".
            out.setf (std::ios_base::fixed);
            out.precision (places);
        }

        out << value;
        return juce::String (shorten ? shortenedNumber (out.str()) : out.str());
    }

    // Normalises the text in a local copy, then lets from_chars parse it, which follows no locale.
    // Failure is reported as nullopt rather than 0, so the caller can tell a bad number from a
    // saved zero.
    std::optional<double> readSavedNumber (const juce::String& text)
    {
        auto utf8 = text.toStdString();

        // Only a single comma with no point counts as a decimal comma, so "1,234" reads as 1.234,
        // while "1,234.5" and "1,2,3" stay as they are and are rejected below. The replacement
        // must come before the view is taken from this string.
        if (std::count (utf8.begin(), utf8.end(), ',') == 1 && utf8.find ('.') == std::string::npos)
            utf8[utf8.find (',')] = '.';

        auto number = withoutBlanks (utf8);

        // from_chars takes a minus sign only; the plus strtod took before stays readable.
        if (number.size() > 1 && number.front() == '+' && number[1] != '-')
            number.remove_prefix (1);

        double value = 0;
        const auto* const end = number.data() + number.size();
        const auto [stop, error] = std::from_chars (number.data(), end, value);

        // Each test catches something different: the error covers text that is no number or is out
        // of range ("1e999"), the end check covers leftovers ("442Hz"), and isfinite covers "nan"
        // and "inf", which from_chars accepts.
        if (number.empty() || error != std::errc() || stop != end || ! std::isfinite (value))
            return std::nullopt;

        return value;
    }

    // Scales the value to 0 to 1, bends it and scales it back, so 0 and 127 stay put on each
    // curve. Soft turns 32 into 64 (the root of 0.252 is 0.502, times 127 is 63.75); hard turns 64
    // into 32. Rounding makes hard flatten the bottom: 1 to 7 all give 0.
    int shapeDynamics (int value, DynamicsCurve curve) noexcept
    {
        value = juce::jlimit (0, 127, value);

        // Returning early keeps linear exact, with no trip through floating point.
        if (curve == DynamicsCurve::linear)
            return value;

        const auto x = value / 127.0;
        const auto y = curve == DynamicsCurve::soft ? std::sqrt (x) : x * x;
        return juce::jlimit (0, 127, (int) std::lround (y * 127.0));
    }

    // These texts are for display only; saved states use the word tables, so a label can be
    // reworded without affecting old sessions. The order must still follow the enum, because
    // source() casts the chosen index.
    juce::StringArray PlayerParameters::dynamicsSourceNames()
    {
        return { "CC1 and CC11", "Breath (CC2)", "Channel pressure", "Note velocity" };
    }

    juce::StringArray PlayerParameters::dynamicsCurveNames()
    {
        return { "Soft", "Linear", "Hard" };
    }

    juce::StringArray PlayerParameters::vibratoControlNames()
    {
        return { "None", "Controller", "Channel pressure", "Slide (CC 74)" };
    }

    juce::StringArray PlayerParameters::mpeModeNames()
    {
        return { "Off", "Lower zone", "Upper zone", "Follow the controller" };
    }

    // The members are references, initialised in the order the struct declares them, whatever the
    // order of this list. That order is also the one in which the processor receives the
    // parameters, so moving a declaration in the header changes their indices in the processor.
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
          transpose (add<Stepped<juce::AudioParameterInt>> (processor, juce::ParameterID { transposeId, versionHint }, "Transpose",
                                                   lowestTranspose, highestTranspose, defaultTranspose,
                                                   juce::AudioParameterIntAttributes().withLabel ("st").withStringFromValueFunction (semitones))),
          bendRange (add<Stepped<juce::AudioParameterInt>> (processor, juce::ParameterID { bendRangeId, versionHint }, "Bend range",
                                                   smallestBendRange, largestBendRange, defaultBendRange,
                                                   juce::AudioParameterIntAttributes().withLabel ("st").withStringFromValueFunction (semitones))),
          dynamicsSource (add<Stepped<juce::AudioParameterChoice>> (processor, juce::ParameterID { dynamicsSourceId, versionHint },
                                                           "Dynamics source", dynamicsSourceNames(), 0,
                                                           juce::AudioParameterChoiceAttributes())),
          dynamicsCurve (add<Stepped<juce::AudioParameterChoice>> (processor, juce::ParameterID { dynamicsCurveId, versionHint },
                                                          "Dynamics curve", dynamicsCurveNames(), (int) DynamicsCurve::linear,
                                                          juce::AudioParameterChoiceAttributes())),
          temperament (add<Stepped<juce::AudioParameterChoice>> (processor, juce::ParameterID { temperamentId, laterVersionHint },
                                                        "Temperament", temperamentNames(), (int) Temperament::equal,
                                                        juce::AudioParameterChoiceAttributes())),
          temperamentKey (add<Stepped<juce::AudioParameterChoice>> (processor, juce::ParameterID { temperamentKeyId, laterVersionHint },
                                                           "Temperament key", temperamentKeyNames(), 0,
                                                           juce::AudioParameterChoiceAttributes())),
          vibrato (add<juce::AudioParameterFloat> (processor, juce::ParameterID { vibratoId, laterVersionHint }, "Vibrato",
                                                   juce::NormalisableRange<float> (0.0f, 100.0f, 1.0f), 0.0f,
                                                   juce::AudioParameterFloatAttributes().withLabel ("%").withStringFromValueFunction (percent))),
          vibratoRate (add<juce::AudioParameterFloat> (processor, juce::ParameterID { vibratoRateId, laterVersionHint }, "Vibrato rate",
                                                       juce::NormalisableRange<float> (3.0f, 8.0f, 0.1f), defaultVibratoRate,
                                                       juce::AudioParameterFloatAttributes().withLabel ("Hz").withStringFromValueFunction (hertz))),
          vibratoOnset (add<juce::AudioParameterFloat> (processor, juce::ParameterID { vibratoOnsetId, laterVersionHint }, "Vibrato onset",
                                                        juce::NormalisableRange<float> (0.0f, 1000.0f, 10.0f), defaultVibratoOnset,
                                                        juce::AudioParameterFloatAttributes().withLabel ("ms").withStringFromValueFunction (milliseconds))),
          vibratoControl (add<Stepped<juce::AudioParameterChoice>> (processor, juce::ParameterID { vibratoControlId, laterVersionHint },
                                                           "Vibrato control", vibratoControlNames(), 0, juce::AudioParameterChoiceAttributes())),
          vibratoController (add<Stepped<juce::AudioParameterInt>> (processor, juce::ParameterID { vibratoControllerId, laterVersionHint },
                                                           "Vibrato controller", 1, 119, defaultVibratoController,
                                                           juce::AudioParameterIntAttributes().withStringFromValueFunction (
                                                               [] (int value, int) { return "CC " + juce::String (value); }))),
          mpe (add<Stepped<juce::AudioParameterChoice>> (processor, juce::ParameterID { mpeId, laterVersionHint }, "MPE", mpeModeNames(),
                                                (int) MpeMode::followController, juce::AudioParameterChoiceAttributes()))
    {
    }

    // Leaves out whatever is at its default, so a missing attribute means "default" to readFrom.
    // Changing a default constant therefore changes how existing states load: one saved at 440 Hz
    // holds no tuning at all.
    void PlayerParameters::writeTo (juce::XmlElement& element) const
    {
        // A hundredth of a hertz is far below hearing, and it keeps what is written
        // the same after a round trip through the parameter's normalised value.
        const auto hertz = std::round ((double) tuning.get() * 100.0) / 100.0;

        // The test uses the rounded value, so 440.003 counts as the default and is not written.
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

        if (tuningSystem() != Temperament::equal)
            element.setAttribute (temperamentAttribute, temperamentWord (tuningSystem()));

        // The key is saved under its shown name, not a separate word, so renaming a key breaks the
        // match with older states.
        if (temperamentKey.getIndex() != 0)
            element.setAttribute (temperamentKeyAttribute, temperamentKeyNames()[temperamentKey.getIndex()]);

        if (vibrato.get() != 0.0f)
            element.setAttribute (vibratoAttribute, savedNumberText (std::round ((double) vibrato.get())));

        // Exact comparison works because 5.5 has an exact float form. A default such as 5.6f would
        // widen to slightly less than 5.6 and never equal the rounded rate, so it would be written
        // each time.
        if (const auto rate = std::round ((double) vibratoRate.get() * 10.0) / 10.0; rate != (double) defaultVibratoRate)
            element.setAttribute (vibratoRateAttribute, savedNumberText (rate));

        if (const auto onset = std::round ((double) vibratoOnset.get()); onset != (double) defaultVibratoOnset)
            element.setAttribute (vibratoOnsetAttribute, savedNumberText (onset));

        if (vibratoScaling() != VibratoControl::none)
            element.setAttribute (vibratoControlAttribute, vibratoControlWords[(int) vibratoScaling()]);

        if (vibratoController.get() != defaultVibratoController)
            element.setAttribute (vibratoControllerAttribute, vibratoController.get());

        if (mpeMode() != MpeMode::followController)
            element.setAttribute (mpeAttribute, mpeWords[(int) mpeMode()]);
    }

    // Sets each setting that writeTo may leave out, even when its attribute is missing, so nothing
    // from the previously loaded state lingers. A new setting needs its counterpart in both
    // methods.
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

        const auto temperamentText = element.getStringAttribute (temperamentAttribute);
        auto temperamentIndex = (int) Temperament::equal;

        // The words come from a function rather than a table, so wordIndex cannot be used; an
        // unknown or missing word leaves the index at equal temperament.
        for (int t = 0; t < numTemperaments; ++t)
            if (temperamentText == temperamentWord ((Temperament) t))
                temperamentIndex = t;

        // indexOf gives -1 for a name it does not find, and the maximum turns that into 0, the
        // default key.
        const auto keyIndex = juce::jmax (0, temperamentKeyNames().indexOf (element.getStringAttribute (temperamentKeyAttribute)));
        temperament.setValueNotifyingHost (temperament.convertTo0to1 ((float) temperamentIndex));
        temperamentKey.setValueNotifyingHost (temperamentKey.convertTo0to1 ((float) keyIndex));

        restore (vibrato, element, vibratoAttribute, 0.0, true);
        // Not treated as a whole number, since the rate moves in tenths: rounding would turn a
        // saved 5.5 into 6.
        restore (vibratoRate, element, vibratoRateAttribute, defaultVibratoRate, false);
        restore (vibratoOnset, element, vibratoOnsetAttribute, defaultVibratoOnset, true);
        restore (vibratoController, element, vibratoControllerAttribute, defaultVibratoController, true);
        const auto controlIndex = wordIndex (element.getStringAttribute (vibratoControlAttribute), vibratoControlWords,
                                             (int) std::size (vibratoControlWords), (int) VibratoControl::none);
        vibratoControl.setValueNotifyingHost (vibratoControl.convertTo0to1 ((float) controlIndex));

        // An unknown or missing word means following the controller, the same default the
        // constructor sets and writeTo omits; the three must agree.
        const auto mpeIndex = wordIndex (element.getStringAttribute (mpeAttribute), mpeWords, (int) std::size (mpeWords),
                                         (int) MpeMode::followController);
        mpe.setValueNotifyingHost (mpe.convertTo0to1 ((float) mpeIndex));
    }
}
