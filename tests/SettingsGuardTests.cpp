// A settings file that cannot be read never keeps the app from starting, and is kept;
// the settings are written whole or not at all, and a failed write is told.

#include "app/SettingsFile.h"
#include "app/SettingsGuard.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace
{
    // Holds both forms a value can take: audioSetup has its XML as a child element, filterState
    // and windowX keep theirs in a val attribute. The truncated cases cut this text by byte count:
    // its first 120 bytes end inside the DEVICESETUP tag, after the "audio" of
    // audioOutputDeviceName, so editing the earlier lines moves the cut.
    const juce::String goodSettings =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<PROPERTIES>\n"
        "  <VALUE name=\"audioSetup\">\n"
        "    <DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\"><MIDIINPUT name=\"x\"/></DEVICESETUP>\n"
        "  </VALUE>\n"
        "  <VALUE name=\"filterState\" val=\"128.WxPAVw...\"/>\n"
        "  <VALUE name=\"windowX\" val=\"279\"/>\n"
        "</PROPERTIES>\n";

    /** Files can grow to a given size at most within the scope, as on a disk that fills
        up: a write beyond it is cut short, or fails when nothing fits. */
    struct FileSizeLimit
    {
        explicit FileSizeLimit (rlim_t bytes)
        {
            ::getrlimit (RLIMIT_FSIZE, &saved);
            auto limited = saved;
            // Only the soft limit is lowered. The hard limit stays as it was, because an
            // unprivileged process could not raise that again in the destructor.
            limited.rlim_cur = bytes;
            ::setrlimit (RLIMIT_FSIZE, &limited);
            // By default SIGXFSZ ends the process when a write starts at the limit. With the
            // signal ignored, the write fails with an error instead, which the code under test can
            // report. Limit and signal handling both apply to the whole process, so keep these
            // scopes short.
            savedHandler = std::signal (SIGXFSZ, SIG_IGN);
        }

        ~FileSizeLimit()
        {
            ::setrlimit (RLIMIT_FSIZE, &saved);
            // The handler comes back after the limit is lifted, so no write can meet the low limit
            // while the signal is deadly again.
            std::signal (SIGXFSZ, savedHandler);
        }

        rlimit saved {};
        void (*savedHandler) (int) = nullptr;
    };

    // The result of the load is ignored, so a missing file gives an empty block. Compared with a
    // block that has content, that still fails the test.
    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return bytes;
    }

    juce::String awkwardText()
    {
        juce::String text;

        // Runs from 1 to 0x2FF, 767 characters: control characters, the XML specials such as & and
        // <, and from 0x80 on characters that take two bytes in UTF-8. It starts at 1 because a
        // zero would end the string.
        for (juce::juce_wchar c = 1; c < 0x300; ++c)
            text << juce::String::charToString (c);

        return text;
    }
}

TEST (SettingsGuard, LeavesReadableSettingsAndMovesDamagedOnesAside)
{
    fixtures::TempFolder temp;
    const auto settings = temp.file ("Sonabrix.settings");
    const auto good = goodSettings.toStdString();

    // The bytes are a std::string because some cases hold a NUL, which a plain C string would end
    // at; those give their length explicitly.
    struct Case { const char* what; std::string bytes; bool readable; };
    // Readable cases must stay untouched, the others must be moved. Several pairs mark the border:
    // a DOCTYPE or a bare & is harmless inside a real comment but not outside one, and the five
    // predefined entities and numeric references pass while &nbsp; does not. Some inputs would
    // overflow the stack of a recursive parser, such as 50,000 open tags, so a guard that lets
    // them through takes down the whole test run, not just one case.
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
        // Each case starts with an empty folder, so a copy set aside by an earlier case can
        // neither influence the next name nor be mistaken for this case's result.
        temp.folder.deleteRecursively();
        temp.folder.createDirectory();
        ASSERT_TRUE (settings.replaceWithData (c.bytes.data(), c.bytes.size()) || c.bytes.empty());

        // JUCE deletes the target when asked to replace it with zero bytes, so the empty file has
        // to be created separately. Otherwise this case would test a missing file.
        if (c.bytes.empty())
            settings.create();

        const juce::MemoryBlock written (c.bytes.data(), c.bytes.size());
        juce::MemoryBlock after;

        // Returns an empty File when the settings stay in place, otherwise the file they were
        // moved to.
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

    const auto awkward = awkwardText();

    auto xml = std::make_unique<juce::XmlElement> ("DEVICESETUP");
    xml->setAttribute ("audioOutputDeviceName", "Q&A \"Studio\" <1> 'main'\n\t" + awkward);
    // The text is the only content of DEVICESETUP. Text next to child elements is what the guard
    // refuses, so adding an element here would change what is tested.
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

    // Two equal names would mean that the second move replaced the first copy, so the contents are
    // compared only once the names differ.
    ASSERT_NE (first, second);
    EXPECT_EQ (first.loadFileAsString(), "first damage");
    EXPECT_EQ (second.loadFileAsString(), "second damage");
}

TEST (SettingsFile, ReadsAndWritesTheHostsOwnFormat)
{
    fixtures::TempFolder temp;
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    const auto awkward = awkwardText();

    auto xml = std::make_unique<juce::XmlElement> ("DEVICESETUP");
    xml->setAttribute ("audioOutputDeviceName", "Q&A \"Studio\" <1> 'main'\n\t" + awkward);
    xml->addTextElement (awkward);

    // Takes the PropertySet base so that the host's class and SettingsFile get identical calls in
    // the same order, which the byte comparison at the end relies on. The XML is turned into text
    // by setValue, so one element serves both.
    const auto fill = [&] (juce::PropertySet& set)
    {
        set.setValue ("audioSetup", xml.get());
        set.setValue ("filterState", juce::String ("128.") + juce::Base64::toBase64 (awkward));
        set.setValue ("awkward", awkward);
        set.setValue ("windowX", 279);
    };

    juce::PropertiesFile host (temp.file ("host.settings"), options);
    fill (host);
    ASSERT_TRUE (host.save());

    // What the host wrote reads the same here.
    sonabrix::SettingsFile read (host.getFile());
    EXPECT_FALSE (read.couldNotBeRead());
    // Compares with a fresh PropertiesFile loaded from disk, so the yardstick is what JUCE reads
    // back, not what was set in memory. The temporary lives until the end of the statement, which
    // keeps the returned reference valid.
    EXPECT_EQ (juce::PropertiesFile (host.getFile(), options).getAllProperties(), read.getAllProperties());

    // And the same values written here are the host's bytes.
    sonabrix::SettingsFile ours (temp.file ("ours.settings"));
    fill (ours);
    EXPECT_TRUE (ours.hasUnsavedChanges());
    ASSERT_TRUE (ours.save().wasOk());
    EXPECT_FALSE (ours.hasUnsavedChanges());
    EXPECT_TRUE (fixtures::sameBlock (bytesOf (ours.getFile()), bytesOf (host.getFile())));
}

TEST (SettingsFile, NeverParsesNorReplacesAFileItCannotRead)
{
    fixtures::TempFolder temp;
    const auto settings = temp.file ("Sonabrix.settings");
    const auto good = goodSettings.toStdString();

    // As they stay where a read-only folder keeps them from being set aside.
    const std::pair<const char*, std::string> cases[] {
        { "truncated", good.substr (0, 120) },
        { "nested 50,000 deep", "<?xml version=\"1.0\"?><PROPERTIES>" + juce::String::repeatedString ("<VALUE>", 50000).toStdString() },
        { "the host's binary form", std::string ("PROP\x01\0\0\0", 8) },
        { "not XML", "\x01\x02 garbage" },
    };

    for (const auto& [what, bytes] : cases)
    {
        ASSERT_TRUE (settings.replaceWithData (bytes.data(), bytes.size()));

        sonabrix::SettingsFile file (settings);
        EXPECT_TRUE (file.couldNotBeRead()) << what;
        // The host's binary form is refused like real damage, and no case leaves a partly loaded
        // set: not even the values before the cut are taken over.
        EXPECT_EQ (file.getAllProperties().size(), 0) << what << ": the defaults";

        // Gives save() something to write, so its failure comes from the unread file and not from
        // a lack of changes.
        file.setValue ("windowX", 1);
        EXPECT_TRUE (file.save().failed()) << what;
        EXPECT_TRUE (fixtures::sameBlock (bytesOf (settings), juce::MemoryBlock (bytes.data(), bytes.size()))) << what << ": kept as it was";
    }

    // A missing file is no damage: the defaults, written (folder and all) when asked.
    sonabrix::SettingsFile fresh (temp.file ("new/Sonabrix.settings"));
    EXPECT_FALSE (fresh.couldNotBeRead());
    fresh.setValue ("windowX", 2);
    EXPECT_TRUE (fresh.save().wasOk());
    // A second object reads the value from disk, so the check cannot be met from memory.
    EXPECT_EQ (sonabrix::SettingsFile (fresh.getFile()).getIntValue ("windowX"), 2);
}

TEST (SettingsSaver, WritesEachChangeWholeOrNotAtAllAndTellsAFailureOnce)
{
    fixtures::TempFolder temp;
    const auto path = temp.file ("Sonabrix.settings");
    sonabrix::SettingsFile settings (path);

    juce::String state = "first";
    juce::StringArray told;
    // A long interval: the test drives the rounds itself.
    sonabrix::SettingsSaver saver (settings, [&] { settings.setValue ("filterState", state); },
                                   [&] (const juce::String& reason) { told.add (reason); }, 1000000);

    // Opens the file anew at each call, because settings already holds the new value in memory
    // even when the write failed.
    const auto savedState = [&] { return sonabrix::SettingsFile (path).getValue ("filterState"); };
    // Lists hidden files and folders too, so a leftover temporary file makes the comparison fail.
    const auto onlyTheSettingsInTheFolder = [&]
    {
        return temp.folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*") == juce::Array<juce::File> { path };
    };

    ASSERT_TRUE (saver.saveChanges());
    EXPECT_EQ (savedState(), "first");

    // Nothing changed: nothing is written.
    ASSERT_TRUE (path.deleteFile());
    // Each round sets filterState again, but an equal value does not count as a change. With the
    // file deleted beforehand, any write would show up as a new file, and a round with nothing to
    // do still returns true.
    EXPECT_TRUE (saver.saveChanges());
    EXPECT_FALSE (path.exists());

    state = "second";
    EXPECT_TRUE (saver.saveChanges());
    EXPECT_EQ (savedState(), "second");

    // The disk fills up: the new file would be cut short, or nothing fits at all.
    const auto before = bytesOf (path);
    const auto size = (rlim_t) path.getSize();
    // Both limits come from the size of the file now on disk. The new content is longer by at
    // least one "+", so half that size cannot hold it.
    const std::pair<const char*, rlim_t> fills[] { { "half of it fits", size / 2 }, { "nothing fits", 0 } };

    for (const auto& [what, limit] : fills)
    {
        // Makes a new change for each limit: "second+" for the first, "second++" for the next.
        state << "+";
        {
            // The inner block lifts the limit before the folder and the file are checked.
            const FileSizeLimit full (limit);
            EXPECT_FALSE (saver.saveChanges()) << what;
            // Unlike the unchanged round above, this one returns false: the result tells whether
            // the settings are on disk, not whether something changed since the last call.
            EXPECT_FALSE (saver.saveChanges()) << what << ": nothing changed, still unsaved";
        }
        EXPECT_TRUE (fixtures::sameBlock (bytesOf (path), before)) << what << ": the previous file is kept";
        EXPECT_TRUE (onlyTheSettingsInTheFolder()) << what << ": no half-written file is left";
        EXPECT_TRUE (settings.hasUnsavedChanges()) << what;
    }

    // Two limits with two failed rounds each make four failures but one message.
    ASSERT_EQ (told.size(), 1) << "told once while the failure lasts";
    EXPECT_TRUE (told[0].isNotEmpty());

    // The disk has room again: the next change is written; a later failure is told again.
    state = "third";
    EXPECT_TRUE (saver.saveChanges());
    EXPECT_EQ (savedState(), "third");

    state = "fourth";
    {
        const FileSizeLimit full (0);
        EXPECT_FALSE (saver.saveChanges());
    }
    // The successful save of "third" ended the first failure, so this one adds a second message.
    EXPECT_EQ (told.size(), 2);
    EXPECT_EQ (savedState(), "third");
}
