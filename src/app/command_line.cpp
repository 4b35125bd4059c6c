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

ArgumentForm argumentForm(int argc) {
    switch (argc) {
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

const char* inputPath(int argc, const char* const* argv) {
    return argc > 1 ? argv[1] : defaultInputPath;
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

TuningValues tuningValues(int argc, const char* const* argv, int32_t sampleRate) {
    assert(sampleRate > 0);
    TuningValues values;
    const WordLayout layout = wordLayout(argumentForm(argc));
    for (size_t i = 0; i < defaultEdgesHz.size(); ++i) {
        const double hertz = layout.firstEdge > 0 ? std::atof(argv[layout.firstEdge + i]) : defaultEdgesHz[i];
        values.edges.edges[i] = normalisedEdge(hertz, sampleRate);
    }
    if (layout.firstThreshold > 0) {
        auto& thresholds = values.coefficients.ratioThresholds;
        auto& caps = values.coefficients.ratioCaps;
        for (size_t band = 0; band < thresholds.size(); ++band) {
            thresholds[band] = static_cast<float>(std::atof(argv[layout.firstThreshold + band]));
            caps[band] = static_cast<float>(std::atof(argv[layout.firstCap + band]));
        }
    }
    return values;
}

} // namespace hushband
