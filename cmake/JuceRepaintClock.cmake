# A window that rests when nothing changes on screen.
#
# JUCE 7's X11 window paints from a clock at the display's refresh rate (100 Hz when the
# display does not say), and that clock runs for as long as the window exists: 60 to 100
# times a second the timer thread wakes, posts a message and waits for the message thread
# to take it, though nothing was asked to be painted. An idle window cost about 1.4 % of a
# core here for that alone, in the app and in every plug-in window a host opens.
#
# This builds JUCE's juce_gui_basics from a copy whose X11 window starts its clock when a
# part of it is asked to be painted (or uncovered) and stops it again once nothing is
# left to paint, no paint is still on its way to the X server, the window's back buffer
# has been let go (JUCE keeps it three seconds after the last paint) and nobody listens
# to the clock (a VBlankAttachment keeps it running). Painting itself is untouched: the
# same regions are painted at the same ticks.
#
# Only two files are written: the window's file, changed, and the module's entry file,
# which includes it in place of JUCE's; every other file is JUCE's own. A JUCE whose
# window file does not read as expected is built unchanged, with a warning.

set(_juce_gui "${JUCE_MODULES_DIR}/juce_gui_basics")
set(_copy "${CMAKE_BINARY_DIR}/juce_repaint_clock/juce_gui_basics")
set(_window_file "${_juce_gui}/native/juce_linux_Windowing.cpp")

file(READ "${_window_file}" _window)
set(_patched "${_window}")
set(_missing "")

# Replaces the exact text FROM with TO in _patched, and notes it when FROM is absent.
macro(_repaint_clock_replace from to)
    string(FIND "${_patched}" "${from}" _at)
    if(_at EQUAL -1)
        list(APPEND _missing "${from}")
    else()
        string(REPLACE "${from}" "${to}" _patched "${_patched}")
    endif()
endmacro()

# A request to paint wakes the clock.
_repaint_clock_replace(
"            repainter->repaint (area.getIntersection (bounds.withZeroOrigin()));
    }"
"            repainter->repaint (area.getIntersection (bounds.withZeroOrigin()));

        // The clock sleeps while nothing is left to paint: a request wakes it.
        if (! vBlankManager.isTimerRunning())
            updateVBlankTimer();
    }")

# The repaint manager tells when it has nothing left to do.
_repaint_clock_replace(
"        void repaint (Rectangle<int> area)
        {
            regionsNeedingRepaint.add (area * peer.currentScaleFactor);
        }"
"        void repaint (Rectangle<int> area)
        {
            regionsNeedingRepaint.add (area * peer.currentScaleFactor);
        }

        // Nothing to paint, nothing still on its way to the server, the buffer let go.
        bool isIdle()
        {
            return regionsNeedingRepaint.isEmpty()
                && image.isNull()
                && XWindowSystem::getInstance()->getNumPaintsPendingForWindow (peer.windowH) == 0;
        }")

# After a tick that leaves nothing to do, the clock stops.
_repaint_clock_replace(
"        if (repainter != nullptr)
            repainter->dispatchDeferredRepaints();
    }"
"        if (repainter != nullptr)
            repainter->dispatchDeferredRepaints();

        if (vBlankListeners.isEmpty() && (repainter == nullptr || repainter->isIdle()))
            vBlankManager.stopTimer();
    }")

if(_missing)
    message(WARNING "JUCE's X11 window is not the one expected (JUCE ${JUCE_VERSION}): "
                    "its repaint clock keeps running while the window is idle.")
else()
    # Written only when they differ, so a new configure run does not rebuild the module.
    file(MAKE_DIRECTORY "${_copy}/native")
    file(WRITE "${_copy}.new/juce_linux_Windowing.cpp" "${_patched}")
    file(COPY_FILE "${_copy}.new/juce_linux_Windowing.cpp" "${_copy}/native/juce_linux_Windowing.cpp" ONLY_IF_DIFFERENT)
    # The entry file names JUCE's files by their full path, all but the changed one.
    file(READ "${_juce_gui}/juce_gui_basics.cpp" _entry)
    string(REGEX REPLACE "#include \"([^\"]+)\"" "#include \"${_juce_gui}/\\1\"" _entry "${_entry}")
    string(REPLACE "#include \"${_juce_gui}/native/juce_linux_Windowing.cpp\"" "#include \"native/juce_linux_Windowing.cpp\"" _entry "${_entry}")
    file(WRITE "${_copy}.new/juce_gui_basics.cpp" "${_entry}")
    file(COPY_FILE "${_copy}.new/juce_gui_basics.cpp" "${_copy}/juce_gui_basics.cpp" ONLY_IF_DIFFERENT)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_window_file}" "${_juce_gui}/juce_gui_basics.cpp")

    # Every target that links the module (the app's shared code, the plug-in host check)
    # compiles the copy of the entry file in place of JUCE's.
    get_target_property(_sources juce_gui_basics INTERFACE_SOURCES)
    list(TRANSFORM _sources REPLACE "^${_juce_gui}/juce_gui_basics.cpp$" "${_copy}/juce_gui_basics.cpp")
    set_property(TARGET juce_gui_basics PROPERTY INTERFACE_SOURCES "${_sources}")
endif()

unset(_juce_gui)
unset(_copy)
unset(_window_file)
unset(_window)
unset(_patched)
unset(_missing)
unset(_entry)
unset(_sources)
