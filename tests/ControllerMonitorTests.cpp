// The controller monitor, driven through ports of our own: no real MIDI port exists on
// a machine without a sound card.

#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

namespace
{
    // Stands in for the system's MIDI ports. A test edits ports, host and enabled between ticks,
    // then reads enableCalls and lookups to see what the processor asked for.
    struct FakePorts final : sonabrix::MidiPorts
    {
        juce::Array<juce::MidiDeviceInfo> ports;
        bool host = true;
        juce::StringArray enabled;
        juce::StringArray enableCalls;
        // Tells a check that looked and found nothing from one that never asked for the ports.
        int lookups = 0;

        juce::Array<juce::MidiDeviceInfo> availableInputs() override { ++lookups; return ports; }
        bool hasHost() override { return host; }
        bool isInputEnabled (const juce::String& id) override { return enabled.contains (id); }
        // enableCalls keeps every request, repeats included, while enabled holds each identifier
        // once. A needless second enable therefore shows in the calls although the state stays the
        // same.
        void enableInput (const juce::String& id) override { enableCalls.add (id); enabled.addIfNotAlreadyThere (id); }
    };

    /** A processor whose clarinet is prepared, unless the test asks it not to be. */
    struct Monitor
    {
        // The archive holds tiny recordings for the first catalogue entry only, so index 0 is the
        // one instrument a test can load. The warning callback captures this, so a Monitor must
        // stay where it was built.
        explicit Monitor (bool prepared = true)
        {
            sonabrix::ArchiveWriter writer;
            fixtures::addInstrumentEntries (writer, sonabrix::makeInstrumentCatalogue()[0], [] (bool, int)
            {
                return fixtures::flacOf (fixtures::makeAudio (4, 100, [] (int, int) { return 0.1f; }));
            });
            juce::String error;
            writer.writeTo (temp.file ("Quovintel"), fixtures::testKey, error);

            auto env = fixtures::environment (temp.file ("Quovintel"), fixtures::testKey, reports);
            env.showWarningAsync = [this] (const juce::String& title, const juce::String& message)
            {
                asyncWarnings.add (title + ": " + message);
            };
            env.midiPorts = ports;
            processor = std::make_unique<ClarinetAudioProcessor> (env);
            // With the timer stopped, checks come from tick() and the counts don't depend on how
            // long a test runs.
            processor->stopTimer();

            if (prepared)
                processor->loadInstrument (0);
        }

        void tick() { processor->timerCallback(); }

        fixtures::TempFolder temp;
        fixtures::Reports reports;
        juce::StringArray asyncWarnings;
        std::shared_ptr<FakePorts> ports = std::make_shared<FakePorts>();
        // Declared last so that it is destroyed first, while the warning list its callback writes
        // to still exists.
        std::unique_ptr<ClarinetAudioProcessor> processor;
    };

    // Title and message, joined by the ": " that the Monitor's callback puts between them.
    const juce::String notConnected = "Warning: Quovintel is not connected";
}

TEST (ControllerMonitor, MatchesTheWholePortNameIgnoringCaseAndTakesTheLastMatch)
{
    struct Case
    {
        std::vector<std::pair<const char*, const char*>> ports; // name, identifier
        juce::String expectedEnabled;                           // empty: none
    };

    // A suffix or a leading space is enough to miss. In the last row two names differ only in
    // case: hw:6 is enabled and hw:5 is not even asked for.
    const std::vector<Case> cases {
        { { { "QuoVintel MIDI Out", "hw:1" } }, "hw:1" },
        { { { "quovintel midi OUT", "hw:2" } }, "hw:2" },
        { { { "QuoVintel MIDI Out 2", "hw:3" } }, {} },
        { { { " QuoVintel MIDI Out", "hw:4" } }, {} },
        { { { "Through", "hw:0" } }, {} },
        { { { "QuoVintel MIDI Out", "hw:5" }, { "Through", "hw:0" }, { "QUOVINTEL MIDI OUT", "hw:6" } }, "hw:6" },
    };

    for (const auto& c : cases)
    {
        // A new processor for each row, because the warning comes once per processor and a shared
        // one would hide it in later rows.
        Monitor m;
        for (auto& [name, id] : c.ports)
            m.ports->ports.add ({ name, id });

        m.tick();

        if (c.expectedEnabled.isEmpty())
        {
            EXPECT_TRUE (m.ports->enableCalls.isEmpty()) << c.ports.front().first;
            EXPECT_EQ (m.asyncWarnings, juce::StringArray (notConnected)) << c.ports.front().first;
        }
        else
        {
            EXPECT_EQ (m.ports->enableCalls, juce::StringArray (c.expectedEnabled));
            EXPECT_TRUE (m.asyncWarnings.isEmpty());
        }

        // Set by the first check whether or not a port was found.
        EXPECT_TRUE (m.processor->controllerSearched);
    }
}

TEST (ControllerMonitor, LeavesAnEnabledPortAloneAndEnablesItAgainAfterItWasDropped)
{
    Monitor m;
    m.ports->ports.add ({ "QuoVintel MIDI Out", "hw:1" });
    // Written straight into the state, not through enableInput, so enableCalls stays empty until
    // the processor itself asks.
    m.ports->enabled.add ("hw:1");

    m.tick();
    m.tick();
    EXPECT_TRUE (m.ports->enableCalls.isEmpty());

    // The port stays in the list and only its enabled state goes, so the next check has to ask for
    // that state again rather than rely on what it saw before.
    m.ports->enabled.clear(); // unplugged and back: no longer enabled
    m.tick();
    EXPECT_EQ (m.ports->enableCalls, juce::StringArray ("hw:1"));
    EXPECT_TRUE (m.asyncWarnings.isEmpty());
}

TEST (ControllerMonitor, WarnsOnceWhenAbsentThenEnablesThePortWhenItAppears)
{
    Monitor m;
    m.tick();
    m.tick();
    m.tick();
    EXPECT_EQ (m.asyncWarnings, juce::StringArray (notConnected));

    // The warning doesn't end the search: a port that turns up later is still enabled, without a
    // second message.
    m.ports->ports.add ({ "QuoVintel MIDI Out", "usb:7" });
    m.tick();
    EXPECT_EQ (m.ports->enableCalls, juce::StringArray ("usb:7"));
    EXPECT_EQ (m.asyncWarnings.size(), 1);

    m.ports->ports.clear();
    m.tick();
    EXPECT_EQ (m.asyncWarnings.size(), 1) << "later checks never warn";

    // A new processor (the host's "Reset to default state") may warn once more.
    Monitor fresh;
    fresh.tick();
    EXPECT_EQ (fresh.asyncWarnings, juce::StringArray (notConnected));
}

TEST (ControllerMonitor, DoesNothingWhileNoInstrumentIsLoaded)
{
    Monitor m (false);
    m.ports->ports.add ({ "QuoVintel MIDI Out", "hw:1" });

    m.tick();
    // No lookup at all shows that the check ends before it reaches the ports. Since
    // controllerSearched stays false too, the single warning isn't used up before the load.
    EXPECT_EQ (m.ports->lookups, 0);
    EXPECT_TRUE (m.ports->enableCalls.isEmpty());
    EXPECT_FALSE (m.processor->controllerSearched);

    // The first check after the load is the one that may warn.
    m.ports->ports.clear();
    m.processor->loadInstrument (0);
    m.tick();
    EXPECT_EQ (m.asyncWarnings, juce::StringArray (notConnected));
}

TEST (ControllerMonitor, OutsideTheStandaloneHostEnablesNothingButStillWarnsOnce)
{
    Monitor m;
    // Without a host there is nothing to enable the port in, but the warning depends on whether
    // the port is listed, not on whether it was enabled.
    m.ports->host = false;
    m.ports->ports.add ({ "QuoVintel MIDI Out", "hw:1" });
    m.tick();
    EXPECT_TRUE (m.ports->enableCalls.isEmpty());
    EXPECT_TRUE (m.asyncWarnings.isEmpty()) << "the port is present";

    Monitor absent;
    absent.ports->host = false;
    absent.tick();
    absent.tick();
    EXPECT_EQ (absent.asyncWarnings, juce::StringArray (notConnected));
}
