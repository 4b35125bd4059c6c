// The whole run of the program, from the command line to the last key press.
#pragma once

namespace hushband {

// Runs the program: takes the input path and tuning values from the command line, loads the
// WAV file, denoises it block by block and writes "output.wav" in the working directory,
// printing the console lines and waiting for a key after loading and at the end. The
// verbose run also prints the path and argument-form status lines. Standard error carries
// a progress line while the file is processed, only when it is a terminal, and one notice
// line when no block had noise-only frames, so that the output equals the input; besides
// those, only the error lines, each prefixed with programName. Returns the exit status: 0
// after a completed run or the help and version texts, 1 when the input is refused or the
// output cannot be written.
int runHushband(int argc, const char* const* argv, bool verbose, const char* programName);

} // namespace hushband
