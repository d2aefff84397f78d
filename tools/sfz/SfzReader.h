// Reads an SFZ sample library: the regions a sampled instrument is made of, with the
// opcodes that say which recording plays which key and velocity, and how.
//
// Plain C++ (no JUCE): the text is parsed here; the recordings are decoded elsewhere
// (SampleDecoder.h). Everything runs on the caller's thread.
//
// What is read: the headers <control>, <global>, <master>, <group> and <region> with
// their inheritance (a region takes its group's opcodes, the group its master's, the
// master the global ones), #include and #define, default_path, // and /* */ comments,
// sample paths with either slash and with spaces, and the opcodes listed in
// Region below. Other headers (<curve>, <effect>, <midi>, ...) and unknown opcodes are
// skipped and counted. Built-in generators (sample=*sine, *noise, *silence, ...) are
// skipped and counted too.
//
// Confinement: every sample and every included file must lie inside the library's
// root folder (by default the folder above the .sfz file's own, where the common
// "..\Samples\x.wav" leads). Absolute paths, paths that climb out of the root and
// symbolic links that point out of it are refused; so are #include cycles and
// includes nested deeper than Limits::maxIncludeDepth.
//
// Errors: a malformed library throws ReadError whose message starts "FILE:LINE: " and
// says what was expected there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonabrix::sfz
{

struct ReadError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

enum class LoopMode { unset, noLoop, oneShot, continuous, sustain };

// Where something was written: file and 1-based line.
struct Place
{
    std::string file;
    int line = 0;

    std::string text() const { return file + ":" + std::to_string (line); }
};

struct Region
{
    Place place;                  // the <region> header
    std::string sampleText;       // as written, after #define substitution
    Place samplePlace;            // the sample= opcode
    std::filesystem::path sample; // resolved inside the root (not yet checked to exist)
    std::filesystem::path root;   // the library's folder, which the sample must not leave

    int lokey = 0, hikey = 127;   // -1: no key plays the region
    int pitchKeycenter = 60;
    int lovel = 1, hivel = 127;
    double tuneCents = 0.0;
    int transpose = 0;
    double volumeDb = 0.0;
    std::int64_t offset = 0;
    LoopMode loopMode = LoopMode::unset;
    std::int64_t loopStart = -1, loopEnd = -1; // -1: not given; loopEnd is the loop's last frame
    int seqPosition = 1;
    std::string trigger = "attack";
};

struct Limits
{
    int maxIncludeDepth = 16;
    std::uintmax_t maxFileBytes = 8u << 20;   // one .sfz or included file
    std::uintmax_t maxTotalBytes = 64u << 20; // all files together
    size_t maxRegions = 100000;
};

struct Library
{
    std::filesystem::path sfzFile;
    std::filesystem::path root;        // nothing outside it is read
    std::vector<Region> regions;       // in the order they were written, generators left out
    std::map<std::string, int> ignoredOpcodes; // opcode (or <header>) -> times seen
    int generatorRegions = 0;
    int filesRead = 0;                 // the .sfz and every #include
};

// Reads the library; `root` empty means the folder above the .sfz file's folder.
// Throws ReadError.
Library readLibrary (const std::filesystem::path& sfzFile, const std::filesystem::path& root = {},
                     const Limits& limits = {});

// A MIDI note as SFZ writes it: a number 0..127 or a name such as c4 (60), c#4, db4,
// C-1 (0). Returns false for anything else.
bool parseNote (const std::string& text, int& note);

// The file a sample path names, with its letters' case matched to what is on disk
// when the path as written does not exist (libraries made on systems whose file names
// ignore case often spell them inconsistently). Empty when nothing matches, or when
// what matches leads out of `root`.
std::filesystem::path findSampleFile (const std::filesystem::path& sample, const std::filesystem::path& root);

} // namespace sonabrix::sfz
