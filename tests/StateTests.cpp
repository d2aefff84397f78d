// The saved state block and the reverb amount rule.

#include "engine/BoundedXml.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

namespace
{
    // Builds a fresh archive for each test, with entries for each catalogue instrument that all
    // hold the same 64 silent frames in four channels. Loading an instrument therefore works for
    // real and costs next to nothing.
    struct StateTest : ::testing::Test
    {
        StateTest()
        {
            sonabrix::ArchiveWriter writer;
            auto tiny = fixtures::flacOf (fixtures::makeAudio (4, 64, [] (int, int) { return 0.0f; }));

            for (auto& info : sonabrix::makeInstrumentCatalogue())
                fixtures::addInstrumentEntries (writer, info, [&] (bool, int) { return tiny; });

            juce::String error;
            EXPECT_TRUE (writer.writeTo (archive, fixtures::testKey, error)) << error;
        }

        std::unique_ptr<ClarinetAudioProcessor> makeProcessor()
        {
            return std::make_unique<ClarinetAudioProcessor> (fixtures::environment (archive, fixtures::testKey, reports));
        }

        // A block is four magic bytes, a four-byte length, the text and a closing zero, so the
        // text starts at byte 8 and is 9 bytes shorter than the block: 83 bytes in a block of 92.
        // Needs a block of at least 9 bytes.
        static juce::String textOf (const juce::MemoryBlock& block)
        {
            return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
        }

        // Members are built in this order: archive takes its path from temp, so temp must stay
        // above it.
        fixtures::TempFolder temp;
        juce::File archive = temp.file ("Quovintel");
        fixtures::Reports reports;
    };
}

TEST_F (StateTest, NewProcessorWritesTheDefaultBlockByteForByte)
{
    auto processor = makeProcessor();
    juce::MemoryBlock block;
    processor->getStateInformation (block);

    const juce::String expectedText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Root Reverberation=\"-50.0\" Instrument=\"0\"/>";
    ASSERT_EQ (block.getSize(), expectedText.getNumBytesAsUTF8() + 9);

    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    EXPECT_EQ (0, std::memcmp (bytes, "VC2!", 4));
    // The length field is little-endian on every machine and counts the text alone, without the
    // header or the closing zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (textOf (block), expectedText);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
}

TEST_F (StateTest, AmountsAreWrittenInJuceDoubleFormAndRoundTrip)
{
    struct Case { float amount; const char* written; };

    // 20.3 has no exact float; widened to double it is 20.29999923706055 to 16 digits, and that is
    // what is written. Narrowing it again gives the same float, which is why the restored amount
    // can be compared exactly.
    for (auto c : { Case { -50.0f, "-50.0" }, Case { 12.5f, "12.5" }, Case { 20.3f, "20.29999923706055" } })
    {
        auto source = makeProcessor();
        source->applyReverberation (c.amount);
        juce::MemoryBlock block;
        source->getStateInformation (block);
        EXPECT_TRUE (textOf (block).contains ("Reverberation=\"" + juce::String (c.written) + "\"")) << textOf (block);

        auto restored = makeProcessor();
        restored->setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (restored->reverberation.load(), c.amount);
        EXPECT_TRUE (restored->reverberationChanged.load());
    }
}

TEST_F (StateTest, DamagedBlocksChangeNothingAndLoadNothing)
{
    const juce::String goodText = "<Root Reverberation=\"10\" Instrument=\"2\"/>";
    auto wrongMagic = fixtures::stateBlock (goodText);
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    auto zeroLength = fixtures::stateBlock (goodText);
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
    auto negativeLength = fixtures::stateBlock (goodText);
    // Byte 7 is the top byte of the little-endian length, so 0x80 sets the sign bit and the length
    // reads as negative in a signed int.
    static_cast<juce::uint8*> (negativeLength.getData())[7] = 0x80;
    auto shortBlock = fixtures::stateBlock (goodText);
    shortBlock.setSize (8);

    for (auto* block : { &wrongMagic, &zeroLength, &negativeLength, &shortBlock })
    {
        auto processor = makeProcessor();
        // -20 is neither the default -50 nor the 10 in the text, so the checks catch a reset as
        // well as a load. applyReverberation leaves reverberationChanged down, so the flag could
        // only come from the restore.
        processor->applyReverberation (-20.0f);
        processor->setStateInformation (block->getData(), (int) block->getSize());

        EXPECT_EQ (processor->reverberation.load(), -20.0f);
        EXPECT_EQ (processor->currentInstrument.load(), 0);
        EXPECT_FALSE (processor->instrumentPreparing());
        EXPECT_FALSE (processor->reverberationChanged.load());
    }

    for (auto text : { "not xml at all", "<Root Reverberation=", "" })
    {
        auto processor = makeProcessor();
        auto block = fixtures::stateBlock (text);
        processor->setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (processor->reverberation.load(), -50.0f) << text;
        EXPECT_FALSE (processor->instrumentPreparing()) << text;
    }
}

TEST_F (StateTest, BlocksThatCannotBeOursNeverReachTheParser)
{
    // Each level costs 7 characters, so 65 levels are only 455 and must be refused for their depth
    // alone. The padded text is the reverse case, flat and well formed but over 300,000 characters
    // long.
    const auto nested = [] (int depth)
    {
        return juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth);
    };

    // 50,000 levels deep would exhaust the stack inside JUCE's parser.
    for (const auto& text : { nested (50000), nested (5000), nested (65),
                              "<Root Reverberation=\"10\" Instrument=\"2\" Pad=\"" + juce::String::repeatedString ("x", 300000) + "\"/>" })
    {
        // Parsing one of the nested texts would find no amount and fall back to -50, so holding
        // -20 beforehand tells a refusal from a parse.
        auto processor = makeProcessor();
        processor->applyReverberation (-20.0f);
        auto block = fixtures::stateBlock (text);
        processor->setStateInformation (block.getData(), (int) block.getSize());

        EXPECT_EQ (processor->reverberation.load(), -20.0f) << text.substring (0, 40);
        EXPECT_FALSE (processor->instrumentPreparing());
        EXPECT_FALSE (processor->reverberationChanged.load());
    }

    // Text that is not UTF-8 (a stray lead byte walked JUCE's parser past the end of the
    // text), a processing instruction before text inside an element (the parser never
    // returned) and an entity or character reference ("&#x41" at the end took it past the
    // end again) cannot be ours either.
    auto notUtf8 = fixtures::stateBlock ("<Root Reverberation=\"10\" Instrument=\"2\" Name=\"#x\"/>");
    // The marker is overwritten after the block is built, one byte for one, so the length field
    // still fits. 0xC5 opens a two-byte sequence, but the x behind it is no continuation byte.
    auto* bytes = static_cast<char*> (notUtf8.getData());
    *std::find (bytes, bytes + notUtf8.getSize(), '#') = '\xc5';
    auto instruction = fixtures::stateBlock ("<Root Reverberation=\"10\" Instrument=\"2\"><?x?>text</Root>");
    auto openReference = fixtures::stateBlock ("<Root Reverberation=\"10\" Instrument=\"2\">&#x41");
    // A comment opened inside a quoted value is no comment to the parser: the instruction
    // behind it is real, and the parse never returned.
    auto hiddenInstruction = fixtures::stateBlock ("<Root Reverberation=\"10\" b=\"<!--\"><?x?>t-->\"</Root>");

    for (auto* block : { &notUtf8, &instruction, &openReference, &hiddenInstruction })
    {
        auto processor = makeProcessor();
        processor->applyReverberation (-20.0f);
        processor->setStateInformation (block->getData(), (int) block->getSize());
        EXPECT_EQ (processor->reverberation.load(), -20.0f);
        EXPECT_FALSE (processor->reverberationChanged.load());
    }

    // A little nesting is still a state: the root's attributes count.
    auto processor = makeProcessor();
    // By the count tested below this is depth 2: Root and Extra are open together, and the
    // self-closing More adds nothing.
    auto block = fixtures::stateBlock ("<Root Reverberation=\"10\" Instrument=\"2\"><Extra><More/></Extra></Root>");
    processor->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (processor->reverberation.load(), 10.0f);
    EXPECT_EQ (processor->currentInstrument.load(), 2);
}

TEST (BoundedXml, MeasuresNestingWithoutParsing)
{
    // The number is the greatest count of elements open at once. Self-closing tags add none, and a
    // > inside quotes or anything inside comments and CDATA must not be taken for a tag. The third
    // case reaches 2 when c opens inside a.
    const std::pair<const char*, int> cases[] {
        { "<a/>", 0 },
        { "<a></a>", 1 },
        { "<a><b/><c></c></a>", 2 },
        { "<?xml version=\"1.0\"?><a x=\"1>2\" y='/'><b></b></a>", 2 },
        { "<a><!-- <b><c><d> --><![CDATA[<e><f>]]></a>", 1 },
        { "<a><b><c>", 3 },            // never closed: still counted
        { "</a></a><b></b>", 1 },      // stray closings do not go below zero
    };

    // The limit of 100 is out of reach here, so the true depths come back; the last check shows
    // that past the limit the answer is the limit plus one.
    for (auto [text, depth] : cases)
        EXPECT_EQ (sonabrix::xmlNestingDepth (text, 100), depth) << text;

    // Counting stops once past the limit.
    EXPECT_EQ (sonabrix::xmlNestingDepth (juce::String::repeatedString ("<a>", 100000), 64), 65);
}

TEST_F (StateTest, RestoringLoadsTheInstrumentWhateverTheTag)
{
    // Each case gives the text and what must come of it. The valid rows are 0 to 4, so 7 falls
    // back to 0; " 4x" skips the space, reads 4 and stops at the x; "abc" has no digits and gives
    // 0.
    struct Case { const char* xml; int instrument; float amount; };

    const Case cases[] {
        { "<Root Reverberation=\"20\" Instrument=\"3\"/>", 3, 20.0f },
        { "<Other Reverberation=\"-70.5\" Instrument=\"2\"/>", 2, -70.5f },
        { "<Root Instrument=\" 4x\"/>", 4, -50.0f },   // read like atoi; missing amount is -50
        { "<Root Reverberation=\"0\"/>", 0, 0.0f },      // missing instrument is row 0
        { "<Root Instrument=\"7\"/>", 0, -50.0f },       // out of range is row 0
        { "<Root Instrument=\"abc\"/>", 0, -50.0f },
    };

    for (auto& c : cases)
    {
        auto processor = makeProcessor();
        auto block = fixtures::stateBlock (c.xml);
        processor->setStateInformation (block.getData(), (int) block.getSize());

        EXPECT_EQ (processor->currentInstrument.load(), c.instrument) << c.xml;
        EXPECT_EQ (processor->reverberation.load(), c.amount) << c.xml;
        EXPECT_TRUE (processor->instrumentReady()) << c.xml;
        EXPECT_EQ (processor->lowestNote.load(), processor->instruments[(size_t) c.instrument].lowestNote);
        // Both flags must rise on every restore, also when the values equal the defaults, as in
        // the last two cases.
        EXPECT_TRUE (processor->reverberationChanged.load());
        EXPECT_TRUE (processor->instrumentChanged.load());
    }
}

TEST_F (StateTest, RestoredAmountsAreHeldToTheirRangeAndSavedSo)
{
    // What is not a number counts as missing; any other number is taken as the nearest
    // amount a state may hold, and saved back as that.
    struct Case { const char* text; float amount; };

    // 1e39 is finite as a double but too large for a float, where it would turn into infinity. It
    // must give 150 and not the -50 of "inf", so the number has to be judged before it is
    // narrowed.
    for (auto c : { Case { "nan", -50.0f }, Case { "inf", -50.0f }, Case { "-inf", -50.0f },
                    Case { "1e39", 150.0f }, Case { "1e30", 150.0f }, Case { "-1e30", -100.0f },
                    Case { "9999", 150.0f }, Case { "150", 150.0f }, Case { "-100.5", -100.0f },
                    Case { "12.5", 12.5f } })
    {
        auto processor = makeProcessor();
        auto block = fixtures::stateBlock ("<Root Reverberation=\"" + juce::String (c.text) + "\" Instrument=\"1\"/>");
        processor->setStateInformation (block.getData(), (int) block.getSize());

        EXPECT_EQ (processor->reverberation.load(), c.amount) << c.text;
        // The gains are stored apart from the amount, so they must follow the held amount and not
        // the text: for 9999 they are those of 150.
        EXPECT_EQ (processor->reverbGains.load().wetGain, ReverbGains::forAmount (c.amount).wetGain) << c.text;
        EXPECT_EQ (processor->reverbGains.load().dryGain, ReverbGains::forAmount (c.amount).dryGain) << c.text;

        juce::MemoryBlock saved;
        processor->getStateInformation (saved);
        const auto xml = juce::parseXML (textOf (saved));
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ ((float) xml->getDoubleAttribute ("Reverberation"), c.amount) << c.text;
    }
}

TEST (ReverbAmount, MapsToWetAndDryGainsWithoutClamping)
{
    struct Case { float amount, wet, dry; };

    // The cases fit wet = min (1, 1 + amount / 100) and dry = min (1, 1 - amount / 100). At 25
    // that is 1 and 0.75; at 150 dry becomes -0.5 and must not be cut to 0.
    for (auto c : { Case { -100, 0, 1 }, Case { -50, 0.5f, 1 }, Case { 0, 1, 1 },
                    Case { 25, 1, 0.75f }, Case { 100, 1, 0 }, Case { 150, 1, -0.5f } })
    {
        const auto gains = ReverbGains::forAmount (c.amount);
        EXPECT_EQ (gains.wetGain, c.wet) << c.amount;
        EXPECT_EQ (gains.dryGain, c.dry) << c.amount;
    }
}

TEST_F (StateTest, AnswersTheHostAsAPlainStereoInstrument)
{
    auto processor = makeProcessor();

    EXPECT_EQ (processor->getName(), "Sonabrix");
    EXPECT_EQ (processor->getTotalNumInputChannels(), 0);
    EXPECT_EQ (processor->getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (processor->acceptsMidi());
    EXPECT_EQ (processor->getNumPrograms(), 5) << "one program per instrument";

    struct Case { juce::AudioChannelSet output; bool supported; };

    for (auto& c : { Case { juce::AudioChannelSet::mono(), true }, Case { juce::AudioChannelSet::stereo(), true },
                     Case { juce::AudioChannelSet::createLCR(), false }, Case { juce::AudioChannelSet::disabled(), false } })
    {
        // The same four-channel input is there in each case, so the answer has to turn on the
        // output alone. Mono and stereo pass; three channels or a disabled bus do not.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::quadraphonic());
        layout.outputBuses.add (c.output);
        EXPECT_EQ (processor->isBusesLayoutSupported (layout), c.supported) << c.output.getDescription();
    }
}

TEST (Catalogue, LegatoTimesAreTheNearestFloatsToWholeUnits)
{
    // One time per clarinet note, lowest first. A unit is 1/88200, so the 1630 units of the first
    // note become about 0.01848.
    float table[45];
    sonabrix::fillLegatoTimes (table, sonabrix::catalogue::clarinetLegatoUnits);
    EXPECT_EQ (table[0], (float) (1630.0 / 88200.0));
    EXPECT_EQ (table[44], (float) (1182.0 / 88200.0));

    const auto catalogue = sonabrix::makeInstrumentCatalogue();
    const size_t sizes[] { sonabrix::catalogue::clarinetLegatoUnits.size(), sonabrix::catalogue::tenorSaxLegatoUnits.size(),
                           sonabrix::catalogue::trumpetLegatoUnits.size(), sonabrix::catalogue::fluteLegatoUnits.size(),
                           sonabrix::catalogue::violaLegatoUnits.size() };

    // Ranges include both ends, hence the + 1: notes 50 to 94 would need 45 units. A table of
    // another size would leave notes without a time or units without a note.
    for (size_t row = 0; row < catalogue.size(); ++row)
        EXPECT_EQ ((size_t) (catalogue[row].highestNote - catalogue[row].lowestNote + 1), sizes[row]) << row;

    EXPECT_EQ (catalogue[2].gain, 5.6f);
    EXPECT_EQ (sonabrix::catalogue::violaLegatoUnits[6], 6735);
}

TEST_F (StateTest, TheAppsHostCallsLeaveTheirWaitToTheMessageLoop)
{
    // The app's host restores the state and prepares the processor while holding the
    // lock its audio callback waits on: neither call may run the loading window. The
    // choice is made at once, and any wait for it is left to the message loop.
    auto env = fixtures::environment (archive, fixtures::testKey, reports);
    env.showLoadingWindow = true;
    ClarinetAudioProcessor processor (env);
    // Stopped so that the timer cannot step in, and the result rests on the calls made here alone.
    processor.stopTimer();

    auto block = fixtures::stateBlock ("<Root Reverberation=\"-20.0\" Instrument=\"3\"/>");
    processor.setStateInformation (block.getData(), (int) block.getSize());
    fixtures::prepare (processor);

    EXPECT_EQ (processor.currentInstrument.load(), 3) << "preparing keeps the restored choice";
    EXPECT_EQ (processor.reverberation.load(), -20.0f);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    EXPECT_TRUE (textOf (saved).contains ("Instrument=\"3\"")) << textOf (saved);
}

TEST (SavedNumbers, AreWrittenInJucesFormWhateverTheHostsLocale)
{
    // JUCE's own form for doubles in XML, which every saved state has used: the same
    // text whether the host's C++ locale writes a decimal comma or not.
    std::vector<double> values { 0.0, -50.0, 12.5, -37.3f, 442.1f, 415.0, 150.0, -100.0, 0.1f, 1.0e-6, -2.5e-7,
                                 1.0e6, 1234567.0, 99999.99, 0.000123, 5.0e-5, -0.5 };
    juce::Random random (3);

    // A fraction between -1 and 1 times a power of ten from -7 to 6 spreads the sizes from tiny to
    // a million. Passing through float gives the long decimal tails that saved floats have.
    for (int i = 0; i < 2000; ++i)
        values.push_back ((double) (float) ((random.nextDouble() * 2.0 - 1.0) * std::pow (10.0, random.nextInt (14) - 7)));

    auto juceForm = [] (double v)
    {
        juce::XmlElement e ("e");
        e.setAttribute ("v", v);
        return e.getStringAttribute ("v");
    };

    // The texts written under the usual locale are kept, since juceForm cannot serve as the
    // reference once the comma locale is on.
    juce::StringArray texts;

    for (auto v : values)
    {
        texts.add (sonabrix::savedNumberText (v));
        ASSERT_EQ (texts.strings.getLast(), juceForm (v)) << v;
    }

    const fixtures::CommaDecimalLocale comma;

    if (! comma.installed)
        GTEST_SKIP() << fixtures::CommaDecimalLocale::name << " is not installed";

    // Without this the loop below could pass merely because the locale had not taken effect.
    ASSERT_TRUE (juceForm (12.5).contains (",")) << "the host's locale reaches JUCE's own writing";

    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ (sonabrix::savedNumberText (values[i]), texts[(int) i]) << values[i];
}

TEST_F (StateTest, AStateMeansTheSameUnderAHostsDecimalCommaLocale)
{
    auto processor = makeProcessor();
    // Both values have a fraction, so each would show a decimal comma if the locale reached the
    // writing. The parameter takes 0 to 1 from the host, hence the conversion.
    processor->applyReverberation (-37.3f);
    processor->parameters.tuning.setValueNotifyingHost (processor->parameters.tuning.convertTo0to1 (442.5f));
    juce::MemoryBlock plain;
    processor->getStateInformation (plain);

    const fixtures::CommaDecimalLocale comma;

    if (! comma.installed)
        GTEST_SKIP() << fixtures::CommaDecimalLocale::name << " is not installed";

    juce::MemoryBlock underComma;
    processor->getStateInformation (underComma);
    EXPECT_TRUE (fixtures::sameBlock (plain, underComma)) << textOf (underComma);

    // Restored under it, and a comma an earlier build may have written there.
    for (auto [xml, amount] : { std::pair { textOf (plain), -37.3f },
                                std::pair { juce::String ("<Root Reverberation=\"-37,5\" Instrument=\"0\"/>"), -37.5f } })
    {
        // The first text must give back -37.3 though its decimal point is foreign to the locale;
        // in the second the comma must count as a decimal point and not end the number at -37.
        auto restored = makeProcessor();
        auto block = fixtures::stateBlock (xml);
        restored->setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (restored->reverberation.load(), amount) << xml;
    }
}
