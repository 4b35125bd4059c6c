// Writes the LV2 bundle's description, manifest.ttl and hushband.ttl, into the directory named by
// its argument, from the controls' table that the plugins use (run at build time).
#include "plugins/controls.h"
#include "plugins/lv2/uris.h"

#include <cstdio>
#include <string>

using namespace hushband::plugins;

namespace {

// write() puts this at the top of both files, so every body may use these prefixes.
const char* prefixes = "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                       "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                       "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                       "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
                       "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                       "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                       "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                       "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
                       "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n";

// A float as a Turtle decimal, digits enough to read back as the same float.
std::string decimal(float value) {
    // %.9g gives nine significant digits, which read back as the same float. 3.0f prints "3" and
    // gains ".0" so that Turtle reads it as a decimal, not an integer. 0.1f prints "0.100000001".
    // A value such as 1e10 prints "1e+10" and is kept as a double.
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    std::string result = text;
    if (result.find_first_of(".e") == std::string::npos) result += ".0";
    return result;
}

// Every control follows an audio port, so each one opens with " , ". index is the port index the
// caller counts.
void writeControl(std::FILE* file, const Control& control, int index) {
    std::fprintf(file,
                 " , [\n        a lv2:ControlPort, lv2:InputPort ;\n        lv2:index %d ;\n"
                 "        lv2:symbol \"%s\" ;\n        lv2:name \"%s\" ;\n"
                 "        lv2:default %s ;\n        lv2:minimum %s ;\n        lv2:maximum %s",
                 index, control.symbol, control.name, decimal(control.defaultValue).c_str(),
                 decimal(control.minimum).c_str(), decimal(control.maximum).c_str());
    // The control whose symbol matches controls[noiseControl] gets three scale points, 0 to 2, and
    // every other integer control gets two points, 0 and 1. A control that is not an integer gets
    // neither.
    if (control.integer && std::string(control.symbol) == controls[noiseControl].symbol) {
        std::fprintf(file, " ;\n        lv2:portProperty lv2:integer, lv2:enumeration ;\n"
                           "        lv2:scalePoint [ rdfs:label \"own frames\" ; rdf:value 0 ] ,\n"
                           "            [ rdfs:label \"learn seconds\" ; rdf:value 1 ] ,\n"
                           "            [ rdfs:label \"auto\" ; rdf:value 2 ]");
    } else if (control.integer) {
        std::fprintf(file, " ;\n        lv2:portProperty lv2:integer, lv2:enumeration ;\n"
                           "        lv2:scalePoint [ rdfs:label \"subtract\" ; rdf:value 0 ] ,\n"
                           "            [ rdfs:label \"wiener\" ; rdf:value 1 ]");
    }
    // Closes the port with no separator; the next port's " , " or writePlugin's closing " ."
    // follows it.
    std::fprintf(file, "\n    ]");
}

// Writes the ports in the order the plugins' connectPort numbers them: the audio inputs, the audio
// outputs, the controls before firstAppendedControl, latency, the atom control port, then the
// remaining controls.
void writePlugin(std::FILE* file, const char* uri, const char* name, int channels) {
    std::fprintf(file, "\n<%s>\n    a lv2:Plugin, lv2:FilterPlugin ;\n    doap:name \"%s\" ;\n", uri, name);
    // The noise profile parameter: set with patch:Set on the control port, read on the host's
    // worker, kept in state.
    std::fprintf(file,
                 "    lv2:optionalFeature urid:map, work:schedule, state:mapPath, state:freePath ;\n"
                 "    lv2:extensionData work:interface, state:interface ;\n"
                 "    patch:writable <%s> ;\n",
                 profileUri);
    int index = 0;
    const char* audio[2][2] = {{"in", "Input"}, {"out", "Output"}};
    // Channel suffixes apply only to stereo. Stereo input channel 1 gets the symbol "in_r" and the
    // name "Input R"; the mono input gets "in" and "Input".
    const char* side[2][2] = {{"_l", " L"}, {"_r", " R"}};
    std::fprintf(file, "    lv2:port");
    // One space goes before the first port and " , " between later ones.
    const char* separator = " ";
    for (int direction = 0; direction < 2; ++direction) {
        // index runs on across both directions, so stereo numbers in_l 0, in_r 1, out_l 2 and
        // out_r 3.
        for (int channel = 0; channel < channels; ++channel, ++index) {
            std::fprintf(file,
                         "%s[\n        a lv2:AudioPort, lv2:%s ;\n        lv2:index %d ;\n"
                         "        lv2:symbol \"%s%s\" ;\n        lv2:name \"%s%s\"\n    ]",
                         separator, direction == 0 ? "InputPort" : "OutputPort", index, audio[direction][0],
                         channels == 2 ? side[channel][0] : "", audio[direction][1],
                         channels == 2 ? side[channel][1] : "");
            separator = " , ";
        }
    }
    for (int32_t i = 0; i < firstAppendedControl; ++i) writeControl(file, controls[i], index++);
    // Its index is 2 * channels + firstAppendedControl, the port the plugins treat as latency.
    std::fprintf(file,
                 " , [\n        a lv2:ControlPort, lv2:OutputPort ;\n        lv2:index %d ;\n"
                 "        lv2:symbol \"%s\" ;\n        lv2:name \"Latency\" ;\n"
                 "        lv2:designation lv2:latency ;\n"
                 "        lv2:portProperty lv2:reportsLatency, lv2:integer\n    ]",
                 index, latencySymbol);
    ++index;
    // Comes right after latency, matching the LV2 connectPort, which takes the next port as its
    // atom sequence.
    std::fprintf(file,
                 " , [\n        a atom:AtomPort, lv2:InputPort ;\n        lv2:index %d ;\n"
                 "        lv2:symbol \"%s\" ;\n        lv2:name \"Control\" ;\n"
                 "        atom:bufferType atom:Sequence ;\n        atom:supports patch:Message ;\n"
                 "        lv2:designation lv2:control ;\n"
                 "        lv2:portProperty lv2:connectionOptional\n    ]",
                 index, controlSymbol);
    ++index;
    // Controls that came later follow every earlier port, which keeps its index.
    for (int32_t i = firstAppendedControl; i < controlCount; ++i) writeControl(file, controls[i], index++);
    std::fprintf(file, " .\n");
}

// Returns false when the file cannot be opened or when fclose fails, which also reports write
// errors still held in the buffer. The body always follows the prefixes.
bool write(const std::string& path, void (*body)(std::FILE*)) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    std::fputs(prefixes, file);
    body(file);
    return std::fclose(file) == 0;
}

} // namespace

// Exits with 2 for wrong usage, 1 when a file could not be written and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_ttl BUNDLE_DIRECTORY\n");
        return 2;
    }
    const std::string directory = argv[1];
    // && stops after a failed manifest.ttl and leaves hushband.ttl unwritten.
    const bool written = write(directory + "/manifest.ttl",
                               [](std::FILE* file) {
                                   // Each plugin URI names the shared binary and points to
                                   // hushband.ttl for its description.
                                   for (const char* uri : {monoUri, stereoUri}) {
                                       std::fprintf(file,
                                                    "\n<%s>\n    a lv2:Plugin ;\n    lv2:binary <hushband.so> ;\n"
                                                    "    rdfs:seeAlso <hushband.ttl> .\n",
                                                    uri);
                                   }
                               }) &&
                         write(directory + "/hushband.ttl", [](std::FILE* file) {
                             // Describes the profile parameter once; both plugins name it through
                             // patch:writable.
                             std::fprintf(file,
                                          "\n<%s>\n    a lv2:Parameter ;\n    rdfs:label \"Noise profile\" ;\n"
                                          "    rdfs:comment \"A noise profile file, as hushband --save-noise writes "
                                          "it, of the plugin's sample rate and one channel\" ;\n"
                                          "    rdfs:range atom:Path .\n",
                                          profileUri);
                             writePlugin(file, monoUri, "hushband noise removal (mono)", 1);
                             writePlugin(file, stereoUri, "hushband noise removal (stereo)", 2);
                         });
    // perror writes the directory name followed by the system's reason from errno.
    if (!written) std::perror(directory.c_str());
    return written ? 0 : 1;
}
