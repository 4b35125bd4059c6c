#include "app/progress.h"

#include <cinttypes>

#include <unistd.h>

namespace hushband {

namespace {

std::string clockTime(int64_t seconds, bool withHours) {
    char text[32];
    if (withHours) {
        std::snprintf(text, sizeof text, "%" PRId64 ":%02d:%02d", seconds / 3600, static_cast<int>(seconds / 60 % 60),
                      static_cast<int>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%" PRId64 ":%02d", seconds / 60, static_cast<int>(seconds % 60));
    }
    return text;
}

} // namespace

std::string progressText(int64_t samplesDone, int64_t totalSamples, int32_t sampleRate) {
    const int64_t percent = totalSamples > 0 ? samplesDone * 100 / totalSamples : 100;
    const int64_t rate = sampleRate > 0 ? sampleRate : 1;
    const int64_t totalSeconds = totalSamples / rate;
    const bool withHours = totalSeconds >= 3600;
    char text[96];
    std::snprintf(text, sizeof text, "%4" PRId64 "%%  %s of %s", percent, clockTime(samplesDone / rate, withHours).c_str(),
                  clockTime(totalSeconds, withHours).c_str());
    return text;
}

ProgressDisplay::ProgressDisplay(int64_t totalSamples, int32_t sampleRate, std::FILE* out, bool shown, Clock clock)
    : totalSamples_(totalSamples), sampleRate_(sampleRate), out_(out), shown_(shown), clock_(std::move(clock)) {}

void ProgressDisplay::update(int64_t samplesDone) {
    if (!shown_) {
        return;
    }
    const auto now = clock_();
    if (drawn_ && now - lastDraw_ < redrawInterval) {
        return;
    }
    // The text only grows as samplesDone does, so it always covers the previous one.
    const std::string line = progressText(samplesDone, totalSamples_, sampleRate_);
    std::fprintf(out_, "\r%s", line.c_str());
    std::fflush(out_);
    drawn_ = true;
    lastDraw_ = now;
    width_ = line.size();
}

void ProgressDisplay::clear() {
    if (!drawn_) {
        return;
    }
    std::fprintf(out_, "\r%s\r", std::string(width_, ' ').c_str());
    std::fflush(out_);
    drawn_ = false;
    width_ = 0;
}

ProgressDisplay terminalProgress(int64_t totalSamples, int32_t sampleRate) {
    return ProgressDisplay(totalSamples, sampleRate, stderr, ::isatty(STDERR_FILENO) == 1);
}

} // namespace hushband
