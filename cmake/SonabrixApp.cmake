# The program as one static library ("Sonabrix", JUCE's shared-code target) plus the
# standalone app and the LV2 and VST3 plug-ins that JUCE wraps around it. Tests, tools and benchmarks link the
# same library through sonabrix_link_core(), so JUCE's modules compile only once.

option(SONABRIX_USE_FFTW "Let JUCE's FFT use FFTW (faster, but allocates on the audio thread)" OFF)

# Plug-in identities: hosts file sessions and presets under these, so they never
# change. The VST3 class ID is derived from the two four-letter codes below.
set(SONABRIX_LV2_URI "https://sonabrix.invalid/plugins/sonabrix")

juce_add_plugin(Sonabrix
    PRODUCT_NAME "Sonabrix"
    VERSION "${PROJECT_VERSION}"
    COMPANY_NAME "Sonabrix"
    COMPANY_WEBSITE "https://sonabrix.invalid"
    COMPANY_EMAIL "mailto:dev@sonabrix.invalid" # LV2 metadata takes it as a URI
    PLUGIN_MANUFACTURER_CODE Snbx
    PLUGIN_CODE Snbx
    FORMATS Standalone LV2 VST3
    LV2URI "${SONABRIX_LV2_URI}"
    VST3_CATEGORIES Instrument Synth
    IS_SYNTH TRUE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE)

target_compile_definitions(Sonabrix
    PUBLIC
        JUCE_JACK=1
        JUCE_ALSA=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1)

# FFTW makes the reverb about four times faster here, but its transforms allocate
# scratch memory on every call, which the audio thread must never do: JUCE's own FFT
# is the default. The switch only touches the one source that holds JUCE's FFT.
if(SONABRIX_USE_FFTW)
    set_source_files_properties("${JUCE_MODULES_DIR}/juce_dsp/juce_dsp.cpp"
        TARGET_DIRECTORY Sonabrix
        PROPERTIES COMPILE_DEFINITIONS JUCE_DSP_USE_SHARED_FFTW=1)
endif()

# Debian's JUCE defines the LV2 URI as the bare product name before the wrapper reads
# the URI set above, and hosts would then see a relative URI: set it for the wrapper
# itself (its own sources only, so the shared code is not built again).
target_compile_definitions(Sonabrix_LV2 PRIVATE JucePlugin_LV2URI="${SONABRIX_LV2_URI}")

target_include_directories(Sonabrix
    PUBLIC
        "${CMAKE_SOURCE_DIR}"
        "${SONABRIX_GENERATED_DIR}")

target_link_libraries(Sonabrix
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_formats
        juce::juce_audio_processors
        juce::juce_cryptography
        juce::juce_dsp
        juce::juce_gui_extra
    PUBLIC
        SonabrixResources
        PkgConfig::SONABRIX_CODECS
        PkgConfig::SONABRIX_FFTW
        Sonabrix::ZitaConvolver
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# The hardening a distribution builds with (as Debian's dpkg-buildflags gives it): checked
# libc calls, stack canaries, and a read-only relocation table resolved at load. Fixed
# flags on the program's own targets (JUCE's modules are compiled inside the shared code,
# so they get them too, once), none of which touches floating-point code generation, so
# the sound stays bit for bit the same. Fortification needs the optimiser; sanitizer
# builds leave it all out, as their checks replace it.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    set(_hardening_default OFF)
else()
    set(_hardening_default ON)
endif()
option(SONABRIX_HARDENING "Build the app and the plug-ins with the distribution's hardening flags" ${_hardening_default})
if(SONABRIX_HARDENING)
    foreach(target Sonabrix Sonabrix_Standalone Sonabrix_LV2 Sonabrix_VST3)
        target_compile_options(${target} PRIVATE
            -fstack-protector-strong
            $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
            $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
    endforeach()
    foreach(target Sonabrix_Standalone Sonabrix_LV2 Sonabrix_VST3)
        target_link_options(${target} PRIVATE LINKER:-z,relro LINKER:-z,now)
    endforeach()
endif()

# Gives a console target (test, tool, benchmark) the library with the very same
# JUCE configuration as the app, without compiling JUCE's modules again.
function(sonabrix_link_core target)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:Sonabrix,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:Sonabrix,COMPILE_DEFINITIONS>)
    target_link_libraries(${target} PRIVATE Sonabrix)
endfunction()

function(sonabrix_add_tool target)
    add_executable(${target} ${ARGN})
    sonabrix_link_core(${target})
    target_link_libraries(${target} PRIVATE sonabrix_tool_conventions)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${SONABRIX_TOOLS_DIR}")
endfunction()
