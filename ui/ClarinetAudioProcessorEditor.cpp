#include "ui/ClarinetAudioProcessorEditor.h"

#include "engine/ClarinetAudioProcessor.h"
#include "engine/takes/TakeService.h"

#include <BinaryData.h>

namespace
{
    // Component names of the selectors, in catalogue order. The fourth selects the
    // flute; the name is kept as it always was.
    const char* const selectorNames[] { "Clarinet", "TenorSax", "Trumpet", "Oboe", "Viola" };

    const char* const initialArtwork = "back2x_png";
}

ClarinetAudioProcessorEditor::ClarinetAudioProcessorEditor (ClarinetAudioProcessor& p)
    : AudioProcessorEditor (p), processor (p), settingsPanel (p.parameters, p.keyboardTuning)
{
    processor.keyboardState.store (&keyboardState);

    keyboardComponent = std::make_unique<CustomMidiKeyboardComponent> (keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard);
    addAndMakeVisible (*keyboardComponent);
    keyboardComponent->setName ("keyboardComponent");
    keyboardComponent->setAvailableRange (21, 108);
    keyboardComponent->setOctaveForMiddleC (3);

    // A new window starts on the clarinet's picture whatever is loaded; the first tick
    // after the processor raises instrumentChanged brings it into line.
    background = artworkNamed (initialArtwork);

    setSize (editorWidth, editorHeight);

    reverbSlider = std::make_unique<ImageSlider> (BinaryData::reverbknob_png, BinaryData::reverbknob_pngSize, 51);
    configureKnob (*reverbSlider, { 538, 283, 91, 95 });
    reverbAttachment = std::make_unique<juce::SliderParameterAttachment> (processor.parameters.reverb, *reverbSlider);
    reverbSlider->setValue (processor.reverberation.load(), juce::dontSendNotification);

    // Shows the bend; turning it by hand changes nothing and the next update overrides it.
    pitchBendSlider = std::make_unique<ImageSlider> (BinaryData::pitchbendknob_png, BinaryData::pitchbendknob_pngSize, 51);
    configureKnob (*pitchBendSlider, { 93, 283, 91, 95 });
    pitchBendSlider->setRange (-1.0, 1.0, 0.0);
    pitchBendSlider->setWantsKeyboardFocus (false); // an indicator: no Tab stop

    expressionSlider = std::make_unique<ImageSlider> (BinaryData::expressionknob_png, BinaryData::expressionknob_pngSize, 128);
    expressionSlider->onValueChange = [this] { expressionChanged(); };
    configureKnob (*expressionSlider, { 296, 257, 133, 130 });
    expressionSlider->setRange (0.0, 127.0, 0.01);

    for (int i = 0; i < numSelectors; ++i)
    {
        auto& button = instrumentButtons[(size_t) i];
        button = std::make_unique<SelectorButton> (selectorNames[i]);
        button->addListener (this);
        addAndMakeVisible (*button);
        button->setBounds (buttonX[i] / 2, buttonY / 2, buttonWidth[i] / 2, buttonHeight / 2);
    }

    keyboardComponent->setBounds (5, getHeight() - keyboardHeight, getWidth() - 10, keyboardHeight);

    // Under the header's "SAMPLED SOLO INSTRUMENT", right-aligned with it.
    addAndMakeVisible (settingsButton);
    settingsButton.setBounds (554, 56, 110, 24);
    settingsButton.onClick = [this] { showSettings (true); };
    addChildComponent (settingsPanel);
    settingsPanel.setBounds (0, 0, editorWidth, editorHeight);
    settingsPanel.onClose = [this] { settingsButton.grabKeyboardFocus(); };

    // The takes, just left of "SETTINGS", where the app keeps them.
    if (processor.takes != nullptr)
    {
        addAndMakeVisible (takesButton);
        takesButton.setBounds (460, 56, 92, 24);
        takesButton.onClick = [this] { showTakes (true); };
        takesPanel = std::make_unique<TakesPanel> (*processor.takes, [this] (int index) { return processor.getProgramName (index); });
        addChildComponent (*takesPanel);
        takesPanel->setBounds (0, 0, editorWidth, editorHeight);
        takesPanel->onClose = [this] { takesButton.grabKeyboardFocus(); };
    }

    // Only a plug-in has notices to show here; the app's boxes are its own windows.
    if (processor.loadsInBackground)
    {
        addChildComponent (statusPanel);
        statusPanel.setBounds (150, 150, 420, 130);
        updateStatusPanel();
    }

    navigation = std::make_unique<KeyboardNavigation> (*this, *keyboardComponent);
    navigation->onWindowKey = [this] (const juce::KeyPress& key) { return windowKeyPressed (key); };
    setFocusOrder();

    // The first tick shows the current bend and expression.
    processor.pitchBendUpdated = true;
    processor.expressionUpdated = true;

    startTimer (40);
}

ClarinetAudioProcessorEditor::~ClarinetAudioProcessorEditor()
{
    // The notes held on the keyboard as the window closes (a mouse button or a computer
    // key still down) end with it: taken before the keyboard's own teardown can change
    // the state, ended by the processor once our state is out of its reach.
    juce::BigInteger held;

    for (int note = 0; note < 128; ++note)
        held.setBit (note, keyboardState.isNoteOnForChannels (0xffff, note));

    // The navigation plays the keyboard, and the keyboard refers to keyboardState, which
    // would otherwise go first.
    navigation.reset();
    keyboardComponent.reset();

    // No block may still merge our notes once keyboardState goes: withdraw it, then
    // wait for any block that picked up the pointer before it was withdrawn. Both
    // sides use sequentially consistent order, so either the block sees null or we
    // see the block.
    processor.keyboardState.store (nullptr);
    processor.waitForBlocksInFlight();

    // A key let go just before: its release may still wait in the state's queue, which
    // no block will take now.
    juce::MidiBuffer queued;
    keyboardState.processNextMidiBuffer (queued, 0, 1, true);

    for (const auto metadata : queued)
        if (const auto message = metadata.getMessage(); message.isNoteOnOrOff())
            held.setBit (message.getNoteNumber());

    processor.releaseKeyboardNotes (held);
}

void ClarinetAudioProcessorEditor::setFocusOrder()
{
    // Top to bottom, left to right, as the eye reads the window; a control in the
    // artwork's header goes first.
    navigation->setFocusOrder ({ takesPanel != nullptr ? &takesButton : nullptr, &settingsButton,
                                 expressionSlider.get(), reverbSlider.get(),
                                 instrumentButtons[0].get(), instrumentButtons[1].get(), instrumentButtons[2].get(),
                                 instrumentButtons[3].get(), instrumentButtons[4].get(),
                                 keyboardComponent.get() });
}

void ClarinetAudioProcessorEditor::configureKnob (ImageSlider& knob, juce::Rectangle<int> bounds)
{
    addAndMakeVisible (knob);
    knob.setBounds (bounds);
    knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::TextBoxBelow, true, 45, 20);
    knob.setTextValueSuffix (" s");
    knob.setNumDecimalPlacesToDisplay (0);
}

//==============================================================================
void ClarinetAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    g.setColour (juce::Colours::black);
    // The artwork's fixed place, whatever size a plug-in host forces on the editor:
    // the knobs and selectors lie at fixed places over it.
    g.drawImage (background, juce::Rectangle<float> (0.0f, 0.0f, (float) editorWidth, (float) (editorHeight - keyboardHeight)));
}

void ClarinetAudioProcessorEditor::resized()
{
}

void ClarinetAudioProcessorEditor::timerCallback()
{
    // Each flag is taken down before its value is read: a change that lands in between
    // raises the flag again and shows at the next tick instead of being lost.
    bool active = processor.instrumentPreparing();

    if (processor.pitchBendUpdated.exchange (false))
    {
        // The knob's travel grows with the bend range: at the default range it spans
        // -1 to 1 as it always has.
        const auto range = processor.bendRange.load();

        if (pitchBendSlider->getMaximum() != range / 2.0f)
            pitchBendSlider->setRange (-range / 2.0f, range / 2.0f, 0.0);

        pitchBendSlider->setValue (processor.pitchBend.load() * range, juce::dontSendNotification);
        active = true;
    }

    if (processor.expressionUpdated.exchange (false))
    {
        expressionSlider->setValue (processor.expression.load(), juce::dontSendNotification);
        active = true;
    }

    if (processor.reverberationChanged.exchange (false))
    {
        reverbSlider->setValue (processor.reverberation.load(), juce::dontSendNotification);
        active = true;
    }

    // Notes from a controller or the host light the keys here (the keyboard has no timer
    // of its own).
    if (keyboardComponent->showNoteChanges())
        active = true;

    // Every 40 ms while something moves; once nothing has for a second, every 100 ms: JUCE's
    // timer thread wakes that often anyway, so an idle window adds one message a tick and
    // no wake-up of its own, and a note from a controller still lights its key within a
    // tenth of a second.
    quietTicks = active ? 0 : juce::jmin (quietTicks + 1, 25);
    const auto interval = quietTicks < 25 ? 40 : 100;

    if (getTimerInterval() != interval)
        startTimer (interval);

    // Never cleared here: once raised, every tick keeps the picture and the range in
    // line with the processor's instrument. What is already shown is not painted
    // again: 25 full repaints a second would keep a core busy while nothing changes.
    if (processor.loadsInBackground)
        updateStatusPanel();

    // A save the panel does not show (Ctrl+S with it closed) shows on the takes' control;
    // a take prepared to play is the panel's alone.
    if (takesPanel != nullptr)
    {
        const auto before = takesButton.getState();
        takesButton.follow (*processor.takes, takesPanel->isVisible() || takesPanel->startedPlay());

        // A save that failed (a full disk, a folder that cannot be written) says why at
        // once: the panel opens with the reason, and the take is still in its list.
        if (before == TakesButton::State::saving && takesButton.getState() == TakesButton::State::failed)
            showTakes (true);
    }

    if (processor.instrumentChanged.load())
    {
        const auto index = processor.currentInstrument.load();
        const auto artwork = artworkFor (index);

        if (artwork != background)
        {
            background = artwork;
            repaint();
        }

        const auto& info = processor.instruments[(size_t) index];

        if (keyboardComponent->lowestPlayableNote != info.lowestNote - shownTransposition
            || keyboardComponent->highestPlayableNote != info.highestNote - shownTransposition)
            setPlayableRange (index);
    }

    // The keys are written notes: a transposition moves the playable ones.
    if (processor.parameters.transpose.get() != shownTransposition)
        setPlayableRange (shownInstrument);
}

void ClarinetAudioProcessorEditor::updateStatusPanel()
{
    if (processor.archiveMissing.load())
        statusPanel.showWarning (processor.missingArchiveWarning);
    else if (processor.instrumentFailed())
        statusPanel.showWarning ("The instrument could not be loaded from the resources file. Please reinstall the application");
    else if (processor.instrumentPreparing())
        statusPanel.showProgress (ClarinetAudioProcessor::loadingTitle, processor.preparationProgress());
    else
        statusPanel.clear();
}

void ClarinetAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    for (int i = 0; i < numSelectors; ++i)
    {
        if (button != instrumentButtons[(size_t) i].get())
            continue;

        selections.select (i, [this] (int index)
        {
            loadBackground (index);
            setPlayableRange (index);

            // At once: every instrument is prepared from the start (only a click in the
            // first moments may wait for its instrument, and never in a plug-in).
            processor.loadInstrument (index);
        });
        return;
    }
}

void ClarinetAudioProcessorEditor::loadBackground (int index)
{
    background = artworkFor (index);
    repaint();
}

juce::Image ClarinetAudioProcessorEditor::artworkFor (int index) const
{
    return artworkNamed (processor.instruments[(size_t) index].backgroundImage.toRawUTF8());
}

juce::Image ClarinetAudioProcessorEditor::artworkNamed (const char* resourceName)
{
    // Decoded once; later calls are a lookup in JUCE's image cache. A name that is not
    // embedded gives a null image.
    int size = 0;
    const auto* data = BinaryData::getNamedResource (resourceName, size);
    return data != nullptr ? juce::ImageCache::getFromMemory (data, size) : juce::Image();
}

void ClarinetAudioProcessorEditor::setPlayableRange (int index)
{
    const auto& info = processor.instruments[(size_t) index];
    shownInstrument = index;
    shownTransposition = processor.parameters.transpose.get();
    keyboardComponent->lowestPlayableNote = info.lowestNote - shownTransposition;
    keyboardComponent->highestPlayableNote = info.highestNote - shownTransposition;
    keyboardComponent->repaint();
}

//==============================================================================
void ClarinetAudioProcessorEditor::showSettings (bool shouldShow)
{
    if (shouldShow)
    {
        showTakes (false);
        settingsPanel.open();
    }
    else
    {
        settingsPanel.close();
    }
}

void ClarinetAudioProcessorEditor::showTakes (bool shouldShow)
{
    if (takesPanel == nullptr)
        return;

    if (shouldShow)
    {
        settingsPanel.close();
        takesPanel->open();
        takesButton.follow (*processor.takes, true);
    }
    else
    {
        takesPanel->close();
    }
}

bool ClarinetAudioProcessorEditor::windowKeyPressed (const juce::KeyPress& key)
{
    if (takesPanel == nullptr)
        return false;

    if (TakesPanel::isMarkKey (key))
    {
        processor.takes->mark();
        takesButton.follow (*processor.takes, true);

        if (takesPanel->isVisible())
            takesPanel->refresh();

        return true;
    }

    if (! TakesPanel::isSaveLastKey (key))
        return false;

    // Saved at once, nothing opened: an open panel shows how it went, otherwise the
    // takes' control does.
    const auto started = processor.takes->saveLast();

    if (started)
        takesPanel->saveStartedElsewhere();

    if (takesPanel->isVisible())
        takesPanel->refresh();
    else if (! started)
        showTakes (true); // it says why (nothing played yet, or a save still running)
    else
        takesButton.follow (*processor.takes, false);

    return true;
}

void ClarinetAudioProcessorEditor::expressionChanged()
{
    processor.expression = (int) (float) expressionSlider->getValue();
}
