// The window's parts, in-process: knobs drawn from filmstrips, the keyboard's greyed
// keys, and the editor's layout, timer, handlers and keyboard hand-over.

#include "tests/support/EngineHarness.h"
#include "ui/ClarinetAudioProcessorEditor.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <tuple>

namespace
{
    /** A PNG filmstrip of numFrames frames, frame k filled with red level k; the rows
        past numFrames * frameHeight (when the height is not a multiple) are green.
        Kept for the whole run: JUCE's image cache knows images by the address of their
        bytes, so freed bytes reused at the same address would bring back an old strip. */
    const juce::MemoryBlock& filmStripPng (int numFrames, int frameHeight, int extraRows = 0)
    {
        // operator[] puts an empty block in the map the first time a size is asked for, so an
        // empty block means the strip is not drawn yet. A map's entries keep their address when
        // others are added, which is what lets callers hold the returned reference while more
        // strips are made.
        static std::map<std::tuple<int, int, int>, juce::MemoryBlock> strips;
        auto& png = strips[{ numFrames, frameHeight, extraRows }];

        if (! png.isEmpty())
            return png;

        juce::Image strip (juce::Image::ARGB, 8, numFrames * frameHeight + extraRows, true);
        juce::Graphics g (strip);

        // The frame number becomes a red level of one byte, so a strip can tell at most 256 frames
        // apart; the longest used here has 128. Blue stays 0 as well, and green is reserved for
        // the rows past the last frame.
        for (int k = 0; k < numFrames; ++k)
        {
            g.setColour (juce::Colour ((juce::uint8) k, 0, 0));
            g.fillRect (0, k * frameHeight, 8, frameHeight);
        }

        g.setColour (juce::Colours::lime);
        g.fillRect (0, numFrames * frameHeight, 8, extraRows);

        // The stream writes straight into the map's block from its start. Such a stream may grow
        // its block ahead of the data, and flush() trims it to the bytes written, so that
        // getSize() is the true length of the PNG.
        juce::MemoryOutputStream out (png, false);
        juce::PNGImageFormat().writeImageToStream (strip, out);
        out.flush();
        return png;
    }

    juce::Image snapshot (juce::Component& c)
    {
        // At scale 1 a pixel of the snapshot has the same coordinates as the component's own local
        // point, so the tests can name places by layout coordinates.
        return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    }

    /** The frame a knob shows, read back from its pixels (red level = frame). */
    int shownFrame (ImageSlider& knob, int x, int y)
    {
        // Takes a new snapshot at each call, so it sees the knob's present value without a window
        // or a repaint. The red level is the frame only with strips from filmStripPng; a green
        // level above 0 means that the drawing ran into the leftover rows.
        const auto pixel = snapshot (knob).getPixelAt (x, y);
        EXPECT_EQ (pixel.getGreen(), 0) << "a row past the last whole frame was drawn";
        return pixel.getRed();
    }

    juce::Image artwork (const char* name)
    {
        int size = 0;
        const auto* data = BinaryData::getNamedResource (name, size);
        // The cache hands out the same shared picture for the same bytes, and == on two
        // juce::Images compares that shared data, not the pixels. This is how later tests can ask
        // which background the editor holds. An unknown name gives an invalid image instead of a
        // failure.
        return data != nullptr ? juce::ImageCache::getFromMemory (data, size) : juce::Image();
    }
}

//==============================================================================
TEST (ImageSlider, ShowsTheFrameAtOrAboveTheValue)
{
    struct Case { int numFrames; double minimum, maximum, value; int frame; };

    // The position in the range times numFrames - 1 is rounded up. Over -100..100 with 51 frames a
    // frame spans 4 units: -50 lies at 50 / 4 = 12.5 and shows frame 13, and -99.99 lies just past
    // 0 and already shows frame 1. Only the exact minimum shows frame 0. Over 0..127 with 128
    // frames a frame spans 1 unit, so 63.5 shows 64.
    const Case cases[] {
        { 51, -100, 100, -100, 0 }, { 51, -100, 100, -99.99, 1 }, { 51, -100, 100, -50, 13 },
        { 51, -100, 100, 0, 25 },   { 51, -100, 100, 0.01, 26 },  { 51, -100, 100, 100, 50 },
        { 128, 0, 127, 0, 0 },      { 128, 0, 127, 0.01, 1 },     { 128, 0, 127, 1, 1 },
        { 128, 0, 127, 63.5, 64 },  { 128, 0, 127, 127, 127 },
        { 51, -1, 1, -0.5, 13 },    { 51, -1, 1, 0, 25 },         { 51, -1, 1, 0.5, 38 },
    };

    for (const auto& c : cases)
    {
        const auto& png = filmStripPng (c.numFrames, 6);
        ImageSlider knob (png.getData(), (int) png.getSize(), c.numFrames);
        knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::TextBoxBelow, true, 45, 20);
        knob.setBounds (0, 0, 91, 95);
        // An interval of 0 leaves the values unsnapped. A coarser step would pull -99.99 or 0.01
        // onto a neighbour and hide the rounding up that the cases look for. The range also has to
        // come before the value, which is held within it.
        knob.setRange (c.minimum, c.maximum, 0.0);
        knob.setValue (c.value, juce::dontSendNotification);

        EXPECT_EQ (shownFrame (knob, 45, 30), c.frame) << c.value << " over " << c.minimum << ".." << c.maximum;
        // The frame covers the whole knob, the (invisible) text box included.
        EXPECT_EQ (shownFrame (knob, 45, 90), c.frame) << c.value;
    }
}

TEST (ImageSlider, FrameHeightIsTheIntegerQuotientAndLeftoverRowsNeverShow)
{
    // 51 frames of 6 rows plus 40 rows: 346 / 51 = 6 rows per frame, as drawn.
    const auto& png = filmStripPng (51, 6, 40);
    ImageSlider knob (png.getData(), (int) png.getSize(), 51);
    knob.setBounds (0, 0, 50, 50);
    knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    knob.setRange (-100.0, 100.0, 0.01);

    // 99.99 lies at 199.99 / 4 = 49.9975 and so shares the last frame with 100. That frame fills
    // rows 300 to 305, directly above the green ones. A height rounded up to 7 would show as well:
    // frame 25, for the value 0, would start at row 175, which has red level 29.
    for (auto value : { -100.0, 0.0, 99.99, 100.0 })
    {
        knob.setValue (value, juce::dontSendNotification);
        // The expected frame comes from frameFor itself, so this ties what is painted to the
        // function's answer; the rounding has its own numbers in the test above.
        EXPECT_EQ (shownFrame (knob, 25, 25), ImageSliderLookAndFeel::frameFor (value, -100.0, 100.0, 51));
    }
}

TEST (ImageSlider, BytesThatAreNotAnImageDrawNoImageInWhite)
{
    const char notAnImage[] = "certainly not a PNG file";
    ImageSlider knob (notAnImage, (int) sizeof (notAnImage), 51);
    knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0); // the rotary area is the whole knob
    knob.setBounds (0, 0, 182, 190);
    knob.setRange (0.0, 1.0, 0.0);
    // Bytes that cannot be decoded leave a null strip, and painting has to cope with that; the
    // rest of the test looks at what is drawn in its place.
    EXPECT_TRUE (knob.filmStripLookAndFeel.filmStrip.isNull());

    const auto image = snapshot (knob);
    // For the knob of 182 by 190 this is x from 60.15 to 123.85 and y from 95 to 190, widened to
    // whole pixels: 60 to 124 across. The text must stay within that box.
    const auto placeholder = juce::Rectangle<float> (182 * 0.65f * 0.5f + 1.0f, 95.0f, 182 * 0.35f, 95.0f)
                                 .getSmallestIntegerContainer();
    // The two counts part the snapshot at the box. Inside, a pixel counts when it is nearly opaque
    // with equal red, green and blue; outside, any alpha above 0 counts, so even a faint edge or
    // background fails the test.
    int whiteInside = 0, paintedOutside = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto pixel = image.getPixelAt (x, y);
            if (placeholder.contains (x, y))
                whiteInside += (pixel.getAlpha() > 200 && pixel.getRed() == pixel.getBlue() && pixel.getGreen() == pixel.getBlue()) ? 1 : 0;
            else
                paintedOutside += pixel.getAlpha() != 0 ? 1 : 0;
        }

    // The number of solid pixels depends on the font the machine supplies, so only a low floor is
    // asked for.
    EXPECT_GT (whiteInside, 20);
    EXPECT_EQ (paintedOutside, 0);
}

//==============================================================================
namespace
{
    enum class Key { white, grey, black };

    // Reads the colour at the middle of a key. The two heights suit a keyboard 100 pixels high, as
    // the fixture and the editor lay it out; another height would need other rows. A black key's
    // middle is found with its narrower width, since its start position is its own left edge.
    Key keyColour (CustomMidiKeyboardComponent& keyboard, int note)
    {
        const auto image = snapshot (keyboard);
        const auto black = juce::MidiMessage::isMidiNoteBlack (note);
        const auto width = black ? keyboard.getKeyWidth() * keyboard.getBlackNoteWidthProportion() : keyboard.getKeyWidth();
        const auto x = juce::roundToInt (keyboard.getKeyStartPosition (note) + width / 2);
        const auto y = black ? 30 : 80; // below the black keys, above the labels
        const auto pixel = image.getPixelAt (x, y);

        // Grey is tested first and exactly, because the brightness test below would otherwise
        // count it as black. What is neither exact grey nor brighter than 0.9 comes back as black,
        // so a pressed key with a dark overlay would too.
        if (pixel == juce::Colours::grey)
            return Key::grey;

        return pixel.getBrightness() > 0.9f ? Key::white : Key::black;
    }

    struct Keyboard
    {
        Keyboard()
        {
            keyboard.setAvailableRange (21, 108);
            keyboard.setOctaveForMiddleC (3);
            keyboard.setBounds (0, 0, 710, 100);
        }

        // Must stay above the keyboard, which keeps a reference to the state: members are built in
        // this order and destroyed in reverse, so the state outlives the component that listens to
        // it.
        juce::MidiKeyboardState state;
        CustomMidiKeyboardComponent keyboard { state, juce::MidiKeyboardComponent::horizontalKeyboard };
    };
}

TEST (Keyboard, GreysWhiteKeysOutsideThePlayableRangeOnly)
{
    Keyboard k;
    // These are the limits a new keyboard starts with, as the test sets none. The pairs sit on
    // both sides of each end: 48 is grey and 50 is white, 93 is white and 95 is grey. 49 and 97
    // are black keys outside the range and keep their colour.
    const std::pair<int, Key> clarinet[] {
        { 47, Key::grey }, { 48, Key::grey }, { 50, Key::white }, { 93, Key::white },
        { 95, Key::grey }, { 49, Key::black }, { 97, Key::black }, { 96, Key::grey },
    };

    for (auto [note, expected] : clarinet)
        EXPECT_EQ (keyColour (k.keyboard, note), expected) << "note " << note;
}

TEST (Keyboard, APressedKeyOutsideTheRangeShowsAsPressed)
{
    Keyboard k;
    k.state.noteOn (1, 48, 1.0f);
    const auto image = snapshot (k.keyboard);
    const auto x = juce::roundToInt (k.keyboard.getKeyStartPosition (48) + k.keyboard.getKeyWidth() / 2);
    const auto pressed = k.keyboard.findColour (juce::MidiKeyboardComponent::keyDownOverlayColourId);
    // The expected colour is the key-down overlay blended on white, not on grey: pressing a key
    // outside the range replaces the grey. The comparison allows a difference of 2 levels for
    // rounding in the blend.
    const auto onWhite = juce::Colours::white.overlaidWith (pressed);

    EXPECT_NE (image.getPixelAt (x, 80), juce::Colours::grey);
    EXPECT_NEAR (image.getPixelAt (x, 80).getRed(), onWhite.getRed(), 2);
}

//==============================================================================
namespace
{
    struct EditorTest : ::testing::Test
    {
        // Declared before the reference below, which is bound through it; swapping the two would
        // read engine before it is built. Each test gets a new fixture, so changes to the
        // processor do not carry over.
        fixtures::Engine engine { fixtures::constantLayers };
        ClarinetAudioProcessor& processor = *engine.processor;
    };
}

TEST (Resources, EveryPictureIsEmbeddedWithItsSizeAndUnknownNamesGiveNothing)
{
    struct Picture { const char* name; int width, height; };
    // The strips are as high as their frames together: 51 frames of 190 rows or 128 of 260. One
    // frame is twice the knob's size in the editor, 182 by 190 for a knob of 91 by 95 and 266 by
    // 260 for one of 133 by 130.
    const Picture pictures[] {
        { "back2x_png", 1440, 960 }, { "back22x_png", 640, 427 }, { "back32x_png", 1440, 960 },
        { "back42x_png", 1440, 960 }, { "back52x_png", 1440, 960 },
        { "reverbknob_png", 182, 51 * 190 }, { "pitchbendknob_png", 182, 51 * 190 },
        { "expressionknob_png", 266, 128 * 260 },
    };

    for (const auto& p : pictures)
    {
        const auto image = artwork (p.name);
        EXPECT_EQ (image.getWidth(), p.width) << p.name;
        EXPECT_EQ (image.getHeight(), p.height) << p.name;
    }

    // The catalogue names its backgrounds as text, so a misspelt name would build without
    // complaint and give an empty picture; this resolves each one.
    for (const auto& row : sonabrix::makeInstrumentCatalogue())
        EXPECT_TRUE (artwork (row.backgroundImage.toRawUTF8()).isValid()) << row.name;

    // Starts at a value other than 0, so that the check below proves that the lookup wrote the
    // size and did not just leave it alone.
    int size = 42;
    EXPECT_EQ (BinaryData::getNamedResource ("nothing_png", size), nullptr);
    EXPECT_EQ (size, 0);
}

TEST_F (EditorTest, LaysOutItsChildrenInOrder)
{
    ClarinetAudioProcessorEditor editor (processor);
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 720, 580));

    // The position in this list is the child index, which is also the drawing order, so the
    // settings panel comes last and covers the others when shown. The five selectors touch without
    // gaps, 60 + 119 = 179 up to 572 + 88 = 660, and end at 425 + 55 = 480, where the keyboard
    // begins.
    const std::pair<juce::Component*, juce::Rectangle<int>> children[] {
        { editor.keyboardComponent.get(), { 5, 480, 710, 100 } },
        { editor.reverbSlider.get(), { 538, 283, 91, 95 } },
        { editor.pitchBendSlider.get(), { 93, 283, 91, 95 } },
        { editor.expressionSlider.get(), { 296, 257, 133, 130 } },
        { editor.instrumentButtons[0].get(), { 60, 425, 119, 55 } },
        { editor.instrumentButtons[1].get(), { 179, 425, 155, 55 } },
        { editor.instrumentButtons[2].get(), { 334, 425, 133, 55 } },
        { editor.instrumentButtons[3].get(), { 467, 425, 105, 55 } },
        { editor.instrumentButtons[4].get(), { 572, 425, 88, 55 } },
        { &editor.settingsButton, { 554, 56, 110, 24 } },
        { &editor.settingsPanel, { 0, 0, 720, 580 } },
    };

    // Stops the test on a wrong count, since the loop below would otherwise dereference
    // expectations against children that may not be there.
    ASSERT_EQ (editor.getNumChildComponents(), 11);
    for (int i = 0; i < 11; ++i)
    {
        EXPECT_EQ (editor.getChildComponent (i), children[i].first) << i;
        EXPECT_EQ (children[i].first->getBounds(), children[i].second) << i;
    }

    const char* names[] { "Clarinet", "TenorSax", "Trumpet", "Oboe", "Viola" };
    for (int i = 0; i < 5; ++i)
    {
        // The names are part of the background picture. The buttons only supply a place to click
        // and a name, so they carry no text and are fully transparent; an alpha of 0 does not stop
        // JUCE from finding them in a hit test.
        auto& b = *editor.instrumentButtons[(size_t) i];
        EXPECT_EQ (b.getName(), names[i]);
        EXPECT_TRUE (b.getButtonText().isEmpty());
        EXPECT_EQ (b.getAlpha(), 0.0f);
    }

    EXPECT_EQ (editor.keyboardComponent->getName(), "keyboardComponent");
    EXPECT_EQ (editor.keyboardComponent->getRangeStart(), 21);
    EXPECT_EQ (editor.keyboardComponent->getRangeEnd(), 108);
    EXPECT_EQ (editor.keyboardComponent->getWhiteNoteText (60), "C3");
    for (auto* knob : { editor.reverbSlider.get(), editor.pitchBendSlider.get(), editor.expressionSlider.get() })
    {
        EXPECT_EQ (knob->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (knob->getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_FALSE (knob->isTextBoxEditable());
        EXPECT_EQ (knob->getTextBoxWidth(), 45);
        EXPECT_EQ (knob->getTextBoxHeight(), 20);
        EXPECT_EQ (knob->getTextValueSuffix(), " s");
        EXPECT_EQ (knob->getNumDecimalPlacesToDisplay(), 0);
    }

    EXPECT_EQ (editor.reverbSlider->getRange(), juce::Range<double> (-100.0, 100.0));
    // Compared as float because a step of 0.01f widened to double is not equal to the double 0.01.
    // The expression knob's interval further down is a plain double and can be compared directly.
    EXPECT_EQ ((float) editor.reverbSlider->getInterval(), 0.01f) << "the parameter's steps";
    EXPECT_EQ (editor.pitchBendSlider->getInterval(), 0.0);
    EXPECT_EQ (editor.expressionSlider->getRange(), juce::Range<double> (0.0, 127.0));
    EXPECT_EQ (editor.expressionSlider->getInterval(), 0.01);
    EXPECT_EQ (editor.pitchBendSlider->getRange(), juce::Range<double> (-1.0, 1.0));
    // The knob takes the processor's value while the editor is built, before any timer tick.
    EXPECT_EQ (editor.reverbSlider->getValue(), (double) processor.reverberation.load());
}

TEST_F (EditorTest, SelectorCellsAreWhereTheNamesArePainted)
{
    ClarinetAudioProcessorEditor editor (processor);
    editor.setVisible (true); // hit tests only find showing components
    auto* viola = editor.instrumentButtons[4].get();

    // The first two points are the cell's own corners: 572 + 88 - 1 = 659 and 425 + 55 - 1 = 479.
    // Right and bottom edges are exclusive, so 660 in the check below already belongs to the
    // editor. The settings panel spans the whole window, and takes none of these hits because it
    // is hidden.
    for (auto point : { juce::Point<int> (572, 425), { 659, 479 }, { 600, 450 } })
        EXPECT_EQ (editor.getComponentAt (point), viola) << point.toString();

    EXPECT_EQ (editor.getComponentAt (660, 450), &editor) << "right of the viola's cell";
    EXPECT_EQ (editor.getComponentAt (59, 450), &editor) << "left of the clarinet's cell";
    EXPECT_EQ (editor.getComponentAt (60, 425), editor.instrumentButtons[0].get());
    EXPECT_EQ (editor.getComponentAt (400, 480), editor.keyboardComponent.get());
    EXPECT_EQ (editor.getComponentAt (600, 530), editor.keyboardComponent.get());
}

TEST_F (EditorTest, ASelectorSwitchesPictureAndRangeAtOnce)
{
    ClarinetAudioProcessorEditor editor (processor);

    // Calls the handler directly, with no message loop and no timer tick before the checks, so
    // picture and range must have been set by the click itself.
    editor.buttonClicked (editor.instrumentButtons[1].get());
    EXPECT_EQ (processor.currentInstrument.load(), 1);
    EXPECT_EQ (editor.background, artwork ("back22x_png"));
    EXPECT_EQ (editor.keyboardComponent->lowestPlayableNote, 44);
    EXPECT_EQ (editor.keyboardComponent->highestPlayableNote, 84);
    // The probes are white keys on either side of 44..84, because keyColour can show the limits
    // only on those; 44 itself is a black key and would read the same in or out of the range.
    EXPECT_EQ (keyColour (*editor.keyboardComponent, 43), Key::grey);
    EXPECT_EQ (keyColour (*editor.keyboardComponent, 45), Key::white);
    EXPECT_EQ (keyColour (*editor.keyboardComponent, 84), Key::white);
    EXPECT_EQ (keyColour (*editor.keyboardComponent, 86), Key::grey);

    // A switch cuts nothing: a held note goes on until it is released.
    editor.buttonClicked (editor.instrumentButtons[0].get());
    ASSERT_TRUE (processor.instrumentReady());
    // Marks the note as held by hand, without rendering a block, and then selects the same
    // instrument again. Clearing the held notes or reloading so that the instrument is no longer
    // ready would show below.
    processor.noteIsHeld[60] = true;
    editor.buttonClicked (editor.instrumentButtons[0].get());
    EXPECT_TRUE (processor.instrumentReady());
    EXPECT_TRUE (processor.noteIsHeld[60]) << "a switch keeps the notes";

    // A button the editor does not know must leave the selection alone: instrument 0 stays from
    // the click before.
    juce::TextButton stranger;
    editor.buttonClicked (&stranger);
    EXPECT_EQ (processor.currentInstrument.load(), 0);
}

TEST_F (EditorTest, TimerShowsTheProcessorsValuesAndClearsAllButTheInstrumentFlag)
{
    processor.currentInstrument = 2;
    processor.instrumentChanged = true;
    // Were the knob moved with a notification, its handler would work out new gains from 20, and
    // the comparison with gainsBefore would tell. The value is stored directly so that the gains
    // do not follow it here.
    processor.reverberation = 20.0f; // without the gains: the handler must not run
    processor.reverberationChanged = true;
    processor.pitchBend = 0.75f;
    processor.expression = 100;

    ClarinetAudioProcessorEditor editor (processor);
    // The constructor leaves the clarinet's picture although instrument 2 is already chosen; the
    // first tick brings picture and range into line. The two flags below are up after construction
    // though the test raised neither, so that tick has the bend and expression to show.
    EXPECT_EQ (editor.background, artwork ("back2x_png")) << "the clarinet until a tick";
    EXPECT_TRUE (processor.pitchBendUpdated.load());
    EXPECT_TRUE (processor.expressionUpdated.load());

    const auto gainsBefore = processor.reverbGains.load();
    editor.timerCallback();

    // A stored bend of 0.75 reaches the knob as 1.5, and the slider holds it within its range of
    // -1 to 1.
    EXPECT_EQ (editor.pitchBendSlider->getValue(), 1.0) << "1.5 is pinned to the knob's end";
    EXPECT_EQ (editor.expressionSlider->getValue(), 100.0);
    EXPECT_EQ (editor.reverbSlider->getValue(), 20.0);
    EXPECT_EQ (processor.reverbGains.load().wetGain, gainsBefore.wetGain);
    EXPECT_EQ (processor.reverbGains.load().dryGain, gainsBefore.dryGain);
    EXPECT_EQ (editor.background, artwork ("back32x_png"));
    EXPECT_EQ (editor.keyboardComponent->lowestPlayableNote, 52);
    EXPECT_EQ (editor.keyboardComponent->highestPlayableNote, 93);

    EXPECT_FALSE (processor.pitchBendUpdated.load());
    EXPECT_FALSE (processor.expressionUpdated.load());
    EXPECT_FALSE (processor.reverberationChanged.load());
    // Unlike the three flags above, this one is still up after the tick has shown the instrument,
    // so a raised flag does not mean that the editor is behind.
    EXPECT_TRUE (processor.instrumentChanged.load());

    // Every later tick keeps the picture in line with the processor.
    processor.currentInstrument = 4;
    editor.timerCallback();
    EXPECT_EQ (editor.background, artwork ("back52x_png"));

    // The flag has to be raised again by hand, as the earlier tick cleared it. The knob stood at 1
    // and must come back to the middle.
    processor.pitchBend = 0.0f;
    processor.pitchBendUpdated = true;
    editor.timerCallback();
    EXPECT_EQ (editor.pitchBendSlider->getValue(), 0.0);
}

TEST_F (EditorTest, KnobHandlersSetTheProcessor)
{
    ClarinetAudioProcessorEditor editor (processor);

    struct Case { double knob; float wet, dry; };
    // Below 0 only the wet gain falls, to 1 + knob / 100, so -50 gives 0.5; above 0 only the dry
    // gain falls, to 1 - knob / 100, so 25 gives 0.75. At 0 both are 1.
    for (auto c : { Case { -50, 0.5f, 1.0f }, { -100, 0.0f, 1.0f }, { 0, 1.0f, 1.0f }, { 25, 1.0f, 0.75f }, { 100, 1.0f, 0.0f } })
    {
        // A slider given the value it already has tells no one. The knob is first moved elsewhere
        // in silence, to -50 or, for the case of -50 itself, to 10, so that the next call is a
        // real change and runs the handler before it returns.
        editor.reverbSlider->setValue (c.knob == -50 ? 10 : -50, juce::dontSendNotification);
        editor.reverbSlider->setValue (c.knob, juce::sendNotificationSync);
        EXPECT_EQ (processor.reverberation.load(), (float) c.knob);
        EXPECT_EQ (processor.reverbGains.load().wetGain, c.wet) << c.knob;
        EXPECT_EQ (processor.reverbGains.load().dryGain, c.dry) << c.knob;
    }

    // The fraction is cut off, not rounded: 63.99 gives 63. The knob's interval of 0.01 lets the
    // value through unchanged.
    editor.expressionSlider->setValue (63.99, juce::sendNotificationSync);
    EXPECT_EQ (processor.expression.load(), 63);

    // The bend knob has no handler: turning it changes nothing.
    const auto bend = processor.pitchBend.load();
    editor.pitchBendSlider->setValue (0.7, juce::sendNotificationSync);
    EXPECT_EQ (processor.pitchBend.load(), bend);
}

TEST_F (EditorTest, LendsItsKeyboardStateForItsLifetime)
{
    {
        // The inner scope ends the editor's life before the last check. The processor holds a bare
        // pointer to the editor's member, so it has to be back to null by the time the editor is
        // gone.
        ClarinetAudioProcessorEditor editor (processor);
        EXPECT_EQ (processor.keyboardState.load(), &editor.keyboardState);
    }

    EXPECT_EQ (processor.keyboardState.load(), nullptr);
}

TEST_F (EditorTest, ClosingWhileBlocksRenderIsSafe)
{
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };

    // Plays the host's audio thread: it renders without pause while the main thread opens and
    // closes editors. The pointer to the keyboard state is thus read here while the other side
    // sets and withdraws it. Buffers belong to the thread; only the processor and the two atomics
    // are shared.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;

        while (! stop.load())
        {
            // The same buffer serves every block, so it is emptied first; events left in it would
            // be played again.
            midi.clear();
            processor.processBlock (buffer, midi);
            ++blocks;
        }
    });

    for (int round = 0; round < 20; ++round)
    {
        ClarinetAudioProcessorEditor editor (processor);
        // Rounds 0 to 19 use notes 60 to 71 and then 60 to 67 again. The test sends no note-off,
        // so each editor closes with its key still down.
        editor.keyboardState.noteOn (1, 60 + round % 12, 1.0f);

        // The count is read after the note-on. The first of the three blocks may have begun before
        // it, but the next two begin after it, so the note has passed through rendering before the
        // editor closes.
        const auto seen = blocks.load();
        while (blocks.load() < seen + 3)
            std::this_thread::yield();
    }

    // Stop and join come before the blocks rendered below, because processBlock must not run on
    // two threads at once, and before the atomics the thread refers to go out of scope.
    stop = true;
    audio.join();
    EXPECT_EQ (processor.keyboardState.load(), nullptr);

    // Every note the windows held as they closed ends: the release and the room's
    // tail die away, then nothing is left.
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    // 16 blocks of 512 are 8192 samples, the time allowed for the releases to finish. The voices
    // must then be idle, not merely silent.
    for (int b = 0; b < 16; ++b)
        processor.processBlock (buffer, midi);

    EXPECT_EQ (processor.numNotesHeld, 0);

    for (auto& voice : processor.voices)
        EXPECT_EQ (voice.state, idle);
}

//==============================================================================
namespace
{
    /** What a host hears of the parameters: values and gestures, by parameter index. */
    struct HostEar : juce::AudioProcessorListener
    {
        // Registers for as long as it lives. It has to be destroyed before the processor, which
        // holds once it is declared as a local in a fixture test, since the fixture outlives the
        // test body.
        explicit HostEar (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
        ~HostEar() override { processor.removeListener (this); }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++changes[index]; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begins[index]; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[index]; }

        juce::AudioProcessor& processor;
        // operator[] starts a missing index at 0, so counts can be read without a check. Reading
        // also adds the entry, so a test that asks whether changes is empty has to clear it first
        // and must not index it in between.
        std::map<int, int> changes, begins, ends;
    };

    juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> position, bool buttonDown)
    {
        const auto now = juce::Time::getCurrentTime();
        // A single click of the main mouse, with the component as both target and origin. The
        // mouse-down point is the given position too, and the dragged flag is false, so a drag
        // made from several such events shows as movement only by comparing one event's position
        // with another's.
        return { juce::Desktop::getInstance().getMainMouseSource(), position,
                 buttonDown ? juce::ModifierKeys::leftButtonModifier : juce::ModifierKeys(),
                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, position, now, 1, false };
    }

    int indexOf (ClarinetAudioProcessor& p, juce::AudioProcessorParameter& parameter)
    {
        return p.getParameters().indexOf (&parameter);
    }
}

TEST_F (EditorTest, TheReverbKnobAndTheHostStayInStepAndTheTimerNeverWritesAParameter)
{
    ClarinetAudioProcessorEditor editor (processor);
    HostEar host (processor);
    const auto reverb = indexOf (processor, processor.parameters.reverb);
    auto& knob = *editor.reverbSlider;

    // A drag is one gesture, with the values in between (the Slider's own handling; the
    // filmstrip knob's pointer hiding is left out).
    const auto before = processor.reverberation.load();
    // The base class is named in the call, which skips the knob's own overrides. The pointer goes
    // up from y 47 to 27 in two steps of 10 pixels, and up raises the value; two steps should give
    // at least two changes inside the one gesture.
    knob.juce::Slider::mouseDown (mouseAt (knob, { 45, 47 }, true));
    knob.juce::Slider::mouseDrag (mouseAt (knob, { 45, 37 }, true));
    knob.juce::Slider::mouseDrag (mouseAt (knob, { 45, 27 }, true));
    knob.juce::Slider::mouseUp (mouseAt (knob, { 45, 27 }, false));

    EXPECT_EQ (host.begins[reverb], 1);
    EXPECT_EQ (host.ends[reverb], 1);
    EXPECT_GE (host.changes[reverb], 2);
    EXPECT_GT (processor.reverberation.load(), before);
    EXPECT_EQ (processor.parameters.reverb.get(), processor.reverberation.load());

    // Automation turns the knob.
    processor.parameters.reverb.setValueNotifyingHost (processor.parameters.reverb.convertTo0to1 (30.0f));
    // The parameter takes its normalised value and the knob has already moved when the call
    // returns; no message loop runs in between.
    EXPECT_EQ (knob.getValue(), 30.0);
    EXPECT_EQ (processor.reverberation.load(), 30.0f);

    // The timer shows, and writes nothing a host would record.
    host.changes.clear();
    // The three flags are raised by hand so that the tick has values to show. Setting a knob with
    // a notification would pass through to the parameter and appear in host.changes.
    processor.reverberationChanged = true;
    processor.pitchBendUpdated = true;
    processor.expressionUpdated = true;
    editor.timerCallback();
    EXPECT_TRUE (host.changes.empty());
}

TEST_F (EditorTest, TheSettingsPanelSetsThePlayerSettingsAndClosesAsExpected)
{
    ClarinetAudioProcessorEditor editor (processor);
    HostEar host (processor);
    auto& panel = editor.settingsPanel;
    auto& settings = processor.parameters;
    // The cases below index rows up to 12, so a different number has to end the test here.
    ASSERT_EQ (panel.rows.size(), 13u);
    EXPECT_FALSE (panel.isVisible());

    editor.showSettings (true);
    EXPECT_TRUE (panel.isVisible());
    EXPECT_EQ (panel.rows[0]->valueText(), "A4 = 440.0 Hz");

    // Keys step a row's value, each step one gesture; choices go round.
    struct Case { size_t row; juce::KeyPress key; float expected; const char* text; };
    // The expected values are in the parameter's own units. Cases run in order and build on each
    // other: row 0 goes from 440 to 441 and then, with shift, down by 0.1 to 440.9. Row 12 steps
    // left from its first choice round to 11. The texts with hex escapes are split in two literals
    // because an escape takes in as many hex digits as follow, and the number after it would be
    // swallowed.
    const Case cases[] {
        { 0, juce::KeyPress (juce::KeyPress::rightKey), 441.0f, "A4 = 441.0 Hz" },
        { 0, juce::KeyPress (juce::KeyPress::leftKey, juce::ModifierKeys::shiftModifier, 0), 440.9f, "A4 = 440.9 Hz" },
        { 1, juce::KeyPress (juce::KeyPress::leftKey), -1.0f, "\xe2\x88\x92" "1 semitone" },
        { 2, juce::KeyPress (juce::KeyPress::rightKey), 3.0f, "\xc2\xb1" "3 semitones" },
        { 3, juce::KeyPress (juce::KeyPress::leftKey), 3.0f, "Note velocity" },
        { 4, juce::KeyPress (juce::KeyPress::rightKey), 2.0f, "Hard" },
        { 5, juce::KeyPress (juce::KeyPress::rightKey), 0.0f, "Off" },
        { 6, juce::KeyPress (juce::KeyPress::rightKey), 1.0f, "1 %" },
        { 7, juce::KeyPress (juce::KeyPress::rightKey), 5.6f, "5.6 Hz" },
        { 8, juce::KeyPress (juce::KeyPress::leftKey), 240.0f, "240 ms" },
        { 9, juce::KeyPress (juce::KeyPress::rightKey), 1.0f, "Controller" },
        { 10, juce::KeyPress (juce::KeyPress::rightKey), 22.0f, "CC 22" },
        { 11, juce::KeyPress (juce::KeyPress::rightKey), 1.0f, "Quarter-comma meantone" },
        { 12, juce::KeyPress (juce::KeyPress::leftKey), 11.0f, "B" },
    };

    for (const auto& c : cases)
    {
        auto& row = *panel.rows[c.row];
        const auto index = indexOf (processor, row.parameter);
        // Counts are compared with those before the key, as row 0 is stepped twice. One more begin
        // and as many ends as begins means one gesture, opened and closed by the same key.
        const auto begins = host.begins[index];
        EXPECT_TRUE (row.keyPressed (c.key));
        // The value travels through the 0 to 1 scale and back as float, so it is compared with a
        // tolerance.
        EXPECT_NEAR (row.parameter.convertFrom0to1 (row.parameter.getValue()), c.expected, 1.0e-3f) << row.setting.name;
        EXPECT_EQ (row.valueText(), juce::String (juce::CharPointer_UTF8 (c.text))) << row.setting.name;
        EXPECT_EQ (host.begins[index], begins + 1);
        EXPECT_EQ (host.ends[index], host.begins[index]);
    }

    // Follows from the step on row 3 above, and shows that the row drives the setting the engine
    // reads.
    EXPECT_EQ (settings.source(), sonabrix::DynamicsSource::velocity);

    // The keyboard shows the written notes the transposition makes playable.
    editor.timerCallback();
    // Row 1 was set to -1 above, so written 51 sounds 50, the lowest the clarinet has. The range
    // moved only with the tick before this line.
    EXPECT_EQ (editor.keyboardComponent->lowestPlayableNote, 51);

    // A host's change shows in the row.
    settings.bendRange.setValueNotifyingHost (settings.bendRange.convertTo0to1 (12.0f));
    EXPECT_EQ (panel.rows[2]->valueText(), juce::String (juce::CharPointer_UTF8 ("\xc2\xb1" "12 semitones")));

    // Pages: Ctrl+Tab turns them (round), a click on a page's name too; the keys walk
    // the page's own rows.
    EXPECT_EQ (panel.currentPage(), 0);
    EXPECT_TRUE (panel.keyPressed (juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_EQ (panel.currentPage(), 1);
    // Turning a page changes visibility, and only the visible page's rows are in focusOrder: here
    // three, from row 11 to the Scala row.
    EXPECT_TRUE (panel.rows[11]->isVisible() && panel.scalaRow.isVisible() && ! panel.rows[0]->isVisible());
    const auto order = panel.focusOrder();
    ASSERT_EQ (order.size(), 3u);
    EXPECT_EQ (order.front(), panel.rows[11].get());
    EXPECT_EQ (order.back(), &panel.scalaRow);
    panel.mouseDown (mouseAt (panel, panel.pageTab (2).getCentre().toFloat(), true));
    EXPECT_EQ (panel.currentPage(), 2);
    EXPECT_TRUE (panel.rows[6]->isVisible() && ! panel.scalaRow.isVisible());
    EXPECT_TRUE (panel.keyPressed (juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ (panel.currentPage(), 1);

    // The Scala row reads a scale (a mapping of the same name with it) and says what it
    // is; a file that is no scale is refused in the row, and the scale in use stays.
    juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    const auto scale = folder.getFile().getChildFile ("pelog.scl");
    // In a Scala file a line starting with ! is a comment, then come the description and the
    // number of notes. A pitch with a decimal point is in cents and one with a slash is a ratio,
    // so this has 120 and 270 cents and the octave.
    ASSERT_TRUE (scale.replaceWithText ("! pelog\nA pelog scale\n 3\n 120.0\n 270.0\n 2/1\n"));
    EXPECT_TRUE (panel.scalaRow.load (scale));
    EXPECT_TRUE (panel.scalaRow.helpText().startsWith ("A pelog scale")) << panel.scalaRow.helpText();

    const auto broken = folder.getFile().getChildFile ("broken.scl");
    // The ratio with a zero denominator stands on the third line, and the message is expected to
    // name that line.
    ASSERT_TRUE (broken.replaceWithText ("broken\n 2\n 1/0\n"));
    EXPECT_FALSE (panel.scalaRow.load (broken));
    EXPECT_TRUE (panel.scalaRow.helpText().contains ("line 3")) << panel.scalaRow.helpText();
    EXPECT_EQ (processor.keyboardTuning.scalaFile().name, "pelog.scl");
    // The folder holds files by now, so it is removed with its contents here and not left to
    // TemporaryFile, which is made for a single file.
    folder.getFile().deleteRecursively();

    // Escape closes; so does a click outside the panel, and not one inside.
    EXPECT_TRUE (panel.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (panel.isVisible());

    editor.showSettings (true);
    // The panel component fills the window while panelArea() is the part drawn as the panel, so it
    // receives both clicks and decides by position. The centre lies inside; the point 20, 20 below
    // lies outside.
    panel.mouseDown (mouseAt (panel, panel.panelArea().getCentre().toFloat(), true));
    EXPECT_TRUE (panel.isVisible());
    panel.mouseDown (mouseAt (panel, { 20.0f, 20.0f }, true));
    EXPECT_FALSE (panel.isVisible());
}

//==============================================================================
namespace
{
    /** Clicks of a selector, counted once the posted click messages have run. */
    int clicksAfter (SelectorButton& button, const std::function<void()>& action)
    {
        int clicks = 0;
        // The lambda refers to a local counter, so it is taken off the button again before the
        // function returns; a late click would otherwise write to a dead variable.
        button.onClick = [&] { ++clicks; };
        action();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
        button.onClick = nullptr;
        return clicks;
    }
}

TEST (SelectorButton, SelectsOncePerPressAndNotOnRepeatsUntilTheKeyIsSeenUp)
{
    SelectorButton button ("Trumpet");
    EXPECT_EQ (button.getAlpha(), 0.0f);
    EXPECT_TRUE (button.getWantsKeyboardFocus());
    EXPECT_FALSE (button.getMouseClickGrabsKeyboardFocus()) << "a click must not leave a stuck key a name to press";

    for (auto key : { juce::KeyPress::returnKey, juce::KeyPress::spaceKey })
    {
        const juce::KeyPress press (key);
        // keyPressed is called directly and no real key is down, so the polls that follow all find
        // the key up. That makes the number of polls the only thing that decides when the latch
        // opens.
        EXPECT_EQ (clicksAfter (button, [&] { button.keyPressed (press); }), 1);

        // Repeats of the held key (JUCE sees no release between them).
        EXPECT_EQ (clicksAfter (button, [&] { for (int i = 0; i < 20; ++i) button.keyPressed (press); }), 0);

        // One look at the key up is not enough: a repeat comes as a release and a press.
        button.pollLatchedKeys();
        EXPECT_EQ (clicksAfter (button, [&] { button.keyPressed (press); }), 0);

        // Up for long enough: the next press selects again.
        for (int i = 0; i < SelectorButton::releaseConfirmMilliseconds / SelectorButton::releasePollMilliseconds; ++i)
            button.pollLatchedKeys();

        EXPECT_EQ (clicksAfter (button, [&] { button.keyPressed (press); }), 1);

        // More looks at the key up give the latch of the last press time to go before the loop
        // turns to the other key.
        for (int i = 0; i < 10; ++i)
            button.pollLatchedKeys();
    }

    // Other keys are not the button's: they go on to the window (the note keys play).
    EXPECT_FALSE (button.keyPressed (juce::KeyPress ('a')));
    // The same key with Ctrl is refused as well, so the match includes the modifiers and not just
    // the key code.
    EXPECT_FALSE (button.keyPressed (juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::ctrlModifier, 0)));
}

TEST (SelectionQueue, NeverStartsOneSelectionInsideAnother)
{
    struct Case { std::vector<int> arrivingDuringFirst; std::vector<int> made; };

    const Case cases[] {
        { {}, { 2 } },
        { { 2 }, { 2 } },           // the same instrument again: loaded once
        { { 4 }, { 2, 4 } },        // another: after the first, not inside it
        { { 4, 1, 3 }, { 2, 3 } },  // several: the latest only
        { { 4, 2 }, { 2 } },        // ending on the one just made
    };

    for (const auto& c : cases)
    {
        SelectionQueue queue;
        std::vector<int> made;
        int depth = 0, deepest = 0;

        // Stands in for a slow load during which more requests arrive: it calls back into the
        // queue with itself as the function to run. It captures its own name by reference, which
        // holds because the queue has finished when queue.select returns.
        std::function<void (int)> select = [&] (int index)
        {
            deepest = std::max (deepest, ++depth);
            made.push_back (index);

            // Only the first selection has arrivals. With 4, 1, 3 arriving while 2 is made, the
            // queue must keep only 3 and make it once the first call has returned, giving 2, 3.
            // Running any of them at once would raise deepest to 2.
            if (made.size() == 1)
                for (auto arriving : c.arrivingDuringFirst)
                    queue.select (arriving, select);

            --depth;
        };

        queue.select (2, select);
        EXPECT_EQ (made, c.made);
        EXPECT_EQ (deepest, 1);
        EXPECT_FALSE (queue.isBusy());
    }
}

TEST (Keyboard, AMouseNoteOutlivesFocusChangesAndComputerKeysPlayOnce)
{
    juce::MidiKeyboardState state;
    CustomMidiKeyboardComponent keyboard (state, juce::MidiKeyboardComponent::horizontalKeyboard);

    // A held mouse note stays through a focus loss (the stock keyboard ended it).
    state.noteOn (1, 60, 1.0f);
    // Called directly, since no window is there to take the focus away. The note was started in
    // the state and not by a computer key, so it is not the keyboard's to end.
    keyboard.focusLost (juce::Component::focusChangedByMouseClick);
    EXPECT_TRUE (state.isNoteOn (1, 60));
    state.noteOff (1, 60, 0.0f);

    // The stock letters from middle C; repeats change nothing; the note ends with its key.
    EXPECT_EQ (keyboard.noteForKey (juce::KeyPress ('a')), 60);
    EXPECT_EQ (keyboard.noteForKey (juce::KeyPress ('w')), 61);
    // The letters a w s e d f t g y h u j k o l p ; go up by semitones from 60, and the last is 16
    // steps above it.
    EXPECT_EQ (keyboard.noteForKey (juce::KeyPress (';')), 76);
    EXPECT_EQ (keyboard.noteForKey (juce::KeyPress ('z')), -1);
    EXPECT_EQ (keyboard.noteForKey (juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0)), -1);

    struct Counter : juce::MidiKeyboardState::Listener
    {
        int ons = 0, offs = 0;
        void handleNoteOn (juce::MidiKeyboardState*, int, int, float) override { ++ons; }
        void handleNoteOff (juce::MidiKeyboardState*, int, int, float) override { ++offs; }
    } counter;
    // Added after the mouse-note part, so the counts cover only the computer keys.
    state.addListener (&counter);

    // Repeats are accepted as handled, so that they go no further, but only the first press may
    // start the note: five calls, one note-on.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE (keyboard.handleComputerKey (juce::KeyPress ('d')));

    EXPECT_TRUE (state.isNoteOn (1, 64));
    EXPECT_EQ (counter.ons, 1);

    // No key is down here (no display): the next key change ends it.
    EXPECT_TRUE (keyboard.updateComputerKeys());
    EXPECT_FALSE (state.isNoteOn (1, 64));
    EXPECT_EQ (counter.offs, 1);

    // The window losing the focus ends what the keys hold.
    keyboard.handleComputerKey (juce::KeyPress ('s'));
    EXPECT_TRUE (state.isNoteOn (1, 62));
    keyboard.releaseComputerKeys();
    EXPECT_FALSE (state.isNoteOn (1, 62));
    // The counter is destroyed before the state, being declared later, so it has to be taken off
    // the list first.
    state.removeListener (&counter);
}

TEST (Keyboard, NotesFromTheAudioThreadLightAtTheOwnersTickAndNotesPlayedHereAtOnce)
{
    juce::MidiKeyboardState state;
    CustomMidiKeyboardComponent keyboard (state, juce::MidiKeyboardComponent::horizontalKeyboard);
    keyboard.setBounds (0, 0, 710, 100);
    // JUCE drops the repaint of a hidden component before it reaches the cached image, and the spy
    // would then record nothing.
    keyboard.setVisible (true);

    // Every repaint the keyboard asks for, as a window would receive it.
    struct RepaintSpy : juce::CachedComponentImage
    {
        juce::RectangleList<int> asked;
        void paint (juce::Graphics&) override {}
        // A request for the whole component is noted as an area far larger than the keyboard, so
        // it intersects any key and would fail the checks that a key was left alone.
        bool invalidateAll() override { asked.add ({ 0, 0, 10000, 10000 }); return true; }
        bool invalidate (const juce::Rectangle<int>& area) override { asked.add (area); return true; }
        void releaseResources() override {}
    };
    auto* spy = new RepaintSpy();
    keyboard.setCachedComponentImage (spy); // owned by the keyboard
    const auto keyArea = [&] (int note) { return keyboard.getRectangleForKey (note).getSmallestIntegerContainer(); };
    spy->asked.clear(); // the first full paint

    // MIDI input moves the shared state on the audio thread: the key waits for the tick.
    std::thread ([&] { state.noteOn (1, 64, 1.0f); }).join();
    EXPECT_FALSE (spy->asked.intersects (keyArea (64)));
    // The return value says whether something had changed since the last call; the first call
    // takes the change up and the second, below, has nothing left to show.
    EXPECT_TRUE (keyboard.showNoteChanges());
    EXPECT_TRUE (spy->asked.intersects (keyArea (64)));

    spy->asked.clear();
    EXPECT_FALSE (keyboard.showNoteChanges()) << "nothing moved since";
    EXPECT_TRUE (spy->asked.isEmpty());

    // A note played here (the mouse, the computer keys) shows before the call returns.
    keyboard.handleComputerKey (juce::KeyPress ('g')); // G, 67
    EXPECT_TRUE (spy->asked.intersects (keyArea (67)));
    keyboard.releaseComputerKeys();

    // Cleared after the release of 67, whose repaint belongs to the earlier step. 64 and 67 have
    // 65 between them, so their rounded areas do not overlap and the last check can tell them
    // apart.
    spy->asked.clear();
    std::thread ([&] { state.noteOff (1, 64, 0.0f); }).join();
    EXPECT_TRUE (keyboard.showNoteChanges());
    EXPECT_TRUE (spy->asked.intersects (keyArea (64)));
    EXPECT_FALSE (spy->asked.intersects (keyArea (67))) << "only the keys that changed";
}

TEST_F (EditorTest, TabGoesThroughTheKnobsTheNamesAndTheKeyboardInOrder)
{
    ClarinetAudioProcessorEditor editor (processor);

    // The focus order differs from the child order: the expression knob comes before the reverb
    // knob and the settings button comes first, although it is added after the selectors.
    std::vector<juce::Component*> expected { &editor.settingsButton, editor.expressionSlider.get(), editor.reverbSlider.get() };
    for (auto& b : editor.instrumentButtons)
        expected.push_back (b.get());
    expected.push_back (editor.keyboardComponent.get());

    std::vector<juce::Component*> order;
    for (auto* c : juce::KeyboardFocusTraverser().getAllComponents (&editor))
        order.push_back (c);

    EXPECT_EQ (order, expected) << "the pitch-bend knob shows the bend only and takes no focus";
}

TEST_F (EditorTest, ArrowsTurnAFocusedKnobAndItsHandlerRuns)
{
    ClarinetAudioProcessorEditor editor (processor);
    auto& reverb = *editor.reverbSlider;
    // A known start for the chain of cases below, sent with a notification so that the processor
    // starts from the same value.
    reverb.setValue (0.0, juce::sendNotificationSync);

    struct Case { int key; double value; };
    // Each case goes on from the one before: 0, 2, 4, 2, 0, then 20 and back to 0. An arrow moves
    // 1 percent of the range of 200, a page key 10 percent. Up at 100 stays at 100 and still
    // counts as handled.
    const Case cases[] {
        { juce::KeyPress::upKey, 2.0 }, { juce::KeyPress::rightKey, 4.0 }, { juce::KeyPress::downKey, 2.0 },
        { juce::KeyPress::leftKey, 0.0 }, { juce::KeyPress::pageUpKey, 20.0 }, { juce::KeyPress::pageDownKey, 0.0 },
        { juce::KeyPress::endKey, 100.0 }, { juce::KeyPress::upKey, 100.0 }, { juce::KeyPress::homeKey, -100.0 },
    };

    for (auto c : cases)
    {
        EXPECT_TRUE (reverb.keyPressed (juce::KeyPress (c.key)));
        EXPECT_DOUBLE_EQ (reverb.getValue(), c.value) << c.key;
        EXPECT_EQ (processor.reverberation.load(), (float) c.value);
    }

    // A letter is handed back unhandled, so it can travel on to the parent instead of stopping at
    // the knob.
    EXPECT_FALSE (reverb.keyPressed (juce::KeyPress ('a')));
}
