/*
 * Checks how parseOptions splits argv into words and options, using a table of named cases. Each
 * case either lists the words left, the output path and the quiet and help flags, or gives the
 * exact error text of a refusal. Further tests check the anyOption flag, including cases where
 * dashed words are not options, and that optionsHelp mentions each option.
 */
#include "app/options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace hushband;

namespace {

struct OptionCase {
    const char* name;
    std::vector<const char*> argv; // program name first
    // The program name stays first among the words, as the accepted cases show.
    std::vector<std::string> words; // left after the options; empty when refused
    // nullopt (spelled none below) when no output option was given.
    std::optional<std::string> output;
    bool quiet;
    bool help;
    const char* error; // empty when accepted
};

// gtest prints a failing parameter with this, so a report shows the case name rather than the
// struct's raw bytes.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

using W = std::vector<std::string>;
const auto none = std::nullopt;

// Points the cases pin down: a value after -o is taken as is, even "-q" or "-". A lone "-" is a
// word. In "-qo", the o takes the next argument. Words that look like negative numbers stay words,
// while a later "-q" is still an option. Only the first "--" ends the options. Abbreviations and
// values on flags are refused.
const std::vector<OptionCase> optionCases{
    {"no_options", {"hb", "in.wav", "50", "8000", "16000"}, W{"hb", "in.wav", "50", "8000", "16000"}, none, false,
     false, ""},
    {"output_before", {"hb", "-o", "out.wav", "in.wav"}, W{"hb", "in.wav"}, "out.wav", false, false, ""},
    {"output_between", {"hb", "in.wav", "--output", "d/o.wav", "50", "8000", "16000"},
     W{"hb", "in.wav", "50", "8000", "16000"}, "d/o.wav", false, false, ""},
    {"output_after_with_equals", {"hb", "in.wav", "--output=o.wav"}, W{"hb", "in.wav"}, "o.wav", false, false, ""},
    {"output_attached", {"hb", "-oo.wav", "in.wav"}, W{"hb", "in.wav"}, "o.wav", false, false, ""},
    {"output_value_may_start_with_dash", {"hb", "in.wav", "-o", "-q"}, W{"hb", "in.wav"}, "-q", false, false, ""},
    {"dash_is_a_word_and_a_value", {"hb", "-", "-o", "-"}, W{"hb", "-"}, "-", false, false, ""},
    {"cluster_of_flags_and_value", {"hb", "-qo", "x.wav", "in.wav"}, W{"hb", "in.wav"}, "x.wav", true, false, ""},
    {"negative_numbers_are_words",
     {"hb", "in.wav", "-5", "-1e3", "-.5", "-inf", "-5x", "-0x10", "-nan", "-q"},
     W{"hb", "in.wav", "-5", "-1e3", "-.5", "-inf", "-5x", "-0x10", "-nan"}, none, true, false, ""},
    {"double_dash_ends_options", {"hb", "-q", "--", "-o", "--help", "-x"}, W{"hb", "-o", "--help", "-x"}, none,
     true, false, ""},
    {"second_double_dash_is_a_word", {"hb", "--", "--"}, W{"hb", "--"}, none, false, false, ""},
    {"help_anywhere", {"hb", "in.wav", "1", "--help"}, W{"hb", "in.wav", "1"}, none, false, true, ""},
    {"short_help", {"hb", "-h"}, W{"hb"}, none, false, true, ""},
    {"unknown_long", {"hb", "in.wav", "--quite"}, W{}, none, false, false, "unknown option '--quite'"},
    {"unknown_short", {"hb", "-x", "in.wav"}, W{}, none, false, false, "unknown option '-x'"},
    {"unknown_in_cluster", {"hb", "-qz"}, W{}, none, false, false, "unknown option '-z'"},
    {"abbreviation_refused", {"hb", "--out", "o.wav"}, W{}, none, false, false, "unknown option '--out'"},
    {"unknown_long_with_value", {"hb", "--nois=auto"}, W{}, none, false, false, "unknown option '--nois'"},
    {"output_without_value", {"hb", "in.wav", "-o"}, W{}, none, false, false, "option '-o' needs a value"},
    {"long_output_without_value", {"hb", "in.wav", "--output"}, W{}, none, false, false,
     "option '--output' needs a value"},
    {"output_empty", {"hb", "in.wav", "--output="}, W{}, none, false, false,
     "option '--output' needs a non-empty value"},
    {"output_twice", {"hb", "-o", "a.wav", "in.wav", "--output=b.wav"}, W{}, none, false, false,
     "option '--output' given twice"},
    {"noise_twice", {"hb", "--noise", "auto", "in.wav", "--noise=1-2"}, W{}, none, false, false,
     "option '--noise' given twice"},
    {"flag_with_value", {"hb", "--quiet=yes"}, W{}, none, false, false, "option '--quiet' takes no value"},
};

class Options : public testing::TestWithParam<OptionCase> {};

TEST_P(Options, SplitWordsFromOptions) {
    const OptionCase& c = GetParam();
    const ParsedOptions parsed = parseOptions(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(parsed.error, c.error);
    // The other fields are compared only for accepted cases. A refused case lists no words and no
    // flags.
    if (parsed.error.empty()) {
        EXPECT_EQ(parsed.options.words, c.words);
        EXPECT_EQ(parsed.options.output, c.output);
        EXPECT_EQ(parsed.options.quiet, c.quiet);
        EXPECT_EQ(parsed.options.help, c.help);
    }
}

// The case name becomes the test name, so each name must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(CommandLine, Options, testing::ValuesIn(optionCases),
                         [](const testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

TEST(CommandLine, TellsWhetherAnyOptionWasGiven) {
    // anyOption is false for words alone, including "-5" and "-", and for "-q" after "--". Any
    // parsed option, flag or valued, sets it.
    const std::vector<std::pair<std::vector<const char*>, bool>> cases{
        {{"hb"}, false},          {{"hb", "in.wav", "-5", "-"}, false}, {{"hb", "--", "-q"}, false},
        {{"hb", "-q"}, true},     {{"hb", "--output=o.wav"}, true},      {{"hb", "x", "--noise", "auto"}, true},
    };
    for (const auto& [argv, given] : cases) {
        const ParsedOptions parsed = parseOptions(static_cast<int>(argv.size()), argv.data());
        // The last argument labels a failing case.
        EXPECT_EQ(parsed.options.anyOption, given) << argv.back();
    }
}

TEST(CommandLine, HelpNamesEveryOption) {
    const std::string help = optionsHelp();
    // "--version" must appear in the help text even though no parse case above uses it.
    for (const char* name : {"-o, --output PATH", "-q, --quiet", "-h, --help", "--version"}) {
        EXPECT_NE(help.find(name), std::string::npos) << name;
    }
}

} // namespace
