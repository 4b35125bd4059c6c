// The command line: the input path, the argument form chosen by the word count, and
// the band edges and per-band coefficients that the form sets.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio_file/audio_file.h"
#include "suppress/bands.h"

namespace hushband {

// The forms, told apart by the number of words including the program's own name.
enum class ArgumentForm {
    OnlyPath,     // any other count: the path if present; extra words ignored, everything default
    PathAndEdges, // path, three band edges in Hz
    Coefficients, // path, four ratioThresholds, four ratioCaps; edges default
    Full,         // path, three band edges in Hz, four ratioThresholds, four ratioCaps
};

constexpr int pathAndEdgesWordCount = 5;
constexpr int coefficientsWordCount = 10;
constexpr int fullWordCount = 13;

constexpr const char* defaultInputPath = "original.wav";
constexpr std::array<double, 3> defaultEdgesHz{50.0, 8000.0, 16000.0}; // edge 0, 1, 2

// The form of `wordCount` words, the program's name included.
ArgumentForm argumentForm(int wordCount);

// The words left after the options, program name first (ProgramOptions::words).
using Words = std::vector<std::string>;

// words[1] when there is one, else defaultInputPath.
std::string inputPath(const Words& words);

// Where the result goes when no -o names a place, in the working directory: output.wav for a
// WAV input, else "output." and the input path's extension ("output.flac"), or the usual one of
// the input's container when the path has none that names it (standard input, say).
std::string defaultOutputPath(const std::string& inputPath, Container inputContainer);

// The status line the verbose program prints for the form, line end included.
const char* formLine(ArgumentForm form);

struct TuningValues {
    BandEdges edges;               // Hz / sampleRate
    BandCoefficients coefficients; // per band
};

// The edges and coefficients of the run: words converted with atof (0 for a word without
// a numeric prefix), defaults for everything the form does not set. sampleRate > 0.
TuningValues tuningValues(const Words& words, int32_t sampleRate);

// Notes on words read in a way the user likely did not mean, one line each, without the
// program's name or a line end: words the form ignores (when one of them is not wholly a number),
// tuning words that are not wholly numbers or that name existing files, and the default input
// taken while options were given. `optionsGiven`: the command line held an option; `exists`:
// whether a path names an existing file. Notes change nothing in the run.
std::vector<std::string> wordNotes(const Words& words, bool optionsGiven,
                                   const std::function<bool(const std::string&)>& exists);

} // namespace hushband
