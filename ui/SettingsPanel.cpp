/*
 * Lets the player change host parameters and load a Scala scale from an overlay that shows one
 * page of rows at a time. A click, wheel turn or key in a setting's row ends in stepBy, which
 * sends the new value to the parameter through the attachment; the attachment's callback then
 * stores it and repaints, so the host's own changes take the same path. Keys a row does not use
 * travel up to the panel, which turns pages, moves the focus or closes. The page number decides
 * which rows are shown, placed and walked, so showPage sets it before anything else.
 */
#include "ui/SettingsPanel.h"

#include "engine/PlayerSettings.h"
#include "engine/tuning/KeyboardTuning.h"
#include "ui/Style.h"

#include <algorithm>
#include <cmath>

namespace
{
    // The value well's width: room for the longest choice ("Quarter-comma meantone").
    constexpr int valueWidth = 230;

    // The sign is chosen apart from the number, which is written as an absolute value: 2 gives "+2
    // semitones", 0 gives "0 semitones", and -1 gives a true minus sign followed by "1 semitone".
    juce::String signedSemitones (float value)
    {
        const auto n = juce::roundToInt (value);
        return (n > 0 ? "+" : (n < 0 ? juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")) : juce::String())) // minus sign
               + juce::String (std::abs (n)) + (std::abs (n) == 1 ? " semitone" : " semitones");
    }

    void drawChevron (juce::Graphics& g, juce::Rectangle<int> area, bool pointsRight, juce::Colour colour)
    {
        // The factor d mirrors the horizontal offsets. Pointing right, the stroke starts 2.5 left
        // of the centre and its tip lies 2.5 right of it; pointing left, the two change sides.
        const auto c = area.getCentre().toFloat();
        const auto d = pointsRight ? 1.0f : -1.0f;
        juce::Path chevron;
        chevron.startNewSubPath (c.x - 2.5f * d, c.y - 5.0f);
        chevron.lineTo (c.x + 2.5f * d, c.y);
        chevron.lineTo (c.x - 2.5f * d, c.y + 5.0f);
        g.setColour (colour);
        g.strokePath (chevron, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    /** A row's frame: its focus mark, the well its value sits in, and its name with the
        help line beneath. Returns the well. */
    juce::Rectangle<int> paintRow (juce::Graphics& g, const juce::Component& row, const juce::String& name,
                                   const juce::String& help, juce::Colour helpColour)
    {
        auto area = row.getLocalBounds();
        const auto focused = row.hasKeyboardFocus (false);

        if (focused)
        {
            // The tint is filled before the amber strip is cut from the area, so it covers the
            // row's full width.
            g.setColour (juce::Colours::white.withAlpha (0.05f));
            g.fillRoundedRectangle (area.toFloat(), 6.0f);
            g.setColour (style::amber);
            g.fillRoundedRectangle (area.removeFromLeft (3).reduced (0, 10).toFloat(), 1.5f);
        }
        else
        {
            // The same 3 pixels go when there is no focus, so the name does not shift sideways as
            // the focus comes and goes.
            area.removeFromLeft (3);
        }

        // The value's faint well.
        const auto value = row.getLocalBounds().removeFromRight (valueWidth).reduced (0, 12);
        g.setColour (juce::Colours::black.withAlpha (0.35f));
        g.fillRoundedRectangle (value.toFloat(), 5.0f);
        g.setColour (juce::Colours::white.withAlpha (focused ? 0.16f : 0.07f));
        // Half a pixel inwards keeps the whole of the 1 pixel stroke inside the well.
        g.drawRoundedRectangle (value.toFloat().reduced (0.5f), 5.0f, 1.0f);

        // The name and, beneath it, what it is for.
        auto text = area.withTrimmedRight (valueWidth + 12).reduced (12, 6);
        // In a row 60 high, the margins leave 48: the name takes 20, a gap 1, and the help the
        // remaining 27, enough for its two small lines.
        g.setColour (style::ink);
        g.setFont (style::font (15.0f, true));
        g.drawText (name, text.removeFromTop (20), juce::Justification::centredLeft, true);
        g.setColour (helpColour);
        g.setFont (style::font (12.0f));
        g.drawFittedText (help, text.withTrimmedTop (1), juce::Justification::topLeft, 2, 0.85f);

        // The value in the accent, drawn by the row into the well.
        g.setColour (style::amber);
        // Both paint methods draw their value straight after this call without setting a colour or
        // font, so these two must be the last ones set here.
        g.setFont (style::font (14.0f, true));
        return value;
    }
}

//==============================================================================
SettingsButton::SettingsButton() : LatchedButton ("Settings")
{
    setTitle ("Player settings");
    setTooltip ("Player settings");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void SettingsButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // The keyboard focus lights the control just as the pointer does, so it can be found without a
    // mouse.
    const auto lit = highlighted || down || hasKeyboardFocus (false);
    const auto colour = lit ? style::ink : style::label;
    auto area = getLocalBounds().toFloat();

    // The focus ring every control of the window shows.
    LatchedButton::paintButton (g, highlighted, down);

    area.removeFromLeft (6.0f);
    area.removeFromRight (4.0f);

    // A gear: a ring with six teeth, its hole the artwork showing through.
    const auto gearSize = area.getHeight() - 6.0f;
    // The gear is cut from the right end first; the word then gets what is left of the area.
    const auto gear = area.removeFromRight (gearSize + 2.0f).withSizeKeepingCentre (gearSize, gearSize);
    const auto centre = gear.getCentre();
    const auto outer = gearSize * 0.5f, inner = outer * 0.72f;
    juce::Path teeth;

    // Each tooth is drawn at the top, then the ones so far turn a sixth of a circle.
    for (int i = 0; i < 6; ++i)
    {
        // A tooth reaches from the outer radius to 1 pixel inside the inner one. The ring drawn
        // below covers that end, so no gap shows between the two.
        teeth.addRectangle (-outer * 0.2f, -outer, outer * 0.4f, outer - inner + 1.0f);
        teeth.applyTransform (juce::AffineTransform::rotation (juce::MathConstants<float>::twoPi / 6.0f));
    }

    // The teeth are built around the origin because the rotation turns about it. Moving them to
    // the gear's centre any earlier would swing them round the component's corner.
    teeth.applyTransform (juce::AffineTransform::translation (centre));
    g.setColour (colour);
    g.fillPath (teeth);
    g.drawEllipse (juce::Rectangle<float> (inner * 2.0f - 1.6f, inner * 2.0f - 1.6f).withCentre (centre), 2.4f);

    area.removeFromRight (7.0f);
    g.setFont (style::capitals (11.0f));
    g.drawText ("SETTINGS", area, juce::Justification::centredRight, false);
}

//==============================================================================
SettingRow::SettingRow (juce::RangedAudioParameter& p, Setting s)
    : parameter (p),
      setting (std::move (s)),
      attachment (p, [this] (float v) { current = v; repaint(); })
{
    setWantsKeyboardFocus (true);
    setTitle (setting.name);
    setDescription (setting.help);
    // Calls the attachment's callback at once with the parameter's present value, in its real
    // units rather than 0 to 1. Without it the row would show 0 until the parameter next moved.
    attachment.sendInitialUpdate();
}

juce::String SettingRow::valueText() const
{
    // A setting given {} for its text has an empty function, which compares equal to nullptr. The
    // choices use this to show the parameter's own name for the value.
    return setting.text != nullptr ? setting.text (current) : parameter.getCurrentValueAsText();
}

void SettingRow::stepBy (int steps, bool fine)
{
    const auto& range = parameter.getNormalisableRange();
    const auto step = fine ? setting.fineStep : setting.step;
    // Steps count from the value last reported by the attachment, in the parameter's own units.
    auto next = current + step * (float) steps;

    if (dynamic_cast<juce::AudioParameterChoice*> (&parameter) != nullptr)
    {
        // Choices go round.
        const auto count = juce::roundToInt (range.end - range.start) + 1;
        // The count is added because % keeps the sign of a negative number. With five choices from
        // 0, a step back from the first gives -1 % 5 = -1, then 4, the last; a step on from the
        // last gives 5 % 5 = 0.
        next = range.start + (float) (((juce::roundToInt (next - range.start) % count) + count) % count);
    }
    else
    {
        // Whole steps of the step size, so values stay tidy (440.0, 440.1).
        next = std::round (next / step) * step;
        // Limiting comes after rounding, so that rounding cannot carry the value out of the range.
        // A coarse step of 1 from 440.1 gives 441.1, rounds to 441, and is then held within the
        // ends.
        next = juce::jlimit (range.start, range.end, next);
    }

    // A step against the end of the range leaves the value as it was, and the host gets no empty
    // gesture. The new value is not stored here: the attachment's callback does that.
    if (next != current)
        attachment.setValueAsCompleteGesture (next);
}

juce::Rectangle<int> SettingRow::valueArea() const
{
    return getLocalBounds().removeFromRight (valueWidth).reduced (0, 12); // as paintRow's well
}

// Each arrow takes 26 pixels of the 230 wide well, leaving 178 between them. paint trims the
// value's text by the same 26, so a change here needs one there.
juce::Rectangle<int> SettingRow::leftArrow() const { return valueArea().removeFromLeft (26); }
juce::Rectangle<int> SettingRow::rightArrow() const { return valueArea().removeFromRight (26); }

void SettingRow::paint (juce::Graphics& g)
{
    const auto value = paintRow (g, *this, setting.name, setting.help, style::dim);
    g.drawText (valueText(), value.reduced (26, 0), juce::Justification::centred, true);
    drawChevron (g, leftArrow(), false, style::label);
    drawChevron (g, rightArrow(), true, style::label);
}

void SettingRow::mouseDown (const juce::MouseEvent& event)
{
    grabKeyboardFocus();

    // The area that takes a click is 4 pixels larger on each side than the arrow's own. A press
    // elsewhere in the row only moves the focus to it.
    if (leftArrow().expanded (4).contains (event.getPosition()))
        stepBy (-1, event.mods.isShiftDown());
    else if (rightArrow().expanded (4).contains (event.getPosition()))
        stepBy (1, event.mods.isShiftDown());
}

void SettingRow::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    // A notch of a wheel is a step; a touchpad's small movements add up to one.
    wheelTravel += std::abs (wheel.deltaY) > std::abs (wheel.deltaX) ? wheel.deltaY : -wheel.deltaX;

    // Three movements of 0.04 add up to 0.12 and make one step. A single large movement also makes
    // just one, as the surplus is dropped with the reset, and movements in opposite directions
    // cancel out.
    if (std::abs (wheelTravel) >= 0.1f)
    {
        stepBy (wheelTravel > 0.0f ? 1 : -1, event.mods.isShiftDown());
        wheelTravel = 0.0f;
    }
}

bool SettingRow::keyPressed (const juce::KeyPress& key)
{
    // isKeyCode compares the key alone and ignores modifiers, so Shift with an arrow still matches
    // below and only makes the step fine.
    const auto fine = key.getModifiers().isShiftDown();

    if (key.isKeyCode (juce::KeyPress::rightKey) || key.isKeyCode (juce::KeyPress::pageUpKey))
    {
        stepBy (1, fine);
        return true;
    }

    if (key.isKeyCode (juce::KeyPress::leftKey) || key.isKeyCode (juce::KeyPress::pageDownKey))
    {
        stepBy (-1, fine);
        return true;
    }

    return false; // Up, Down, Tab and Escape belong to the panel
}

//==============================================================================
ScalaRow::ScalaRow (sonabrix::KeyboardTuning& t) : tuning (t)
{
    setWantsKeyboardFocus (true);
    setTitle ("Scala file");
    setDescription (helpText());
}

juce::String ScalaRow::helpText() const
{
    // A refusal comes before the description of the scale in use, and stays until a later load
    // succeeds or fails for another reason.
    if (problem.isNotEmpty())
        return problem;

    const auto description = tuning.scalaDescription();
    return description.isNotEmpty() ? description + " (the \"Scala file\" temperament plays it)"
                                    : "A .scl scale for the \"Scala file\" temperament; a .kbm of the same name beside it maps the keys.";
}

// Both files are read in full before the tuning is given either, so one that cannot be read leaves
// the tuning untouched.
bool ScalaRow::load (const juce::File& scale)
{
    // Bounded reads: a file too large for a scale is refused before it is read.
    const auto read = [] (const juce::File& file, juce::String& text)
    {
        // A file of exactly the limit is still accepted. A missing file passes this test with size
        // 0 and fails at the read below.
        if (file.getSize() > (juce::int64) sonabrix::maxScalaFileBytes)
            return false;

        // Scala files are often Latin-1 (an accent in a description): what is not UTF-8
        // is read a byte to a character.
        juce::MemoryBlock bytes;

        if (! file.loadFileAsData (bytes))
            return false;

        const auto* data = static_cast<const char*> (bytes.getData());

        if (juce::CharPointer_UTF8::isValidString (data, (int) bytes.getSize()))
        {
            text = juce::String::fromUTF8 (data, (int) bytes.getSize());
        }
        else
        {
            text.clear();

            // Where char is signed, a byte such as 0xE9 would be negative. Going through unsigned
            // char makes it 233, which is the character é in both Latin-1 and Unicode.
            for (size_t i = 0; i < bytes.getSize(); ++i)
                text += juce::String::charToString ((juce::juce_wchar) (unsigned char) data[i]);
        }

        return true;
    };

    juce::String scaleText, mappingText;
    // For "just.scl" this is "just.kbm" in the same folder.
    const auto mapping = scale.withFileExtension ("kbm");
    const auto name = scale.getFileName();

    // A missing mapping is no error: its text stays empty and is passed on so. Each branch sets
    // the problem, and an empty one, as setScala returns on success, also clears an earlier
    // refusal.
    if (! read (scale, scaleText))
        problem = "The scale " + name + " cannot be used (it cannot be read, or is larger than a scale file can be).";
    else if (mapping.existsAsFile() && ! read (mapping, mappingText))
        problem = "The keyboard mapping for " + name + " cannot be used (it cannot be read, or is larger than a mapping file can be).";
    else
        problem = tuning.setScala (scaleText, mappingText, name);

    // helpText depends on the problem, so the description is renewed only once that is settled.
    setDescription (helpText());
    repaint();
    return problem.isEmpty();
}

void ScalaRow::choose()
{
    // launchAsync returns at once, and the chooser must outlive the call until its callback has
    // run, so the row owns it. Choosing again replaces the one before.
    chooser = std::make_unique<juce::FileChooser> ("Choose a Scala scale", juce::File(), "*.scl");
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this] (const juce::FileChooser& fc)
                          {
                              // A cancelled chooser returns an empty file, which does not exist:
                              // nothing is loaded and the row's text stays as it was.
                              if (fc.getResult().existsAsFile())
                                  load (fc.getResult());
                          });
}

void ScalaRow::paint (juce::Graphics& g)
{
    const auto value = paintRow (g, *this, "Scala file", helpText(), problem.isNotEmpty() ? style::amber : style::dim);
    const auto file = tuning.scalaFile();
    // Until a file has been loaded its name is empty, and the well shows an invitation instead.
    g.drawText (file.name.isNotEmpty() ? file.name : juce::String (juce::CharPointer_UTF8 ("Choose a file\xe2\x80\xa6")),
                value.reduced (12, 0), juce::Justification::centred, true);
}

void ScalaRow::mouseDown (const juce::MouseEvent&)
{
    // A click anywhere in the row opens the chooser, not just one on the well.
    grabKeyboardFocus();
    choose();
}

bool ScalaRow::keyPressed (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::returnKey) || key.isKeyCode (juce::KeyPress::spaceKey))
    {
        choose();
        return true;
    }

    // Returned unused, the key goes on to the panel, which needs Escape, Up, Down and Ctrl+Tab.
    return false;
}

//==============================================================================
SettingsPanel::SettingsPanel (sonabrix::PlayerParameters& parameters, sonabrix::KeyboardTuning& tuning)
    : scalaRow (tuning)
{
    auto add = [this] (juce::RangedAudioParameter& p, SettingRow::Setting setting)
    {
        // Each row is held by pointer, so its address stays the same as the vector grows; the
        // parent component and pageOf both rely on that. The order of the calls below sets each
        // row's place on its page.
        rows.push_back (std::make_unique<SettingRow> (p, std::move (setting)));
        addAndMakeVisible (*rows.back());
    };

    add (parameters.tuning, { "Tuning", "The pitch of A4: 442 Hz for many orchestras, 415 Hz for baroque pitch.",
                              1.0f, 0.1f, [] (float v) { return "A4 = " + sonabrix::fixedText (v, 1) + " Hz"; } });
    // Written as UTF-8 bytes, so the minus sign does not depend on the encoding of the source.
    const juce::String minus (juce::CharPointer_UTF8 ("\xe2\x88\x92"));
    add (parameters.transpose, { "Transpose", "Play from written pitch: " + minus + "2 for a B-flat clarinet or trumpet, "
                                                  + minus + "14 for a tenor sax.",
                                 1.0f, 1.0f, signedSemitones });
    // The plus sign is trimmed so that the two signs do not stand together: 2 becomes "+2
    // semitones", then "±2 semitones".
    add (parameters.bendRange, { "Bend range", "How far the pitch wheel bends at either end.", 1.0f, 1.0f,
                                 [] (float v) { return juce::String (juce::CharPointer_UTF8 ("\xc2\xb1")) + signedSemitones (v).trimCharactersAtStart ("+"); } });
    add (parameters.dynamicsSource, { "Dynamics source", "What sets the dynamics besides CC1 and CC11: a breath controller, aftertouch or how hard a key is struck.",
                                      1.0f, 1.0f, {} }); // the choice's own name
    add (parameters.dynamicsCurve, { "Dynamics curve", "Soft reaches loud playing early, hard saves it for the top of the range.",
                                     1.0f, 1.0f, {} });
    add (parameters.mpe, { "MPE", "For controllers that give each finger its own channel, bend and pressure: the zone they announce, or one set here.",
                           1.0f, 1.0f, {} });
    add (parameters.vibrato, { "Vibrato", "How deep the vibrato is: none at 0. Pitch and intensity move together, as a player's do.",
                               1.0f, 1.0f, [] (float v) { return juce::String (juce::roundToInt (v)) + " %"; } });
    add (parameters.vibratoRate, { "Vibrato rate", "How fast it moves: 5 to 6 Hz for most players.", 0.1f, 0.1f,
                                   [] (float v) { return sonabrix::fixedText (v, 1) + " Hz"; } });
    // Both steps are 10, so Shift makes no difference, and stepBy keeps the value at whole tens.
    add (parameters.vibratoOnset, { "Vibrato onset", "How long it takes to grow in after a phrase's first note.", 10.0f, 10.0f,
                                    [] (float v) { return juce::String (juce::roundToInt (v)) + " ms"; } });
    add (parameters.vibratoControl, { "Vibrato control", "What scales the depth as you play: a controller, aftertouch or an MPE slide.",
                                      1.0f, 1.0f, {} });
    add (parameters.vibratoController, { "Vibrato controller", "The controller number for \"Controller\" above (21 unless your controller sends another).",
                                         1.0f, 1.0f, [] (float v) { return "CC " + juce::String (juce::roundToInt (v)); } });
    add (parameters.temperament, { "Temperament", "How the twelve notes are tuned: the historical ones for early music, or a Scala file's scale.",
                                   1.0f, 1.0f, {} });
    add (parameters.temperamentKey, { "Temperament key", "The key a historical temperament is tuned for. A4 stays at the tuning above.",
                                      1.0f, 1.0f, {} });
    // This row edits no parameter and is not in the vector, which is why the page functions below
    // treat it separately.
    addAndMakeVisible (scalaRow);

    closeButton.setButtonText (juce::CharPointer_UTF8 ("\xc3\x97")); // a multiplication sign as the close mark
    closeButton.setTitle ("Close the settings");
    closeButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    closeButton.setColour (juce::TextButton::textColourOffId, style::label);
    closeButton.setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
    // Keeps the close mark out of the Tab order, which then holds only rows; Escape does its work
    // from the keyboard.
    closeButton.setWantsKeyboardFocus (false);
    closeButton.onClick = [this] { close(); };
    addAndMakeVisible (closeButton);

    setWantsKeyboardFocus (true);
    // As a focus container the panel keeps Tab among its own children instead of letting it wander
    // to the controls beneath.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    setTitle ("Player settings");
    // Comes last because it shows, hides and places rows, which must all have been added by then.
    showPage (0);
}

void SettingsPanel::open()
{
    // Must come before showPage, which moves the focus only when the panel is visible. The page is
    // the one last shown, so reopening returns to it.
    setVisible (true);
    toFront (false);
    showPage (page);
}

void SettingsPanel::close()
{
    // A second call does nothing, so onClose runs once for each time the panel is closed, and
    // finds it already hidden.
    if (! isVisible())
        return;

    setVisible (false);

    if (onClose != nullptr)
        onClose();
}

juce::Rectangle<int> SettingsPanel::panelArea() const
{
    // The height is 86 + 60 * 6 + 16 = 462 whatever the page holds, so the panel keeps its size
    // when pages turn. In an editor 1000 wide, its left edge is at 220.
    const auto height = headerHeight + rowHeight * rowsPerPage + 16;
    return { (getWidth() - panelWidth) / 2, panelTop, panelWidth, height };
}

juce::StringArray SettingsPanel::pageNames()
{
    // A name's place here is its page number, which pageOf, pageTab and showPage share; a new
    // order must be matched in pageOf.
    return { "PLAYING", "TEMPERAMENT", "VIBRATO" };
}

int SettingsPanel::pageOf (const juce::Component* row) const
{
    // The rows in the order they were added: six for playing (MPE the last), then the
    // vibrato's five, then the temperament's two and the Scala file.
    if (row == &scalaRow)
        return 1;

    // The row's index decides: 5 (MPE) is on page 0, 6 (vibrato) on page 2 and 11 (temperament) on
    // page 1. A row added or moved in the constructor shifts these limits.
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].get() == row)
            return i < 6 ? 0 : (i < 11 ? 2 : 1);

    return 0;
}

juce::Rectangle<int> SettingsPanel::pageTab (int index) const
{
    // Right-aligned in the title's line, each as wide as its name.
    const auto area = panelArea();
    // Must be the font paint uses for the names, or the widths measured here would not fit them.
    const auto font = style::capitals (11.0f);
    // The close mark starts 40 pixels from the right edge, so 56 leaves a gap of 16 before it.
    auto right = area.getRight() - 56;

    for (int i = pageNames().size() - 1; i >= 0; --i)
    {
        // The tabs are laid from the last name to the first, each width taken off before the test,
        // so the running edge is then the left side of the tab in hand.
        const auto width = juce::roundToInt (font.getStringWidthFloat (pageNames()[i])) + 16;
        right -= width;

        if (i == index)
            return { right, area.getY() + 16, width, 28 };
    }

    // An index with no page gets an empty rectangle, which contains no click.
    return {};
}

void SettingsPanel::showPage (int newPage)
{
    page = juce::jlimit (0, pageNames().size() - 1, newPage);

    for (auto* row : focusOrder())
        row->setVisible (false);

    // Goes through the rows of all pages, so those of the page just left are hidden here.
    for (auto& row : rows)
        row->setVisible (pageOf (row.get()) == page);

    scalaRow.setVisible (page == 1);
    // Called directly because the panel's size has not changed, yet the new page's rows still need
    // their places.
    resized();
    repaint();

    // A hidden panel must not take the focus, as when the constructor sets the first page.
    if (isVisible())
        if (const auto order = focusOrder(); ! order.empty())
            order.front()->grabKeyboardFocus();
}

void SettingsPanel::resized()
{
    auto area = panelArea();
    closeButton.setBounds (area.getRight() - 40, area.getY() + 14, 28, 28);
    // Rows start at y = 52 + 86 = 138 and are 560 - 32 = 528 wide. Only the current page's rows
    // are placed; the others get their bounds when their page is shown.
    area = area.withTrimmedTop (headerHeight).reduced (16, 0);

    for (auto* row : focusOrder())
        row->setBounds (area.removeFromTop (rowHeight));
}

std::vector<juce::Component*> SettingsPanel::focusOrder() const
{
    std::vector<juce::Component*> order;

    // Layout and the arrow keys both use this order, so Down always goes to the row drawn next
    // below.
    for (auto& row : rows)
        if (pageOf (row.get()) == page)
            order.push_back (row.get());

    // The method is const, but callers show, move and focus what it returns. The other rows need
    // no cast, since a const unique_ptr still gives a pointer to a changeable object.
    if (page == 1)
        order.push_back (const_cast<ScalaRow*> (&scalaRow));

    return order;
}

void SettingsPanel::paint (juce::Graphics& g)
{
    // The artwork stays in view, dimmed, so it is plain that a click there closes this.
    style::paintPanel (g, getLocalBounds(), panelArea(), "PLAYER SETTINGS");
    const auto area = panelArea().toFloat();

    // The pages' names, the current one lit and underlined in the accent.
    for (int i = 0; i < pageNames().size(); ++i)
    {
        const auto tab = pageTab (i).toFloat();
        g.setColour (i == page ? style::ink : style::dim);
        g.setFont (style::capitals (11.0f));
        g.drawText (pageNames()[i], tab, juce::Justification::centred, false);

        if (i == page)
        {
            // The underline is 20 wide whatever the name's length, and lies inside the tab, 1
            // pixel above its bottom edge.
            g.setColour (style::amber);
            g.fillRoundedRectangle (tab.getCentreX() - 10.0f, tab.getBottom() - 3.0f, 20.0f, 2.0f, 1.0f);
        }
    }

    g.setColour (style::dim);
    g.setFont (style::font (12.0f));
    g.drawText ("Kept with the player's state; in a DAW, with the project.",
                area.withTrimmedTop (56.0f).withHeight (18.0f).withTrimmedLeft (30.0f).withTrimmedRight (50.0f),
                juce::Justification::centredLeft, false);
}

void SettingsPanel::mouseDown (const juce::MouseEvent& event)
{
    // Rows and the close mark receive their own clicks, so what arrives here fell on the header, a
    // gap or the dimmed artwork.
    if (! panelArea().contains (event.getPosition()))
    {
        close();
        return;
    }

    for (int i = 0; i < pageNames().size(); ++i)
        if (pageTab (i).contains (event.getPosition()))
            showPage (i);
}

bool SettingsPanel::keyPressed (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::escapeKey))
    {
        close();
        return true;
    }

    // Ctrl+Tab turns the page (Shift: back), round.
    if (key.isKeyCode (juce::KeyPress::tabKey) && key.getModifiers().isCtrlDown())
    {
        const auto pages = pageNames().size();
        // Going back adds one less than the number of pages rather than subtracting 1, so the sum
        // is never negative: with three, page 0 gives (0 + 2) % 3 = 2. Forward from page 2 gives 3
        // % 3 = 0.
        showPage ((page + (key.getModifiers().isShiftDown() ? pages - 1 : 1)) % pages);
        return true;
    }

    const auto down = key.isKeyCode (juce::KeyPress::downKey);

    if (down || key.isKeyCode (juce::KeyPress::upKey))
    {
        // Up and Down walk the rows, stopping at either end.
        const auto order = focusOrder();

        for (size_t i = 0; i < order.size(); ++i)
        {
            if (! order[i]->hasKeyboardFocus (true))
                continue;

            // The index is unsigned, so i - 1 at the first row would wrap to a huge number; 0 is
            // therefore handled apart.
            const auto next = down ? juce::jmin (i + 1, order.size() - 1) : (i == 0 ? 0 : i - 1);
            order[next]->grabKeyboardFocus();
            return true;
        }

        // Reached when no row has the focus, for instance when the panel itself holds it: either
        // key then starts at the top.
        if (! order.empty())
            order.front()->grabKeyboardFocus();

        return true;
    }

    return false;
}
