// A settings file that cannot be read never keeps the app from starting, and is kept.

#include "app/SettingsGuard.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

namespace
{
    const juce::String goodSettings =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<PROPERTIES>\n"
        "  <VALUE name=\"audioSetup\">\n"
        "    <DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\"><MIDIINPUT name=\"x\"/></DEVICESETUP>\n"
        "  </VALUE>\n"
        "  <VALUE name=\"filterState\" val=\"128.WxPAVw...\"/>\n"
        "  <VALUE name=\"windowX\" val=\"279\"/>\n"
        "</PROPERTIES>\n";
}

TEST (SettingsGuard, LeavesReadableSettingsAndMovesDamagedOnesAside)
{
    fixtures::TempFolder temp;
    const auto settings = temp.file ("Sonabrix.settings");
    const auto good = goodSettings.toStdString();

    struct Case { const char* what; std::string bytes; bool readable; };
    const Case cases[] {
        { "the host's own file", good, true },
        { "with a byte-order mark", "\xef\xbb\xbf" + good, true },
        { "a comment and every reference JUCE writes",
          "<PROPERTIES><!-- <!DOCTYPE & --><VALUE name=\"a&amp;b\" val=\"&quot;&apos;&lt;&gt;&#10;&#x2603;\"/></PROPERTIES>", true },
        { "truncated", good.substr (0, 120), false },
        { "not XML", "\x01\x02 garbage", false },
        { "empty", "", false },
        { "another document", "<Root Reverberation=\"1\"/>", false },
        { "nested 50,000 deep", "<PROPERTIES>" + juce::String::repeatedString ("<a>", 50000).toStdString(), false },
        // JUCE's parser recurses until the stack runs out on an entity defined by itself.
        { "an entity that expands itself",
          "<!DOCTYPE p [<!ENTITY a \"x&a;\">]><PROPERTIES><VALUE name=\"x\" val=\"&a;\"/></PROPERTIES>", false },
        { "a DOCTYPE naming a file", "<!DOCTYPE p SYSTEM \"/etc/hostname\"><PROPERTIES/>", false },
        { "an unknown entity", "<PROPERTIES><VALUE name=\"x\" val=\"&nbsp;\"/></PROPERTIES>", false },
        { "a character reference left open at the end", "<PROPERTIES><VALUE name=\"x\" val=\"&#x41", false },
        { "an instruction inside the document", "<PROPERTIES><?pi x?>text</PROPERTIES>", false },
        { "not UTF-8", "<PROPERTIES><VALUE name=\"\xc3\"/></PROPERTIES>", false },
        { "a NUL byte", std::string ("<PROPERTIES><VALUE name=\"x\0\"/></PROPERTIES>", 36), false },
        // What looks like a comment or CDATA inside a quoted value or the declaration is
        // none to JUCE's parser: the instruction, DOCTYPE or reference after it is real.
        { "an instruction behind a comment in a value", "<PROPERTIES a=\"<!--\"><?x?>t-->\"</PROPERTIES>", false },
        { "an instruction behind CDATA in a value", "<PROPERTIES a=\"<![CDATA[\"><?x?>t]]>\"</PROPERTIES>", false },
        { "a DOCTYPE behind a comment in the declaration",
          "<?xml version=\"<!--\"?><!DOCTYPE PROPERTIES [<!ENTITY x \"&xx;\">]><PROPERTIES a=\"&x;\"/>", false },
        { "an open reference behind a comment in a value", "<PROPERTIES a=\"<!--\">&#x", false },
        { "a comment left open", "<PROPERTIES><!-- x</PROPERTIES>", false },
        // JUCE's reader writes each value's XML out again and crashes on an element that
        // follows text inside another.
        { "text beside elements", "<PROPERTIES><VALUE name=\"x\"><A>t<B><C/></B></A></VALUE></PROPERTIES>", false },
    };

    for (const auto& c : cases)
    {
        temp.folder.deleteRecursively();
        temp.folder.createDirectory();
        ASSERT_TRUE (settings.replaceWithData (c.bytes.data(), c.bytes.size()) || c.bytes.empty());

        if (c.bytes.empty())
            settings.create();

        const juce::MemoryBlock written (c.bytes.data(), c.bytes.size());
        juce::MemoryBlock after;

        const auto kept = sonabrix::setAsideUnreadableSettings (settings);

        if (c.readable)
        {
            EXPECT_EQ (kept, juce::File()) << c.what;
            EXPECT_TRUE (settings.loadFileAsData (after) && fixtures::sameBlock (after, written)) << c.what;
        }
        else
        {
            EXPECT_FALSE (settings.exists()) << c.what << ": the host starts from its defaults";
            EXPECT_EQ (kept.getParentDirectory(), temp.folder) << c.what;
            EXPECT_TRUE (kept.loadFileAsData (after) && fixtures::sameBlock (after, written)) << c.what << ": nothing is lost";
        }
    }
}

TEST (SettingsGuard, WhateverJuceWritesIsReadable)
{
    fixtures::TempFolder temp;
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    juce::PropertiesFile file (temp.file ("Sonabrix.settings"), options);

    juce::String awkward;

    for (juce::juce_wchar c = 1; c < 0x300; ++c)
        awkward << juce::String::charToString (c);

    auto xml = std::make_unique<juce::XmlElement> ("DEVICESETUP");
    xml->setAttribute ("audioOutputDeviceName", "Q&A \"Studio\" <1> 'main'\n\t" + awkward);
    xml->addTextElement (awkward);

    file.setValue ("audioSetup", xml.get());
    file.setValue ("filterState", juce::String ("128.") + juce::Base64::toBase64 (awkward));
    file.setValue ("awkward", awkward);
    ASSERT_TRUE (file.save());

    EXPECT_TRUE (sonabrix::isReadableSettingsFile (file.getFile()));
}

TEST (SettingsGuard, AnEarlierDamagedFileIsNotOverwrittenAndAMissingFileIsFine)
{
    fixtures::TempFolder temp;
    const auto settings = temp.file ("Sonabrix.settings");
    EXPECT_EQ (sonabrix::setAsideUnreadableSettings (settings), juce::File());

    settings.replaceWithText ("first damage");
    const auto first = sonabrix::setAsideUnreadableSettings (settings);
    settings.replaceWithText ("second damage");
    const auto second = sonabrix::setAsideUnreadableSettings (settings);

    ASSERT_NE (first, second);
    EXPECT_EQ (first.loadFileAsString(), "first damage");
    EXPECT_EQ (second.loadFileAsString(), "second damage");
}
