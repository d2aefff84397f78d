# What hosts see of the parameters: LV2 control ports, and VST3 lists.
#
# JUCE 7's LV2 client declares the parameters as patch properties: a host learns their
# values only from messages the plug-in sends while it runs. A host that restores a
# state and reads the values before it runs the plug-in again (JUCE's own LV2 hosting,
# so every JUCE host and validator) keeps the values it had, and a host that restores
# a session from its own copy shows nothing. Its description also writes a choice's
# values as 0, 0.25 … 1 on a parameter that runs 0..4, so hosts list the wrong names.
#
# The LV2 client is built from a copy in which every parameter is an input control
# port, after the client's own ports and in the parameters' order: its value in its
# own units, whole numbers stepped, choices at their own values with their names,
# units from the parameter's label (cmake/Lv2ParameterPorts.h). Hosts save, restore,
# automate and show control ports themselves; a restored state or a chosen program
# reaches them with its port values (a program's preset sets the ports a program
# changes), and the editor's window writes to the host any value the plug-in changed
# by itself.
#
# JUCE 7's VST3 wrapper gives no parameter the list flag: the copy of it flags every
# choice parameter, so hosts offer its names as a list. And once a host has played, the
# wrapper keeps thinking it plays after processing stops, so values a host sets then
# reach the processor only with a block that never comes (a state saved meanwhile
# lacks them): the copy stops playing when processing stops, or when no block has come
# for a quarter of a second.
#
# Only the changed files are written; every other file is JUCE's own. A JUCE whose
# files do not read as expected builds the plug-ins unchanged, with a warning.

set(_wrappers_copy "${CMAKE_BINARY_DIR}/juce_plugin_wrappers")
set(_client "${JUCE_MODULES_DIR}/juce_audio_plugin_client")

# Replaces the exact text FROM with TO in the variable TEXT, and notes it in MISSING
# when FROM is absent. (A function, not a macro: a macro would read the backslashes in
# the C++ texts as escapes.)
function(_wrappers_replace text missing from to)
    string(FIND "${${text}}" "${from}" _at)
    if(_at EQUAL -1)
        set(${missing} ${${missing}} "${from}" PARENT_SCOPE)
    else()
        string(REPLACE "${from}" "${to}" _replaced "${${text}}")
        set(${text} "${_replaced}" PARENT_SCOPE)
    endif()
endfunction()

# Writes FILE into the copy (only when it changed, so configuring again rebuilds
# nothing), and a wrapper entry file that includes it, and points the format's
# interface target at that entry file.
function(_wrappers_use format entry_name relative_path text)
    get_filename_component(_folder "${_wrappers_copy}/${relative_path}" DIRECTORY)
    file(MAKE_DIRECTORY "${_folder}")
    file(WRITE "${_wrappers_copy}.new/${relative_path}" "${text}")
    file(COPY_FILE "${_wrappers_copy}.new/${relative_path}" "${_wrappers_copy}/${relative_path}" ONLY_IF_DIFFERENT)
    file(WRITE "${_wrappers_copy}.new/${entry_name}" "#include \"${_wrappers_copy}/${relative_path}\"\n")
    file(COPY_FILE "${_wrappers_copy}.new/${entry_name}" "${_wrappers_copy}/${entry_name}" ONLY_IF_DIFFERENT)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_client}/${relative_path}")

    get_target_property(_sources juce_audio_plugin_client_${format} INTERFACE_SOURCES)
    list(TRANSFORM _sources REPLACE "^${_client}/${entry_name}$" "${_wrappers_copy}/${entry_name}")
    set_property(TARGET juce_audio_plugin_client_${format} PROPERTY INTERFACE_SOURCES "${_sources}")
endfunction()

#--------------------------------------------------------------------------------------
# LV2: parameters as control ports.
file(READ "${_client}/LV2/juce_LV2_Client.cpp" _lv2)
set(_lv2_missing "")

set(_include "#include <fstream>\n\n#include \"${CMAKE_CURRENT_LIST_DIR}/Lv2ParameterPorts.h\"\n")
_wrappers_replace(_lv2 _lv2_missing "#include <fstream>\n" "${_include}")

# The instance sets a parameter by its index as it does by its URID.
_wrappers_replace(_lv2 _lv2_missing [=[    struct Options
    {
        bool parameterValue, gestureBegin, gestureEnd;]=] [=[    void setValueFromHostAt (size_t index, float value) noexcept
    {
        if (auto* param = legacyParameters.getParamForIndex ((int) index))
        {
            const auto scaledValue = [&]
            {
                if (auto* rangedParam = dynamic_cast<RangedAudioParameter*> (param))
                    return rangedParam->convertTo0to1 (value);

                return value;
            }();

            if (scaledValue != param->getValue())
            {
                ScopedValueSetter<bool> scope (ignoreCallbacks, true);
                param->setValueNotifyingHost (scaledValue);
            }
        }
    }

    struct Options
    {
        bool parameterValue, gestureBegin, gestureEnd;]=])

# The ports, connected after the client's own.
_wrappers_replace(_lv2 _lv2_missing [=[        else if (isPositiveAndBelow (port, indices.getMaxAudioPortIndex()))
        {
            audioBuffers[(size_t) port] = static_cast<float*> (data);
        }]=] [=[        else if (isPositiveAndBelow (port, indices.getMaxAudioPortIndex()))
        {
            audioBuffers[(size_t) port] = static_cast<float*> (data);
        }
        else if (const auto parameter = port - indices.getPortIndexFor (PortKind::enabledInput) - 1;
                 isPositiveAndBelow (parameter, (int) parameterPorts.size()))
        {
            parameterPorts[(size_t) parameter] = static_cast<const float*> (data);
        }]=])

_wrappers_replace(_lv2 _lv2_missing [=[    lv2_shared::AtomForge forge;
    PortIndices indices;
]=] [=[    lv2_shared::AtomForge forge;
    PortIndices indices;
    std::vector<const float*> parameterPorts; // one per parameter, in the parameters' order
]=])

_wrappers_replace(_lv2 _lv2_missing [=[        processor->setPlayHead (&playHead);
]=] [=[        processor->setPlayHead (&playHead);

        ports.parameterPorts.assign (lastParameterPortValues.size(), nullptr);
]=])

_wrappers_replace(_lv2 _lv2_missing [=[    std::atomic<bool> shouldSendStateChange { false };
]=] [=[    std::atomic<bool> shouldSendStateChange { false };

    // The value each parameter's port held when the plug-in last read it: a fresh
    // instance's ports hold the defaults, and only a value the host changes since
    // moves the parameter (a state restored without port values keeps its own).
    std::vector<std::atomic<float>> lastParameterPortValues = [this]
    {
        const auto defaults = sonabrix_lv2::defaultValues (*processor);
        std::vector<std::atomic<float>> result (defaults.size());

        for (size_t i = 0; i < defaults.size(); ++i)
            result[i].store (defaults[i]);

        return result;
    }();

public:
    float getLastParameterPortValue (size_t index) const noexcept
    {
        return index < lastParameterPortValues.size() ? lastParameterPortValues[index].load (std::memory_order_relaxed) : 0.0f;
    }

    AudioProcessor& getProcessor() const noexcept { return *processor; }

private:
]=])

# Each block starts by reading the ports.
_wrappers_replace(_lv2 _lv2_missing [=[        audio.setSize (audio.getNumChannels(), static_cast<int> (numSteps), true, false, true);
]=] [=[        audio.setSize (audio.getNumChannels(), static_cast<int> (numSteps), true, false, true);

        for (size_t i = 0; i < ports.parameterPorts.size(); ++i)
        {
            if (const auto* port = ports.parameterPorts[i])
            {
                const auto value = *port;

                if (std::isfinite (value) && value != lastParameterPortValues[i].load (std::memory_order_relaxed))
                {
                    lastParameterPortValues[i].store (value, std::memory_order_relaxed);
                    parameters.setValueFromHostAt (i, value);
                }
            }
        }
]=])

# The description: no patch properties, a control port per parameter.
_wrappers_replace(_lv2 _lv2_missing [=[        visitAllParameters (groupsAndSymbols, parameterVisitor);
]=] [=[        ignoreUnused (parameterVisitor); // the parameters are control ports, below
]=])

_wrappers_replace(_lv2 _lv2_missing [=[        if (legacyParameters.size() != 0)
        {
            for (const auto header : { "writable", "readable" })]=] [=[        if ((false))
        {
            for (const auto header : { "writable", "readable" })]=])

_wrappers_replace(_lv2 _lv2_missing [=[              "\t] ;\n"
              "\topts:supportedOption\n"]=] [=[              "\t]";

        {
            std::map<const AudioProcessorParameter*, String> groupOfParameter;
            visitAllParameters (groupsAndSymbols, [&] (const String& symbol, const AudioProcessorParameter& param) { groupOfParameter[&param] = symbol; });
            sonabrix_lv2::writePorts (os, proc, indices.getPortIndexFor (PortKind::enabledInput) + 1, groupOfParameter);
        }

        os << " ;\n"
              "\topts:supportedOption\n"]=])

# A program's preset carries the ports a program changes.
_wrappers_replace(_lv2 _lv2_missing [=["\"^^xsd:int ; ] .\n"]=] [=["\"^^xsd:int ; ]" << sonabrix_lv2::programPortValues (proc, i) << " .\n"]=])

# The editor's window tells the host of values the plug-in changed by itself.
_wrappers_replace(_lv2 _lv2_missing [=[        setVisible (true);

        editor->setScaleFactor (getScaleFactor());
        requestResize();
    }]=] [=[        setVisible (true);

        editor->setScaleFactor (getScaleFactor());
        requestResize();

        auto& proc = plugin->getProcessor();
        const PortIndices indices (proc.getTotalNumInputChannels(), proc.getTotalNumOutputChannels());
        portWriter = std::make_unique<sonabrix_lv2::ParameterPortWriter> (
            proc,
            (uint32_t) (indices.getPortIndexFor (PortKind::enabledInput) + 1),
            [this] (uint32_t port, float value) { write (port, sizeof (value), 0, &value); },
            [this] (size_t parameter) { return plugin->getLastParameterPortValue (parameter); });
    }]=])

_wrappers_replace(_lv2 _lv2_missing [=[    bool hostRequestedResize = false;
]=] [=[    bool hostRequestedResize = false;
    std::unique_ptr<sonabrix_lv2::ParameterPortWriter> portWriter;
]=])

if(_lv2_missing)
    message(WARNING "JUCE's LV2 client is not the one expected (JUCE ${JUCE_VERSION}): "
                    "its parameters stay patch properties, which hosts do not learn after a restore.")
else()
    _wrappers_use(LV2 juce_audio_plugin_client_LV2.cpp LV2/juce_LV2_Client.cpp "${_lv2}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/Lv2ParameterPorts.h")
endif()

#--------------------------------------------------------------------------------------
# VST3: choices as lists.
file(READ "${_client}/VST3/juce_VST3_Wrapper.cpp" _vst3)
set(_vst3_missing "")

# The copy lives elsewhere: its relative includes name the module's files.
string(REPLACE "#include \"../utility/" "#include <juce_audio_plugin_client/utility/" _vst3 "${_vst3}")
string(REGEX REPLACE "#include <juce_audio_plugin_client/utility/([^\"]+)\"" "#include <juce_audio_plugin_client/utility/\\1>" _vst3 "${_vst3}")

_wrappers_replace(_vst3 _vst3_missing [=[            if (isBypassParameter)
                info.flags |= Vst::ParameterInfo::kIsBypass;
]=] [=[            if (isBypassParameter)
                info.flags |= Vst::ParameterInfo::kIsBypass;

            if (dynamic_cast<AudioParameterChoice*> (&param) != nullptr)
                info.flags |= Vst::ParameterInfo::kIsList;
]=])

# A processor that stops processing is no longer playing: the controller's values reach
# it at once again (while playing they wait for the next block, which will not come),
# so a state saved now holds what the host set.
_wrappers_replace(_vst3 _vst3_missing [=[    tresult PLUGIN_API setProcessing (TBool state) override
    {
        if (! state)
            getPluginInstance().reset();
]=] [=[    tresult PLUGIN_API setProcessing (TBool state) override
    {
        if (! state)
            getPluginInstance().reset();

        if (! state && juceVST3EditController != nullptr)
            juceVST3EditController->vst3IsPlaying = false;
]=])

# A host that keeps its transport playing but no longer calls the processor (it stopped
# the engine without saying so) would leave the controller's values waiting for a block
# forever: the wrapper counts as playing only while blocks come (a quarter second).
_wrappers_replace(_vst3 _vst3_missing [=[    std::atomic<bool> vst3IsPlaying     { false },
                      inSetupProcessing { false };
]=] [=[    std::atomic<bool> vst3IsPlaying     { false },
                      inSetupProcessing { false };

    // When the last block came (Time::getMillisecondCounter), and whether the host plays.
    std::atomic<uint32> lastBlockMilliseconds { 0 };

    bool isPlayingNow() const noexcept
    {
        return vst3IsPlaying && Time::getMillisecondCounter() - lastBlockMilliseconds.load() < 250;
    }
]=])

_wrappers_replace(_vst3 _vst3_missing [=[                juceVST3EditController->vst3IsPlaying = (processContext.state & Vst::ProcessContext::kPlaying) != 0;
]=] [=[                juceVST3EditController->vst3IsPlaying = (processContext.state & Vst::ProcessContext::kPlaying) != 0;

            if (juceVST3EditController != nullptr)
                juceVST3EditController->lastBlockMilliseconds = Time::getMillisecondCounter();
]=])

_wrappers_replace(_vst3 _vst3_missing [=[                if (! owner.vst3IsPlaying)
                    setValueAndNotifyIfChanged (param, (float) v);]=] [=[                if (! owner.isPlayingNow())
                    setValueAndNotifyIfChanged (param, (float) v);]=])

if(_vst3_missing)
    message(WARNING "JUCE's VST3 wrapper is not the one expected (JUCE ${JUCE_VERSION}): "
                    "hosts see its choices as plain controls.")
else()
    _wrappers_use(VST3 juce_audio_plugin_client_VST3.cpp VST3/juce_VST3_Wrapper.cpp "${_vst3}")
endif()

unset(_wrappers_copy)
unset(_client)
unset(_lv2)
unset(_lv2_missing)
unset(_include)
unset(_vst3)
unset(_vst3_missing)
unset(_sources)
