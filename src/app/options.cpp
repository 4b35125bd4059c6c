/*
 * Parses command-line words into ProgramOptions from one table of rows, each holding an option's
 * long and short name, its value's name, its help line and a setter. parseOptions looks a row up
 * by name and passes the value to the row's setter. A non-empty return from the setter becomes the
 * single error and ends the scan. optionsHelp builds the help text from the same table, so a row
 * added there is both parsed and listed. The coefficient setters also record each Wiener option
 * written in wienerOption, which lets them refuse repeats and lets the caller name the first one
 * given.
 */
#include "app/options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hushband {

namespace {

// Sets an option from its value (empty for a flag); returns the problem, else empty. `shown`
// is the option as it was written ("-o", "--output"), for the message.
using OptionSetter = std::string (*)(ProgramOptions& options, const std::string& value, const std::string& shown);

// One row per option; a null valueName makes it a flag, which parseOptions hands an empty value
// and for which it refuses "--name=VALUE".
struct OptionRow {
    const char* longName; // without the leading "--"
    char shortName;       // '\0' when the option has none
    const char* valueName; // nullptr for a flag
    const char* help;
    OptionSetter set;
};

// A second use of the option fails even with the same value, and an empty value such as
// "--output=" fails too; in both cases the field keeps its state.
std::string setOnce(std::optional<std::string>& field, const std::string& value, const std::string& shown) {
    if (field) {
        return "option '" + shown + "' given twice";
    }
    if (value.empty()) {
        return "option '" + shown + "' needs a non-empty value";
    }
    field = value;
    return {};
}

// A number in [low, high] (`lowOpen`: above low), the whole value read, for a coefficient option.
std::string setNumber(double& field, bool lowOpen, double low, double high, ProgramOptions& options,
                      const std::string& value, const std::string& shown) {
    // Repeats are found by searching the space-separated list of Wiener options written so far for
    // `shown`.
    if (!options.wienerOption.empty() && options.wienerOption.find(shown) != std::string::npos) {
        return "option '" + shown + "' given twice";
    }
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    // Refused when empty, when strtod stops before the end ("-20dB"), when not finite, or out of
    // range; with lowOpen the low bound itself is refused. Example: "--wiener-smoothing 1" gives
    // "takes a number 0 to 0.999, not '1'".
    if (value.empty() || *end != '\0' || !std::isfinite(number) || number > high || number < low ||
        (lowOpen && number == low)) {
        char range[96];
        std::snprintf(range, sizeof range, lowOpen ? "above %g, up to %g" : "%g to %g", low, high);
        return "option '" + shown + "' takes a number " + range + ", not '" + value + "'";
    }
    field = number;
    // After "--wiener-floor -20 --wiener-frame 40", wienerOption is "--wiener-floor
    // --wiener-frame".
    options.wienerOption += (options.wienerOption.empty() ? "" : " ") + shown;
    return {};
}

// The rows' order is the help text's order; each lambda binds its row to one field of
// ProgramOptions.
const OptionRow optionRows[] = {
    {"output", 'o', "PATH", "write the result to PATH, in the format its extension names ('-': WAV on standard output)",
     [](ProgramOptions& o, const std::string& v, const std::string& shown) { return setOnce(o.output, v, shown); }},
    {"noise", '\0', "WHERE", "learn the noise from START-END (seconds or M:SS.s) or auto (quietest frames), or "
                            "use a --save-noise FILE",
     [](ProgramOptions& o, const std::string& v, const std::string& shown) { return setOnce(o.noise, v, shown); }},
    {"save-noise", '\0', "FILE", "save the noise learnt with --noise START-END or auto to FILE",
     [](ProgramOptions& o, const std::string& v, const std::string& shown) { return setOnce(o.saveNoise, v, shown); }},
    {"method", '\0', "NAME", "subtract (the default: spectral subtraction in bands) or wiener (windowed frames and a "
                            "Wiener gain on the noise learnt as --noise names it, auto without one)",
     [](ProgramOptions& o, const std::string& v, const std::string& shown) {
         if (o.method) {
             return "option '" + shown + "' given twice";
         }
         if (v != "subtract" && v != "wiener") {
             return "option '" + shown + "' takes subtract or wiener, not '" + v + "'";
         }
         o.method = v == "wiener" ? Method::wiener : Method::subtract;
         return std::string();
     }},
    {"wiener-floor", '\0', "DB", "--method wiener: the lowest gain in dB, -80 to 0 (default -35)",
     [](ProgramOptions& o, const std::string& v, const std::string& shown) {
         return setNumber(o.wiener.floorDb, false, minFloorDb, maxFloorDb, o, v, shown);
     }},
    {"wiener-smoothing", '\0', "A", "--method wiener: the previous frame's weight in the a-priori SNR, 0 to 0.999 "
                                    "(default 0.8)",
     [](ProgramOptions& o, const std::string& v, const std::string& shown) {
         return setNumber(o.wiener.smoothing, false, 0.0, 0.999, o, v, shown);
     }},
    {"wiener-frame", '\0', "MS", "--method wiener: the frame duration in ms, 4 to 500, taken to the nearest power "
                                 "of two of samples (default 80)",
     [](ProgramOptions& o, const std::string& v, const std::string& shown) {
         return setNumber(o.wiener.frameMs, false, minFrameMs, maxFrameMs, o, v, shown);
     }},
    {"quiet", 'q', nullptr, "print no console lines and wait for no key; errors still go to standard error",
     [](ProgramOptions& o, const std::string&, const std::string&) { o.quiet = true; return std::string(); }},
    {"help", 'h', nullptr, "show this text",
     [](ProgramOptions& o, const std::string&, const std::string&) { o.help = true; return std::string(); }},
    {"version", '\0', nullptr, "show the version",
     [](ProgramOptions& o, const std::string&, const std::string&) { o.version = true; return std::string(); }},
};

// Only an exact match counts, so a prefix such as "--out" is an unknown option.
const OptionRow* findLong(const std::string& name) {
    for (const OptionRow& row : optionRows) {
        if (name == row.longName) {
            return &row;
        }
    }
    return nullptr;
}

const OptionRow* findShort(char name) {
    for (const OptionRow& row : optionRows) {
        if (row.shortName != '\0' && row.shortName == name) {
            return &row;
        }
    }
    return nullptr;
}

// A word that strtod would take a number from, as atof does with the tuning words.
bool startsLikeNumber(const char* word) {
    char* end = nullptr;
    std::strtod(word, &end);
    return end != word;
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

} // namespace

ParsedOptions parseOptions(int argc, const char* const* argv) {
    ParsedOptions parsed;
    ProgramOptions& options = parsed.options;
    std::string& error = parsed.error;
    if (argc > 0) {
        options.words.emplace_back(argv[0]);
    }
    bool optionsEnded = false;
    // The scan stops at the first error; words after it are not read.
    for (int i = 1; i < argc && error.empty(); ++i) {
        const char* word = argv[i];
        // A word is plain after "--", when it does not start with '-', when it is "-" alone, or
        // when it reads as a number, so "-5" stays a tuning word and is not taken as an option.
        if (optionsEnded || word[0] != '-' || word[1] == '\0' || startsLikeNumber(word)) {
            options.words.emplace_back(word);
            continue;
        }
        if (word[1] == '-') {
            if (word[2] == '\0') {
                optionsEnded = true;
                continue;
            }
            // Set even for an unknown name; "--" alone has already been handled above, so it does
            // not count.
            options.anyOption = true;
            const char* equals = std::strchr(word + 2, '=');
            // The name ends at the first '=', so "--output=a=b.wav" gives the name "output" and
            // the value "a=b.wav".
            const std::string name = equals ? std::string(word + 2, equals) : std::string(word + 2);
            const OptionRow* row = findLong(name);
            const std::string shown = "--" + name;
            if (row == nullptr) {
                error = "unknown option " + quoted(shown);
            } else if (row->valueName == nullptr) {
                if (equals) {
                    error = "option " + quoted(shown) + " takes no value";
                } else {
                    error = row->set(options, {}, shown);
                }
            } else if (equals) {
                error = row->set(options, equals + 1, shown);
            } else if (i + 1 < argc) {
                // The next word is taken whole as the value, even one starting with '-', which is
                // how "--wiener-floor -20" gets its negative value.
                error = row->set(options, argv[++i], shown);
            } else {
                error = "option " + quoted(shown) + " needs a value";
            }
            continue;
        }
        // A cluster of short options; one that takes a value takes the rest of the word, or
        // the next word.
        options.anyOption = true;
        // Flags are set one after another; in "-qoout.wav", q sets quiet and o takes "out.wav" as
        // its value.
        for (const char* letter = word + 1; *letter != '\0' && error.empty(); ++letter) {
            const OptionRow* row = findShort(*letter);
            const std::string shown = std::string("-") + *letter;
            if (row == nullptr) {
                error = "unknown option " + quoted(shown);
            } else if (row->valueName == nullptr) {
                error = row->set(options, {}, shown);
            } else {
                if (letter[1] != '\0') {
                    error = row->set(options, letter + 1, shown);
                } else if (i + 1 < argc) {
                    error = row->set(options, argv[++i], shown);
                } else {
                    error = "option " + quoted(shown) + " needs a value";
                }
                // The rest of the word, or the next word, was the value, so no more letters are
                // read from this word.
                break;
            }
        }
    }
    return parsed;
}

std::string optionsHelp() {
    std::string text;
    for (const OptionRow& row : optionRows) {
        // Either "  -x, " or six spaces, so that every long name starts in the same column.
        std::string names = row.shortName != '\0' ? std::string("  -") + row.shortName + ", " : std::string("      ");
        names += std::string("--") + row.longName;
        if (row.valueName != nullptr) {
            names += std::string(" ") + row.valueName;
        }
        // Padded to 22 columns: "  -o, --output PATH" is 19 characters and gets 3 spaces. "
        // --wiener-smoothing A" is 26 characters, so it gets two spaces instead.
        if (names.size() < 22) {
            names.resize(22, ' ');
        } else {
            names += "  ";
        }
        text += names + row.help + "\n";
    }
    return text;
}

} // namespace hushband
