#include "app/command_line.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "file_io/paths.h"

namespace hushband {

namespace {

// Word position where the form's edges, thresholds and caps start (0 when the form has none).
struct WordLayout {
    int firstEdge;
    int firstThreshold;
    int firstCap;
};

WordLayout wordLayout(ArgumentForm form) {
    switch (form) {
    case ArgumentForm::PathAndEdges:
        return {2, 0, 0};
    case ArgumentForm::Coefficients:
        return {0, 2, 6};
    case ArgumentForm::Full:
        return {2, 5, 9};
    case ArgumentForm::OnlyPath:
        break;
    }
    return {0, 0, 0};
}

// The whole word is a number as strtod reads it (atof takes the same prefix).
bool whollyNumber(const std::string& word) {
    char* end = nullptr;
    std::strtod(word.c_str(), &end);
    return end != word.c_str() && *end == '\0';
}

// The word ends in an extension that names a sound file the program writes.
bool looksLikeSoundFile(const std::string& word) {
    return !extensionOf(word).empty() && outputContainer(word, Container::wav).known;
}

std::string quotedWord(const std::string& word) {
    return "'" + word + "'";
}

// The name of the tuning value at word `position` of `layout`, as the help text names them.
std::string tuningName(const WordLayout& layout, int position) {
    if (layout.firstEdge > 0 && position < layout.firstEdge + 3) {
        return "E" + std::to_string(position - layout.firstEdge);
    }
    if (position < layout.firstCap) {
        return "T" + std::to_string(position - layout.firstThreshold);
    }
    return "C" + std::to_string(position - layout.firstCap);
}

// evaluated in double, stored as float
float normalisedEdge(double hertz, int32_t sampleRate) {
    return static_cast<float>(hertz / static_cast<double>(sampleRate));
}

} // namespace

ArgumentForm argumentForm(int wordCount) {
    switch (wordCount) {
    case pathAndEdgesWordCount:
        return ArgumentForm::PathAndEdges;
    case coefficientsWordCount:
        return ArgumentForm::Coefficients;
    case fullWordCount:
        return ArgumentForm::Full;
    default:
        return ArgumentForm::OnlyPath;
    }
}

std::string inputPath(const Words& words) {
    return words.size() > 1 ? words[1] : defaultInputPath;
}

std::string defaultOutputPath(const std::string& inputPath, Container inputContainer) {
    if (inputContainer == Container::wav) {
        return "output.wav";
    }
    // The input's own spelling of its extension ("take.FLAC" gives output.FLAC) when it names the
    // input's container (Vorbis and Opus both live in Ogg files).
    const size_t dot = extensionDot(inputPath);
    const bool hasExtension = dot != std::string::npos;
    const ContainerChoice named = outputContainer(inputPath, inputContainer);
    const auto ogg = [](Container container) { return container == Container::ogg || container == Container::opus; };
    if (hasExtension && named.known &&
        (named.container == inputContainer || (ogg(named.container) && ogg(inputContainer)))) {
        return "output" + inputPath.substr(dot);
    }
    return std::string("output.") + containerExtension(inputContainer);
}

const char* formLine(ArgumentForm form) {
    switch (form) {
    case ArgumentForm::PathAndEdges:
        return "path and critbands accepted \n";
    case ArgumentForm::Full:
        return "full parameter accepted \n";
    case ArgumentForm::Coefficients:
        return "coeffs accepted \n";
    case ArgumentForm::OnlyPath:
        break;
    }
    return "only path accepted \n";
}

TuningValues tuningValues(const Words& words, int32_t sampleRate) {
    assert(sampleRate > 0);
    TuningValues values;
    const WordLayout layout = wordLayout(argumentForm(static_cast<int>(words.size())));
    for (size_t i = 0; i < defaultEdgesHz.size(); ++i) {
        const double hertz = layout.firstEdge > 0 ? std::atof(words[layout.firstEdge + i].c_str()) : defaultEdgesHz[i];
        values.edges.edges[i] = normalisedEdge(hertz, sampleRate);
    }
    if (layout.firstThreshold > 0) {
        auto& thresholds = values.coefficients.ratioThresholds;
        auto& caps = values.coefficients.ratioCaps;
        for (size_t band = 0; band < thresholds.size(); ++band) {
            thresholds[band] = static_cast<float>(std::atof(words[layout.firstThreshold + band].c_str()));
            caps[band] = static_cast<float>(std::atof(words[layout.firstCap + band].c_str()));
        }
    }
    return values;
}

std::vector<std::string> wordNotes(const Words& words, bool optionsGiven,
                                   const std::function<bool(const std::string&)>& exists) {
    std::vector<std::string> notes;
    if (words.size() <= 1) {
        if (optionsGiven) {
            notes.push_back(std::string("no input named: reading ") + defaultInputPath);
        }
        return notes;
    }
    const ArgumentForm form = argumentForm(static_cast<int>(words.size()));
    if (form == ArgumentForm::OnlyPath) {
        // Extra numbers are the old way of asking for defaults and pass without a word; other
        // words were most likely meant as something else.
        if (words.size() == 2 || std::all_of(words.begin() + 2, words.end(), whollyNumber)) {
            return notes;
        }
        std::string note = "ignored";
        std::string outputName; // a sound file's name that names no file yet
        bool namesFiles = false;
        for (size_t i = 2; i < words.size(); ++i) {
            note += " " + quotedWord(words[i]);
            if (looksLikeSoundFile(words[i])) {
                if (!exists(words[i])) {
                    outputName = outputName.empty() ? words[i] : outputName;
                } else {
                    namesFiles = true;
                }
            }
        }
        note += " (after the input, 3, 8 or 11 numbers set the tuning; any other count sets none)";
        if (!outputName.empty()) {
            note += "; to name the output, use -o " + outputName;
        } else if (namesFiles) {
            note += "; one input is read per run";
        }
        notes.push_back(note);
        return notes;
    }
    const WordLayout layout = wordLayout(form);
    for (size_t i = 2; i < words.size(); ++i) {
        const std::string& word = words[i];
        const bool number = whollyNumber(word);
        const bool file = exists(word);
        if (number && !file) {
            continue;
        }
        char value[32];
        std::snprintf(value, sizeof value, "%g", std::atof(word.c_str()));
        std::string note = "tuning word " + tuningName(layout, static_cast<int>(i)) + " " + quotedWord(word);
        if (!number) {
            note += " is not a number";
        }
        if (file) {
            note += number ? " names a file too" : " but names a file";
        }
        notes.push_back(note + "; read as " + value);
    }
    return notes;
}

} // namespace hushband
