// The Python module zekt: the distortion unit and the host's chain around it
// (zekthost::UnitInstance, zekthost::EffectChain) on NumPy arrays. The unit's
// library is loaded once, at import: beside this module (the build tree), or
// where the package installs it (lib/<triplet>/zekt_distortion.so under the
// same prefix as lib/python3/dist-packages).
//
// Every setting is checked against the range the other hosts give it and
// refused with a ValueError that names it. Audio is processed with the GIL
// released; a Processor takes a lock of its own, so that two threads that
// share one take turns.
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "effect_chain.h"
#include "plugin_host.h"

namespace py = pybind11;

namespace {

const char kUnitLibrary[] = "zekt_distortion.so";
const int kLevelParameter = 0;
// Frames the chain takes at once: zekt-host process's default block.
const unsigned kBlock = 512;

// Units are created with a global record that names no pool: nothing the
// unit's create or read does takes memory.
GlobalRecord gGlobal = {nullptr, nullptr};

zekthost::PluginLibrary& library() {
    static zekthost::PluginLibrary lib;
    return lib;
}

std::string folderOfThisModule() {
    Dl_info info = {};
    if (!dladdr(kUnitLibrary, &info) || !info.dli_fname) return ".";
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Loads the unit's library at import; an ImportError that says why.
void openLibrary() {
    const std::string here = folderOfThisModule();
    const std::string candidates[] = {
        here + "/" + kUnitLibrary,
        here + "/../../" ZEKT_LIBRARY_ARCHITECTURE "/" + kUnitLibrary,
    };
    std::string error;
    for (const std::string& path : candidates) {
        if (access(path.c_str(), F_OK) != 0) continue;
        if (library().open(path, &error)) return;
        throw py::import_error("zekt: " + error);
    }
    throw py::import_error(std::string("zekt: cannot find ") + kUnitLibrary + " beside the module (" + here +
                           ") or in " + here + "/../../" ZEKT_LIBRARY_ARCHITECTURE);
}

std::string number(double v) {
    char text[32];
    snprintf(text, sizeof text, "%g", v);
    return text;
}

const ParameterDesc& levelDesc() { return library().descriptor().mParameters[kLevelParameter]; }

void checkLevel(float level) {
    const ParameterDesc& p = levelDesc();
    if (!(level >= p.mMinimum && level <= p.mMaximum))
        throw py::value_error("level " + number(static_cast<double>(level)) +
                              " is out of range: " + number(static_cast<double>(p.mMinimum)) + " to " +
                              number(static_cast<double>(p.mMaximum)));
}

zekthost::ProcessingPath parsePath(const std::string& path) {
    if (path == "auto") return zekthost::ProcessingPath::Auto;
    if (path == "scalar") return zekthost::ProcessingPath::Scalar;
    if (path == "sse") return zekthost::ProcessingPath::Sse;
    throw py::value_error("path '" + path + "' is not one of 'auto', 'scalar', 'sse'");
}

// The chain's settings as keyword arguments give them, checked.
zekthost::ChainSettings chainSettings(float drive, float output, bool makeup, float mix, int oversample) {
    zekthost::ChainSettings s;
    s.driveDb = drive;
    s.outputDb = output;
    s.makeup = makeup;
    s.mixPercent = mix;
    s.oversample = oversample;
    std::string error;
    if (!zekthost::checkChainSettings(s, &error)) throw py::value_error(error);
    return s;
}

// A float32 or float64 array of shape (frames,) or (frames, channels), as
// C-ordered float32 frames; a ValueError for anything else.
py::array_t<float, py::array::c_style | py::array::forcecast> frames(const py::array& samples, const char* what) {
    if (!py::isinstance<py::array_t<float>>(samples) && !py::isinstance<py::array_t<double>>(samples))
        throw py::value_error(std::string(what) + " must be a float32 or float64 array, not " +
                              std::string(py::str(samples.dtype())));
    if (samples.ndim() != 1 && samples.ndim() != 2)
        throw py::value_error(std::string(what) + " must have shape (frames,) or (frames, channels), not " +
                              std::to_string(samples.ndim()) + " dimensions");
    if (samples.ndim() == 2 && samples.shape(1) < 1) throw py::value_error(std::string(what) + " has no channels");
    return py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(samples);
}

int channelsOf(const py::array& a) { return a.ndim() == 1 ? 1 : static_cast<int>(a.shape(1)); }

// One unit and its chain for a number of channels.
class Processor {
public:
    Processor(int sampleRate, int channels, float level, float drive, float output, bool makeup, float mix,
              int oversample, const std::string& path)
        : mSampleRate(sampleRate), mChannels(channels) {
        if (sampleRate < 1) throw py::value_error("sample_rate " + std::to_string(sampleRate) + " is not positive");
        if (channels < 1) throw py::value_error("channels " + std::to_string(channels) + " is not positive");
        checkLevel(level);
        const zekthost::ChainSettings s = chainSettings(drive, output, makeup, mix, oversample);
        std::string error;
        if (!mUnit.create(library().descriptor(), &gGlobal, &error) || !mUnit.selectPath(parsePath(path), &error))
            throw py::value_error(error);
        mChain.reset(new zekthost::EffectChain(&mUnit, kLevelParameter, channels, kBlock, sampleRate));
        mChain->setLevel(level);
        mChain->apply(s);
    }

    int sampleRate() const { return mSampleRate; }
    int channels() const { return mChannels; }
    unsigned latency() const { return mChain->latency(); }
    bool usesSse() const { return mUnit.usesSse(); }

    float level() const { return mChain->level(); }
    void setLevel(float level) {
        checkLevel(level);
        std::lock_guard<std::mutex> hold(mLock);
        mChain->setLevel(level);
    }
    const zekthost::ChainSettings& settings() const { return mChain->settings(); }
    // One setting changed, the others kept; checked as a whole.
    template <typename Change>
    void change(Change f) {
        zekthost::ChainSettings s = mChain->settings();
        f(&s);
        std::string error;
        if (!zekthost::checkChainSettings(s, &error)) throw py::value_error(error);
        std::lock_guard<std::mutex> hold(mLock);
        mChain->apply(s);
    }

    // The next block of the stream: output frame i lags input frame i by
    // latency frames.
    py::array_t<float> process(const py::array& block) {
        const auto in = frames(block, "block");
        if (channelsOf(in) != mChannels)
            throw py::value_error("block has " + std::to_string(channelsOf(in)) + " channels, the processor " +
                                  std::to_string(mChannels));
        py::array_t<float> out(std::vector<py::ssize_t>(in.shape(), in.shape() + in.ndim()));
        const float* x = in.data();
        float* y = out.mutable_data();
        const unsigned n = static_cast<unsigned>(in.shape(0));
        {
            py::gil_scoped_release released;
            std::lock_guard<std::mutex> hold(mLock);
            mChain->process(x, y, n);
        }
        return out;
    }

    // The chain's delayed tail: latency frames of output for silent input.
    void drain(float* out, unsigned n) {
        std::lock_guard<std::mutex> hold(mLock);
        mChain->drain(out, n);
    }
    void processRaw(const float* in, float* out, unsigned n) {
        std::lock_guard<std::mutex> hold(mLock);
        mChain->process(in, out, n);
    }

    void reset() {
        std::lock_guard<std::mutex> hold(mLock);
        mUnit.reset();
        mChain->reset();
    }

private:
    int mSampleRate;
    int mChannels;
    zekthost::UnitInstance mUnit;                   // released after the chain
    std::unique_ptr<zekthost::EffectChain> mChain;  // released before the unit
    std::mutex mLock;
};

// zekt.process: a whole signal, latency removed, as zekt-host process gives it.
py::array_t<float> processAll(const py::array& samples, int sampleRate, float level, float drive, float output,
                              bool makeup, float mix, int oversample, const std::string& path) {
    const auto in = frames(samples, "samples");
    Processor p(sampleRate, channelsOf(in), level, drive, output, makeup, mix, oversample, path);
    py::array_t<float> out(std::vector<py::ssize_t>(in.shape(), in.shape() + in.ndim()));
    const size_t C = static_cast<size_t>(p.channels()), n = static_cast<size_t>(in.shape(0));
    const size_t latency = p.latency();
    const float* x = in.data();
    float* y = out.mutable_data();
    {
        py::gil_scoped_release released;
        // The first latency frames out are the filters' start-up: the output
        // proper follows them and ends with the drained tail.
        std::vector<float> all((n + latency) * C);
        for (size_t at = 0; at < n; at += kBlock)
            p.processRaw(x + at * C, all.data() + at * C, static_cast<unsigned>(std::min<size_t>(kBlock, n - at)));
        if (latency) p.drain(all.data() + n * C, static_cast<unsigned>(latency));
        memcpy(y, all.data() + latency * C, n * C * sizeof(float));
    }
    return out;
}

// zekt.curve: the unit alone on each value.
py::array_t<float> curve(const py::array& x, float level, const std::string& path) {
    checkLevel(level);
    if (!py::isinstance<py::array_t<float>>(x) && !py::isinstance<py::array_t<double>>(x))
        throw py::value_error("x must be float32 or float64 values, not " + std::string(py::str(x.dtype())));
    const auto in = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(x);
    py::array_t<float> out(std::vector<py::ssize_t>(in.shape(), in.shape() + in.ndim()));
    zekthost::UnitInstance unit;
    std::string error;
    if (!unit.create(library().descriptor(), &gGlobal, &error) || !unit.selectPath(parsePath(path), &error))
        throw py::value_error(error);
    unit.setParameter(kLevelParameter, level);
    const size_t n = static_cast<size_t>(in.size());
    std::vector<float> buffer(in.data(), in.data() + n);
    float* y = out.mutable_data();
    {
        py::gil_scoped_release released;
        for (size_t at = 0; at < n; at += kBlock) {
            const unsigned m = static_cast<unsigned>(std::min<size_t>(kBlock, n - at));
            unit.read(buffer.data() + at, y + at, m, 1);
        }
    }
    return out;
}

const char kModuleDoc[] = R"(The ZEKT Distortion unit and its host's chain on NumPy arrays.

The unit is a soft-saturation curve, y = (k + 1) x / (k |x| + 1) with
k = 2 L / (1 - L), L the level (0 to 1, default 0.5). Around it, in signal
order, the chain: drive (dB, -24 to 24) before it, oversampling (1, 2, 4 or 8;
2 and up add a fixed latency of 96 frames), output gain (dB, -24 to 24) or
make-up gain after it, and a dry/wet mix (%, 0 to 100), with the same names,
ranges and defaults as zekt-host process and the LV2 and LADSPA plug-ins.
At the defaults the output is the unit's own, bit for bit.

Samples are float32 or float64 arrays of shape (frames,) or (frames,
channels); results are float32 of the same shape. Bad arguments raise
ValueError. The GIL is released while audio is processed.

    zekt.process(samples, sample_rate, level=0.7)  # a whole signal
    p = zekt.Processor(48000, 2, level=0.7)        # a stream, block by block
    zekt.curve(numpy.linspace(-1, 1, 5), 0.5)      # the transfer curve
)";

}  // namespace

PYBIND11_MODULE(zekt, m) {
    m.doc() = kModuleDoc;
    openLibrary();
    const ParameterDesc& level = levelDesc();
    const float defaultLevel = level.mDefaultValue;
    const zekthost::ChainSettings d;

    m.attr("LATENCY") = zekthost::Oversampler::kLatency;
    m.attr("__version__") = ZEKT_VERSION;

    m.def("process", &processAll, py::arg("samples"), py::arg("sample_rate"), py::arg("level") = defaultLevel,
          py::arg("drive") = d.driveDb, py::arg("output") = d.outputDb, py::arg("makeup") = d.makeup,
          py::arg("mix") = d.mixPercent, py::arg("oversample") = d.oversample, py::arg("path") = "auto",
          R"(Processes a whole signal and returns the output, float32, of the same shape.

samples      float32 or float64 array, (frames,) or (frames, channels)
sample_rate  the signal's rate in Hz (positive)
level        the unit's level, 0 to 1
drive        gain before the unit, dB, -24 to 24
output       gain after the unit, dB, -24 to 24 (unused while makeup is on)
makeup       output gain set from level and drive, so that a -18 dBFS RMS
             sine keeps its RMS
mix          wet share, %, 0 to 100 (the dry signal is delayed to match)
oversample   1, 2, 4 or 8
path         'auto' (the unit's choice), 'scalar' (x87, the same bits on
             every machine) or 'sse'

The oversampler's latency is removed, as zekt-host process removes it:
output frame i is the chain's output for input frame i.)");

    py::class_<Processor>(m, "Processor", R"(The unit and its chain for a stream processed block by block.

Output frame i of the stream lags input frame i by `latency` frames (0 at
1x, 96 with oversampling). Settings may change between blocks, each checked
as at construction; a new oversampling factor clears the filters.)")
        .def(py::init<int, int, float, float, float, bool, float, int, const std::string&>(), py::arg("sample_rate"),
             py::arg("channels"), py::arg("level") = defaultLevel, py::arg("drive") = d.driveDb,
             py::arg("output") = d.outputDb, py::arg("makeup") = d.makeup, py::arg("mix") = d.mixPercent,
             py::arg("oversample") = d.oversample, py::arg("path") = "auto")
        .def("process", &Processor::process, py::arg("block"),
             "Processes the next block, (frames,) or (frames, channels) as at construction; returns float32 of the "
             "same shape.")
        .def("reset", &Processor::reset, "Forgets the stream: the filters' history and the dry delay.")
        .def_property_readonly("latency", &Processor::latency, "Frames by which the output lags the input.")
        .def_property_readonly("sample_rate", &Processor::sampleRate)
        .def_property_readonly("channels", &Processor::channels)
        .def_property_readonly("uses_sse", &Processor::usesSse, "True when the unit runs its SSE path.")
        .def_property("level", &Processor::level, &Processor::setLevel, "The unit's level, 0 to 1.")
        .def_property(
            "drive", [](const Processor& p) { return p.settings().driveDb; },
            [](Processor& p, float v) { p.change([v](zekthost::ChainSettings* s) { s->driveDb = v; }); },
            "Gain before the unit, dB, -24 to 24.")
        .def_property(
            "output", [](const Processor& p) { return p.settings().outputDb; },
            [](Processor& p, float v) { p.change([v](zekthost::ChainSettings* s) { s->outputDb = v; }); },
            "Gain after the unit, dB, -24 to 24.")
        .def_property(
            "makeup", [](const Processor& p) { return p.settings().makeup; },
            [](Processor& p, bool v) { p.change([v](zekthost::ChainSettings* s) { s->makeup = v; }); },
            "Make-up gain in place of the output gain.")
        .def_property(
            "mix", [](const Processor& p) { return p.settings().mixPercent; },
            [](Processor& p, float v) { p.change([v](zekthost::ChainSettings* s) { s->mixPercent = v; }); },
            "Wet share, %, 0 to 100.")
        .def_property(
            "oversample", [](const Processor& p) { return p.settings().oversample; },
            [](Processor& p, int v) { p.change([v](zekthost::ChainSettings* s) { s->oversample = v; }); },
            "Oversampling factor: 1, 2, 4 or 8.");

    m.def("curve", &curve, py::arg("x"), py::arg("level") = defaultLevel, py::arg("path") = "auto",
          "The unit's output for each input value (float32 or float64, any shape) at this level, without the "
          "chain; float32 of the same shape.");
}
