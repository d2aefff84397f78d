// Instruments made from SFZ sample libraries: the reader, the mapping onto a row's
// entries, the decoding of recordings, and a small generated library made into the
// clarinet's entries by sonabrix-make-soundset, packed, and played in the processor.

#include "tests/support/EngineHarness.h"
#include "tools/sfz/LibraryMapping.h"
#include "tools/sfz/SampleDecoder.h"
#include "tools/soundset/Catalogue.h"
#include "tools/soundset/SoundAnalysis.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <limits>

#include <clocale>
#include <cmath>
#include <functional>
#include <locale>
#include <map>

namespace fs = std::filesystem;
namespace an = sonabrix::analysis;
using namespace sonabrix::sfz;

namespace
{
    using Files = std::map<std::string, std::string>; // path under the library folder -> text

    // A library folder "lib" in a scratch folder, its instrument in lib/Programs.
    struct LibraryFolder
    {
        // Writes every file of the map below the library folder. The scratch folder is a member,
        // so it already exists when this body runs, and it outlasts all reads made through this
        // object.
        explicit LibraryFolder (const Files& files)
        {
            for (const auto& [name, text] : files)
                write (name, text);
        }

        // The name may contain folders, which are created as needed, or begin with ../ to put a
        // file beside the library instead of in it. Writing an existing name replaces its text.
        void write (const std::string& name, const std::string& text) const
        {
            const auto file = root() / name;
            fs::create_directories (file.parent_path());
            juce::File (file.string()).replaceWithText (text);
        }

        fs::path root() const { return fs::path (temp.folder.getFullPathName().toStdString()) / "lib"; }
        fs::path sfz (const std::string& name = "Programs/test.sfz") const { return root() / name; }
        // Parses the files afresh on each call, so a test can rewrite one and read again to see
        // the new text.
        Library read() const { return readLibrary (sfz()); }

        fixtures::TempFolder temp;
    };

    // Turns a refusal into its message, so that tests can compare text. Only ReadError is caught:
    // another exception type escapes and fails the test, and an action that succeeds gives the
    // marker text below.
    std::string readError (const std::function<void()>& action)
    {
        try
        {
            action();
        }
        catch (const ReadError& e)
        {
            return e.what();
        }
        return "(no error)";
    }

    // A steady note: harmonics k of f0 at 1/k^tilt (below 10 kHz), a 20 ms attack.
    std::vector<float> tone (double f0, double tilt, double level, int frames, double rate)
    {
        std::vector<double> sum ((size_t) frames, 0.0);
        // The sum of all partial amplitudes. Dividing by it keeps the peak at or below level
        // however many harmonics fit. f0 must be under 10 kHz, or there would be no partial and
        // nothing to divide by.
        double norm = 0.0;
        // For 440 Hz this keeps 22 harmonics, the last at 9680 Hz, since the 23rd would be at
        // 10120 Hz.
        for (int k = 1; k * f0 < 10000.0; ++k)
        {
            // A larger tilt weakens the upper partials and so darkens the tone: the third is at
            // 1/3 for a tilt of 1 and lower still for 1.15.
            const double amplitude = 1.0 / std::pow (k, tilt);
            norm += amplitude;
            // The partial as a rotating phasor: a multiply-add per frame, not a sine.
            const double step = 2.0 * M_PI * k * f0 / rate;
            const double c = std::cos (step), sn = std::sin (step);
            // The phasor starts at angle 0 and its imaginary part is the sine, so every partial
            // begins at zero.
            double re = 1.0, im = 0.0;
            for (int i = 0; i < frames; ++i)
            {
                sum[(size_t) i] += amplitude * im;
                // The new real part is held back until the imaginary part has used the old one.
                // Overwriting re first would spoil the rotation and make the partial drift in
                // level and pitch.
                const double next = re * c - im * sn;
                im = re * sn + im * c;
                re = next;
            }
        }
        std::vector<float> out ((size_t) frames);
        for (int i = 0; i < frames; ++i)
            out[(size_t) i] = (float) (level * std::min (1.0, i / rate / 0.02) * sum[(size_t) i] / norm);
        return out;
    }

    enum class Format { wav, aiff, flac, ogg };

    // Writes fn (frame) to every channel alike, so a stereo file mixes down to the same signal as
    // a mono one. Tests that need differing channels use writeChannels.
    void writeAudio (const fs::path& file, Format format, double rate, int bits, int channels, int frames,
                     const std::function<float (int)>& fn)
    {
        std::unique_ptr<juce::AudioFormat> f;
        switch (format)
        {
            case Format::wav: f = std::make_unique<juce::WavAudioFormat>(); break;
            case Format::aiff: f = std::make_unique<juce::AiffAudioFormat>(); break;
            case Format::flac: f = std::make_unique<juce::FlacAudioFormat>(); break;
            case Format::ogg: f = std::make_unique<juce::OggVorbisAudioFormat>(); break;
        }
        fs::create_directories (file.parent_path());
        juce::File out (file.string());
        // JUCE's FileOutputStream goes on at the end of an existing file, so an old one must go
        // first or the new audio would be appended to it.
        out.deleteFile();
        auto* stream = new juce::FileOutputStream (out);
        // The writer takes over the stream and finishes the file when it is destroyed, so the
        // recording is complete once this function returns. The last argument is an index into the
        // format's quality options, used here for Ogg Vorbis.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            f->createWriterFor (stream, rate, (unsigned int) channels, bits, {}, format == Format::ogg ? 8 : 0));
        // A failed ASSERT leaves only this helper. The calling test runs on and will fail later
        // for want of the file.
        ASSERT_NE (writer, nullptr) << file;
        juce::AudioBuffer<float> audio (channels, frames);
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                audio.setSample (c, i, fn (i));
        writer->writeFromAudioSampleBuffer (audio, 0, frames);
    }

    /** A 32-bit float WAV whose channels differ. */
    void writeChannels (const fs::path& file, double rate, int channels, int frames, const std::function<float (int, int)>& fn)
    {
        fs::create_directories (file.parent_path());
        juce::File out (file.string());
        out.deleteFile();
        juce::WavAudioFormat wav;
        // At 32 bits the WAV holds floats, so samples need not be rounded to an integer depth and
        // each channel can carry its own function.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (out), rate, (unsigned int) channels, 32, {}, 0));
        ASSERT_NE (writer, nullptr) << file;
        juce::AudioBuffer<float> audio (channels, frames);
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                audio.setSample (c, i, fn (c, i));
        writer->writeFromAudioSampleBuffer (audio, 0, frames);
    }

    // Looks only within a factor of 1.5 on either side of the expected pitch, so an answer an
    // octave out, a factor of 2, cannot occur. The vector must hold 8192 samples from at onwards.
    double pitchOf (const std::vector<float>& x, size_t at, double expectedHz)
    {
        // A strict threshold, so a strong upper partial's dip is not taken for the period.
        return an::yinPitch (x.data() + at, 8192, 44100.0, expectedHz / 1.5, expectedHz * 1.5, 0.03);
    }
}

//==============================================================================
TEST (SfzReader, ReadsTheHeadersOpcodesAndPathsLibrariesUse)
{
    // The check receives the parsed library and runs its own assertions, as each text exercises
    // different fields. The description labels any failure.
    struct Case
    {
        const char* what;
        Files files;
        std::function<void (const Library&)> check;
    };

    const std::vector<Case> cases {
        { "inheritance: region over group over master over global",
          { { "Programs/test.sfz",
              "<global> lovel=10 hivel=90 volume=-3\n<master> lokey=40\n<group> hikey=50 tune=7\n"
              "<region> sample=a.wav hivel=80\n<region> sample=b.wav\n<group> key=60\n<region> sample=c.wav\n" } },
          [] (const Library& lib) {
              ASSERT_EQ (lib.regions.size(), 3u);
              // The region's own hivel=80 beats the global 90, while lokey comes from the master,
              // hikey and tune from the group, and lovel and volume from the global header.
              const auto& a = lib.regions[0];
              EXPECT_EQ (a.lovel, 10);
              EXPECT_EQ (a.hivel, 80);
              EXPECT_EQ (a.lokey, 40);
              EXPECT_EQ (a.hikey, 50);
              EXPECT_DOUBLE_EQ (a.tuneCents, 7.0);
              EXPECT_DOUBLE_EQ (a.volumeDb, -3.0);
              EXPECT_EQ (lib.regions[1].hivel, 90);
              // A new group drops the old group's opcodes but keeps the master's and global's.
              const auto& c = lib.regions[2];
              // key=60 sets lokey, hikey and the root key together, so it also replaces the
              // lokey=40 inherited from the master.
              EXPECT_EQ (c.lokey, 60);
              EXPECT_EQ (c.hikey, 60);
              EXPECT_EQ (c.pitchKeycenter, 60);
              // tune=7 belonged to the first group only, so the value falls back to 0 here.
              EXPECT_DOUBLE_EQ (c.tuneCents, 0.0);
              EXPECT_EQ (c.lovel, 10);
          } },
        { "note names and numbers, a byte order mark and Windows line ends",
          { { "Programs/test.sfz", "\xEF\xBB\xBF<region> sample=a.wav lokey=c4 hikey=C#4 pitch_keycenter=db4\r\n"
                                   "<region> sample=b.wav lokey=c-1 hikey=g9 pitch_keycenter=a4\n"
                                   "<region> sample=c.wav lokey=Bb3 hikey=b3 pitch_keycenter=69\n" } },
          [] (const Library& lib) {
              ASSERT_EQ (lib.regions.size(), 3u);
              // c4 is 60 in this naming. C#4 and db4 are the same key, 61, whatever the case of
              // the letter, and the byte order mark must not be taken as part of the first header.
              EXPECT_EQ (lib.regions[0].lokey, 60);
              EXPECT_EQ (lib.regions[0].hikey, 61);
              EXPECT_EQ (lib.regions[0].pitchKeycenter, 61);
              // The two ends of the MIDI range: c-1 is 0 and g9 is 127. The minus sign belongs to
              // the octave and is not a separator.
              EXPECT_EQ (lib.regions[1].lokey, 0);
              EXPECT_EQ (lib.regions[1].hikey, 127);
              EXPECT_EQ (lib.regions[1].pitchKeycenter, 69);
              EXPECT_EQ (lib.regions[2].lokey, 58);
              EXPECT_EQ (lib.regions[2].hikey, 59);
          } },
        { "#define, #include, default_path, Windows paths with spaces, several opcodes on a line",
          { { "Programs/test.sfz", "#define $DIR Soft Notes\n#define $LOW 50\n<control> default_path=..\\Samples\\\n"
                                   "#include \"parts/region.sfz\"\n" },
            { "Programs/parts/region.sfz", "<region> sample=$DIR\\note $LOW pp.wav lokey=$LOW hikey=51 loop_mode=loop_continuous"
                                           " loop_start=100 loop_end=2000 offset=12 seq_position=2 trigger=release\n" } },
          [] (const Library& lib) {
              ASSERT_EQ (lib.regions.size(), 1u);
              const auto& r = lib.regions[0];
              // The file name contains spaces, so a value runs on until the next opcode=value pair
              // and not just to the next space. $LOW is replaced inside the name, and again as the
              // number for lokey.
              EXPECT_EQ (r.sample.filename().string(), "note 50 pp.wav");
              EXPECT_EQ (r.sample.parent_path().filename().string(), "Soft Notes");
              // default_path is relative to the folder of the main file: from lib/Programs,
              // ..\Samples leads to lib/Samples. The library's root is the folder above Programs.
              EXPECT_EQ (r.sample.parent_path().parent_path(), lib.root / "Samples");
              EXPECT_EQ (r.lokey, 50);
              EXPECT_EQ (r.hikey, 51);
              EXPECT_EQ (r.loopMode, LoopMode::continuous);
              EXPECT_EQ (r.loopStart, 100);
              EXPECT_EQ (r.loopEnd, 2000);
              EXPECT_EQ (r.offset, 12);
              EXPECT_EQ (r.seqPosition, 2);
              EXPECT_EQ (r.trigger, "release");
              // The region's place is counted within the included file, where it stands on the
              // first line, and not at the #include in the main one.
              EXPECT_EQ (r.place.line, 1);
              EXPECT_EQ (lib.filesRead, 2);
          } },
        { "comments keep line numbers; generators, unknown opcodes and headers are counted",
          { { "Programs/test.sfz", "// a comment <region> sample=no.wav\n/* a block\n<region> sample=no.wav\n*/\n"
                                   "<region> sample=*sine key=60\n<effect> type=reverb\n"
                                   "<region> sample=a.wav ampeg_release=0.3 amp_veltrack=80 // trailing\n"
                                   "<region> sample=b.wav ampeg_release=0.4 /* inline */ key=61\n" } },
          [] (const Library& lib) {
              // The regions inside comments do not exist for the reader, and the generator *sine
              // is counted apart, as it has no recording to play.
              ASSERT_EQ (lib.regions.size(), 2u);
              EXPECT_EQ (lib.regions[0].place.line, 7);
              EXPECT_EQ (lib.regions[1].pitchKeycenter, 61);
              EXPECT_EQ (lib.generatorRegions, 1);
              // Opcodes that are not used are counted by name rather than refused, because real
              // libraries are full of them. Unknown headers share the same table with their
              // brackets on.
              EXPECT_EQ (lib.ignoredOpcodes.at ("ampeg_release"), 2);
              EXPECT_EQ (lib.ignoredOpcodes.at ("amp_veltrack"), 1);
              EXPECT_EQ (lib.ignoredOpcodes.at ("<effect>"), 1);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LibraryFolder folder (c.files);
        Library lib;
        // Asserting on the text instead of letting the exception out puts the reader's own message
        // into the failure.
        EXPECT_EQ (readError ([&] { lib = folder.read(); }), "(no error)");
        c.check (lib);
    }
}

TEST (SfzReader, RefusesBrokenLibrariesWithFileLineAndWhatWasExpected)
{
    struct Case
    {
        Files files;
        std::string expected; // the message ends with this
    };

    Files deep;
    // A chain in which d0 includes d1, and so on up to d19, each file once, so it tests the depth
    // limit and not the check for cycles.
    for (int i = 0; i < 20; ++i)
        deep["Programs/d" + std::to_string (i) + ".sfz"] = "#include \"d" + std::to_string (i + 1) + ".sfz\"\n";
    // The main file is the first of the chain, so d14 is the sixteenth and its #include would open
    // a seventeenth. That is why the error is expected in d14.
    deep["Programs/test.sfz"] = "#include \"d0.sfz\"\n";

    // Lines count from 1 and point at the faulty item, not at its region's header: lovel=abc on
    // the third line gives test.sfz:3. An empty expected text marks paths that may be refused
    // either as absolute or as leading outside the library.
    const std::vector<Case> cases {
        { { { "Programs/test.sfz", "<region>\n  sample=a.wav\n  lovel=abc\n" } },
          "test.sfz:3: expected a whole number 0..127 for lovel, got 'abc'" },
        { { { "Programs/test.sfz", "<region> sample=a.wav tune=12x\n" } },
          "test.sfz:1: expected a number -2400..2400 for tune, got '12x'" },
        { { { "Programs/test.sfz", "<region> sample=a.wav lokey=h4\n" } },
          "test.sfz:1: expected a MIDI note (0..127 or a name such as c#4) for lokey, got 'h4'" },
        { { { "Programs/test.sfz", "<group> key=60\n<region sample=a.wav\n" } }, "test.sfz:2: expected '>' to close the header '<region sample=a.wav'" },
        { { { "Programs/test.sfz", "<group> sample=\n<region> key=60\n" } }, "test.sfz:1: expected a value after 'sample='" },
        { { { "Programs/test.sfz", "<group> key=60\n\n<region> lovel=1\n" } }, "test.sfz:3: expected sample= in this region (or in its group), found none" },
        { { { "Programs/test.sfz", "sample=a.wav\n" } }, "test.sfz:1: expected a header such as <region> before 'sample='" },
        { { { "Programs/test.sfz", "<region> sample=a.wav\nhello\n" } }, "test.sfz:2: expected a header <...> or an opcode name=value, got 'hello'" },
        { { { "Programs/test.sfz", "<region> sample=a.wav\n/* never closed\n" } }, "test.sfz:2: expected '*/' to close the comment opened here" },
        { { { "Programs/test.sfz", "<region> sample=$NOTE.wav\n" } }, "test.sfz:1: '$NOTE' is not defined (expected a #define before it)" },
        { { { "Programs/test.sfz", "<region> sample=a.wav lokey=70 hikey=60\n" } }, "test.sfz:1: expected lokey <= hikey, got 70 > 60" },
        { { { "Programs/test.sfz", "#include \"b.sfz\"\n" }, { "Programs/b.sfz", "\n#include \"test.sfz\"\n" } },
          "b.sfz:2: #include cycle: test.sfz -> b.sfz -> test.sfz" },
        { deep, "d14.sfz:1: #include nested deeper than 16 files" },
        { { { "Programs/test.sfz", "#include \"missing.sfz\"\n" } }, "test.sfz:1: cannot open " },
        { { { "Programs/test.sfz", "<region> sample=..\\..\\..\\..\\..\\..\\etc\\passwd\n" } }, "lies outside the library folder " },
        { { { "Programs/test.sfz", "<region> sample=/etc/passwd\n" } }, "" },
        { { { "Programs/test.sfz", "<region> sample=C:\\Samples\\a.wav\n" } }, "" },
        { { { "Programs/test.sfz", "#include \"../../outside.sfz\"\n" } }, "" },
    };

    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE ("case " + std::to_string (i));
        LibraryFolder folder (cases[i].files);
        const auto message = readError ([&] { folder.read(); });
        if (cases[i].expected.empty())
            EXPECT_TRUE (message.find ("is an absolute path") != std::string::npos
                         || message.find ("lies outside the library folder") != std::string::npos) << message;
        else
            EXPECT_TRUE (juce::String (message).endsWith (cases[i].expected)
                         || message.find (cases[i].expected) != std::string::npos) << message;
        // The marker for success must not appear, so a broken library that is read without
        // complaint fails here whatever else was compared.
        EXPECT_EQ (message.find ("(no error)"), std::string::npos);
    }
}

TEST (SfzReader, ReadsNumbersAlikeUnderADecimalCommaLocale)
{
    // Stays in force until the end of the test, so the reading, the error text and the comparisons
    // all run under the comma.
    const fixtures::CommaDecimalLocale comma;

    if (! comma.installed)
        GTEST_SKIP() << fixtures::CommaDecimalLocale::name << " is not installed";

    LibraryFolder folder (Files { { "Programs/test.sfz", "<region> sample=a.wav tune=-12.5 volume=+1.25 key=60\n" } });
    Library lib;
    ASSERT_EQ (readError ([&] { lib = folder.read(); }), "(no error)");
    ASSERT_EQ (lib.regions.size(), 1u);
    // -12.5 and 1.25 are exact in binary, so plain equality is right. A parser that follows the
    // locale would stop at the dot and give -12 and 1, or refuse the text.
    EXPECT_EQ (lib.regions[0].tuneCents, -12.5);
    EXPECT_EQ (lib.regions[0].volumeDb, 1.25);

    folder.write ("Programs/test.sfz", "<region> sample=a.wav tune=1200x\n");
    const auto refused = readError ([&] { folder.read(); });
    // The limits in the message must appear plainly as 2400, without the digit grouping that such
    // a locale may add.
    EXPECT_TRUE (juce::String (refused).endsWith ("expected a number -2400..2400 for tune, got '1200x'")) << refused;
}

TEST (SfzReader, ALinkInsideTheLibraryCannotLeadOutOfIt)
{
    LibraryFolder folder (Files { { "Programs/test.sfz", "<region> sample=..\\Samples\\link.wav\n" } });
    fs::create_directories (folder.root() / "Samples");
    // A link inside the library to the scratch folder around it. A path through outer looks as if
    // it stays inside but ends up outside.
    fs::create_directory_symlink (folder.temp.folder.getFullPathName().toStdString(), folder.root() / "outer");
    fs::create_symlink ("/etc/hostname", folder.root() / "Samples" / "link.wav");
    // The link's target is what counts, not the spelling of the path: Samples/link.wav is inside
    // by name, yet leads to a file elsewhere on the system.
    EXPECT_NE (readError ([&] { folder.read(); }).find ("lies outside the library folder"), std::string::npos);

    // A sample spelt in another case, whose match on disk is a link out of the library.
    folder.write ("Programs/test.sfz", "<region> sample=..\\Samples\\LINK.WAV\n");
    const auto library = folder.read();
    // Reading succeeds because no file has this exact spelling. The search that ignores case
    // happens on decoding, and it must turn down the link it finds instead of following it.
    EXPECT_NE (readError ([&] { decodeTake (library.regions[0], 0.0, 1000); }).find ("sample file not found"), std::string::npos);

    folder.write ("Programs/test.sfz", "#include \"../outer/x.sfz\"\n");
    // Lands in the scratch folder, exactly where outer/x.sfz leads. The file does exist, so only
    // the check on the folder can refuse it.
    folder.write ("../x.sfz", "<region> sample=a.wav\n");
    EXPECT_NE (readError ([&] { folder.read(); }).find ("lies outside the library folder"), std::string::npos);
}

TEST (SfzReader, DamagedTextGivesAnErrorOrALibraryAndNothingElse)
{
    // The fixture library's text, cut, repeated and overwritten at random places.
    const std::string good = "#define $D ..\\Samples\n<control> default_path=$D\\\n<global> volume=-3 /* gain */\n"
                             "<group> lokey=c4 hikey=g#4 hivel=70 // soft\n<region> sample=a b.wav pitch_keycenter=62 loop_start=10 loop_end=99\n"
                             "<region> sample=*sine key=70\n#include \"part.sfz\"\n";
    // Mostly characters that mean something in SFZ text, so an overwrite tends to break headers,
    // comments, defines or paths rather than just altering a name.
    const std::string alphabet = "<>=/*#$\\\" \n\tazAZ09.-_";
    // A fixed seed gives the same 400 texts on every run, so a failure can be repeated.
    juce::Random random (21);
    LibraryFolder folder (Files { { "Programs/part.sfz", "<region> sample=c.wav key=61\n" } });
    int errors = 0, libraries = 0;
    for (int round = 0; round < 400; ++round)
    {
        std::string text = good;
        // One to four edits per round, each removing at most 7 characters, so the text cannot run
        // empty and the random index below always has a valid range.
        for (int edits = 1 + random.nextInt (4); edits > 0; --edits)
        {
            const auto at = (size_t) random.nextInt ((int) text.size());
            switch (random.nextInt (3))
            {
                case 0: text.erase (at, (size_t) random.nextInt (8)); break;
                // Copies up to 11 characters from half way to the insertion point. at / 2 is never
                // beyond at, so substr always gets a valid start, and shortened copies near the
                // end are harmless.
                case 1: text.insert (at, text.substr (at / 2, (size_t) random.nextInt (12))); break;
                default: text[at] = alphabet[(size_t) random.nextInt ((int) alphabet.size())]; break;
            }
        }
        folder.write ("Programs/test.sfz", text);
        try
        {
            const auto library = folder.read();
            ++libraries;
            for (const auto& r : library.regions)
                EXPECT_FALSE (r.sample.lexically_relative (library.root).string().rfind ("..", 0) == 0) << text;
        }
        catch (const ReadError& e)
        {
            ++errors;
            // Even for random damage the message must name the file and the place in it.
            EXPECT_NE (std::string (e.what()).find (".sfz:"), std::string::npos) << e.what();
        }
    }
    // Both outcomes must occur at least once. Edits too mild or too destructive would leave one
    // half of the loop body untested.
    EXPECT_GT (errors, 0);
    EXPECT_GT (libraries, 0);
}

//==============================================================================
TEST (SfzMapping, ChoosesOneRegionPerVelocityRangeAndRepitchesFromTheRootKey)
{
    // The clarinet records notes 50, 52, ... 94.
    LibraryFolder folder (Files { { "Programs/test.sfz",
        "<group> lokey=48 hikey=71 pitch_keycenter=60\n"
        "<region> sample=soft.wav hivel=63\n<region> sample=soft-room-mic.wav hivel=63\n"
        "<region> sample=loud.wav lovel=64\n<region> sample=loud-rr2.wav lovel=64 seq_position=2\n"
        "<region> sample=release.wav trigger=release\n<region> sample=pedal.wav lokey=-1 hikey=-1\n"
        "<group> lokey=72 hikey=91 pitch_keycenter=80\n"
        "<region> sample=v1.wav hivel=20\n<region> sample=v2.wav lovel=21 hivel=40\n<region> sample=v3.wav lovel=41 hivel=60\n"
        "<region> sample=v4.wav lovel=61 hivel=80\n<region> sample=v5.wav lovel=81 hivel=100\n<region> sample=v6.wav lovel=101\n"
        "<region> sample=*noise\n" } });
    const auto library = folder.read();
    const auto plan = planRow (library, 0);

    // Every second note from 50 to 94 is (94 - 50) / 2 + 1 = 23 notes, so notes[i] is MIDI note 50
    // + 2i.
    ASSERT_EQ (plan.notes.size(), 23u);
    const auto names = [] (const NotePlan& n) {
        std::string s;
        for (const auto* r : n.layers)
            s += r->sample.filename().string() + " ";
        return s;
    };
    // soft-room-mic.wav covers the same keys and velocities as soft.wav, and the first in the file
    // wins. loud-rr2.wav is a later round robin and is left out.
    EXPECT_EQ (names (plan.notes[0]), "soft.wav loud.wav ");
    // Note 50 from root key 60 is a shift of -10 semitones, the same for both recordings.
    EXPECT_EQ (plan.notes[0].shifts, (std::vector<double> { -10.0, -10.0 }));
    // Index 11 is note 72, the first of the second group. Spreading four picks evenly over indexes
    // 0 to 5 gives 0, 1.67, 3.33 and 5, which round to 0, 2, 3 and 5: always the softest and the
    // loudest.
    EXPECT_EQ (names (plan.notes[11]), "v1.wav v3.wav v4.wav v6.wav ") << "six ranges give four across them";
    EXPECT_EQ (plan.notes[11].layersFound, 6);
    EXPECT_TRUE (plan.notes[22].stretched) << "note 94 lies three semitones above the last region";
    // Note 94 from root key 80. The shift is measured from the root key, whereas being stretched
    // depends on the region's key range.
    EXPECT_DOUBLE_EQ (plan.largestShift, 14.0);
    EXPECT_EQ (plan.largestShiftNote, 94);
    EXPECT_EQ (plan.skippedRoundRobins, 1);
    // release.wav sounds on the key's release, and pedal.wav, with lokey and hikey at -1, is not
    // reached by a key at all.
    EXPECT_EQ (plan.skippedTriggers, 2);
    // soft, loud and the four chosen of the six velocity layers. v2 and v5 were found but not
    // used, so they do not count.
    EXPECT_EQ (plan.regionsUsed, 6);

    // The loop counts are passed in because they are known only after decoding. 2 taken and 44
    // made add up to 46, two entries for each of the 23 notes.
    const auto summary = describe (library, plan, 2, 44, 6, 1.5);
    for (const char* line : { "regions used: 6", "velocity layers found: 2 to 6 per note", "largest shift: +14.00 semitones (note 94 from key 80)",
                              "2 notes beyond the library's keys", "loops: 2 taken from the library, 44 made; 6 entries from recordings too short to hold a note, looped inside them",
                              "skipped: 1 generator regions, 2 regions not started by a key press (release, legato, controller), 1 round robins after the first",
                              "opcodes ignored: none" })
        EXPECT_NE (summary.find (line), std::string::npos) << line << "\n" << summary;
}

TEST (SfzMapping, StretchesTheNearestRegionAsFarAsNeededUnlessAShiftIsCapped)
{
    // A library short of the row at both ends: by default every note is built from the
    // nearest region, and the summary lists each stretched note with its shift.
    LibraryFolder folder (Files { { "Programs/test.sfz", "<region> sample=a.wav lokey=60 hikey=72 pitch_keycenter=66\n" } });
    const auto library = folder.read();
    const auto plan = planRow (library, 0);
    ASSERT_EQ (plan.notes.size(), 23u);
    // Five notes below the region, 50 to 58, and eleven above it, 74 to 94, make 16.
    EXPECT_EQ (std::count_if (plan.notes.begin(), plan.notes.end(), [] (const NotePlan& n) { return n.stretched; }), 16); // 50..58, 74..94
    EXPECT_EQ (plan.notes.front().shifts.front(), 50 - 66);

    const auto summary = describe (library, plan, 0, 23, 0, 0.0);
    EXPECT_NE (summary.find ("16 notes beyond the library's keys"), std::string::npos) << summary;
    // Shifts are taken from the root key 66, so 58 is -8 and 74 is +8. Both lie 2 semitones
    // outside the region's keys.
    EXPECT_NE (summary.find ("stretched: 50 (-16.00) 52 (-14.00) 54 (-12.00) 56 (-10.00) 58 (-8.00) 74 (+8.00)"), std::string::npos) << summary;
    // The line break after the last item shows that the list ends at 94 and is not cut short.
    EXPECT_NE (summary.find ("94 (+28.00)\n"), std::string::npos) << summary;

    // --max-shift 4: the notes further than that are refused, named.
    EXPECT_NE (readError ([&] { planRow (library, 0, 4); })
                   .find ("no region holds notes 50, 52, 54, 78, 80, 82, 84, 86, 88, 90, 92, 94 of the Clarinet (its range is 50..94; "
                          "the library's regions span keys 60..72, and --max-shift 4"),
               std::string::npos);
    // The cap counts the distance to the region's nearest key, not the shift from its root. With
    // 4, note 56 passes, being 4 below key 60, although its shift is -10. With 22 everything
    // passes, as 94 - 72 is exactly 22 and the limit is inclusive.
    EXPECT_NO_THROW (planRow (library, 0, 22));

    LibraryFolder releases (Files { { "Programs/test.sfz", "<region> sample=a.wav trigger=release\n" } });
    // A library with nothing but release samples leaves no region to stretch from, so it is
    // refused instead of giving an empty plan.
    EXPECT_NE (readError ([&] { planRow (releases.read(), 0); }).find ("expected regions that sound on a key press"), std::string::npos);
}

//==============================================================================
TEST (SfzDecoding, DecodesEachFormatRateAndDepthToThePitchAsked)
{
    struct Case
    {
        const char* file;
        Format format;
        double rate;
        int bits;
        int channels;
    };
    // Rates below, at and above 44100 Hz, integer depths from 8 to 24 bits, floats, and one or two
    // channels, so the conversion to 44100 Hz mono is exercised from each side.
    const std::vector<Case> cases {
        { "16-bit.wav", Format::wav, 44100.0, 16, 1 },
        { "8-bit.wav", Format::wav, 44100.0, 8, 1 },
        { "24-bit-stereo.wav", Format::wav, 48000.0, 24, 2 },
        { "32-bit-float.wav", Format::wav, 44100.0, 32, 1 },
        { "96k.wav", Format::wav, 96000.0, 24, 2 },
        { "note.flac", Format::flac, 88200.0, 24, 1 },
        { "note.ogg", Format::ogg, 44100.0, 16, 2 },
        { "note.aiff", Format::aiff, 22050.0, 16, 1 },
    };
    constexpr size_t frames = 44100;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        // The root key 69 and a shift of 2 make the expected note 71, and volume=-6 has to show up
        // in the measured level.
        LibraryFolder folder (Files { { "Programs/test.sfz", std::string ("<region> sample=../Samples/") + c.file + " pitch_keycenter=69 volume=-6\n" } });
        // A440 with a partial near 6 kHz, which the resampler must keep, and where the
        // rate allows one at 30 kHz, which it must remove rather than fold into the band.
        const double ultrasonic = c.rate > 80000.0 ? 0.1 : 0.0;
        // 1.2 seconds are needed because playing two semitones higher uses the recording 1.122
        // times as fast: one second of output takes about 1.12 seconds of input.
        writeAudio (folder.root() / "Samples" / c.file, c.format, c.rate, c.bits, c.channels, (int) (c.rate * 1.2),
                    [&] (int i) {
                        const double t = i / c.rate;
                        return (float) (0.4 * std::sin (2.0 * M_PI * 440.0 * t) + 0.1 * std::sin (2.0 * M_PI * 5720.0 * t)
                                        + ultrasonic * std::sin (2.0 * M_PI * 30000.0 * t));
                    });
        const auto library = folder.read();
        const auto take = decodeTake (library.regions[0], 2.0, frames);

        EXPECT_EQ (take.samples.size(), frames);
        EXPECT_EQ (take.sourceRate, c.rate);
        EXPECT_EQ (take.sourceChannels, c.channels);
        EXPECT_FALSE (take.loopTaken);
        const double expected = an::midiNoteHz (71.0);
        // Measured from frame 8192, clear of the start of the recording. One cent allows almost no
        // error in the resampling ratio.
        EXPECT_NEAR (an::centsBetween (pitchOf (take.samples, 8192, expected), expected), 0.0, 1.0);
        // Level: -6 dB of the audible partials' RMS (0.29), nothing lost to the resampling,
        // and nothing of the 30 kHz partial folded back (to 44,100 - 30,000 x 2^(2/12) Hz).
        EXPECT_NEAR (an::toDb (an::rms (take.samples.data() + 8192, 30000)), an::toDb (0.2915) - 6.0, c.bits == 8 || c.format == Format::ogg ? 0.3 : 0.1);
        // A shift of two semitones takes 30000 Hz to about 33674 Hz, above half the output rate,
        // so it would fold down to about 10426 Hz.
        const double alias = 44100.0 - 30000.0 * std::pow (2.0, 2.0 / 12.0);
        double re = 0.0, im = 0.0;
        for (size_t i = 0; i < 30000; ++i)
        {
            // Correlates the output with a cosine and a sine at that one frequency. The two sums
            // together give its amplitude whatever its phase.
            re += take.samples[8192 + i] * std::cos (2.0 * M_PI * alias * (double) i / 44100.0);
            im += take.samples[8192 + i] * std::sin (2.0 * M_PI * alias * (double) i / 44100.0);
        }
        // Twice the length divided by the number of samples is the amplitude. The limit is a
        // thousandth of the partial's 0.1 in the file, and files without that partial must stay
        // under it as well.
        EXPECT_LT (2.0 * std::hypot (re, im) / 30000.0, 1.0e-4) << "amplitude at " << alias << " Hz";
    }
}

TEST (SfzDecoding, ContinuesThroughTheLoopAndNamesWhatIsWrong)
{
    // Each region stands on its own line, so its index plus 1 is the line that errors must name.
    // loop_end is inclusive: 4410 to 8819 is 4410 frames, 44 whole periods of 440 Hz, so the wave
    // joins up with itself.
    LibraryFolder folder (Files { { "Programs/test.sfz",
        "<region> sample=../Samples/short.wav pitch_keycenter=69 loop_mode=loop_continuous loop_start=4410 loop_end=8819\n"
        "<region> sample=../Samples/short.wav pitch_keycenter=69\n"
        "<region> sample=../Samples/gone.wav\n"
        "<region> sample=../Samples/text.wav\n"
        "<region> sample=../Samples/short.wav loop_start=4410 loop_end=9999999\n"
        "<region> sample=../Samples/medium.wav pitch_keycenter=69\n" } });
    // 0.3 s of A440: 100 periods make the loop from 0.1 s to 0.2 s.
    writeAudio (folder.root() / "Samples/short.wav", Format::wav, 44100.0, 24, 1, 13230,
                [] (int i) { return (float) (0.5 * std::sin (2.0 * M_PI * 440.0 * i / 44100.0)); });
    // A file that exists but is no audio, to keep the decoding error apart from the one for a
    // missing file.
    folder.write ("Samples/text.wav", "not audio");
    // 1.5 s of A440 with its third partial, and no loop: too short to hold for 3 s.
    writeAudio (folder.root() / "Samples/medium.wav", Format::wav, 48000.0, 24, 1, 72000, [] (int i) {
        const double t = i / 48000.0;
        return (float) (0.4 * std::sin (2.0 * M_PI * 440.0 * t) + 0.1 * std::sin (2.0 * M_PI * 1320.0 * t));
    });
    // Reading succeeds although one sample is missing and another is not audio, since the
    // recordings are opened only when decoded.
    const auto library = folder.read();

    // Two seconds are asked of a recording of 0.3 seconds, so most of the result comes from
    // repeating the loop. The pitch is measured at 1.36 s, far beyond the end of the file.
    const auto looped = decodeTake (library.regions[0], 0.0, 88200);
    EXPECT_TRUE (looped.loopTaken);
    EXPECT_NEAR (an::centsBetween (pitchOf (looped.samples, 60000, 440.0), 440.0), 0.0, 1.0);
    EXPECT_NEAR (an::rms (looped.samples.data() + 80000, 4410), 0.5 / std::sqrt (2.0), 0.005) << "still sounding at 1.8 s";

    // Looped inside itself: on pitch, at its level, and without a step at the joins.
    const auto inside = decodeTake (library.regions[5], 0.0, 132300);
    // The two flags tell the sources of a loop apart: loopTaken for points given by the library,
    // loopedInside for a recording that had to be repeated within itself.
    EXPECT_TRUE (inside.loopedInside);
    EXPECT_FALSE (inside.loopTaken);
    EXPECT_NEAR (an::centsBetween (pitchOf (inside.samples, 120000, 440.0), 440.0), 0.0, 1.0);
    // Taken early, around 0.25 s, as the level that every later window is compared with.
    const double steady = an::rms (inside.samples.data() + 10000, 4410);
    double largestStep = 0.0, firstSecondStep = 0.0;
    for (size_t i = 1; i < inside.samples.size(); ++i)
    {
        const double step = std::fabs (inside.samples[i] - inside.samples[i - 1]);
        largestStep = std::max (largestStep, step);
        // The largest step within the first second serves as the measure of the waveform's own
        // movement. A bad join later on would exceed it.
        if (i < 44100)
            firstSecondStep = std::max (firstSecondStep, step);
    }
    EXPECT_LT (largestStep, 1.02 * firstSecondStep);
    // Windows of 441 frames, 10 ms, show a short dip or swell at a join that a longer average
    // would hide.
    for (size_t at = 20000; at + 441 < inside.samples.size(); at += 441)
        EXPECT_NEAR (an::toDb (an::rms (inside.samples.data() + at, 441) / steady), 0.0, 0.5) << "at frame " << at;

    EXPECT_NE (readError ([&] { decodeTake (library.regions[1], 0.0, 88200); }).find ("test.sfz:2: "), std::string::npos);
    // 88200 frames are 2 s, and the message asks for 2.01 s. At 0.30 s the file is also under the
    // 1 s that looping inside it needs, which is why medium.wav is accepted and this one is not.
    EXPECT_NE (readError ([&] { decodeTake (library.regions[1], 0.0, 88200); })
                   .find ("lasts 0.30 s from its offset; a held note needs 2.01 s, or loop points, or at least 1 s to be looped inside"),
               std::string::npos);
    EXPECT_NE (readError ([&] { decodeTake (library.regions[2], 0.0, 88200); })
                   .find ("test.sfz:3: sample file not found: " + (folder.root() / "Samples/gone.wav").string() + " (region at line 3)"),
               std::string::npos);
    EXPECT_NE (readError ([&] { decodeTake (library.regions[3], 0.0, 88200); }).find ("test.sfz:4: cannot decode "),
               std::string::npos);
    // The file has 13230 frames, so a loop ending at 9999999 is refused with its line and not
    // shortened to fit.
    EXPECT_NE (readError ([&] { decodeTake (library.regions[4], 0.0, 88200); }).find ("test.sfz:5: expected a loop inside the sample"),
               std::string::npos);
}

TEST (SfzDecoding, RefusesRecordingsThatWouldPlaySilentNamingTheirRegion)
{
    // Each would have made silent entries under a normal summary: a success must mean a
    // set that plays.
    LibraryFolder folder (Files { { "Programs/test.sfz",
        "<region> sample=../Samples/nan.wav pitch_keycenter=69 loop_start=4410 loop_end=8819\n"
        "<region> sample=../Samples/inf.wav pitch_keycenter=69 loop_start=4410 loop_end=8819\n"
        "<region> sample=../Samples/cancel.wav pitch_keycenter=69 loop_start=4410 loop_end=8819\n"
        "<region> sample=../Samples/two.wav pitch_keycenter=69 loop_mode=loop_continuous loop_start=0 loop_end=1\n" } });
    // Hides the longer tone function within this test: a plain sine is enough here.
    const auto tone = [] (int i) { return (float) (0.5 * std::sin (2.0 * M_PI * 440.0 * i / 44100.0)); };
    // The bad frame is 20000 % 13230 = 6770, the number the message must give. A single one has to
    // be found, since NaN would spread through whatever is computed from it.
    writeAudio (folder.root() / "Samples/nan.wav", Format::wav, 44100.0, 32, 1, 13230,
                [&] (int i) { return i == 20000 % 13230 ? std::numeric_limits<float>::quiet_NaN() : tone (i); });
    writeAudio (folder.root() / "Samples/inf.wav", Format::wav, 44100.0, 32, 1, 13230,
                [&] (int i) { return i == 5000 ? std::numeric_limits<float>::infinity() : tone (i); });
    // The right channel is the left one inverted. Each is a sound signal alone, but their sum is
    // zero, so the mix to one channel would be silent.
    writeChannels (folder.root() / "Samples/cancel.wav", 44100.0, 2, 13230, [&] (int c, int i) { return c == 0 ? tone (i) : -tone (i); });
    // One period of key 69 is about 100 frames, so two frames cannot hold a pitch even though
    // their loop points are valid.
    writeAudio (folder.root() / "Samples/two.wav", Format::wav, 44100.0, 16, 1, 2, [] (int i) { return i == 0 ? 0.5f : -0.5f; });
    const auto library = folder.read();

    struct Case { size_t region; const char* says; };
    // Two rows per region: one for the place in the SFZ file and one for the reason, so neither
    // can go missing from the message.
    const Case cases[] {
        { 0, "test.sfz:1: " },
        { 0, "holds a sample that is not a number (NaN or infinity) at frame 6770 of channel 1" },
        { 1, "test.sfz:2: " },
        { 1, "at frame 5000 of channel 1" },
        { 2, "test.sfz:3: " },
        { 2, "cancel when mixed to one" },
        { 3, "test.sfz:4: " },
        { 3, "is 2 frames long, shorter than one period of its key (69)" },
    };

    for (const auto& c : cases)
    {
        const auto error = readError ([&] { decodeTake (library.regions[c.region], 0.0, 88200); });
        EXPECT_NE (error.find (c.says), std::string::npos) << error;
        EXPECT_LT (error.size(), 400u) << error;
    }

    // A path far longer than any file system takes is refused in one short line.
    LibraryFolder longPath (Files { { "Programs/test.sfz", "<region> sample=" + std::string (100'000, 'a') + ".wav\n" } });
    // Refused while reading, before any file is looked for. The text of the failure is cut to 300
    // characters because the message could otherwise carry the whole path.
    const auto error = readError ([&] { longPath.read(); });
    EXPECT_NE (error.find ("is longer than a path can be"), std::string::npos) << error.substr (0, 300);
    EXPECT_LT (error.size(), 400u);
}

//==============================================================================
namespace
{
    // The clarinet (notes 50..94) from four recorded keys at two velocities. The soft
    // recordings are quieter and a little darker; the loud recording of key 88 is short
    // and looped, with the file's loop, so the notes from it continue through the loop.
    Files fixtureLibrary()
    {
        // The velocity groups meet at 70 and 71 and the key ranges follow on without gaps, so
        // every note has exactly two recordings and none is stretched. The define is made in the
        // main file and the regions come from the included one, so both features are used on the
        // way to the sound.
        return {
            { "Programs/fixture.sfz",
              "// A generated fixture library\n"
              "#define $SAMPLES ..\\Samples\n"
              "<control> default_path=$SAMPLES\\\n"
              "<global> volume=0 ampeg_release=0.2\n"
              "#include \"clarinet-regions.sfz\"\n" },
            { "Programs/clarinet-regions.sfz",
              "<group> hivel=70\n"
              "<region> sample=Soft Notes\\clar 54 pp.wav lokey=48 hikey=59 pitch_keycenter=54\n"
              "<region> sample=Soft Notes\\clar 65 pp.wav lokey=60 hikey=71 pitch_keycenter=65\n"
              "<region> sample=Soft Notes\\clar 77 pp.wav lokey=72 hikey=83 pitch_keycenter=77\n"
              "<region> sample=Soft Notes\\clar 88 pp.wav lokey=84 hikey=96 pitch_keycenter=88\n"
              "<group> lovel=71\n"
              "<region> sample=Loud Notes\\clar 54 ff.wav lokey=48 hikey=59 pitch_keycenter=54\n"
              "<region> sample=Loud Notes\\clar 65 ff.wav lokey=60 hikey=71 pitch_keycenter=65\n"
              "<region> sample=Loud Notes\\clar 77 ff.wav lokey=72 hikey=83 pitch_keycenter=77\n"
              "<region> sample=Loud Notes\\clar 88 ff.wav lokey=84 hikey=96 pitch_keycenter=88 loop_mode=loop_continuous\n" },
        };
    }

    // Writes the eight recordings the regions name. Key 88 must not come first: its loud file is
    // opened directly, in a folder that writeAudio has created for an earlier key.
    void writeFixtureSamples (const LibraryFolder& folder)
    {
        for (int key : { 54, 65, 77, 88 })
        {
            const double f0 = an::midiNoteHz (key);
            const auto name = "clar " + std::to_string (key);
            // A tenth of the loud level, which is 20 dB, and a steeper tilt, so that the layers
            // differ in brightness as well as in loudness. Six seconds are enough to need no loop
            // points.
            const auto soft = tone (f0, 1.15, 0.05, 48000 * 6, 48000.0);
            writeAudio (folder.root() / "Samples/Soft Notes" / (name + " pp.wav"), Format::wav, 48000.0, 24, 1, 48000 * 6,
                        [&] (int i) { return soft[(size_t) i]; });
            // The loud recording of key 88 takes another path below, because writeAudio has no way
            // to store loop points.
            if (key != 88)
            {
                const auto loud = tone (f0, 1.0, 0.5, 48000 * 6, 48000.0);
                writeAudio (folder.root() / "Samples/Loud Notes" / (name + " ff.wav"), Format::wav, 48000.0, 24, 2, 48000 * 6,
                            [&] (int i) { return loud[(size_t) i]; });
                continue;
            }

            // One second, with its loop in the file: from 0.25 s for 0.25 s, which holds
            // 330 whole periods of 1,320 Hz (2 cents above the key).
            const double loopedF0 = 1320.0;
            juce::StringPairArray loop;
            loop.set ("NumSampleLoops", "1");
            // The end is inclusive, so 11025 to 22049 is 11025 frames, exactly 0.25 s. A fraction
            // of a period left over would put a step into every pass of the loop.
            loop.set ("Loop0Start", juce::String (11025));
            loop.set ("Loop0End", juce::String (22049));
            loop.set ("Loop0Type", "0");
            const auto file = folder.root() / "Samples/Loud Notes" / (name + " ff.wav");
            juce::File out (file.string());
            auto* stream = new juce::FileOutputStream (out);
            juce::WavAudioFormat wav;
            // The loop points go in as metadata, so the decoder has to find them in the file: this
            // region's text gives a loop mode but no positions.
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, 44100.0, 1, 24, loop, 0));
            const auto looped = tone (loopedF0, 1.0, 0.5, 44100, 44100.0);
            juce::AudioBuffer<float> audio (1, 44100);
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (0, i, looped[(size_t) i]);
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
    }

    // Returns the exit code with standard output and errors merged, or -1 if the program cannot be
    // started, so a missing tool is not taken for one that refused its input.
    std::pair<int, std::string> run (const juce::StringArray& command)
    {
        juce::ChildProcess process;
        if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return { -1, "cannot start" };
        // Reads until the tool closes its output and only then waits for it to end. Waiting first
        // could block for the full minute if the tool filled the pipe and stalled.
        const auto output = process.readAllProcessOutput().toStdString();
        process.waitForProcessToFinish (60000);
        return { (int) process.getExitCode(), output };
    }
}

TEST (SfzSoundSet, TheToolStopsOnABrokenLibraryBeforeWritingAnything)
{
    LibraryFolder folder (Files { { "Programs/test.sfz", "<region> sample=a.wav lovel=loud\n" } });
    // Only a path: the folder is not created here, so its absence afterwards shows that the tool
    // stopped before writing.
    const auto out = folder.temp.file ("set").getFullPathName().toStdString();

    const auto [broken, brokenOutput] = run ({ SONABRIX_MAKE_SOUNDSET_TOOL, "--rows", "clarinet", "--out", out,
                                               "--sfz", "clarinet=" + folder.sfz().string() });
    // Exit code 1 means that the library was refused. The two command line mistakes below give 2,
    // so a script can tell them apart.
    EXPECT_EQ (broken, 1);
    EXPECT_NE (brokenOutput.find ("test.sfz:1: expected a whole number 0..127 for lovel, got 'loud'"), std::string::npos) << brokenOutput;
    EXPECT_FALSE (folder.temp.file ("set").exists());

    const auto [unknownRow, unknownOutput] = run ({ SONABRIX_MAKE_SOUNDSET_TOOL, "--out", out, "--sfz", "oboe=" + folder.sfz().string() });
    EXPECT_EQ (unknownRow, 2);
    EXPECT_NE (unknownOutput.find ("unknown row 'oboe'"), std::string::npos) << unknownOutput;

    const auto [leftOut, leftOutOutput] = run ({ SONABRIX_MAKE_SOUNDSET_TOOL, "--out", out, "--rows", "flute",
                                                 "--sfz", "clarinet=" + folder.sfz().string() });
    // The library itself is as broken as before, yet the error is about the options, so they are
    // checked before any library is read.
    EXPECT_EQ (leftOut, 2);
    EXPECT_NE (leftOutOutput.find ("--sfz names clarinet, which --rows leaves out"), std::string::npos) << leftOutOutput;
}

TEST (SfzSoundSet, AGeneratedLibraryBecomesAClarinetThatPlaysInTuneWithLayersLoopsAndLegato)
{
    LibraryFolder folder (fixtureLibrary());
    writeFixtureSamples (folder);
    // Lists the path and size of everything in the scratch folder apart from the output folder.
    // Comparing the lists before and after shows files added, removed or changed in length.
    const auto libraryFiles = [&] {
        juce::StringArray names;
        for (const auto& f : juce::RangedDirectoryIterator (folder.temp.folder, true, "*", juce::File::findFilesAndDirectories))
            if (f.getFile() != folder.temp.file ("set") && ! f.getFile().isAChildOf (folder.temp.file ("set")))
                names.add (f.getFile().getFullPathName() + " " + juce::String (f.getFileSize()));
        // Directory order is not fixed, so the lists have to be sorted before they can be
        // compared.
        names.sort (false);
        return names;
    };
    const auto before = libraryFiles();
    const auto out = fs::path (folder.temp.folder.getFullPathName().toStdString()) / "set";

    const auto [status, output] = run ({ SONABRIX_MAKE_SOUNDSET_TOOL, "--jobs", "2", "--rows", "clarinet", "--out", out.string(),
                                         "--sfz", "clarinet=" + folder.sfz ("Programs/fixture.sfz").string() });
    ASSERT_EQ (status, 0) << output;
    EXPECT_EQ (libraryFiles().joinIntoString ("\n"), before.joinIntoString ("\n")) << "the tool writes nothing outside its output folder";
    // The numbers follow from the fixture. The largest shift is 94 - 88 = 6. Key 88 serves the six
    // notes 84 to 94, and with two entries each that makes 12 taking the file's loop, which leaves
    // 34 of the 46 to be given one.
    for (const char* line : { "clarinet from ", "(2 files, 8 regions)", "regions used: 8",
                              "velocity layers found: 2 per note; made into the four dynamic layers from 2 recordings",
                              "largest shift: +6.00 semitones (note 94 from key 88)", "0 notes beyond the library's keys",
                              "loops: 12 taken from the library, 34 made; 0 entries from recordings too short", "opcodes ignored: ampeg_release x1" })
        EXPECT_NE (output.find (line), std::string::npos) << line << "\n" << output;

    // The entries: the per-register level span and brightness of the sound set's own checks.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    sonabrix::ArchiveWriter writer;
    int entries = 0;
    for (const auto& e : sonabrix::soundset::entriesFor (0))
    {
        const auto file = out / sonabrix::soundset::entryFileName (e);
        juce::MemoryBlock data;
        ASSERT_TRUE (juce::File (file.string()).loadFileAsData (data)) << file;
        // Each entry is packed from the bytes just read from disk, so the processor below plays
        // exactly what the tool wrote and these checks measured.
        writer.addEntry (file.filename().string(), data);
        ++entries;

        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (file.string())));
        ASSERT_NE (reader, nullptr);
        // The four channels are the dynamic layers from soft to loud, not loudspeaker channels, so
        // each is measured on its own.
        ASSERT_EQ (reader->numChannels, 4u);
        juce::AudioBuffer<float> audio (4, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        const auto length = (size_t) audio.getNumSamples();

        for (int c = 0; c < 4; ++c)
        {
            // Examines the join where the sound returns to frame 22050, half a second in, using
            // 441 frames, or 10 ms, around it.
            const auto seam = an::measureLoopSeam (audio.getReadPointer (c), length, 22050, 441);
            // The jump at the join may be no larger than one found inside the loop, so it is
            // judged against the waveform's own slope: a high note is allowed larger steps than a
            // low one.
            EXPECT_LE (seam.seamStep, seam.largestInnerStep) << file << " layer " << c;
            EXPECT_LT (seam.edgeRmsDiffDb, 1.5) << file << " layer " << c;
        }
        // The other articulation gets only the loop checks. The comparisons of level and
        // brightness that follow are for plain notes.
        if (e.articulation != sonabrix::soundset::Articulation::plain)
            continue;
        for (int c = 1; c < 4; ++c)
        {
            // Only the part from frame 22050 on is compared, as the attack would distort both
            // level and brightness.
            const auto* lower = audio.getReadPointer (c - 1) + 22050;
            const auto* upper = audio.getReadPointer (c) + 22050;
            const size_t n = length - 22050;
            // Strictly louder and strictly brighter from layer to layer, so raising the dynamics
            // must make a difference at every step even though only two recordings were supplied.
            EXPECT_GT (an::rms (upper, n), an::rms (lower, n)) << file << " layer " << c;
            EXPECT_GT (an::brightnessHz (upper, n, 44100.0), an::brightnessHz (lower, n, 44100.0)) << file << " layer " << c;
        }
        const auto target = sonabrix::soundset::dynamicsTargetFor (0, e.midiNote);
        const auto* soft = audio.getReadPointer (0) + 22050;
        const auto* loud = audio.getReadPointer (3) + 22050;
        const size_t sustain = length - 22050;
        // Compares the loudest layer with the softest one: the ratio of their levels in dB, then
        // the ratio of their brightness. The targets depend on the note, since registers of the
        // instrument differ.
        EXPECT_NEAR (an::toDb (an::rms (loud, sustain) / an::rms (soft, sustain)), target.levelSpanDb, target.levelToleranceDb) << file;
        EXPECT_NEAR (an::brightnessHz (loud, sustain, 44100.0) / an::brightnessHz (soft, sustain, 44100.0), target.brightness,
                     target.brightnessTolerance) << file;
    }
    // 23 notes in two articulations. This also catches an empty list, with which every check in
    // the loop would have passed unseen.
    EXPECT_EQ (entries, 46);

    // Packed and played by the processor.
    const auto archive = folder.temp.file ("Quovintel");
    juce::String error;
    ASSERT_TRUE (writer.writeTo (archive, fixtures::testKey, error)) << error;
    // Declared before the processor so that it outlives it, as the processor may still report
    // while being destroyed.
    fixtures::Reports reports;
    ClarinetAudioProcessor processor (fixtures::environment (archive, fixtures::testKey, reports));
    processor.stopTimer();
    fixtures::prepare (processor);
    processor.waitUntilReverbReady (10000);
    // Fully dry, so a reverb tail can neither fill a gap between notes nor blur the pitch. The
    // wait before it lets the reverb finish loading first.
    processor.applyReverberation (-100.0f);
    // The drift is zeroed and its elapsed time set far below zero, so that the limits in cents
    // measure the recordings and their shifts rather than a deliberate wavering.
    processor.drift = 0.0f;
    processor.driftElapsed = -1.0e9f;
    ASSERT_TRUE (processor.instrumentReady());
    EXPECT_TRUE (reports.warnings.isEmpty()) << reports.warnings.joinIntoString ("\n");

    // Runs whole blocks of 512, so the result may be longer than asked for. The processor keeps
    // its state between calls: a note or controller left on in one render carries into the next.
    const auto render = [&] (int frames, const std::vector<std::pair<int, juce::MidiMessage>>& events) {
        std::vector<float> result;
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        for (int start = 0; start < frames; start += 512)
        {
            block.clear();
            midi.clear();
            // An event goes to the block that contains it, at an offset from that block's start:
            // frame 44110 falls in the block starting at 44032, at offset 78.
            for (auto& [frame, message] : events)
                if (frame >= start && frame < start + 512)
                    midi.addEvent (message, frame - start);
            processor.processBlock (block, midi);
            result.insert (result.end(), block.getReadPointer (0), block.getReadPointer (0) + 512);
        }
        return result;
    };

    // A legato phrase: each note overlaps the next; every note in tune, no gap between them.
    const std::vector<int> phrase { 55, 62, 67, 74, 79, 86, 91, 94 };
    std::vector<std::pair<int, juce::MidiMessage>> events { { 0, juce::MidiMessage::controllerEvent (1, 11, 100) } };
    constexpr int noteFrames = 44100;
    for (size_t i = 0; i < phrase.size(); ++i)
    {
        events.push_back ({ (int) i * noteFrames, juce::MidiMessage::noteOn (1, phrase[i], (juce::uint8) 100) });
        // Each key is released 10 frames after the next one goes down. The overlap is what makes
        // the phrase legato; releasing first would give separate notes.
        events.push_back ({ (int) (i + 1) * noteFrames + 10, juce::MidiMessage::noteOff (1, phrase[i]) });
    }
    // 8 x 44100 = 352800 frames round up to 690 blocks, or 353280. The last note-off, at 352810,
    // is therefore still delivered, and the next render starts with no key down.
    const auto played = render ((int) phrase.size() * noteFrames, events);
    for (size_t i = 0; i < phrase.size(); ++i)
    {
        const double hz = an::midiNoteHz (phrase[i]);
        // 20000 frames into each note, about 0.45 s, so the crossfade from the previous note is
        // over.
        const auto pitch = pitchOf (played, i * noteFrames + 20000, hz);
        // Five cents leave room for the looped recording of key 88, which is itself 2 cents sharp
        // and supplies the top notes of the phrase.
        EXPECT_NEAR (an::centsBetween (pitch, hz), 0.0, 5.0) << "note " << phrase[i];
    }
    const double sustained = an::rms (played.data() + 20000, 20000);
    // Starts after the first note's attack and covers every change of note in windows of 10 ms.
    // The limit of 0.3 allows for differing levels between notes but not for a break.
    for (size_t at = 2048; at + 441 < played.size(); at += 441)
        EXPECT_GT (an::rms (played.data() + at, 441), 0.3 * sustained) << "a gap at frame " << at;

    // One note held for four seconds, the expression rising: each step louder than the
    // last, and the loop's wrap as smooth as the waveform around it.
    std::vector<std::pair<int, juce::MidiMessage>> held { { 0, juce::MidiMessage::noteOn (1, 88, (juce::uint8) 100) } };
    const std::vector<int> expressions { 5, 30, 60, 90, 127 };
    // A new expression value every 35280 frames, or 0.8 s, which makes 4 s for the five. The key
    // is never released, so the note has to live on its loop.
    for (size_t i = 0; i < expressions.size(); ++i)
        held.push_back ({ (int) i * 35280, juce::MidiMessage::controllerEvent (1, 11, expressions[i]) });
    const auto crescendo = render ((int) expressions.size() * 35280, held);
    double previous = 0.0;
    for (size_t i = 0; i < expressions.size(); ++i)
    {
        // Measures the second half of each step, when the move to the new level has settled.
        const double level = an::rms (crescendo.data() + i * 35280 + 17640, 17640);
        // Each step must be at least half as strong again as the one before. For the first,
        // previous is 0, so it only has to sound.
        EXPECT_GT (level, previous * 1.5) << "expression " << expressions[i];
        previous = level;
    }
    double largestStep = 0.0;
    // Begins after half a second to leave out the attack, and skips 1000 frames after each change
    // of expression, where the level itself is moving.
    for (size_t i = 22050 + 1; i < crescendo.size(); ++i)
        if (i % 35280 > 1000) // away from the expression changes
            largestStep = std::max (largestStep, (double) std::fabs (crescendo[i] - crescendo[i - 1]));
    // The last step, at expression 127, is the reference. It is the loudest, so its natural steps
    // are the largest the note should contain.
    const auto* steady = crescendo.data() + 4 * 35280 + 1000;
    double steadyStep = 0.0;
    for (size_t i = 1; i < 20000; ++i)
        steadyStep = std::max (steadyStep, (double) std::fabs (steady[i] - steady[i - 1]));
    // Only 5% above the waveform's own largest step, so a jump at a wrap of the loop would stand
    // out.
    EXPECT_LT (largestStep, 1.05 * steadyStep) << "a click";
}
