/*
 * Checks the command-line layer. The word count picks which argument form is read, and that form
 * decides the input path, the band edges stored as fractions of the sample rate, and the ratio
 * thresholds and caps. Table cases run through a parameterised suite, one test per case named
 * after it, and compare floats exactly against values rounded the same way they are stored.
 * Further tests cover the line printed for each form, the default edges at other rates, the
 * default output name, and the notes given for words the user likely did not mean as they were
 * read.
 */
#include "app/command_line.h"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace hushband;

namespace {

// Every table case reads its edges at 48000 Hz.
constexpr int32_t rate = 48000;

// Hz as stored for a 48000 Hz input: the quotient in double, then rounded to float once.
float edge(double hertz) {
    // Rounding the double quotient to float once lets EXPECT_EQ compare floats exactly. For
    // example, edge(8000) is 1/6 rounded to float, about 0.1666667.
    return static_cast<float>(hertz / rate);
}

// The edges are the defaults for 50, 8000 and 16000 Hz. The thresholds and caps are the values
// expected when a form does not set them.
const std::array<float, 3> defaultEdges{edge(50), edge(8000), edge(16000)};
const std::array<float, 4> defaultThresholds{1.5f, 3.0f, 3.0f, 4.0f};
const std::array<float, 4> defaultCaps{3.0f, 2.0f, 3.0f, 5.0f};

// One argv, with the form its word count gives and the path, edges, thresholds and caps expected
// from it.
struct ArgumentCase {
    const char* name;
    std::vector<const char*> words; // argv, program name first
    ArgumentForm form;
    const char* path;
    std::array<float, 3> edges;
    std::array<float, 4> thresholds;
    std::array<float, 4> caps;
};

// Lets gtest print a case by its name.
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

// Counted with the program name: 1 to 3 words read only a path, 5 add three edges, 10 add eight
// coefficients, 13 set everything, and 14 falls back to the defaults. A word is read by its
// leading number, so '  12.5kHz' gives 12.5 Hz, while 'abc' and 'x' give 0.
const std::vector<ArgumentCase> argumentCases{
    {"argc1_defaults_and_original_wav", {"hushband"}, ArgumentForm::OnlyPath, "original.wav", defaultEdges,
     defaultThresholds, defaultCaps},
    {"argc2_path_only", {"hushband", "in.wav"}, ArgumentForm::OnlyPath, "in.wav", defaultEdges, defaultThresholds,
     defaultCaps},
    {"argc3_extra_word_ignored", {"hushband", "in.wav", "123"}, ArgumentForm::OnlyPath, "in.wav", defaultEdges,
     defaultThresholds, defaultCaps},
    {"argc5_edges_prefix_and_non_numeric",
     {"hushband", "in.wav", "100", "  12.5kHz", "abc"},
     ArgumentForm::PathAndEdges,
     "in.wav",
     {edge(100), edge(12.5), 0.0f},
     defaultThresholds,
     defaultCaps},
    {"argc5_default_values_equal_defaults", {"hushband", "in.wav", "50", "8000", "16000"},
     ArgumentForm::PathAndEdges, "in.wav", defaultEdges, defaultThresholds, defaultCaps},
    {"argc10_keeps_default_edges",
     {"hushband", "in.wav", "1", "2", "3", "4", "5", "6", "7", "8"},
     ArgumentForm::Coefficients,
     "in.wav",
     defaultEdges,
     {1.0f, 2.0f, 3.0f, 4.0f},
     {5.0f, 6.0f, 7.0f, 8.0f}},
    {"argc13_full_with_non_numeric_threshold",
     {"hushband", "in.wav", "100", "3e3", "-20", "x", "0.1", "-1", "2.25", "9", "8", "7", "6"},
     ArgumentForm::Full,
     "in.wav",
     {edge(100), edge(3000), edge(-20)},
     {0.0f, 0.1f, -1.0f, 2.25f},
     {9.0f, 8.0f, 7.0f, 6.0f}},
    {"argc14_falls_back_to_defaults",
     {"hushband", "in.wav", "100", "200", "300", "1", "1", "1", "1", "1", "1", "1", "1", "1"},
     ArgumentForm::OnlyPath,
     "in.wav",
     defaultEdges,
     defaultThresholds,
     defaultCaps},
};

class ArgumentForms : public testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentForms, SetPathEdgesAndCoefficientsExactly) {
    const ArgumentCase& c = GetParam();
    // argumentForm is given the count that includes the program name, as argc would be.
    const Words words(c.words.begin(), c.words.end());
    EXPECT_EQ(argumentForm(static_cast<int>(words.size())), c.form);
    EXPECT_EQ(inputPath(words), c.path);
    const TuningValues values = tuningValues(words, rate);
    EXPECT_EQ(values.edges.edges, c.edges);
    EXPECT_EQ(values.coefficients.ratioThresholds, c.thresholds);
    EXPECT_EQ(values.coefficients.ratioCaps, c.caps);
}

// Each instance is named after its case, so a failure names the argv layout.
INSTANTIATE_TEST_SUITE_P(CommandLine, ArgumentForms, testing::ValuesIn(argumentCases),
                         [](const testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

TEST(CommandLine, FormLinesByWordCount) {
    // Only counts 5, 10 and 13 have lines of their own, and every other count prints the only-path
    // line. Each line ends with a space before the newline.
    const std::vector<std::pair<int, std::string>> expected{
        {1, "only path accepted \n"},       {2, "only path accepted \n"},  {4, "only path accepted \n"},
        {5, "path and critbands accepted \n"}, {6, "only path accepted \n"}, {9, "only path accepted \n"},
        {10, "coeffs accepted \n"},         {11, "only path accepted \n"}, {12, "only path accepted \n"},
        {13, "full parameter accepted \n"}, {14, "only path accepted \n"},
    };
    for (const auto& [argc, line] : expected) {
        EXPECT_EQ(formLine(argumentForm(argc)), line) << "argc " << argc;
    }
}

TEST(CommandLine, DefaultEdgesFollowTheSampleRate) {
    const Words words{"hushband"};
    // At 16000 Hz edge 1 is half the rate and edge 2 the full rate; the values are not clamped.
    const BandEdges at16k = tuningValues(words, 16000).edges;
    // At 16000 Hz, 8000 / 16000 is exactly 0.5 and 16000 / 16000 is exactly 1.
    EXPECT_EQ(at16k.edges, (std::array<float, 3>{static_cast<float>(50.0 / 16000), 0.5f, 1.0f}));
    const BandEdges at8k = tuningValues(words, 8000).edges;
    EXPECT_EQ(at8k.edges, (std::array<float, 3>{static_cast<float>(50.0 / 8000), 1.0f, 2.0f}));
    // 48000 Hz: about 0.0010417, 0.1666667, 0.3333333.
    const BandEdges at48k = tuningValues(words, 48000).edges;
    // The 1e-7 tolerance allows for the float rounding of each quotient.
    EXPECT_NEAR(at48k.edges[0], 0.0010417, 1e-7);
    EXPECT_NEAR(at48k.edges[1], 0.1666667, 1e-7);
    EXPECT_NEAR(at48k.edges[2], 0.3333333, 1e-7);
}

// Without -o: output.wav for WAV, else the input's own extension when it names the input's
// container, else the container's usual one.
TEST(CommandLine, DefaultOutputFollowsTheInputsContainer) {
    const struct {
        const char* input;
        Container container;
        const char* output;
    } cases[] = {
        {"in.wav", Container::wav, "output.wav"},          {"take.FLAC", Container::flac, "output.FLAC"},
        {"-", Container::flac, "output.flac"},             {"dir.d/take", Container::aiff, "output.aiff"},
        {"mislabelled.wav", Container::flac, "output.flac"}, {"voice.ogg", Container::opus, "output.ogg"},
        {".caf", Container::caf, "output.caf"},
    };
    // 'take.FLAC' keeps its case, and '-' has no extension to keep. 'mislabelled.wav' names a
    // container other than FLAC, so it gets .flac, while '.ogg' is kept for an Opus container.
    for (const auto& c : cases) {
        EXPECT_EQ(defaultOutputPath(c.input, c.container), c.output) << c.input;
    }
}

// Notes on words read in a way the user likely did not mean; the words that the default forms
// use (numbers in tuning positions, extra numbers after the input) give none.
TEST(CommandLine, WordNotesNameWhatWasLikelyNotMeant) {
    // The check finds exactly four names, so notes that depend on files come out the same on every
    // machine.
    const auto exists = [](const std::string& name) {
        return name == "take_2.wav" || name == "take_3.wav" || name == "300" || name == "in.wav";
    };
    // Each case gives an argv, whether options were given, and the notes expected, in order.
    const struct {
        const char* name;
        Words words;
        bool optionsGiven;
        std::vector<std::string> notes;
    } cases[] = {
        {"no_words", {"hb"}, false, {}},
        {"no_words_with_options", {"hb"}, true, {"no input named: reading original.wav"}},
        {"path", {"hb", "in.wav"}, true, {}},
        {"numbers_in_every_form", {"hb", "in.wav", "80", "5e3", "-1", "2", "2", "3", "3.5", "4", "3", "2", "1"},
         false, {}},
        {"extra_numbers", {"hb", "in.wav", "10", "20", "30", "40", "50"}, false, {}},
        {"ignored_output_name", {"hb", "in.wav", "clean.wav"}, false,
         {"ignored 'clean.wav' (after the input, 3, 8 or 11 numbers set the tuning; any other count sets none); to "
          "name the output, use -o clean.wav"}},
        {"ignored_existing_files", {"hb", "in.wav", "take_2.wav", "7"}, false,
         {"ignored 'take_2.wav' '7' (after the input, 3, 8 or 11 numbers set the tuning; any other count sets "
          "none); one input is read per run"}},
        {"ignored_plain_word", {"hb", "in.wav", "fast"}, false,
         {"ignored 'fast' (after the input, 3, 8 or 11 numbers set the tuning; any other count sets none)"}},
        {"edges_not_numbers", {"hb", "in.wav", "8k", "8OOO", "take_2.wav"}, false,
         {"tuning word E0 '8k' is not a number; read as 8", "tuning word E1 '8OOO' is not a number; read as 8",
          "tuning word E2 'take_2.wav' is not a number but names a file; read as 0"}},
        {"coefficients", {"hb", "in.wav", "1", "2", "3", "x4", "5", "6", "7", "300"}, false,
         {"tuning word T3 'x4' is not a number; read as 0", "tuning word C3 '300' names a file too; read as 300"}},
        {"full", {"hb", "in.wav", "1", "2", "", "1", "2", "3", "4", "5", "6", "7", "take_3.wav"}, false,
         {"tuning word E2 '' is not a number; read as 0",
          "tuning word C3 'take_3.wav' is not a number but names a file; read as 0"}},
    };
    for (const auto& c : cases) {
        // wordNotes is handed the existence check rather than looking at the file system itself.
        EXPECT_EQ(wordNotes(c.words, c.optionsGiven, exists), c.notes) << c.name;
    }
}

} // namespace
