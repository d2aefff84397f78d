// A settings file that cannot be read never keeps the app from starting, and is kept.

#include "app/SettingsGuard.h"
#include "tests/Fixtures.h"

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

    struct Case { const char* what; juce::String text; bool readable; };
    const Case cases[] {
        { "the host's own file", goodSettings, true },
        { "truncated", goodSettings.substring (0, 120), false },
        { "not XML", "\x01\x02 garbage", false },
        { "empty", "", false },
        { "another document", "<Root Reverberation=\"1\"/>", false },
        { "nested 50,000 deep", "<PROPERTIES>" + juce::String::repeatedString ("<a>", 50000), false },
    };

    for (const auto& c : cases)
    {
        temp.folder.deleteRecursively();
        temp.folder.createDirectory();
        settings.replaceWithText (c.text);
        const auto written = settings.loadFileAsString();

        const auto kept = sonabrix::setAsideUnreadableSettings (settings);

        if (c.readable)
        {
            EXPECT_EQ (kept, juce::File()) << c.what;
            EXPECT_EQ (settings.loadFileAsString(), written) << c.what;
        }
        else
        {
            EXPECT_FALSE (settings.exists()) << c.what << ": the host starts from its defaults";
            EXPECT_EQ (kept.getParentDirectory(), temp.folder) << c.what;
            EXPECT_EQ (kept.loadFileAsString(), written) << c.what << ": nothing is lost";
        }
    }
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
