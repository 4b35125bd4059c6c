#include "app/command_line.h"

#include <cassert>
#include <cstdlib>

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
    const size_t slash = inputPath.rfind('/');
    const size_t dot = inputPath.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) && dot > 0;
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

} // namespace hushband
