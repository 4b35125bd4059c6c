/*
 * Draws the progress line on a terminal. ProgressDisplay formats the line with progressText and
 * rewrites it in place, no more often than the injected clock allows. Before drawing, it stores
 * the line's width and stream in two atomics, so that eraseProgressLineNow can blank the line
 * using write alone from a signal handler or a failure path. clear sets the width back to zero, so
 * a later erase writes nothing.
 */
#include "app/progress.h"

#include <atomic>
#include <cinttypes>

#include <unistd.h>

#include "file_io/descriptor_io.h"

namespace hushband {

namespace {

// One withHours serves both times so they share a shape: 3725 s gives "1:02:05" with hours, 125 s
// gives "2:05" without.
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

// What a display has on its terminal now, for eraseProgressLineNow: the width of the line (0
// when none) and the stream's descriptor.
std::atomic<size_t> lineOnScreen{0};
std::atomic<int> lineStream{-1};

} // namespace

void eraseProgressLineNow() {
    // Exchanged with zero, so a second call finds nothing to blank.
    const size_t width = lineOnScreen.exchange(0);
    const int fd = lineStream.load();
    if (width == 0 || fd < 0) {
        return;
    }
    static const char blanks[] = "                                                                ";
    (void)writeAll(fd, "\r", 1);
    // Written in pieces of at most 64 spaces, the length of blanks.
    for (size_t left = width; left > 0;) {
        const size_t part = left < sizeof blanks - 1 ? left : sizeof blanks - 1;
        (void)writeAll(fd, blanks, part);
        left -= part;
    }
    (void)writeAll(fd, "\r", 1);
}

std::string progressText(int64_t samplesDone, int64_t totalSamples, int32_t sampleRate) {
    // An empty total shows 100%. Example: 1,323,000 of 2,646,000 samples at 44,100 per second
    // gives "  50%  0:30 of 1:00".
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
    // The first update after a construction or a clear always draws; later ones wait out
    // redrawInterval.
    if (drawn_ && now - lastDraw_ < redrawInterval) {
        return;
    }
    // The text only grows as samplesDone does, so it always covers the previous one.
    const std::string line = progressText(samplesDone, totalSamples_, sampleRate_);
    // Known before it is drawn, so that a signal meanwhile blanks the line it may find.
    lineStream.store(::fileno(out_));
    lineOnScreen.store(line.size());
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
    lineOnScreen.store(0);
    std::fprintf(out_, "\r%s\r", std::string(width_, ' ').c_str());
    std::fflush(out_);
    drawn_ = false;
    width_ = 0;
}

ProgressDisplay terminalProgress(int64_t totalSamples, int32_t sampleRate) {
    return ProgressDisplay(totalSamples, sampleRate, stderr, ::isatty(STDERR_FILENO) == 1);
}

} // namespace hushband
