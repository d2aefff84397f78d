#pragma once

#include "ui/LatchedButton.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

namespace sonabrix
{
    struct PlayerParameters;
    class KeyboardTuning;
}

/** The small "SETTINGS" control in the artwork's header: a gear and the word, quiet
    until the pointer is over it or it has the keyboard focus. Its keys are a name's
    (Return or Space, once per press; a key already down when the focus arrives, as
    after a warning answered with Return, opens nothing). Message thread. */
class SettingsButton : public LatchedButton
{
public:
    SettingsButton();

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
};

/** One player setting in the settings panel: its name, a help line, and its value
    between two arrows. A click on an arrow, the Left and Right keys or the mouse wheel
    step the value (Shift: finer steps for the tuning); choices go round. Each step is
    one gesture on the host parameter, so a DAW records it; the row follows the
    parameter whoever moves it. Message thread. */
class SettingRow : public juce::Component
{
public:
    struct Setting
    {
        juce::String name;
        juce::String help;
        float step = 1.0f;
        float fineStep = 1.0f;
        std::function<juce::String (float)> text;
    };

    SettingRow (juce::RangedAudioParameter& parameter, Setting setting);

    /** Moves the value by a number of steps (fine: the fine step). */
    void stepBy (int steps, bool fine = false);

    juce::String valueText() const;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType) override { repaint(); }
    void focusLost (FocusChangeType) override { repaint(); }

    juce::RangedAudioParameter& parameter;
    const Setting setting;

private:
    juce::Rectangle<int> valueArea() const;
    juce::Rectangle<int> leftArrow() const;
    juce::Rectangle<int> rightArrow() const;

    float current = 0.0f;
    juce::ParameterAttachment attachment;
    float wheelTravel = 0.0f;
};

/** The Scala scale for the "Scala file" temperament: its name and what it is (or why the
    last file chosen was refused), and a value well that opens a file chooser (a click,
    Return or Space). A .kbm file of the same name beside the .scl is its keyboard
    mapping. Message thread. */
class ScalaRow : public juce::Component
{
public:
    explicit ScalaRow (sonabrix::KeyboardTuning& tuning);

    /** Reads a .scl file (and a .kbm beside it) into the tuning; false, with the reason
        shown in the row, when either is refused. */
    bool load (const juce::File& scale);

    juce::String helpText() const;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType) override { repaint(); }
    void focusLost (FocusChangeType) override { repaint(); }

private:
    void choose();

    sonabrix::KeyboardTuning& tuning;
    juce::String problem;
    std::unique_ptr<juce::FileChooser> chooser;
};

/** The player settings over the artwork, on three pages: playing (tuning, transposition,
    bend range, dynamics source and curve, MPE), temperament (the temperament, its key and the
    Scala file) and vibrato (depth, rate, onset, control and its controller), each a
    SettingRow. A click on a page's name or Ctrl+Tab (Shift: back) turns the page. Covers the whole editor while open; Escape, the
    close mark or a click outside the panel closes it (onClose). Tab and the Up and Down
    keys move between the rows. Message thread. */
class SettingsPanel : public juce::Component
{
public:
    SettingsPanel (sonabrix::PlayerParameters& parameters, sonabrix::KeyboardTuning& tuning);

    /** Shows the panel with the keyboard focus on its first row. */
    void open();
    void close();

    std::function<void()> onClose;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& event) override;
    bool keyPressed (const juce::KeyPress& key) override;

    /** Where the panel lies within this component (the rest is the dimmed artwork). */
    juce::Rectangle<int> panelArea() const;

    std::vector<std::unique_ptr<SettingRow>> rows;
    ScalaRow scalaRow;
    juce::TextButton closeButton;

    /** The rows the keys walk: the page's settings (and on the temperament page, the
        Scala file). */
    std::vector<juce::Component*> focusOrder() const;

    /** Shows page 0 (playing), 1 (temperament) or 2 (vibrato), focus on its first row. */
    void showPage (int page);
    int currentPage() const noexcept { return page; }
    static juce::StringArray pageNames();

    /** Where each page's name is drawn in the header. */
    juce::Rectangle<int> pageTab (int index) const;

    static constexpr int panelWidth = 560;
    static constexpr int rowHeight = 60;
    static constexpr int headerHeight = 86;
    static constexpr int panelTop = 52;
    static constexpr int rowsPerPage = 6;

private:
    int pageOf (const juce::Component* row) const;
    int page = 0;
};
