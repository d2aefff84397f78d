// The plug-in's parameters as LV2 control ports (see JuceLv2Parameters.cmake).
//
// Compiled into the LV2 client only: the description writer declares one input control
// port per parameter after the client's own ports, in the parameters' order, with the
// parameter's values in its own units (choices at their indices, with their names);
// the instance reads the ports; the editor's window writes a value the plug-in changed
// itself (a restored state, a program, a MIDI program change, a click) back to the
// host, the way an LV2 interface tells its host of a control's new value.
#pragma once

#include <cmath>
#include <functional>
#include <map>
#include <vector>

namespace sonabrix_lv2
{
    /** A port symbol from a parameter ID: letters, digits and '_', not starting with a digit. */
    inline juce::String portSymbol (const juce::AudioProcessorParameter& parameter)
    {
        auto id = juce::LegacyAudioParameter::getParamID (&parameter, false);
        juce::String symbol;

        for (auto c : id)
            symbol += juce::CharacterFunctions::isLetterOrDigit (c) && c < 128 ? juce::String::charToString (c) : juce::String ("_");

        if (symbol.isEmpty() || juce::CharacterFunctions::isDigit (symbol[0]))
            symbol = "_" + symbol;

        return symbol;
    }

    /** A text between Turtle's double quotes. */
    inline juce::String quoted (const juce::String& text)
    {
        return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"").replace ("\n", " ") + "\"";
    }

    /** The LV2 unit for a parameter's label, or nothing. */
    inline juce::String unitFor (const juce::String& label)
    {
        static const std::map<juce::String, juce::String> units {
            { "Hz", "units:hz" }, { "kHz", "units:khz" }, { "st", "units:semitone12TET" },
            { "ct", "units:cent" }, { "cents", "units:cent" }, { "%", "units:pc" },
            { "dB", "units:db" }, { "s", "units:s" }, { "ms", "units:ms" } };
        const auto it = units.find (label.trim());
        return it != units.end() ? it->second : juce::String();
    }

    inline bool isChoice (const juce::AudioProcessorParameter& parameter)
    {
        return dynamic_cast<const juce::AudioParameterChoice*> (&parameter) != nullptr || parameter.isBoolean();
    }

    inline bool isWhole (const juce::AudioProcessorParameter& parameter)
    {
        return dynamic_cast<const juce::AudioParameterInt*> (&parameter) != nullptr || isChoice (parameter);
    }

    /** A value as the port carries it: the parameter's own units. */
    inline float fromNormalised (const juce::AudioProcessorParameter& parameter, float normalised)
    {
        if (auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (&parameter))
            return ranged->convertFrom0to1 (normalised);

        return normalised;
    }

    inline float lowest (const juce::AudioProcessorParameter& parameter)  { return fromNormalised (parameter, 0.0f); }
    inline float highest (const juce::AudioProcessorParameter& parameter) { return fromNormalised (parameter, 1.0f); }

    /** The ports' values a fresh instance starts from: each parameter's default. */
    inline std::vector<float> defaultValues (juce::AudioProcessor& processor)
    {
        std::vector<float> values;

        for (auto* parameter : juce::LegacyAudioParametersWrapper (processor, false))
            values.push_back (fromNormalised (*parameter, parameter->getDefaultValue()));

        return values;
    }

    /** Two values a port could hold for the same setting. */
    inline bool same (const juce::AudioProcessorParameter& parameter, float a, float b)
    {
        return std::abs (a - b) <= 1.0e-6f * std::max (1.0f, std::abs (highest (parameter) - lowest (parameter)));
    }

    /** Writes ", [ port ]" for every parameter, numbered from firstIndex. */
    inline void writePorts (juce::OutputStream& os,
                            juce::AudioProcessor& processor,
                            int firstIndex,
                            const std::map<const juce::AudioProcessorParameter*, juce::String>& groups)
    {
        int index = firstIndex;

        for (auto* parameter : juce::LegacyAudioParametersWrapper (processor, false))
        {
            os << " , [\n"
                  "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
                  "\t\tlv2:index " << index++ << " ;\n"
                  "\t\tlv2:symbol " << quoted (portSymbol (*parameter)) << " ;\n"
                  "\t\tlv2:name " << quoted (parameter->getName (1024)) << " ;\n";

            if (const auto group = groups.find (parameter); group != groups.end() && group->second.isNotEmpty())
                os << "\t\tpg:group plug:" << group->second << " ;\n";

            os << "\t\tlv2:default " << fromNormalised (*parameter, parameter->getDefaultValue()) << " ;\n"
                  "\t\tlv2:minimum " << lowest (*parameter) << " ;\n"
                  "\t\tlv2:maximum " << highest (*parameter);

            if (parameter->isBoolean())
                os << " ;\n\t\tlv2:portProperty lv2:toggled";
            else if (isChoice (*parameter))
                os << " ;\n\t\tlv2:portProperty lv2:integer , lv2:enumeration";
            else if (isWhole (*parameter))
                os << " ;\n\t\tlv2:portProperty lv2:integer";

            if (const auto unit = unitFor (parameter->getLabel()); unit.isNotEmpty())
                os << " ;\n\t\tunits:unit " << unit;

            if (isChoice (*parameter))
            {
                // Each choice at its own value, named as the parameter names it.
                const auto count = parameter->getNumSteps();
                os << " ;\n\t\tlv2:scalePoint ";

                for (int i = 0; i < count; ++i)
                {
                    const auto normalised = count > 1 ? (float) i / (float) (count - 1) : 0.0f;
                    os << (i != 0 ? " , " : "") << "[ rdfs:label " << quoted (parameter->getText (normalised, 1024))
                       << " ; rdf:value " << fromNormalised (*parameter, normalised) << " ]";
                }
            }

            os << "\n\t]";
        }
    }

    /** A program's preset also sets the ports of the parameters a program changes, so a
        host that loads it shows them: " ;\n\tlv2:port [ ... ] , ..." or nothing. */
    inline juce::String programPortValues (juce::AudioProcessor& processor, int program)
    {
        const juce::LegacyAudioParametersWrapper parameters (processor, false);
        const auto before = processor.getCurrentProgram();
        std::vector<std::vector<float>> values;

        for (int p = 0; p < processor.getNumPrograms(); ++p)
        {
            processor.setCurrentProgram (p);
            values.emplace_back();

            for (auto* parameter : parameters)
                values.back().push_back (fromNormalised (*parameter, parameter->getValue()));
        }

        processor.setCurrentProgram (before);

        if (! juce::isPositiveAndBelow (program, (int) values.size()))
            return {};

        juce::StringArray ports;

        for (int i = 0; i < parameters.getNumParameters(); ++i)
        {
            const auto changes = std::any_of (values.begin(), values.end(), [&] (const auto& v) { return v[(size_t) i] != values[0][(size_t) i]; });

            if (changes)
                ports.add ("[ lv2:symbol " + quoted (portSymbol (*parameters.getParamForIndex (i)))
                           + " ; pset:value " + juce::String (values[(size_t) program][(size_t) i]) + " ]");
        }

        return ports.isEmpty() ? juce::String() : " ;\n\tlv2:port " + ports.joinIntoString (" , ");
    }

    /** In the editor's window (the host's interface thread): tells the host of every
        parameter whose value is not the one its port last brought, through the
        interface's write function, a few times a second. */
    class ParameterPortWriter final : private juce::Timer
    {
    public:
        using Write = std::function<void (uint32_t port, float value)>;
        using PortValue = std::function<float (size_t parameter)>;

        ParameterPortWriter (juce::AudioProcessor& processorIn, uint32_t firstPortIn, Write writeIn, PortValue portValueIn)
            : parameters (processorIn, false), firstPort (firstPortIn), write (std::move (writeIn)), portValue (std::move (portValueIn)),
              written ((size_t) parameters.getNumParameters(), std::numeric_limits<float>::quiet_NaN()),
              portWhenWritten (written)
        {
            startTimer (50);
        }

        ~ParameterPortWriter() override { stopTimer(); }

    private:
        void timerCallback() override
        {
            for (int i = 0; i < parameters.getNumParameters(); ++i)
            {
                const auto& parameter = *parameters.getParamForIndex (i);
                const auto value = fromNormalised (parameter, parameter.getValue());
                const auto index = (size_t) i;
                const auto port = portValue (index);

                // Nothing to say when the port brought this value, or when it was said
                // and the port has not yet moved since.
                if (same (parameter, value, port) || (same (parameter, value, written[index]) && same (parameter, port, portWhenWritten[index])))
                    continue;

                written[index] = value;
                portWhenWritten[index] = port;
                write (firstPort + (uint32_t) i, value);
            }
        }

        const juce::LegacyAudioParametersWrapper parameters;
        const uint32_t firstPort;
        const Write write;
        const PortValue portValue;
        std::vector<float> written, portWhenWritten;
    };
}
