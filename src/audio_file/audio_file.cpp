/*
 * Maps file-name extensions to containers and containers to their display names and usual
 * extensions. The extension lookups lower-case the extension and search one shared table. Both the
 * output's container choice and the refusal of an output name go through outputContainer.
 */
#include "audio_file/audio_file.h"

#include "file_io/paths.h"

namespace hushband {

namespace {

struct NamedContainer {
    const char* extension;
    Container container;
};
// Several extensions may name one container ("aif" and "aifc" are AIFF). All entries are lower
// case, because lookups compare against lowered text.
constexpr NamedContainer extensions[] = {
    {"wav", Container::wav},   {"wave", Container::wav}, {"flac", Container::flac}, {"aiff", Container::aiff},
    {"aif", Container::aiff},  {"aifc", Container::aiff}, {"caf", Container::caf},  {"w64", Container::w64},
    {"ogg", Container::ogg},   {"oga", Container::ogg},  {"opus", Container::opus}, {"au", Container::au},
    {"snd", Container::au},
};

// Only ASCII letters are lowered, so an extension with other characters never matches the table.
std::string lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

} // namespace

const char* containerName(Container container) {
    switch (container) {
    case Container::wav: return "WAV";
    case Container::flac: return "FLAC";
    case Container::aiff: return "AIFF";
    case Container::caf: return "CAF";
    case Container::w64: return "W64";
    case Container::ogg: return "Ogg";
    case Container::opus: return "Opus";
    case Container::au: return "AU";
    }
    // Reached only for a value outside the enum's named members.
    return "";
}

const char* containerExtension(Container container) {
    switch (container) {
    case Container::wav: return "wav";
    case Container::flac: return "flac";
    case Container::aiff: return "aiff";
    case Container::caf: return "caf";
    case Container::w64: return "w64";
    case Container::ogg: return "ogg";
    case Container::opus: return "opus";
    case Container::au: return "au";
    }
    return "";
}

ContainerChoice containerNamedBy(const std::string& path) {
    // A name without an extension gives an empty string here, which matches no table entry, so
    // `known` stays false.
    const std::string extension = lowered(extensionOf(path));
    for (const NamedContainer& named : extensions) {
        if (extension == named.extension) {
            return {true, named.container};
        }
    }
    return {};
}

ContainerChoice outputContainer(const std::string& path, Container inputContainer) {
    const std::string extension = lowered(extensionOf(path));
    // With no extension the output keeps the input's container: "out" from a FLAC input is written
    // as FLAC.
    if (extension.empty()) {
        return {true, inputContainer};
    }
    for (const NamedContainer& named : extensions) {
        if (extension == named.extension) {
            // An Ogg file of Opus stays Opus under the general name of Ogg files.
            return {true, named.container == Container::ogg && inputContainer == Container::opus ? inputContainer
                                                                                                 : named.container};
        }
    }
    return {};
}

std::string outputNameRefusal(const std::string& path) {
    // Only `known` is used, so the container passed in does not matter, and a name without an
    // extension counts as accepted.
    if (outputContainer(path, Container::wav).known) {
        return {};
    }
    return path + ": '." + extensionOf(path) +
           "' names no format hushband writes; end the name with .wav, .flac, .aiff, .caf, .w64, .ogg, .opus or .au "
           "(or give none to keep the input's)";
}

} // namespace hushband
