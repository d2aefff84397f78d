/*
 * Reads an SFZ text file and its includes into a Library of regions, and finds sample files on
 * disk. readLibrary resolves the file and the library root, then runs one Reader: parseFile blanks
 * comments and takes each line, parseContent splits it into headers and opcodes, and finishRegion
 * merges the inherited opcodes into a Region once the next header, or the end of the text, shows
 * that the region is complete. The open level, the #define list and the opcode lists belong to the
 * Reader, so they carry on into and out of an included file. Malformed input throws ReadError with
 * its place and ends the read. findSampleFile is a separate step, used when a recording is
 * decoded.
 */
#include "SfzReader.h"

#include "tools/common/CommandLine.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace sonabrix::sfz
{

namespace
{

// Keeps the place beside the value because opcodes are checked only when a region ends: a bad
// value inherited from a group is then reported where it was written, not at the region.
struct Opcode
{
    std::string value;
    Place place;
};

// Opcodes in the order they were written; a later one of the same name wins.
using Opcodes = std::vector<std::pair<std::string, Opcode>>;

// The header last read, which decides where the next opcode goes. It is none until the first
// header, where an opcode is an error; other stands for well-formed headers this reader has no use
// for.
enum class Level { none, control, global, master, group, region, other };

[[noreturn]] void fail (const Place& at, const std::string& what)
{
    throw ReadError (at.text() + ": " + what);
}

// Works byte by byte. The lambda takes unsigned char because std::tolower is undefined for
// negative values, which a plain char from a UTF-8 name can hold.
std::string lower (std::string s)
{
    std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return s;
}

std::string trim (const std::string& s)
{
    const auto first = s.find_first_not_of (" \t\r\f\v");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of (" \t\r\f\v");
    return s.substr (first, last - first + 1);
}

// The one alphabet for opcode names, header names and #define variables. parseContent also relies
// on it to tell where a value ends, so widening it changes how values with spaces are split.
bool isNameChar (char c)
{
    return std::isalnum ((unsigned char) c) != 0 || c == '_';
}

// A value as an error message quotes it: whole when short, else its start, so a hostile
// library's megabyte of text never fills the line.
std::string excerpt (const std::string& text)
{
    constexpr size_t longest = 80;
    return text.size() <= longest ? text : text.substr (0, longest) + "... (" + std::to_string (text.size()) + " characters)";
}

// No file system takes a path longer than this.
constexpr size_t longestPath = 4096;

// Compares path components without touching the disk, so both paths must already be in the same
// resolved form. A string prefix test would take /lib2/a.wav as inside /lib; here the relative
// path is ../lib2/a.wav and its first component gives it away. The root itself counts as inside.
bool isInside (const fs::path& path, const fs::path& root)
{
    const auto rel = path.lexically_relative (root);
    return ! rel.empty() && *rel.begin() != ".." && ! rel.is_absolute();
}

// A path written in the library: either slash, relative to `base`, and inside `root`
// once symbolic links are followed as far as the path exists.
fs::path confinedPath (const std::string& written, const fs::path& base, const fs::path& root, const Place& at,
                       const char* what)
{
    if (written.size() > longestPath)
        fail (at, std::string (what) + " '" + excerpt (written) + "' is longer than a path can be (" + std::to_string (longestPath)
                      + " characters)");

    std::string text = written;
    std::replace (text.begin(), text.end(), '\\', '/');
    // A drive letter is refused on every platform, including the form without a slash, such as
    // c:piano.wav.
    const bool drive = text.size() >= 2 && std::isalpha ((unsigned char) text[0]) && text[1] == ':';
    if (text.empty() || text.front() == '/' || drive)
        fail (at, std::string (what) + " '" + excerpt (written) + "' is an absolute path; expected a path inside the library folder "
                      + root.string());

    // Two checks follow because each catches what the other may not: the normalised path shows a
    // climb through "..", the resolved one shows a link inside the folder that points out of it.
    // The joined check also covers an absolute default_path, which reaches this function only as
    // part of `base`. The file need not exist yet.
    const fs::path joined = (base / text).lexically_normal();
    std::error_code ec;
    const fs::path real = fs::weakly_canonical (joined, ec);
    if (ec || ! isInside (joined, root) || ! isInside (real, root))
        fail (at, std::string (what) + " '" + excerpt (written) + "' lies outside the library folder " + root.string());
    return joined;
}

// Accepts the text only when all of it is a number in lowest..highest; `value` is left untouched
// on failure. "12.5" fails because strtoll stops at the point.
bool parseInteger (const std::string& text, std::int64_t lowest, std::int64_t highest, std::int64_t& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an error left by an
    // earlier call would otherwise refuse a good number.
    errno = 0;
    const long long parsed = std::strtoll (text.c_str(), &end, 10);
    if (end == text.c_str() || *end != 0 || errno != 0 || parsed < lowest || parsed > highest)
        return false;
    value = parsed;
    return true;
}

// The opcodes this reader knows (with the older spellings some libraries use).
const std::set<std::string>& knownOpcodes()
{
    // Only decides what is counted as ignored. A new opcode needs its name here and a branch in
    // finishRegion; with the branch alone it would work and still be reported as ignored.
    static const std::set<std::string> names {
        "sample", "key", "lokey", "hikey", "pitch_keycenter", "lovel", "hivel", "tune", "pitch", "transpose",
        "volume", "offset", "loop_mode", "loopmode", "loop_start", "loopstart", "loop_end", "loopend",
        "seq_position", "trigger", "default_path"
    };
    return names;
}

// Good for one run, which moves the library out. The members are the parser's whole state and are
// not reset between files.
class Reader
{
public:
    Reader (const fs::path& sfz, const fs::path& rootFolder, const Limits& l)
        : limits (l)
    {
        library.sfzFile = sfz;
        library.root = rootFolder;
        baseDir = sfz.parent_path();
    }

    Library run()
    {
        parseFile (library.sfzFile, {});
        // A region is closed by the header after it; the last one in the text has none, so without
        // this call it would be lost.
        finishRegion();
        return std::move (library);
    }

private:
    Library library;
    Limits limits;
    fs::path baseDir; // where sample and #include paths start: the top .sfz file's folder
    // Grows with each inclusion, so a small file included many times still reaches the total
    // limit.
    std::uintmax_t bytesRead = 0;
    // Resolved paths of the files being parsed now, outermost first. A file leaves it when its
    // last line is done, so including the same file twice in a row is allowed and only a file
    // inside itself is a cycle.
    std::vector<fs::path> includeStack;
    std::vector<std::pair<std::string, std::string>> defines; // name ($ included) -> value

    Level level = Level::none;
    std::string otherHeader;
    Opcodes global, master, group, region;
    std::string defaultPath;  // from <control>
    // Where the <region> header stood, for errors that concern the region as a whole rather than
    // one opcode.
    Place regionPlace;
    bool inRegion = false;

    std::string readText (const fs::path& file, const Place& from)
    {
        std::error_code ec;
        if (! fs::is_regular_file (file, ec))
            fail (from, "cannot open " + file.string() + " (expected an existing .sfz file)");
        // The size is checked against both limits before the text is loaded, so an oversized file
        // is refused without being held in memory.
        const auto size = fs::file_size (file, ec);
        if (ec || size > limits.maxFileBytes)
            fail (from, file.string() + " is larger than " + std::to_string (limits.maxFileBytes >> 20)
                            + " MB; expected an SFZ text file");
        bytesRead += size;
        if (bytesRead > limits.maxTotalBytes)
            fail (from, "the library's files add up to more than " + std::to_string (limits.maxTotalBytes >> 20) + " MB");
        std::ifstream in (file, std::ios::binary);
        if (! in)
            fail (from, "cannot read " + file.string());
        std::ostringstream text;
        text << in.rdbuf();
        auto result = text.str();
        // Left in, the mark would stand before the first header or directive and make that line
        // fail to parse, since it is neither white space nor a name character.
        if (result.rfind ("\xEF\xBB\xBF", 0) == 0) // a UTF-8 byte order mark, as some editors write
            result.erase (0, 3);
        return result;
    }

    // Blanks out comments, keeping line breaks so line numbers stay true.
    static std::string withoutComments (const std::string& text, const std::string& fileName)
    {
        std::string out = text;
        int line = 1;
        for (size_t i = 0; i < out.size(); ++i)
        {
            if (out[i] == '\n')
                ++line;
            else if (out[i] == '/' && i + 1 < out.size() && out[i + 1] == '/')
            {
                while (i < out.size() && out[i] != '\n')
                    out[i++] = ' ';
                // Steps back so that the loop's own ++i lands on the line break, which is then
                // counted; otherwise every later line number would be one too low.
                --i;
            }
            else if (out[i] == '/' && i + 1 < out.size() && out[i + 1] == '*')
            {
                const int opened = line;
                const auto close = out.find ("*/", i + 2);
                if (close == std::string::npos)
                    fail ({ fileName, opened }, "expected '*/' to close the comment opened here");
                for (size_t k = i; k < close + 2; ++k)
                    if (out[k] == '\n')
                        ++line;
                    else
                        out[k] = ' ';
                i = close + 1;
            }
        }
        return out;
    }

    // Replaces every $NAME in the line. Inserted values are not scanned again, which is enough
    // because define() has already expanded them and which rules out endless expansion. A '$' that
    // starts no defined name is an error.
    std::string substitute (const std::string& line, const Place& at) const
    {
        std::string out;
        for (size_t i = 0; i < line.size();)
        {
            if (line[i] != '$')
            {
                out += line[i++];
                continue;
            }
            size_t end = i + 1;
            while (end < line.size() && isNameChar (line[end]))
                ++end;
            // The longest defined name that the text starts with.
            const std::pair<std::string, std::string>* best = nullptr;
            // A name may run straight into other text, so the whole word need not match. With $K
            // and $KEY defined, "$KEYS" takes $KEY and keeps the S; choosing $K would leave "EYS"
            // behind.
            for (const auto& d : defines)
                if (line.compare (i, d.first.size(), d.first) == 0 && d.first.size() <= end - i
                    && (best == nullptr || d.first.size() > best->first.size()))
                    best = &d;
            if (best == nullptr)
                fail (at, "'" + line.substr (i, end - i) + "' is not defined (expected a #define before it)");
            out += best->second;
            i += best->first.size();
        }
        return out;
    }

    void parseFile (const fs::path& file, const Place& from)
    {
        if (static_cast<int> (includeStack.size()) >= limits.maxIncludeDepth)
            fail (from, "#include nested deeper than " + std::to_string (limits.maxIncludeDepth) + " files");
        // Resolved so that a cycle is recognised even when the file is reached through a link or a
        // differently written path.
        const fs::path identity = fs::weakly_canonical (file);
        if (std::find (includeStack.begin(), includeStack.end(), identity) != includeStack.end())
        {
            std::string chain;
            for (const auto& f : includeStack)
                chain += f.filename().string() + " -> ";
            fail (from, "#include cycle: " + chain + file.filename().string());
        }

        const std::string name = file.string();
        const std::string text = withoutComments (readText (file, from), name);
        ++library.filesRead;
        includeStack.push_back (identity);

        std::istringstream lines (text);
        std::string raw;
        for (int lineNumber = 1; std::getline (lines, raw); ++lineNumber)
        {
            const Place at { name, lineNumber };
            const std::string line = trim (raw);
            if (line.empty())
                continue;
            // Directives are tested before substitution: in "#define $KEY 62" a $KEY defined
            // earlier would be replaced by its old value, and the name to redefine would be gone.
            // define() and include() substitute just the parts that may hold variables.
            if (line.rfind ("#define", 0) == 0)
                define (line, at);
            else if (line.rfind ("#include", 0) == 0)
                include (line, at);
            else if (line.front() == '#')
                fail (at, "expected #define or #include, got '" + line.substr (0, line.find_first_of (" \t")) + "'");
            else
                parseContent (substitute (line, at), at);
        }
        includeStack.pop_back();
    }

    void define (const std::string& line, const Place& at)
    {
        std::istringstream words (line.substr (7));
        std::string variable;
        words >> variable;
        if (variable.size() < 2 || variable.front() != '$'
            || ! std::all_of (variable.begin() + 1, variable.end(), isNameChar))
            fail (at, "expected '#define $NAME value'");
        std::string value;
        std::getline (words, value);
        // Expanded now, with the definitions known so far. After "#define $A 60" and "#define $B
        // $A", giving $A a new value leaves $B at 60.
        value = substitute (trim (value), at);
        for (auto& d : defines)
            if (d.first == variable)
            {
                // A second #define of a name replaces the value for the lines that follow; text
                // already parsed keeps the old one.
                d.second = value;
                return;
            }
        defines.emplace_back (variable, value);
    }

    void include (const std::string& line, const Place& at)
    {
        const std::string rest = trim (substitute (line.substr (8), at));
        if (rest.size() < 2 || rest.front() != '"' || rest.find ('"', 1) != rest.size() - 1)
            fail (at, "expected '#include \"file.sfz\"'");
        const std::string written = rest.substr (1, rest.size() - 2);
        // The path starts at the top file's folder even when the including file lies deeper, as
        // with samples. The nested call continues at the level open here, so an included file may
        // add opcodes to the current group or region.
        parseFile (confinedPath (written, baseDir, library.root, at, "#include"), at);
    }

    // Splits one line, already substituted, into headers and name=value pairs, of which there may
    // be several. Each pass either moves `i` forward or throws. A value cannot continue on the
    // next line.
    void parseContent (const std::string& line, const Place& at)
    {
        size_t i = 0;
        while (i < line.size())
        {
            if (std::isspace ((unsigned char) line[i]))
            {
                ++i;
                continue;
            }
            if (line[i] == '<')
            {
                const auto close = line.find ('>', i);
                if (close == std::string::npos)
                    fail (at, "expected '>' to close the header '" + line.substr (i) + "'");
                header (lower (trim (line.substr (i + 1, close - i - 1))), at);
                i = close + 1;
                continue;
            }

            size_t nameEnd = i;
            while (nameEnd < line.size() && isNameChar (line[nameEnd]))
                ++nameEnd;
            // The '=' must touch the name: "key = 60" is refused, not read as key=60.
            if (nameEnd == i || nameEnd >= line.size() || line[nameEnd] != '=')
            {
                const auto word = line.substr (i, line.find_first_of (" \t", i) - i);
                fail (at, "expected a header <...> or an opcode name=value, got '" + word + "'");
            }
            const std::string name = lower (line.substr (i, nameEnd - i));

            // The value runs to the next opcode, header or the end of the line, so
            // paths may hold spaces.
            size_t valueEnd = nameEnd + 1;
            while (valueEnd < line.size())
            {
                // A '<' ends the value even without a space before it, so no value, sample paths
                // included, can contain one.
                if (line[valueEnd] == '<')
                    break;
                if (std::isspace ((unsigned char) line[valueEnd]))
                {
                    // White space ends the value only when a name and '=', a header or the end of
                    // the line comes after it. In "sample=Grand Piano C4.wav key=60" the word
                    // after the first space is "Piano", followed by a space and not '=', so the
                    // scan goes on; before "key=" it stops, and the value is "Grand Piano C4.wav".
                    size_t k = valueEnd;
                    while (k < line.size() && std::isspace ((unsigned char) line[k]))
                        ++k;
                    size_t n = k;
                    while (n < line.size() && isNameChar (line[n]))
                        ++n;
                    if (k == line.size() || line[k] == '<' || (n > k && n < line.size() && line[n] == '='))
                        break;
                    valueEnd = k;
                    continue;
                }
                ++valueEnd;
            }
            const std::string value = trim (line.substr (nameEnd + 1, valueEnd - nameEnd - 1));
            if (value.empty())
                fail (at, "expected a value after '" + name + "='");
            opcode (name, value, at);
            i = valueEnd;
        }
    }

    // Opens a level and empties the ones nested in it, so a new group does not inherit from the
    // group before it, and a new global starts all over.
    void header (const std::string& name, const Place& at)
    {
        // Must come before any clear(): the open region still needs its group's opcodes. In
        // "<group> key=60 <region> sample=a.wav <group>" the second group would otherwise wipe
        // key=60 before the region had used it.
        finishRegion();
        if (name == "control")
        {
            level = Level::control;
        }
        else if (name == "global")
        {
            level = Level::global;
            global.clear();
            master.clear();
            group.clear();
        }
        else if (name == "master")
        {
            level = Level::master;
            master.clear();
            group.clear();
        }
        else if (name == "group")
        {
            level = Level::group;
            group.clear();
        }
        else if (name == "region")
        {
            level = Level::region;
            region.clear();
            regionPlace = at;
            inRegion = true;
        }
        else if (name.empty() || ! std::all_of (name.begin(), name.end(), isNameChar))
            fail (at, "expected a header name such as <region>, got '<" + name + ">'");
        else
        {
            level = Level::other;
            otherHeader = "<" + name + ">";
        }
    }

    // Files an opcode under the open header without checking its value; values are read in
    // finishRegion. One written in a group that no region follows is therefore never checked.
    void opcode (const std::string& name, const std::string& value, const Place& at)
    {
        switch (level)
        {
            case Level::none:
                fail (at, "expected a header such as <region> before '" + name + "='");
            case Level::other:
                // Counted under the header's name, not the opcode's, so the report shows one entry
                // for each kind of unused section.
                ++library.ignoredOpcodes[otherHeader];
                return;
            case Level::control:
                if (name == "default_path")
                {
                    std::string path = value;
                    std::replace (path.begin(), path.end(), '\\', '/');
                    // Read when a region closes. As header() closes the open region before
                    // <control> begins, a new default_path applies only to the regions after it.
                    defaultPath = path;
                }
                else
                    ++library.ignoredOpcodes[name];
                return;
            case Level::global:
            case Level::master:
            case Level::group:
            case Level::region:
                break;
        }
        // Counted once where it is written, however many regions inherit it. It still joins the
        // list below, where finishRegion passes over it because no branch has its name.
        if (knownOpcodes().count (name) == 0)
            ++library.ignoredOpcodes[name];
        auto& opcodes = level == Level::global ? global : level == Level::master ? master : level == Level::group ? group : region;
        opcodes.push_back ({ name, { value, at } });
    }

    // Turns the opcodes in force into one Region, checks it and adds it to the library. It does
    // nothing when no region is open, so header() can call it for every header.
    void finishRegion()
    {
        if (! inRegion)
            return;
        inRegion = false;

        // Joined from the widest level to the narrowest and applied in that order, so the last
        // write wins: volume=-6 in the group and volume=-3 in the region give -3.
        Opcodes all;
        for (const auto* level : { &global, &master, &group, &region })
            all.insert (all.end(), level->begin(), level->end());

        Region r;
        r.place = regionPlace;
        // Lets pitch_keycenter win over `key` in either order and across levels. With
        // pitch_keycenter=60 in the group and key=62 in the region, the region plays on 62 and its
        // recording stays tuned as 60; without the first, both are 62.
        bool keycenterGiven = false;
        for (const auto& entry : all)
        {
            // Named references rather than a structured binding: the lambdas below use
            // them, which clang before 16 does not allow of a binding.
            const auto& name = entry.first;
            const auto& op = entry.second;

            const auto& v = op.value;
            // These lambdas read the current entry and throw at its own place. -1 is caught before
            // parseNote, which refuses it, and is not allowed for pitch_keycenter, as a
            // recording's pitch must be a real note.
            auto note = [&] {
                int n = 0;
                if (v == "-1" && name != "pitch_keycenter")
                    return -1; // no key plays the region (one a controller starts)
                if (! parseNote (v, n))
                    fail (op.place, "expected a MIDI note (0..127 or a name such as c#4) for " + name + ", got '" + excerpt (v) + "'");
                return n;
            };
            auto integer = [&] (std::int64_t lowest, std::int64_t highest) {
                std::int64_t n = 0;
                if (! parseInteger (v, lowest, highest, n))
                    fail (op.place, "expected a whole number " + std::to_string (lowest) + ".." + std::to_string (highest)
                                        + " for " + name + ", got '" + excerpt (v) + "'");
                return n;
            };
            auto real = [&] (double lowest, double highest) {
                double x = 0;
                if (! tools::parseNumber (v.c_str(), lowest, highest, x))
                {
                    std::ostringstream range;
                    range.imbue (std::locale::classic()); // "-2400", never a host's "-2.400"
                    range << lowest << ".." << highest;
                    fail (op.place, "expected a number " + range.str() + " for " + name + ", got '" + excerpt (v) + "'");
                }
                return x;
            };

            if (name == "sample")
            {
                // The sample's own place is kept apart from the region's: the path may come from a
                // group, and later errors about the file point there.
                r.sampleText = v;
                r.samplePlace = op.place;
            }
            else if (name == "key")
            {
                r.lokey = r.hikey = note();
                if (! keycenterGiven)
                    r.pitchKeycenter = r.lokey;
            }
            else if (name == "lokey")
                r.lokey = note();
            else if (name == "hikey")
                r.hikey = note();
            else if (name == "pitch_keycenter")
            {
                r.pitchKeycenter = note();
                keycenterGiven = true;
            }
            else if (name == "lovel")
                r.lovel = (int) integer (0, 127);
            else if (name == "hivel")
                r.hivel = (int) integer (0, 127);
            else if (name == "tune" || name == "pitch")
                r.tuneCents = real (-2400.0, 2400.0);
            else if (name == "transpose")
                r.transpose = (int) integer (-127, 127);
            else if (name == "volume")
                r.volumeDb = real (-144.0, 48.0);
            else if (name == "offset")
                r.offset = integer (0, std::int64_t (1) << 40);
            else if (name == "loop_start" || name == "loopstart")
                r.loopStart = integer (0, std::int64_t (1) << 40);
            else if (name == "loop_end" || name == "loopend")
                r.loopEnd = integer (0, std::int64_t (1) << 40);
            else if (name == "seq_position")
                r.seqPosition = (int) integer (1, 1000);
            else if (name == "trigger")
            {
                const auto t = lower (v);
                if (t != "attack" && t != "release" && t != "first" && t != "legato" && t != "release_key")
                    fail (op.place, "expected attack, release, first, legato or release_key for trigger, got '" + v + "'");
                r.trigger = t;
            }
            else if (name == "loop_mode" || name == "loopmode")
            {
                const auto m = lower (v);
                if (m == "no_loop")
                    r.loopMode = LoopMode::noLoop;
                else if (m == "one_shot")
                    r.loopMode = LoopMode::oneShot;
                else if (m == "loop_continuous")
                    r.loopMode = LoopMode::continuous;
                else if (m == "loop_sustain")
                    r.loopMode = LoopMode::sustain;
                else
                    fail (op.place, "expected no_loop, one_shot, loop_continuous or loop_sustain for " + name + ", got '" + excerpt (v) + "'");
            }
        }

        if (r.sampleText.empty())
            fail (r.place, "expected sample= in this region (or in its group), found none");
        // A sample name starting with '*' names a built-in generator, not a file. Such regions are
        // counted and dropped before the path check, which would look for them on disk.
        if (r.sampleText.front() == '*')
        {
            ++library.generatorRegions;
            return;
        }
        // hikey = -1 passes with any lokey: it marks a region that no key plays, not a reversed
        // range.
        if (r.lokey > r.hikey && r.hikey >= 0)
            fail (r.place, "expected lokey <= hikey, got " + std::to_string (r.lokey) + " > " + std::to_string (r.hikey));
        if (r.lovel > r.hivel)
            fail (r.place, "expected lovel <= hivel, got " + std::to_string (r.lovel) + " > " + std::to_string (r.hivel));

        const fs::path base = defaultPath.empty() ? baseDir : baseDir / defaultPath;
        // Checks where the path points, not that the file exists; a missing recording shows up
        // only when it is decoded. The root goes along with the region so that findSampleFile can
        // repeat the check then.
        r.sample = confinedPath (r.sampleText, base, library.root, r.samplePlace, "sample");
        r.root = library.root;

        if (library.regions.size() >= limits.maxRegions)
            fail (r.place, "more than " + std::to_string (limits.maxRegions) + " regions");
        // Regions stay in the order they were written, which the mapping needs to pick the first
        // of several that overlap.
        library.regions.push_back (std::move (r));
    }
};

} // namespace

// Takes a number 0..127 or a name with an octave, where c4 is 60: (4 + 1) * 12 + 0. `note` is
// written only on success.
bool parseNote (const std::string& text, int& note)
{
    std::int64_t number = 0;
    if (parseInteger (text, 0, 127, number))
    {
        note = (int) number;
        return true;
    }
    if (text.size() < 2)
        return false;
    static const int semitones[] = { 9, 11, 0, 2, 4, 5, 7 }; // a b c d e f g
    const char letter = (char) std::tolower ((unsigned char) text[0]);
    if (letter < 'a' || letter > 'g')
        return false;
    // Semitones above the c of the same octave, so a and b are the highest. An accidental may step
    // outside 0..11 and carries over: cb4 is 60 - 1 = 59, the same key as b3.
    int value = semitones[letter - 'a'];
    size_t i = 1;
    if (text[i] == '#')
    {
        ++value;
        ++i;
    }
    else if (text[i] == 'b' && i + 1 < text.size() && text[i + 1] != '\0')
    {
        --value;
        ++i;
    }
    std::int64_t octave = 0;
    if (! parseInteger (text.substr (i), -1, 9, octave))
        return false;
    const std::int64_t n = (octave + 1) * 12 + value;
    // The octave limits alone are not enough: g9 is 127, but g#9 would be 128 and cb-1 would be
    // -1, the value that elsewhere means no key.
    if (n < 0 || n > 127)
        return false;
    note = (int) n;
    return true;
}

// Finds the recording even when the library's spelling differs from the disk in upper and lower
// case. Returns an empty path when nothing matches or the match lies outside `root`, which must be
// a resolved path.
fs::path findSampleFile (const fs::path& sample, const fs::path& root)
{
    std::error_code ec;
    // Run on every result, since a name matched on disk may be a link that leads out of the root.
    // It returns the path as found, not the resolved one.
    const auto inside = [&] (const fs::path& found) {
        const auto real = fs::weakly_canonical (found, ec);
        return ! ec && isInside (real, root) && fs::is_regular_file (real, ec) ? found : fs::path {};
    };
    if (fs::is_regular_file (sample, ec))
        return inside (sample);

    // Walk down from the deepest folder that exists, matching each name without case.
    fs::path existing = sample;
    // Deepest name first, hence the reverse walk below. For /lib/samples/c4.wav with only
    // /lib/Samples/C4.WAV on disk it holds c4.wav, then samples, and the search starts in /lib.
    std::vector<fs::path> missing;
    while (! existing.empty() && ! fs::exists (existing, ec))
    {
        missing.push_back (existing.filename());
        existing = existing.parent_path();
    }
    if (existing.empty())
        return {};
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    {
        fs::path match;
        // The first matching entry is taken and never reconsidered. A folder that cannot be listed
        // gives no entries, so it ends as not found instead of throwing.
        for (const auto& entry : fs::directory_iterator (existing, ec))
            if (lower (entry.path().filename().string()) == lower (it->string()))
            {
                match = entry.path();
                break;
            }
        if (match.empty())
            return {};
        existing = match;
    }
    return inside (existing);
}

Library readLibrary (const fs::path& sfzFile, const fs::path& root, const Limits& limits)
{
    std::error_code ec;
    const fs::path file = fs::absolute (sfzFile, ec).lexically_normal();
    if (ec || ! fs::is_regular_file (file, ec))
        throw ReadError (sfzFile.string() + ": cannot open (expected an existing .sfz file)");
    // Without a given root, the library is taken to be the folder above the .sfz file's own:
    // /lib/sfz/piano.sfz gives /lib, so samples in /lib/samples can be reached through
    // "../samples".
    fs::path top = root.empty() ? file.parent_path().parent_path() : fs::absolute (root).lexically_normal();
    if (top.empty())
        top = file.parent_path();
    // Links inside the root's own path are followed once, here; the checks then compare
    // resolved paths against the resolved root.
    const fs::path resolvedRoot = fs::weakly_canonical (top, ec);
    const fs::path resolvedFile = fs::weakly_canonical (file, ec);
    Reader reader (resolvedFile, resolvedRoot, limits);
    // Making the Reader opens nothing, so a file outside the root is refused here before any of it
    // is read.
    if (! isInside (resolvedFile, resolvedRoot))
        throw ReadError (sfzFile.string() + ": lies outside the library folder " + resolvedRoot.string());
    return reader.run();
}

} // namespace sonabrix::sfz
