// The Python module `hushband`: the C interface on numpy arrays and file paths. The work runs
// without the GIL; the library's failures come back as exceptions with its message.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "hushband/hushband.h"

namespace py = pybind11;

namespace {

// The `noise` keyword as the library's text: None as "", a str as it is, a (start, end) pair of
// seconds as "START-END" with each number in the shortest digits that read back as it.
std::string noiseText(const py::object& noise) {
    if (noise.is_none()) {
        return {};
    }
    if (py::isinstance<py::str>(noise)) {
        return py::cast<std::string>(noise);
    }
    const auto isNumber = [](const py::handle& value) {
        return PyNumber_Check(value.ptr()) != 0 && !py::isinstance<py::str>(value) && !py::isinstance<py::bytes>(value);
    };
    if (!(py::isinstance<py::tuple>(noise) || py::isinstance<py::list>(noise)) || py::len(noise) != 2 ||
        !isNumber(noise[py::int_(0)]) || !isNumber(noise[py::int_(1)])) {
        throw py::type_error("noise must be \"auto\", \"START-END\" or a (start, end) pair of seconds, not " +
                             std::string(py::repr(noise)));
    }
    std::string text;
    for (int end = 0; end < 2; ++end) {
        const double seconds = py::cast<double>(py::float_(noise[py::int_(end)]));
        if (!std::isfinite(seconds) || seconds < 0.0) {
            throw py::value_error("noise takes seconds from 0 on, got " + std::string(py::repr(noise)));
        }
        char digits[512]; // room for any finite double in fixed notation (at most 327 characters)
        const auto written = std::to_chars(digits, digits + sizeof digits, seconds, std::chars_format::fixed);
        if (written.ec != std::errc()) {
            throw py::value_error("noise takes seconds from 0 on, got " + std::string(py::repr(noise)));
        }
        text += (end == 0 ? "" : "-") + std::string(digits, written.ptr);
    }
    return text;
}

// The keyword arguments shared by both calls, as settings. `noise` must outlive the settings.
hushband_settings settingsOf(const std::optional<std::vector<double>>& edges,
                             const std::optional<std::vector<double>>& thresholds,
                             const std::optional<std::vector<double>>& caps, const std::string& noise,
                             const std::optional<int32_t>& threads) {
    hushband_settings settings;
    hushband_settings_init(&settings);
    const auto take = [](const char* name, const std::optional<std::vector<double>>& values, double* into,
                         size_t count) {
        if (!values) {
            return;
        }
        if (values->size() != count) {
            throw py::value_error(std::string(name) + " takes " + std::to_string(count) + " values, got " +
                                  std::to_string(values->size()));
        }
        for (size_t i = 0; i < count; ++i) {
            into[i] = (*values)[i];
        }
    };
    take("edges", edges, settings.edges_hz, 3);
    take("thresholds", thresholds, settings.thresholds, 4);
    take("caps", caps, settings.caps, 4);
    if (!noise.empty()) {
        settings.noise = noise.c_str();
    }
    if (threads) {
        settings.threads = *threads;
    }
    return settings;
}

// Raises the exception that fits a failed call's status.
void raiseFor(const hushband_result& result) {
    PyObject* type = PyExc_RuntimeError;
    switch (result.status) {
    case HUSHBAND_ERROR_ARGUMENT:
    case HUSHBAND_ERROR_UNSUPPORTED:
        type = PyExc_ValueError;
        break;
    case HUSHBAND_ERROR_INPUT:
    case HUSHBAND_ERROR_OUTPUT:
        type = PyExc_OSError;
        break;
    case HUSHBAND_ERROR_MEMORY:
        type = PyExc_MemoryError;
        break;
    default:
        break;
    }
    PyErr_SetString(type, result.message);
    throw py::error_already_set();
}

template <typename T>
py::array denoiseArray(const py::array& samples, int32_t rate, int format, const hushband_settings& settings) {
    // A C-ordered array is used as it is; any other layout is copied into one first.
    const auto input = py::array_t<T, py::array::c_style>::ensure(samples);
    if (!input) {
        throw py::error_already_set();
    }
    const int64_t frames = input.shape(0);
    const int64_t channels = input.ndim() == 2 ? input.shape(1) : 1;
    if (channels > INT32_MAX) {
        throw py::value_error("samples has " + std::to_string(channels) + " channels");
    }
    std::vector<py::ssize_t> shape(input.shape(), input.shape() + input.ndim());
    py::array_t<T> output(shape);
    hushband_result result;
    {
        const T* in = input.data();
        T* out = output.mutable_data();
        py::gil_scoped_release released;
        hushband_denoise(&settings, format, in, out, frames, static_cast<int32_t>(channels), rate, &result);
    }
    if (result.status != HUSHBAND_OK) {
        raiseFor(result);
    }
    return std::move(output);
}

py::array denoise(const py::object& samples, int32_t rate, const std::optional<std::vector<double>>& edges,
                  const std::optional<std::vector<double>>& thresholds, const std::optional<std::vector<double>>& caps,
                  const py::object& noise, const std::optional<int32_t>& threads) {
    if (!py::isinstance<py::array>(samples)) {
        throw py::type_error("samples must be a numpy array of int16 or float32, not " +
                             std::string(py::str(py::type::of(samples).attr("__name__"))));
    }
    const auto array = py::reinterpret_borrow<py::array>(samples);
    if (array.ndim() != 1 && array.ndim() != 2) {
        throw py::value_error("samples must have 1 dimension (mono) or 2 (frames x channels), not " +
                              std::to_string(array.ndim()));
    }
    const std::string text = noiseText(noise);
    const hushband_settings settings = settingsOf(edges, thresholds, caps, text, threads);
    if (py::isinstance<py::array_t<int16_t>>(array)) {
        return denoiseArray<int16_t>(array, rate, HUSHBAND_INT16, settings);
    }
    if (py::isinstance<py::array_t<float>>(array)) {
        return denoiseArray<float>(array, rate, HUSHBAND_FLOAT32, settings);
    }
    throw py::type_error("samples must be int16 or float32 (native byte order), not " +
                         std::string(py::str(array.dtype())));
}

// A path as str, bytes or os.PathLike, as the file system takes it.
std::string pathOf(const py::object& path) {
    const py::object fspath = py::module_::import("os").attr("fsencode")(path);
    return py::cast<std::string>(fspath);
}

void denoiseFile(const py::object& source, const py::object& destination,
                 const std::optional<std::vector<double>>& edges, const std::optional<std::vector<double>>& thresholds,
                 const std::optional<std::vector<double>>& caps, const py::object& noise,
                 const std::optional<int32_t>& threads) {
    const std::string input = pathOf(source);
    const std::string output = pathOf(destination);
    const std::string text = noiseText(noise);
    const hushband_settings settings = settingsOf(edges, thresholds, caps, text, threads);
    hushband_result result;
    {
        py::gil_scoped_release released;
        hushband_denoise_file(input.c_str(), output.c_str(), &settings, &result);
    }
    if (result.status != HUSHBAND_OK) {
        raiseFor(result);
    }
}

constexpr const char* moduleDoc = R"(Removes stationary background noise from recordings by spectral subtraction.

denoise() takes a numpy array of samples and returns the denoised array;
denoise_file() denoises a WAV file into another. Both give exactly what the
hushband program writes for the same samples and settings.)";

constexpr const char* denoiseDoc = R"(denoise(samples, rate, *, edges=None, thresholds=None, caps=None, noise=None, threads=None)

Returns a denoised copy of `samples`, of the same shape and dtype.

samples     a numpy array: 1-D for mono, or 2-D as frames x channels; int16
            (read as s / 32767, written back truncated toward zero and clipped,
            as the hushband program writes 16-bit files) or float32 (read and
            written as they are, non-finite results as 0). Each channel is
            denoised on its own. An array that is not C-ordered is copied first.
rate        the sample rate in Hz.
edges       3 band edges in Hz (default 50, 8000, 16000).
thresholds  4 ratio thresholds of bands 0 to 3 (default 1.5, 3, 3, 4).
caps        4 ratio caps of bands 0 to 3 (default 3, 2, 3, 5).
noise       where the noise is learnt from, as the program's --noise: "auto"
            (the quietest frames of the first minute), "START-END" (that
            stretch, each end in seconds, "0.5-2", or minutes and seconds,
            "0:00.5-1:02"), or a (start, end) pair of seconds such as (0, 1.5).
            Each channel learns from its own samples. Default: each block's own
            noise-only frames. A stretch that does not read so or does not fit
            the recording raises ValueError with the program's message.
threads     threads that denoise blocks at once, 1 to 256 (default: every core
            this process may run on); the result is the same for every value.

The GIL is released while it works. Raises TypeError for another type or dtype,
ValueError for a bad shape or setting (the library's message).)";

constexpr const char* denoiseFileDoc = R"(denoise_file(src, dst, *, edges=None, thresholds=None, caps=None, noise=None, threads=None)

Denoises the mono 16-bit WAV file `src` into `dst` (str, bytes or os.PathLike),
as the hushband program writes output.wav: `dst` appears only once complete,
and an existing file there is replaced whole or left as it was. The settings
are those of denoise(). The GIL is released while it works. Raises OSError
with the library's message when `src` cannot be read or is refused, or `dst`
cannot be written, and ValueError for a bad setting.)";

} // namespace

PYBIND11_MODULE(hushband, module) {
    // Each docstring opens with its signature, as the keyword-only arguments read best that way.
    py::options options;
    options.disable_function_signatures();
    module.doc() = moduleDoc;
    module.attr("__version__") = hushband_version();
    module.def("denoise", &denoise, py::arg("samples"), py::arg("rate"), py::kw_only(), py::arg("edges") = py::none(),
               py::arg("thresholds") = py::none(), py::arg("caps") = py::none(), py::arg("noise") = py::none(),
               py::arg("threads") = py::none(), denoiseDoc);
    module.def("denoise_file", &denoiseFile, py::arg("src"), py::arg("dst"), py::kw_only(),
               py::arg("edges") = py::none(), py::arg("thresholds") = py::none(), py::arg("caps") = py::none(),
               py::arg("noise") = py::none(), py::arg("threads") = py::none(), denoiseFileDoc);
}
