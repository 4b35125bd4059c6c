// The options of the command line, taken out of the words before the words choose the
// argument form.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "wiener/wiener.h"

namespace hushband {

struct ProgramOptions {
    // The words left after the options, program name first: they choose the argument form by
    // their count, as the whole command line does when it names no option.
    std::vector<std::string> words;
    std::optional<std::string> output; // -o PATH; "-" is standard output
    std::optional<std::string> noise;  // --noise START-END, auto, or a noise profile's file
    std::optional<std::string> saveNoise; // --save-noise FILE: where the learnt noise is saved
    std::optional<Method> method;         // --method subtract|wiener
    WienerCoefficients wiener;            // --wiener-floor, --wiener-smoothing, --wiener-frame
    std::string wienerOption;             // those given, as written, space-separated; empty: none
    bool help = false;
    bool version = false;
    bool quiet = false;
    bool anyOption = false; // some option was given ("--" alone is none)
};

struct ParsedOptions {
    ProgramOptions options;
    std::string error; // one line naming the problem ("unknown option '--quite'"), else empty
};

// Options are taken anywhere among the words, GNU style: "--name", "--name VALUE",
// "--name=VALUE", "-x", "-x VALUE", "-xVALUE", and flags in one cluster ("-qh"), up to a word
// "--", after which every word is a word. A lone "-" and a word that starts like a number
// ("-5", "-1e3", "-.5", "-inf", "-5x") are words. Long names are taken only when spelled out.
ParsedOptions parseOptions(int argc, const char* const* argv);

// One line per option for the help text, each ending in a line end.
std::string optionsHelp();

} // namespace hushband
