#include "engine/learnt_noise.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "engine/sizes.h"
#include "spectral/analysis.h"

namespace hushband {

namespace {

constexpr int32_t frameHop = frameLength - frameOverlap;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A count of seconds: digits with an optional fraction (`12`, `1.5`, `1.`, `.5`), read without
// the locale's say. `integerDigits` receives the number of digits before the point.
std::optional<double> plainSeconds(const std::string& text, std::size_t& integerDigits) {
    std::size_t i = 0;
    while (i < text.size() && isDigit(text[i])) {
        ++i;
    }
    integerDigits = i;
    std::size_t fractionDigits = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) {
            ++i;
            ++fractionDigits;
        }
    }
    if (i != text.size() || integerDigits + fractionDigits == 0) {
        return std::nullopt;
    }
    double value = 0.0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (status != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// One end of a stretch: seconds, or minutes and seconds with at most two digits before the
// seconds' point and a value below 60.
std::optional<double> timePoint(const std::string& text) {
    std::size_t integerDigits = 0;
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        return plainSeconds(text, integerDigits);
    }
    const std::string minutesText = text.substr(0, colon);
    if (minutesText.empty() || !std::all_of(minutesText.begin(), minutesText.end(), isDigit)) {
        return std::nullopt;
    }
    const std::optional<double> seconds = plainSeconds(text.substr(colon + 1), integerDigits);
    if (!seconds || integerDigits == 0 || integerDigits > 2 || *seconds >= 60.0) {
        return std::nullopt;
    }
    double minutes = 0.0;
    const auto [end, status] = std::from_chars(minutesText.data(), minutesText.data() + minutesText.size(), minutes);
    if (status != std::errc() || end != minutesText.data() + minutesText.size() || !std::isfinite(minutes)) {
        return std::nullopt;
    }
    return minutes * 60.0 + *seconds;
}

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", seconds);
    return text;
}

std::string quoted(const std::string& text) { return "--noise " + text + ": "; }

// One frame at a time: its samples (zero beyond the recording), its spectra and the analysis's
// work rows, kept from frame to frame.
struct FrameAnalysis {
    std::vector<float> frame; // frameLength
    FrameSpectra spectra;     // one frame's
    AnalysisScratch scratch;
};

// Frame `start`'s samples and spectra into `analysis`.
std::string analyseFrameAt(const SampleSource& source, int64_t start, FrameAnalysis& analysis) {
    analysis.frame.resize(frameLength);
    std::string error = source(start, frameLength, analysis.frame.data());
    if (error.empty()) {
        analyseFrames(analysis.frame.data(), frameLength, frameOverlap, frameLength, analysis.spectra,
                      analysis.scratch);
        assert(analysis.spectra.frameCount == 1);
    }
    return error;
}

// The frame's magnitudes are all above 0.
bool fitToLearnFrom(const FrameSpectra& spectra) {
    const float* magnitudes = spectra.magnitudes.row(0);
    return std::all_of(magnitudes, magnitudes + spectra.magnitudes.rowLength(), [](float m) { return m > 0.0f; });
}

} // namespace

ParsedNoiseRequest parseNoiseRequest(const std::string& text) {
    ParsedNoiseRequest parsed;
    if (text == "auto") {
        parsed.request.quietest = true;
        return parsed;
    }
    const std::size_t dash = text.find('-');
    std::optional<double> start;
    std::optional<double> end;
    if (dash != std::string::npos && text.find('-', dash + 1) == std::string::npos) {
        start = timePoint(text.substr(0, dash));
        end = timePoint(text.substr(dash + 1));
    }
    if (!start || !end) {
        parsed.error = quoted(text) + "expected auto, or START-END in seconds (0.5-2) or in minutes and seconds "
                                      "(0:00.5-0:02)";
        parsed.otherForm = true;
        return parsed;
    }
    if (*end < *start) {
        parsed.error = quoted(text) + "the stretch ends before it starts";
        return parsed;
    }
    parsed.request.startSeconds = *start;
    parsed.request.endSeconds = *end;
    return parsed;
}

StretchFrames stretchFrames(const NoiseRequest& request, const std::string& text, int32_t sampleRate,
                            int64_t sampleCount) {
    assert(!request.quietest && sampleRate > 0);
    StretchFrames frames;
    const double rate = static_cast<double>(sampleRate);
    const double endPosition = request.endSeconds * rate;
    // Compared before rounding, so that a huge end cannot overflow the sample index.
    const bool pastTheEnd = endPosition > static_cast<double>(sampleCount) + 0.5;
    const int64_t end = pastTheEnd ? sampleCount + 1 : std::llround(endPosition);
    if (pastTheEnd || end > sampleCount) {
        frames.error = quoted(text) + "the stretch ends past the end of the recording (" +
                       secondsText(static_cast<double>(sampleCount) / rate) + " s)";
        return frames;
    }
    const int64_t first = std::llround(request.startSeconds * rate);
    if (end - first < frameLength) {
        frames.error = quoted(text) + "the stretch is shorter than one frame (" + std::to_string(frameLength) +
                       " samples, " + secondsText(frameLength / rate) + " s at " + std::to_string(sampleRate) +
                       " Hz)";
        return frames;
    }
    for (int64_t start = first; start + frameLength <= end; start += frameHop) {
        frames.starts.push_back(start);
    }
    return frames;
}

QuietestFrames quietestFrames(const SampleSource& source, int64_t sampleCount, int32_t sampleRate) {
    assert(sampleRate > 0);
    QuietestFrames quietest;
    const int64_t searched = std::min<int64_t>(sampleCount, static_cast<int64_t>(quietestSeconds) * sampleRate);
    const int64_t frameCount = searched < frameLength ? 0 : (searched - frameLength) / frameHop + 1;
    quietest.wanted = static_cast<std::size_t>(std::max<int64_t>(1, frameCount / 10));

    // The energies, read in runs of frames that share their overlaps, so that the stretch is
    // read about once and memory stays small.
    constexpr int64_t framesPerRead = 30;
    std::vector<std::pair<double, int64_t>> energies; // (energy, first sample), frames of silence left out
    std::vector<float> samples;
    for (int64_t k = 0; k < frameCount; k += framesPerRead) {
        const int64_t count = std::min(framesPerRead, frameCount - k);
        const int64_t first = k * frameHop;
        samples.resize(static_cast<std::size_t>((count - 1) * frameHop + frameLength));
        quietest.error = source(first, static_cast<int64_t>(samples.size()), samples.data());
        if (!quietest.error.empty()) {
            quietest.candidates.clear();
            return quietest;
        }
        for (int64_t i = 0; i < count; ++i) {
            const float* frame = samples.data() + i * frameHop;
            double energy = 0.0;
            for (int32_t t = 0; t < frameLength; ++t) {
                energy += static_cast<double>(frame[t]) * static_cast<double>(frame[t]);
            }
            if (energy > 0.0) {
                energies.emplace_back(energy, first + i * frameHop);
            }
        }
    }
    // Pairs order by energy, then by position: equal energies keep file order.
    std::sort(energies.begin(), energies.end());
    quietest.candidates.reserve(energies.size());
    for (const auto& entry : energies) {
        quietest.candidates.push_back(entry.second);
    }
    return quietest;
}

LearntNoise learnNoise(const SampleSource& source, const std::vector<int64_t>& candidates, std::size_t wanted) {
    LearntNoise learnt;
    FrameAnalysis analysis;

    // Mostly every frame asked for is fit, and one pass learns from them. Should one not be, the
    // candidates are looked over in order of preference for the wanted number of fit ones, and
    // those are learnt from instead.
    learnt.frames.assign(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(
                                                                       std::min(wanted, candidates.size())));
    for (int attempt = 0; attempt < 2 && !learnt.frames.empty(); ++attempt) {
        std::sort(learnt.frames.begin(), learnt.frames.end());
        NoiseEstimator estimator(fftLengthFor(frameLength), static_cast<int32_t>(learnt.frames.size()));
        bool allFit = true;
        for (const int64_t start : learnt.frames) {
            learnt.error = analyseFrameAt(source, start, analysis);
            if (!learnt.error.empty()) {
                return learnt;
            }
            if (!fitToLearnFrom(analysis.spectra)) {
                allFit = false;
                break;
            }
            estimator.add(analysis.spectra.magnitudes.row(0));
        }
        if (allFit) {
            learnt.noise = estimator.finish();
            return learnt;
        }
        assert(attempt == 0); // the second attempt takes fit frames only
        learnt.frames.clear();
        for (const int64_t start : candidates) {
            if (learnt.frames.size() == wanted) {
                break;
            }
            learnt.error = analyseFrameAt(source, start, analysis);
            if (!learnt.error.empty()) {
                return learnt;
            }
            if (fitToLearnFrom(analysis.spectra)) {
                learnt.frames.push_back(start);
            }
        }
    }
    learnt.frames.clear();
    return learnt;
}

} // namespace hushband
