// The progress line shown on a terminal while a file is processed.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace hushband {

// "  42%  12:34 of 29:51": the share of the samples done, then the audio time done and the
// whole length, as m:ss, or h:mm:ss for files of an hour or more. Times are rounded down.
std::string progressText(int64_t samplesDone, int64_t totalSamples, int32_t sampleRate);

// One line on `out`, rewritten in place after a carriage return at most every
// redrawInterval, for a count of samples done that only grows. Shows nothing when `shown` is false, so the
// caller decides once whether its stream is a terminal. Called from one thread at a time.
class ProgressDisplay {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds redrawInterval{250};

    ProgressDisplay(int64_t totalSamples, int32_t sampleRate, std::FILE* out, bool shown,
                    Clock clock = std::chrono::steady_clock::now);
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;
    ~ProgressDisplay() { clear(); }

    // Redraws the line for samplesDone, unless it was drawn less than redrawInterval ago.
    void update(int64_t samplesDone);
    // Blanks the line and puts the cursor back at its start; later updates draw again.
    void clear();

private:
    int64_t totalSamples_;
    int32_t sampleRate_;
    std::FILE* out_;
    bool shown_;
    Clock clock_;
    bool drawn_ = false;                            // something has been drawn since the last clear
    std::chrono::steady_clock::time_point lastDraw_; // valid when drawn_
    size_t width_ = 0;                              // characters on the line now
};

// Blanks the progress line a display has left on its stream, for a run that a signal or a
// failure ends at once, where no destructor runs. Async-signal-safe: write(2) only.
void eraseProgressLineNow();

// The display for the program: on standard error, shown only when that is a terminal.
ProgressDisplay terminalProgress(int64_t totalSamples, int32_t sampleRate);

} // namespace hushband
