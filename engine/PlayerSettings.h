#pragma once

#include <type_traits>

#include "engine/tuning/Temperament.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <optional>

namespace sonabrix
{
    /** Where the dynamics value comes from besides CC1 and CC11, which always move it. */
    enum class DynamicsSource { modulationAndExpression, breath, channelPressure, velocity };

    /** How a dynamics controller's value maps to the dynamics value. */
    enum class DynamicsCurve { soft, linear, hard };

    /** What scales the vibrato's depth: nothing, a controller the player picks, channel
        pressure, or an MPE controller's slide (CC 74). */
    enum class VibratoControl { none, controller, channelPressure, slide };

    /** Where MPE's zone comes from: none (omni), a lower or an upper zone of the setting's
        own, or the controller's MPE Configuration Message. */
    enum class MpeMode { off, lowerZone, upperZone, followController };

    /** A number as saved state writes it, the same in every locale the host may have set
        (C's setlocale, C++'s std::locale::global): JUCE's XML form for a double, as
        juce::XmlElement writes it in the classic locale ("442.0", "-37.5",
        "-37.29999923706055"). Message thread or any other but the audio thread. */
    juce::String savedNumberText (double value);

    /** A number with a fixed count of decimals and a '.' for the point, in every locale
        ("442.0"): for what the user reads. */
    juce::String fixedText (double value, int decimals);

    /** A saved number read alike in every locale: the whole text (ASCII blanks around it
        allowed) as one finite number ("442.0", " -2 ", "+3"; not "442Hz", "nan", "1e999"
        or ""). A comma alone in place of the point reads as the point ("442,5"): earlier
        builds wrote that in hosts whose C++ locale used a decimal comma. */
    std::optional<double> readSavedNumber (const juce::String& text);

    /** Maps a controller value (0 to 127) through a response curve: linear keeps it,
        soft rises early (a square root), hard rises late (a square). Any thread. */
    int shapeDynamics (int value, DynamicsCurve curve) noexcept;

    /** A host parameter that tells its owner when anyone but the owner changes it: a
        host's automation, a host's generic controls, a knob in the editor. The owner's
        own writes (a restored state, a click on an instrument's name) go through
        setQuietly and are not told back. onChange runs on whatever thread set the value,
        the audio thread included: it must take no lock and allocate nothing. */
    template <typename Base, typename Value>
    class OwnedParameter : public Base
    {
    public:
        using Base::Base;

        std::function<void (Value)> onChange;

        /** Sets the value (in the parameter's own units) and tells the host, without
            calling onChange. Not on the audio thread (hosts' listeners take locks). */
        void setQuietly (Value newValue)
        {
            const auto normalised = this->getNormalisableRange().convertTo0to1 ((float) newValue);
            quietThread.store (juce::Thread::getCurrentThreadId());
            this->setValueNotifyingHost (normalised);
            quietThread.store (nullptr);
        }

        /** A choice is a list of steps, not a line to slide along (hosts show it so). */
        bool isDiscrete() const override { return ! std::is_floating_point_v<Value>; }

    protected:
        void valueChanged (Value newValue) override
        {
            if (onChange != nullptr && quietThread.load() != juce::Thread::getCurrentThreadId())
                onChange (newValue);
        }

    private:
        std::atomic<juce::Thread::ThreadID> quietThread { nullptr };
    };

    /** A whole-number or choice parameter that says so: hosts step it (VST3's step
        count, LV2's integer ports) rather than sliding through values it never takes. */
    template <typename Base>
    class Stepped : public Base
    {
    public:
        using Base::Base;
        bool isDiscrete() const override { return true; }
    };

    using OwnedFloatParameter = OwnedParameter<juce::AudioParameterFloat, float>;
    using OwnedChoiceParameter = OwnedParameter<juce::AudioParameterChoice, int>;

    /** Calls a function every few milliseconds on the message thread. */
    class PollingTimer : public juce::Timer
    {
    public:
        PollingTimer (int milliseconds, std::function<void()> onTick) : tick (std::move (onTick)) { startTimer (milliseconds); }
        ~PollingTimer() override { stopTimer(); }
        void timerCallback() override { tick(); }

    private:
        std::function<void()> tick;
    };

    /** The player's settings as host parameters, the same in the app and the plug-ins.
        Ids are fixed once and never reused: hosts store automation and sessions under
        them. Values are read by the audio thread once a block (each a lock-free atomic
        inside the parameter). */
    struct PlayerParameters
    {
        static constexpr const char* reverbId = "reverb";
        static constexpr const char* instrumentId = "instrument";
        static constexpr const char* tuningId = "tuning";
        static constexpr const char* transposeId = "transpose";
        static constexpr const char* bendRangeId = "bendRange";
        static constexpr const char* dynamicsSourceId = "dynamicsSource";
        static constexpr const char* dynamicsCurveId = "dynamicsCurve";
        static constexpr const char* temperamentId = "temperament";
        static constexpr const char* temperamentKeyId = "temperamentKey";
        static constexpr const char* vibratoId = "vibrato";
        static constexpr const char* vibratoRateId = "vibratoRate";
        static constexpr const char* vibratoOnsetId = "vibratoOnset";
        static constexpr const char* vibratoControlId = "vibratoControl";
        static constexpr const char* vibratoControllerId = "vibratoController";
        static constexpr const char* mpeId = "mpe";

        static constexpr float defaultTuning = 440.0f, lowestTuning = 415.0f, highestTuning = 466.0f;
        static constexpr int defaultTranspose = 0, lowestTranspose = -24, highestTranspose = 24;
        static constexpr int defaultBendRange = 2, smallestBendRange = 1, largestBendRange = 12;
        static constexpr float defaultVibratoRate = 5.5f, defaultVibratoOnset = 250.0f; // Hz, ms
        static constexpr int defaultVibratoController = 21;

        /** Names as hosts and the settings panel show them, in enum order. */
        static juce::StringArray dynamicsSourceNames();
        static juce::StringArray dynamicsCurveNames();
        static juce::StringArray vibratoControlNames();
        static juce::StringArray mpeModeNames();

        /** Creates the parameters and hands them to the processor, which owns them. */
        PlayerParameters (juce::AudioProcessor& processor, const juce::StringArray& instrumentNames, float defaultReverberation);

        OwnedFloatParameter& reverb;
        OwnedChoiceParameter& instrument;
        juce::AudioParameterFloat& tuning;
        juce::AudioParameterInt& transpose;
        juce::AudioParameterInt& bendRange;
        juce::AudioParameterChoice& dynamicsSource;
        juce::AudioParameterChoice& dynamicsCurve;
        juce::AudioParameterChoice& temperament;
        juce::AudioParameterChoice& temperamentKey;
        juce::AudioParameterFloat& vibrato;          // depth, 0 to 100 %
        juce::AudioParameterFloat& vibratoRate;      // Hz
        juce::AudioParameterFloat& vibratoOnset;     // ms
        juce::AudioParameterChoice& vibratoControl;
        juce::AudioParameterInt& vibratoController;  // the controller number for VibratoControl::controller
        juce::AudioParameterChoice& mpe;

        DynamicsSource source() const noexcept { return (DynamicsSource) dynamicsSource.getIndex(); }
        DynamicsCurve curve() const noexcept { return (DynamicsCurve) dynamicsCurve.getIndex(); }
        Temperament tuningSystem() const noexcept { return (Temperament) temperament.getIndex(); }
        VibratoControl vibratoScaling() const noexcept { return (VibratoControl) vibratoControl.getIndex(); }
        MpeMode mpeMode() const noexcept { return (MpeMode) mpe.getIndex(); }

        /** Adds an attribute for each player setting (tuning, transposition, bend range,
            dynamics source and curve, temperament and its key, the vibrato's depth, rate,
            onset, control and controller, MPE) that is not at its default, in that order. */
        void writeTo (juce::XmlElement& element) const;

        /** Sets the player settings from a saved element: a missing or unreadable
            attribute gives the default, a number outside its range is clamped to it
            (and a whole-number setting rounded) before use, so the state saved next
            holds what is played. Never touches the reverb amount or the instrument.
            Not on the audio thread. */
        void readFrom (const juce::XmlElement& element);

        /** The settings' attribute names in saved state. */
        static constexpr const char* tuningAttribute = "Tuning";
        static constexpr const char* transposeAttribute = "Transpose";
        static constexpr const char* bendRangeAttribute = "BendRange";
        static constexpr const char* dynamicsSourceAttribute = "DynamicsSource";
        static constexpr const char* dynamicsCurveAttribute = "DynamicsCurve";
        static constexpr const char* temperamentAttribute = "Temperament";
        static constexpr const char* temperamentKeyAttribute = "TemperamentKey";
        static constexpr const char* vibratoAttribute = "Vibrato";
        static constexpr const char* vibratoRateAttribute = "VibratoRate";
        static constexpr const char* vibratoOnsetAttribute = "VibratoOnset";
        static constexpr const char* vibratoControlAttribute = "VibratoControl";
        static constexpr const char* vibratoControllerAttribute = "VibratoController";
        static constexpr const char* mpeAttribute = "MPE";
    };
}
