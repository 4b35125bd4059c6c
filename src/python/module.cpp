// The Python module `hushband`: the C interface on numpy arrays and file paths. The work runs
// without the GIL; the library's failures come back as exceptions with its message.
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "hushband/hushband.h"

namespace py = pybind11;

namespace {

// A noise profile: each channel's noise estimate, learnt once and used again.
class Profile {
public:
    // Takes ownership of a profile from the library. The shared_ptr frees it with
    // hushband_profile_free once the last copy of the Profile is gone, so the copies pybind11
    // makes when returning by value all share one profile.
    explicit Profile(hushband_profile* profile) : profile_(profile, hushband_profile_free) {}
    // Returns a borrowed pointer, valid while this Profile or a copy of it lives.
    const hushband_profile* get() const { return profile_.get(); }

private:
    std::shared_ptr<hushband_profile> profile_;
};

// The `noise` keyword as the settings' fields: None leaves the defaults, a str is the program's
// text, a (start, end) pair of seconds a stretch, a Profile the profile (which `noise` keeps alive).
void takeNoise(const py::object& noise, hushband_settings& settings, std::string& text) {
    // None leaves the noise fields as hushband_settings_init set them.
    if (noise.is_none()) {
        return;
    }
    if (py::isinstance<py::str>(noise)) {
        // The str is copied into the caller's text because settings.noise keeps only the c_str
        // pointer, so text must outlive every use of the settings.
        text = py::cast<std::string>(noise);
        settings.noise = text.c_str();
        return;
    }
    if (py::isinstance<Profile>(noise)) {
        settings.noise_mode = HUSHBAND_NOISE_PROFILE;
        // The pointer is borrowed. The Python object in noise holds the Profile, so the caller
        // keeps noise referenced until the library call returns.
        settings.noise_profile = py::cast<const Profile&>(noise).get();
        return;
    }
    // Accepts any object Python counts as a number, except str and bytes.
    const auto isNumber = [](const py::handle& value) {
        return PyNumber_Check(value.ptr()) != 0 && !py::isinstance<py::str>(value) && !py::isinstance<py::bytes>(value);
    };
    // Anything else must be a tuple or list of exactly two numbers. A set, a dict or a
    // three-element list raises TypeError with its repr.
    if (!(py::isinstance<py::tuple>(noise) || py::isinstance<py::list>(noise)) || py::len(noise) != 2 ||
        !isNumber(noise[py::int_(0)]) || !isNumber(noise[py::int_(1)])) {
        throw py::type_error("noise must be \"auto\", \"START-END\", a (start, end) pair of seconds or a Profile, not " +
                             std::string(py::repr(noise)));
    }
    double seconds[2];
    for (int end = 0; end < 2; ++end) {
        // Each end goes through Python float, so ints and numpy scalars are accepted: (0, 1.5)
        // gives 0.0 and 1.5.
        seconds[end] = py::cast<double>(py::float_(noise[py::int_(end)]));
        // NaN, infinities and negative seconds raise ValueError.
        if (!std::isfinite(seconds[end]) || seconds[end] < 0.0) {
            throw py::value_error("noise takes seconds from 0 on, got " + std::string(py::repr(noise)));
        }
    }
    // Equal ends pass here, while (2, 1) is refused.
    if (seconds[1] < seconds[0]) {
        throw py::value_error("noise=" + std::string(py::repr(noise)) + ": the stretch ends before it starts");
    }
    settings.noise_mode = HUSHBAND_NOISE_STRETCH;
    settings.noise_start = seconds[0];
    settings.noise_end = seconds[1];
}

// A library message in Python's words: the settings fields of the noise named as the keyword.
std::string pythonMessage(std::string message, const py::object& noise) {
    const std::string stretch = "settings.noise_start, settings.noise_end (";
    size_t at = message.find(stretch);
    if (at != std::string::npos) {
        const size_t end = message.find(" s)", message.find(" s, ", at));
        if (end != std::string::npos) {
            message.replace(at, end + 3 - at, "noise=" + std::string(py::repr(noise)));
        }
    }
    // Only the first occurrence is renamed.
    const std::string profile = "settings.noise_profile";
    at = message.find(profile);
    if (at != std::string::npos) {
        message.replace(at, profile.size(), "noise");
    }
    return message;
}

// The name of a value's type, for messages.
std::string typeName(const py::handle& value) {
    // Gives the type's __name__, such as "float" or "ndarray", with no module prefix.
    return py::str(py::type::of(value).attr("__name__"));
}

// A whole number given as `name` (an int or a numpy integer; a float, str or bool is refused), as a
// 32-bit int.
int32_t wholeNumber(const char* name, const py::handle& value) {
    // PyIndex_Check passes ints and numpy integers and fails floats and str. bool is a subclass of
    // int, so it is refused explicitly.
    if (PyBool_Check(value.ptr()) || PyIndex_Check(value.ptr()) == 0) {
        throw py::type_error(std::string(name) + " must be an int, not " + typeName(value));
    }
    // PyNumber_Index gives a new reference, which the py::int_ takes over; a null result means a
    // Python error is already set.
    const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    if (!number) {
        throw py::error_already_set();
    }
    int overflow = 0;
    // For ints beyond long long, overflow is flagged instead of raised. Both that and values
    // outside int32 give ValueError, so rate=2**31 reads "rate is 2147483648, out of range".
    const long long whole = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (overflow != 0 || whole < INT32_MIN || whole > INT32_MAX) {
        throw py::value_error(std::string(name) + " is " + std::string(py::str(py::handle(number))) + ", out of range");
    }
    return static_cast<int32_t>(whole);
}

// `count` numbers given as `name` (a list, tuple or numpy array of ints or floats) into `into`;
// None leaves the defaults.
void takeNumbers(const char* name, const py::object& values, double* into, size_t count) {
    if (values.is_none()) {
        return;
    }
    const std::string expected = std::string(name) + " must be a sequence of " + std::to_string(count) + " numbers";
    // str and bytes are sequences but are refused, and any non-sequence gives TypeError. Lists,
    // tuples and numpy arrays pass.
    if (py::isinstance<py::str>(values) || py::isinstance<py::bytes>(values) || PySequence_Check(values.ptr()) == 0) {
        throw py::type_error(expected + ", not " + typeName(values));
    }
    const auto sequence = py::reinterpret_borrow<py::sequence>(values);
    const size_t given = py::len(sequence);
    // For count 3, edges=[50, 8000] raises "edges takes 3 values, got 2".
    if (given != count) {
        throw py::value_error(std::string(name) + " takes " + std::to_string(count) + " values, got " +
                              std::to_string(given));
    }
    for (size_t i = 0; i < count; ++i) {
        const py::object value = sequence[i];
        if (py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value) || PyNumber_Check(value.ptr()) == 0) {
            throw py::type_error(expected + ", not one of " + typeName(value));
        }
        // PyFloat_AsDouble converts through the number's float conversion. -1.0 is a valid result,
        // so it means failure only when an error is set.
        const double number = PyFloat_AsDouble(value.ptr());
        if (number == -1.0 && PyErr_Occurred() != nullptr) {
            throw py::error_already_set();
        }
        into[i] = number;
    }
}

// The keyword arguments shared by the calls, as settings. `text` (the noise as text) and `noise`
// must outlive the settings.
hushband_settings settingsOf(const py::object& edges, const py::object& thresholds, const py::object& caps,
                             const py::object& noise, std::string& text, const py::object& threads,
                             const py::object& method) {
    // Starts from the library defaults, and each argument that is not None overrides its fields.
    // The order decides which error a call with several bad arguments reports: edges, then
    // thresholds, caps, noise, threads and method.
    hushband_settings settings;
    hushband_settings_init(&settings);
    takeNumbers("edges", edges, settings.edges_hz, 3);
    takeNumbers("thresholds", thresholds, settings.thresholds, 4);
    takeNumbers("caps", caps, settings.caps, 4);
    takeNoise(noise, settings, text);
    if (!threads.is_none()) {
        // Only the int32 range is checked here; the value goes on to the library as it is.
        settings.threads = wholeNumber("threads", threads);
    }
    if (!method.is_none()) {
        if (!py::isinstance<py::str>(method)) {
            throw py::type_error("method must be \"subtract\" or \"wiener\", not " + typeName(method));
        }
        const auto name = py::cast<std::string>(method);
        // The match is exact and case-sensitive.
        if (name != "subtract" && name != "wiener") {
            throw py::value_error("method must be \"subtract\" or \"wiener\", not " + std::string(py::repr(method)));
        }
        settings.method = name == "wiener" ? HUSHBAND_METHOD_WIENER : HUSHBAND_METHOD_SUBTRACT;
    }
    return settings;
}

// Raises the exception that fits a failed call's status, its message in Python's words.
void raiseFor(const hushband_result& result, const py::object& noise = py::none()) {
    // Maps status to exception: argument or unsupported gives ValueError, input or output gives
    // OSError, memory gives MemoryError, and any other status gives RuntimeError.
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
    // A message may name a path that is not UTF-8: its bytes come back as os.fsdecode gives them.
    const std::string text = pythonMessage(result.message, noise);
    // surrogateescape turns each byte that is not UTF-8 into a lone surrogate. If decoding still
    // fails, the decode error is raised instead.
    const py::object message = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(text.data(), static_cast<py::ssize_t>(text.size()), "surrogateescape"));
    if (!message) {
        throw py::error_already_set();
    }
    // Sets the error on the interpreter; error_already_set then carries it through pybind11 to
    // Python.
    PyErr_SetObject(type, message.ptr());
    throw py::error_already_set();
}

// Runs `call` (a library call given `settings`) without the interpreter lock on a thread of its
// own, while this thread runs the interpreter's signal handlers every few hundredths of a second:
// when one raises (Ctrl-C's KeyboardInterrupt), the call is cancelled through its progress
// callback, and the exception is raised once the call has returned.
template <typename Call>
void runInterruptibly(hushband_settings& settings, Call call) {
    // The progress callback reads this flag on the worker thread. Any progress callback already in
    // settings is replaced.
    std::atomic<bool> stop{false};
    settings.progress = [](void* user, int64_t, int64_t) -> int {
        return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
    };
    settings.progress_user = &stop;
    // finished is guarded by mutex. Waiting with a predicate handles a call that ends before the
    // first wait, and spurious wake-ups.
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    std::optional<py::error_already_set> raised;
    {
        // The GIL stays released until the worker has joined, so call must not touch Python
        // objects. Its captures by reference stay valid because the thread is joined inside this
        // block.
        py::gil_scoped_release released;
        std::thread worker([&] {
            call(settings);
            const std::lock_guard<std::mutex> lock(mutex);
            finished = true;
            ended.notify_all();
        });
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                // Waits 20 ms at a time, which gives about fifty signal checks a second while the
                // call runs.
                if (ended.wait_for(lock, std::chrono::milliseconds(20), [&] { return finished; })) {
                    break;
                }
            }
            // After a signal has raised, there are no more checks. The loop only waits for the
            // cancelled call to end, because the worker refers to this frame's locals.
            if (!raised) {
                const py::gil_scoped_acquire acquired;
                // PyErr_CheckSignals runs Python's signal handlers and needs the GIL, which is
                // taken for the check alone.
                if (PyErr_CheckSignals() != 0) {
                    raised.emplace(); // takes the exception the handler raised
                    // The worker sees stop at its next progress callback.
                    stop = true;
                }
            }
        }
        worker.join();
    }
    // Rethrown with the GIL held again. Callers never reach their status check then, because the
    // throw comes first.
    if (raised) {
        throw *raised;
    }
}

// The most channels an array may have: more is taken for an array in (channels, frames) layout.
constexpr py::ssize_t maxArrayChannels = 256;

// T is the sample type the library takes: int16_t or float.
template <typename T>
py::array denoiseArray(const py::array& samples, int32_t rate, int format, hushband_settings settings,
                       const py::object& noise) {
    // A C-ordered array of T is used as it is; any other layout (or float64, for float32) is
    // copied into one first. `input` holds a reference to the samples for the whole call, so
    // they stay alive while the work runs without the GIL.
    const auto input = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(samples);
    if (!input) {
        throw py::error_already_set();
    }
    // Rows are frames, and a 1-D array is one channel.
    const int64_t frames = input.shape(0);
    const int64_t channels = input.ndim() == 2 ? input.shape(1) : 1;
    // Has the same shape as the converted input, with dtype T, so a float64 input comes back as
    // float32 here and the caller converts it.
    std::vector<py::ssize_t> shape(input.shape(), input.shape() + input.ndim());
    // Allocated while the GIL is held; only raw pointers cross into the worker.
    py::array_t<T> output(shape);
    hushband_result result;
    const T* in = input.data();
    T* out = output.mutable_data();
    runInterruptibly(settings, [&](const hushband_settings& given) {
        hushband_denoise(&given, format, in, out, frames, static_cast<int32_t>(channels), rate, &result);
    });
    // Reached only when no interrupt was raised.
    if (result.status != HUSHBAND_OK) {
        raiseFor(result, noise);
    }
    return std::move(output);
}

py::array denoise(const py::object& samples, const py::object& rateArgument, const py::object& edges,
                  const py::object& thresholds, const py::object& caps, const py::object& noise,
                  const py::object& threads, const py::object& method) {
    // Checks run in this order: type, dimensions, layout, rate, settings, dtype. An unsupported
    // dtype is refused only after the settings have been read.
    if (!py::isinstance<py::array>(samples)) {
        throw py::type_error("samples must be a numpy array of int16, float32 or float64, not " + typeName(samples));
    }
    const auto array = py::reinterpret_borrow<py::array>(samples);
    if (array.ndim() != 1 && array.ndim() != 2) {
        throw py::value_error("samples must have 1 dimension (mono) or 2 (frames x channels), not " +
                              std::to_string(array.ndim()));
    }
    if (array.ndim() == 2) {
        // librosa and others give (channels, frames): taken as (frames, channels), a short stereo
        // clip would be thousands of channels of two samples each.
        const py::ssize_t frames = array.shape(0);
        const py::ssize_t channels = array.shape(1);
        // (2, 48000) is refused for its 48000 columns, and (100, 200) too, for having more columns
        // than rows. (0, 3) passes, since an empty array has no frames to compare.
        if (channels > maxArrayChannels || (frames > 0 && channels > frames)) {
            throw py::value_error("samples has shape (" + std::to_string(frames) + ", " + std::to_string(channels) +
                                  "), read as " + std::to_string(frames) + " frames of " + std::to_string(channels) +
                                  " channels; denoise takes (frames, channels) arrays of at most " +
                                  std::to_string(maxArrayChannels) +
                                  " channels: for an array x in (channels, frames) layout, pass x.T");
        }
    }
    // rate is checked here only for its type and the int32 range.
    const int32_t rate = wholeNumber("rate", rateArgument);
    // Declared here so that the noise text lives through the denoiseArray call that uses the
    // settings.
    std::string text;
    const hushband_settings settings = settingsOf(edges, thresholds, caps, noise, text, threads, method);
    // isinstance on array_t<T> matches by dtype, byte order included, so a big-endian int16 array
    // reaches the TypeError at the end.
    if (py::isinstance<py::array_t<int16_t>>(array)) {
        return denoiseArray<int16_t>(array, rate, HUSHBAND_INT16, settings, noise);
    }
    if (py::isinstance<py::array_t<float>>(array)) {
        return denoiseArray<float>(array, rate, HUSHBAND_FLOAT32, settings, noise);
    }
    if (py::isinstance<py::array_t<double>>(array)) {
        // Computed in float32, as every float sample is, and given back as float64.
        return denoiseArray<float>(array, rate, HUSHBAND_FLOAT32, settings, noise).attr("astype")("float64");
    }
    throw py::type_error("samples must be int16, float32 or float64 (native byte order), not " +
                         std::string(py::str(array.dtype())));
}

// A path as str, bytes or os.PathLike, as the file system takes it. A NUL byte would end the path
// early at the C interface: refused, as open() refuses it.
std::string pathOf(const char* name, const py::object& path) {
    // Anything else raises TypeError; os.PathLike is recognised by its __fspath__.
    if (!py::isinstance<py::str>(path) && !py::isinstance<py::bytes>(path) && !py::hasattr(path, "__fspath__")) {
        throw py::type_error(std::string(name) + " must be a str, bytes or os.PathLike path, not " + typeName(path));
    }
    // os.fsencode gives the bytes the file system takes: a str encoded with the file system
    // encoding and its error handler, bytes as they are, and a PathLike through __fspath__.
    const py::object fspath = py::module_::import("os").attr("fsencode")(path);
    std::string bytes = py::cast<std::string>(fspath);
    // The C interface reads a path up to its first NUL, so a path containing one is refused.
    if (bytes.find('\0') != std::string::npos) {
        throw py::value_error(std::string(name) + ": embedded null byte");
    }
    return bytes;
}

void denoiseFile(const py::object& source, const py::object& destination, const py::object& edges,
                 const py::object& thresholds, const py::object& caps, const py::object& noise,
                 const py::object& threads, const py::object& method) {
    // Both paths are checked before the settings, so a bad path is reported first.
    const std::string input = pathOf("src", source);
    const std::string output = pathOf("dst", destination);
    std::string text;
    // Not const, because runInterruptibly sets the progress fields.
    hushband_settings settings = settingsOf(edges, thresholds, caps, noise, text, threads, method);
    hushband_result result;
    runInterruptibly(settings, [&](const hushband_settings& given) {
        hushband_denoise_file(input.c_str(), output.c_str(), &given, &result);
    });
    if (result.status != HUSHBAND_OK) {
        raiseFor(result, noise);
    }
}

// The samples of an array as the library takes them (int16 or float32, C order), kept alive by
// `holder`.
struct Buffer {
    // The array the library reads from: the caller's own when it is already C-ordered with the
    // right dtype, or else a converted copy. It stays referenced for as long as the Buffer does.
    py::array holder;
    int format = HUSHBAND_INT16;
    int64_t frames = 0;
    int32_t channels = 1;
};

// Runs the same checks as denoise, worded for learn_noise. float64 is converted to float32 here,
// since nothing is returned in its dtype.
Buffer bufferOf(const py::object& samples) {
    if (!py::isinstance<py::array>(samples)) {
        throw py::type_error("samples must be a numpy array of int16, float32 or float64, not " + typeName(samples));
    }
    const auto array = py::reinterpret_borrow<py::array>(samples);
    if (array.ndim() != 1 && array.ndim() != 2) {
        throw py::value_error("samples must have 1 dimension (mono) or 2 (frames x channels), not " +
                              std::to_string(array.ndim()));
    }
    Buffer buffer;
    if (py::isinstance<py::array_t<int16_t>>(array)) {
        buffer.holder = py::array_t<int16_t, py::array::c_style | py::array::forcecast>::ensure(array);
    } else if (py::isinstance<py::array_t<float>>(array) || py::isinstance<py::array_t<double>>(array)) {
        buffer.holder = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(array);
        buffer.format = HUSHBAND_FLOAT32;
    } else {
        throw py::type_error("samples must be int16, float32 or float64 (native byte order), not " +
                             std::string(py::str(array.dtype())));
    }
    // ensure returns a null array, with a Python error set, when the conversion fails.
    if (!buffer.holder) {
        throw py::error_already_set();
    }
    buffer.frames = buffer.holder.shape(0);
    const py::ssize_t channels = buffer.holder.ndim() == 2 ? buffer.holder.shape(1) : 1;
    // Follows the same layout rule as denoise: more than 256 columns, or more columns than rows,
    // is taken for a (channels, frames) array.
    if (channels > maxArrayChannels || (buffer.frames > 0 && channels > buffer.frames)) {
        throw py::value_error("samples has " + std::to_string(channels) + " columns, read as channels; learn_noise "
                              "takes (frames, channels) arrays of at most " + std::to_string(maxArrayChannels) +
                              " channels: for an array x in (channels, frames) layout, pass x.T");
    }
    buffer.channels = static_cast<int32_t>(channels);
    return buffer;
}

// Settings that learn the noise as `noise` says: "auto" or a stretch.
hushband_settings learningSettings(const py::object& noise, std::string& text, const py::object& method) {
    // Learning needs a source of noise, so a Profile or None is refused. A str or a pair goes on
    // to takeNoise, which checks it, and edges, thresholds, caps and threads stay at the library
    // defaults.
    if (py::isinstance<Profile>(noise) || noise.is_none()) {
        throw py::value_error("noise must be \"auto\", \"START-END\" or a (start, end) pair of seconds to learn "
                              "from, not " + std::string(py::repr(noise)));
    }
    return settingsOf(py::none(), py::none(), py::none(), noise, text, py::none(), method);
}

// Unlike denoise, runs the call on this thread with the GIL released and no signal checks, so a
// Ctrl-C is raised only after the call returns.
Profile learnNoise(const py::object& samples, const py::object& rateArgument, const py::object& noise,
                   const py::object& method) {
    const Buffer buffer = bufferOf(samples);
    const int32_t rate = wholeNumber("rate", rateArgument);
    std::string text;
    const hushband_settings settings = learningSettings(noise, text, method);
    hushband_profile* profile = nullptr;
    hushband_result result;
    {
        // The data pointer is read while the GIL is held, and buffer keeps the array alive through
        // the call.
        const void* data = buffer.holder.data();
        py::gil_scoped_release released;
        hushband_profile_learn(&profile, &settings, buffer.format, data, buffer.frames, buffer.channels, rate, &result);
    }
    if (result.status != HUSHBAND_OK) {
        raiseFor(result, noise);
    }
    // Ownership passes to the Profile only after a successful call.
    return Profile(profile);
}

Profile learnNoiseFile(const py::object& source, const py::object& noise, const py::object& method) {
    const std::string input = pathOf("src", source);
    std::string text;
    const hushband_settings settings = learningSettings(noise, text, method);
    hushband_profile* profile = nullptr;
    hushband_result result;
    {
        py::gil_scoped_release released;
        hushband_profile_learn_file(&profile, input.c_str(), &settings, &result);
    }
    if (result.status != HUSHBAND_OK) {
        raiseFor(result, noise);
    }
    return Profile(profile);
}

Profile loadProfile(const py::object& source) {
    const std::string path = pathOf("path", source);
    hushband_profile* profile = nullptr;
    hushband_result result;
    {
        py::gil_scoped_release released;
        hushband_profile_load(&profile, path.c_str(), &result);
    }
    if (result.status != HUSHBAND_OK) {
        raiseFor(result);
    }
    return Profile(profile);
}

// The Profile argument, held by the Python call, keeps the profile alive while the GIL is
// released.
void saveProfile(const Profile& profile, const py::object& destination) {
    const std::string path = pathOf("path", destination);
    hushband_result result;
    {
        py::gil_scoped_release released;
        hushband_profile_save(profile.get(), path.c_str(), &result);
    }
    if (result.status != HUSHBAND_OK) {
        raiseFor(result);
    }
}

// hushband.Stream: a stream handle on numpy arrays. Each call runs without the GIL; the samples it
// takes or gives are held by the arrays the call owns meanwhile.
class Stream {
public:
    // Checks run in this order: rate, channels, dtype, settings, and the library opens the stream
    // only when all of them pass. dtype may be anything numpy.dtype accepts, such as numpy.float32
    // or "int16", but it must equal int16 or float32.
    Stream(const py::object& rateArgument, const py::object& channelsArgument, const py::object& dtype,
           const py::object& edges, const py::object& thresholds, const py::object& caps, const py::object& noise,
           const py::object& threads, const py::object& method) {
        const int32_t rate = wholeNumber("rate", rateArgument);
        channels_ = wholeNumber("channels", channelsArgument);
        const py::dtype type = py::dtype::from_args(dtype);
        if (type.equal(py::dtype::of<int16_t>())) {
            format_ = HUSHBAND_INT16;
        } else if (type.equal(py::dtype::of<float>())) {
            format_ = HUSHBAND_FLOAT32;
        } else {
            throw py::type_error("dtype must be numpy.int16 or numpy.float32, not " + std::string(py::str(py::handle(type))));
        }
        // Kept for the exact comparison with every input and for building the output arrays.
        dtype_ = type;
        std::string text;
        const hushband_settings settings = settingsOf(edges, thresholds, caps, noise, text, threads, method);
        // Keeps a reference to the object given as noise, a Profile included, for the life of the
        // Stream.
        noise_ = noise;
        hushband_result result;
        {
            py::gil_scoped_release released;
            // channels is checked here only against the int32 range; the library decides which
            // values it takes.
            hushband_stream_open(&stream_, &settings, format_, channels_, rate, &result);
        }
        if (result.status != HUSHBAND_OK) {
            raiseFor(result, noise);
        }
    }
    // close does nothing once stream_ is null, so destruction after close() or __exit__ does not
    // close the stream a second time.
    ~Stream() { close(); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Takes the samples and gives whatever output is ready.
    py::array process(const py::object& samples) {
        // The samples are converted under the GIL, and input holds them while the write runs
        // without it.
        const py::array input = inputOf(samples);
        const int64_t frames = input.shape(0);
        hushband_result result;
        {
            const void* data = input.data();
            py::gil_scoped_release released;
            hushband_stream_write(handle(), data, frames, &result);
        }
        if (result.status != HUSHBAND_OK) {
            raiseFor(result, noise_);
        }
        // Every write is followed by reading all the output the stream has ready at that point.
        return ready();
    }

    // No more input: the rest of the output.
    py::array finish() {
        hushband_result result;
        {
            // handle() is called before the release, because its ValueError needs the GIL.
            hushband_stream* stream = handle();
            py::gil_scoped_release released;
            hushband_stream_finish(stream, &result);
        }
        if (result.status != HUSHBAND_OK) {
            raiseFor(result, noise_);
        }
        return ready();
    }

    void close() {
        if (stream_ != nullptr) {
            // stream_ is cleared before the GIL is released, so a later call on this Stream meets
            // "the stream is closed" and not the closed handle.
            hushband_stream* stream = stream_;
            stream_ = nullptr;
            py::gil_scoped_release released;
            hushband_stream_close(stream);
        }
    }

private:
    // Every operation except close goes through here.
    hushband_stream* handle() const {
        if (stream_ == nullptr) {
            throw py::value_error("the stream is closed");
        }
        return stream_;
    }

    // The samples as a C-ordered array of the stream's dtype, (n,) or (n, channels).
    py::array inputOf(const py::object& samples) const {
        if (!py::isinstance<py::array>(samples)) {
            throw py::type_error("samples must be a numpy array, not " + typeName(samples));
        }
        const auto array = py::reinterpret_borrow<py::array>(samples);
        // The dtype must equal the stream's, with no conversion, so a float64 array on a float32
        // stream raises TypeError.
        if (!array.dtype().equal(dtype_)) {
            throw py::type_error("samples must be " + std::string(py::str(py::handle(dtype_))) + " as the stream, not " +
                                 std::string(py::str(array.dtype())));
        }
        // Only a mono stream takes a 1-D array, and a 2-D array needs exactly channels_ columns.
        const bool mono = array.ndim() == 1 && channels_ == 1;
        if (!mono && !(array.ndim() == 2 && array.shape(1) == channels_)) {
            std::string shape = "(";
            for (py::ssize_t i = 0; i < array.ndim(); ++i) {
                shape += (i == 0 ? "" : ", ") + std::to_string(array.shape(i));
            }
            // A 1-D shape prints as "(1000,)": the loop gives "(1000" and the tail adds ",)".
            throw py::value_error("samples has shape " + shape + (array.ndim() == 1 ? ",)" : ")") +
                                  "; the stream takes (frames, " + std::to_string(channels_) + ")" +
                                  (channels_ == 1 ? " or (frames,)" : ""));
        }
        // Copies only an array that is not C-contiguous.
        return py::array::ensure(array, py::array::c_style);
    }

    // Every frame ready now, (n,) for mono, (n, channels) else.
    py::array ready() {
        std::vector<py::array> pieces;
        int64_t total = 0;
        // Bytes per sample: 2 for int16, 4 for float32.
        const size_t width = format_ == HUSHBAND_INT16 ? 2 : 4;
        std::vector<uint8_t> bytes;
        hushband_result result;
        {
            hushband_stream* stream = handle();
            py::gil_scoped_release released;
            // Reads 65536 frames at a time, growing bytes each round and appending after what came
            // before. For stereo float32 it first sizes bytes to 524288, then after a full read to
            // 1048576, writing from frame 65536 on. The loop ends when a read returns no frames or
            // fails.
            for (;;) {
                const int64_t capacity = 65536;
                bytes.resize(static_cast<size_t>(total + capacity) * width * static_cast<size_t>(channels_));
                int64_t got = 0;
                if (hushband_stream_read(stream, bytes.data() + static_cast<size_t>(total) * width * channels_,
                                         capacity, &got, &result) != HUSHBAND_OK ||
                    got == 0) {
                    break;
                }
                total += got;
            }
        }
        // result holds the last read's status, so an error after some frames raises and drops
        // those frames.
        if (result.status != HUSHBAND_OK) {
            raiseFor(result, noise_);
        }
        // The shape is (total,) for mono and (total, channels) otherwise; a total of 0 gives an
        // empty array.
        std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(total)};
        if (channels_ != 1) {
            shape.push_back(channels_);
        }
        // Allocated with the GIL held, after the reads, and then filled from bytes.
        py::array output(dtype_, shape);
        std::memcpy(output.mutable_data(), bytes.data(), static_cast<size_t>(total) * width * channels_);
        return output;
    }

    // Null once the stream is closed.
    hushband_stream* stream_ = nullptr;
    py::object noise_; // as given, for the wording of refusals
    // format_ selects the library's sample format, and dtype_ is the matching numpy dtype.
    int format_ = HUSHBAND_INT16;
    int32_t channels_ = 1;
    py::dtype dtype_;
};

// Used as Stream's class docstring. Its first line gives the signature, because automatic
// signatures are switched off in the module below.
constexpr const char* streamDoc = R"(Stream(rate, channels=1, *, dtype=numpy.int16, edges=None, thresholds=None, caps=None, noise=None, threads=None, method=None)

Denoises audio that arrives in pieces. process(array) takes the next samples
and returns whatever output is ready (possibly none); finish() returns the
rest. The concatenation of what they return equals denoise() on the whole
array with the same settings. Arrays are (n,) for mono or (n, channels), of
`dtype` (numpy.int16 or numpy.float32); the output has the same layout. The
settings are those of denoise(). A context manager: leaving the block closes
the stream (stopping its work wherever it is), as close() does.

What it holds back: with noise="auto" nothing comes out before the first minute
(or finish()); with a stretch, nothing before its end; with each block's own
noise, the blocks before the first one with noise-only frames wait for it;
after that about one block (96000 frames) is held back. With method="wiener"
the noise is learnt as for denoise() (as "auto" when noise is None); after
that at most 35 hops of its frames are held back (35840 frames, about 0.75 s,
at 48 kHz). The GIL is released while it works.)";

constexpr const char* moduleDoc = R"(Removes stationary background noise from recordings by spectral subtraction.

denoise() takes a numpy array of samples and returns the denoised array;
denoise_file() denoises a sound file into another. Both give exactly what the
hushband program writes for the same samples and settings.)";

constexpr const char* denoiseDoc = R"(denoise(samples, rate, *, edges=None, thresholds=None, caps=None, noise=None, threads=None, method=None)

Returns a denoised copy of `samples`, of the same shape and dtype.

samples     a numpy array: 1-D for mono, or 2-D as frames x channels (at most
            256 channels, and no more than frames; an array in channels x
            frames layout, as librosa gives, is refused: pass x.T). int16 (read
            as s / 32767, written back truncated toward zero and clipped, as the
            hushband program writes 16-bit files), float32 (read and written as
            they are, non-finite results as 0) or float64 (as soundfile reads by
            default: computed as float32 and returned as float64). Each channel
            is denoised on its own. An array that is not C-ordered, or float64,
            is copied first.
rate        the sample rate in Hz, an int.
edges       3 band edges in Hz (default 50, 8000, 16000).
thresholds  4 ratio thresholds of bands 0 to 3 (default 1.5, 3, 3, 4).
caps        4 ratio caps of bands 0 to 3 (default 3, 2, 3, 5).
noise       where the noise is learnt from, as the program's --noise: "auto"
            (the quietest frames of the first minute), "START-END" (that
            stretch, each end in seconds, "0.5-2", or minutes and seconds,
            "0:00.5-1:02"), a (start, end) pair of seconds such as (0, 1.5), or
            a Profile (learn_noise, Profile.load) of the same rate and channel
            count. Each channel learns from its own samples. Default: each
            block's own noise-only frames. A stretch that does not read so or
            does not fit the recording raises ValueError.
threads     threads that denoise blocks at once, 1 to 256 (default: every core
            this process may run on); the result is the same for every value.
method      "subtract" (default: spectral subtraction in bands) or "wiener"
            (windowed frames and a Wiener gain, as the program's --method
            wiener: it takes no edges, thresholds or caps, and learns the noise
            as `noise` names it, as "auto" when it is None).

The GIL is released while it works, and Ctrl-C stops it within about a
tenth of a second (KeyboardInterrupt). Raises TypeError for an argument of the
wrong type or dtype, ValueError for a bad shape or setting (the library's
message).)";

constexpr const char* denoiseFileDoc = R"(denoise_file(src, dst, *, edges=None, thresholds=None, caps=None, noise=None, threads=None, method=None)

Denoises the sound file `src` into `dst` (each a str, bytes or os.PathLike
path), as the hushband program does: every container it reads (WAV, FLAC,
AIFF, CAF, W64, Ogg Vorbis and Opus, AU), any channel count and sample
format. `dst` is written in the container its extension names (".flac"; the
input's when it has none) and in the input's sample format where that
container holds it. It appears only once complete, and an existing file there
is replaced whole or left as it was (also on Ctrl-C, which stops the work
within about a tenth of a second and raises KeyboardInterrupt). The settings
are those of denoise(). The GIL is released while it works. Raises OSError with the library's message when
`src` cannot be read or is refused, or `dst` cannot be written; ValueError for
a bad setting, an extension that names no format hushband writes, or a path
with a NUL byte; TypeError for an argument of the wrong type.)";

constexpr const char* learnNoiseDoc = R"(learn_noise(samples, rate, *, noise="auto", method=None)

Learns each channel's noise from `samples` (as denoise() takes them) and
returns it as a Profile. noise is "auto" (the quietest frames of the first
minute), "START-END" or a (start, end) pair of seconds. Using the profile
(denoise(..., noise=profile)) on the same samples gives exactly what
denoise(..., noise=noise) gives. With method="wiener" it learns the noise
of the Wiener method, for denoise(..., method="wiener") and Stream(...,
method="wiener"); a profile of one method is refused by the other.)";

constexpr const char* learnNoiseFileDoc = R"(learn_noise_file(src, *, noise="auto", method=None)

Learns each channel's noise from the sound file `src` as learn_noise() does;
the profile equals the file `hushband src --noise NOISE --save-noise FILE`
writes.)";

constexpr const char* profileDoc = R"(Each channel's noise estimate and the sample rate it was learnt at.

Made by learn_noise(), learn_noise_file() or Profile.load(path); saved with
save(path) as the file the hushband program reads with --noise FILE. Given as
noise=profile, it is used as it is on a recording of the same rate and channel
count.)";

} // namespace

PYBIND11_MODULE(hushband, module) {
    // Each docstring opens with its signature, as the keyword-only arguments read best that way.
    py::options options;
    // Applies to the definitions made while options lives, which is the rest of this function.
    options.disable_function_signatures();
    module.doc() = moduleDoc;
    // The library's version string.
    module.attr("__version__") = hushband_version();
    // py::kw_only makes every setting after rate keyword-only.
    module.def("denoise", &denoise, py::arg("samples"), py::arg("rate"), py::kw_only(), py::arg("edges") = py::none(),
               py::arg("thresholds") = py::none(), py::arg("caps") = py::none(), py::arg("noise") = py::none(),
               py::arg("threads") = py::none(), py::arg("method") = py::none(), denoiseDoc);
    // Stream's dtype default, numpy.int16, is imported when the module is initialised.
    py::class_<Stream>(module, "Stream", streamDoc)
        .def(py::init<const py::object&, const py::object&, const py::object&, const py::object&, const py::object&,
                      const py::object&, const py::object&, const py::object&, const py::object&>(),
             py::arg("rate"), py::arg("channels") = 1, py::kw_only(),
             py::arg("dtype") = py::module_::import("numpy").attr("int16"), py::arg("edges") = py::none(),
             py::arg("thresholds") = py::none(), py::arg("caps") = py::none(), py::arg("noise") = py::none(),
             py::arg("threads") = py::none(), py::arg("method") = py::none())
        .def("process", &Stream::process, py::arg("samples"),
             "process(samples) -> array: takes the next samples, returns the output ready now")
        .def("finish", &Stream::finish, "finish() -> array: no more input; returns the rest of the output")
        .def("close", &Stream::close, "close(): stops the stream and frees it; later calls raise ValueError")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Stream& stream, const py::args&) { stream.close(); });
    module.def("denoise_file", &denoiseFile, py::arg("src"), py::arg("dst"), py::kw_only(),
               py::arg("edges") = py::none(), py::arg("thresholds") = py::none(), py::arg("caps") = py::none(),
               py::arg("noise") = py::none(), py::arg("threads") = py::none(), py::arg("method") = py::none(),
               denoiseFileDoc);
    // No constructor is bound, so Profiles come only from Profile.load, learn_noise and
    // learn_noise_file.
    py::class_<Profile>(module, "Profile", profileDoc)
        .def_static("load", &loadProfile, py::arg("path"),
                    "load(path)\n\nReads a noise profile (a --save-noise file). Raises OSError when the file "
                    "cannot be read, is not a profile, is damaged or of a newer format.")
        .def("save", &saveProfile, py::arg("path"),
             "save(path)\n\nWrites the profile to `path`, replacing a file there whole. Raises OSError.")
        .def_property_readonly("rate", [](const Profile& p) { return hushband_profile_sample_rate(p.get()); })
        .def_property_readonly("channels", [](const Profile& p) { return hushband_profile_channels(p.get()); })
        .def("__repr__", [](const Profile& p) {
            return "<hushband.Profile " + std::to_string(hushband_profile_channels(p.get())) + " channel(s) at " +
                   std::to_string(hushband_profile_sample_rate(p.get())) + " Hz>";
        });
    // noise defaults to "auto" here, unlike denoise, where it defaults to None.
    module.def("learn_noise", &learnNoise, py::arg("samples"), py::arg("rate"), py::kw_only(),
               py::arg("noise") = "auto", py::arg("method") = py::none(), learnNoiseDoc);
    module.def("learn_noise_file", &learnNoiseFile, py::arg("src"), py::kw_only(), py::arg("noise") = "auto",
               py::arg("method") = py::none(), learnNoiseFileDoc);
}
