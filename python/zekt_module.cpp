// The Python module zekt: the distortion unit and the host's chain around it
// (zekthost::UnitInstance, zekthost::EffectChain) on NumPy arrays. The unit's
// library is loaded once, at import: beside this module (the build tree), or
// where the package installs it (lib/<triplet>/zekt_distortion.so under the
// same prefix as lib/python3/dist-packages).
//
// Every setting is checked against the range the other hosts give it and
// refused with a ValueError that names it. A preset (hostlib/presets.h) sets
// the level and the chain first, and the keywords given with it override
// it, as options after --preset do on zekt-host's command lines. Audio is
// processed with the GIL released; a Processor takes a lock of its own, so
// that two threads that share one take turns.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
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
#include "presets.h"

namespace py = pybind11;

namespace {

// The array does two jobs. Its text is the file name to look for, and its address, which lies in
// this module's own image, is what folderOfThisModule hands to dladdr to learn where the module
// was loaded from.
const char kUnitLibrary[] = "zekt_distortion.so";
// The index of the level among the descriptor's mParameters. The range check, the chain and
// curve's setParameter use the same index, so that all three mean one parameter.
const int kLevelParameter = 0;
// Frames the chain takes at once: zekt-host process's default block.
const unsigned kBlock = 512;

// Units are created with a global record that names no pool: nothing the
// unit's create or read does takes memory.
GlobalRecord gGlobal = {nullptr, nullptr};

// The one library that every unit is created from, built on the first call and kept until the
// process ends. Its descriptor is read throughout the module, so openLibrary must have succeeded
// before anything else here runs.
zekthost::PluginLibrary& library() {
    static zekthost::PluginLibrary lib;
    return lib;
}

std::string folderOfThisModule() {
    Dl_info info = {};
    // dladdr finds the shared object that contains the given address and reports its path, so the
    // answer does not depend on the working directory or on Python's search path. If it finds
    // nothing, the current folder stands in.
    if (!dladdr(kUnitLibrary, &info) || !info.dli_fname) return ".";
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    // The slash is dropped because the callers add their own. A module directly under the root
    // gives an empty string, and "" + "/" + the name is still an absolute path.
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Loads the unit's library at import; an ImportError that says why.
void openLibrary() {
    const std::string here = folderOfThisModule();
    // The order is the precedence: a library beside the module wins over an installed one. With
    // the module in /usr/lib/python3/dist-packages, the second candidate climbs two folders to
    // /usr/lib and goes down into the architecture's folder there.
    const std::string candidates[] = {
        here + "/" + kUnitLibrary,
        here + "/../../" ZEKT_LIBRARY_ARCHITECTURE "/" + kUnitLibrary,
    };
    std::string error;
    for (const std::string& path : candidates) {
        // Only a missing file moves the search on to the next candidate. A file that exists but
        // cannot be opened as the unit ends the import with its own reason, so that a broken
        // library in the build tree is not hidden by an installed one.
        if (access(path.c_str(), F_OK) != 0) continue;
        if (library().open(path, &error)) return;
        throw py::import_error("zekt: " + error);
    }
    throw py::import_error(std::string("zekt: cannot find ") + kUnitLibrary + " beside the module (" + here +
                           ") or in " + here + "/../../" ZEKT_LIBRARY_ARCHITECTURE);
}

// Used in messages only: %g keeps six significant digits and drops trailing zeros, so 0.5 reads
// "0.5" and 1.0 reads "1".
std::string number(double v) {
    char text[32];
    snprintf(text, sizeof text, "%g", v);
    return text;
}

// A setting as Python shows it: the shortest decimal that is the same
// float32 (0.2, not 0.20000000298023224).
py::float_ value(float v) {
    char text[32];
    // Each pass prints one more digit and reads the text back as a float. 0.2f stops at "0.2"; a
    // third needs eight digits, "0.33333334", since seven read back as the neighbouring float.
    // Nine digits are enough for any float32, which bounds the loop. A NaN never equals itself, so
    // v != v ends the loop for it at the first pass.
    for (int digits = 1; digits <= 9; ++digits) {
        snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(v));
        if (strtof(text, nullptr) == v || v != v) break;
    }
    // The text is read as a double here, not as a float: widening v itself would bring back the
    // long tail of digits that the loop has just avoided.
    return py::float_(strtod(text, nullptr));
}

// A reference into the loaded library's descriptor. The level's range and default come from the
// unit and are not repeated as constants here.
const ParameterDesc& levelDesc() { return library().descriptor().mParameters[kLevelParameter]; }

void checkLevel(float level) {
    const ParameterDesc& p = levelDesc();
    // The condition is written as "not inside" rather than "below or above" because each
    // comparison with a NaN is false: this form refuses a NaN, the other would let it through.
    // Both ends of the range are allowed.
    if (!(level >= p.mMinimum && level <= p.mMaximum))
        throw py::value_error("level " + number(static_cast<double>(level)) +
                              " is out of range: " + number(static_cast<double>(p.mMinimum)) + " to " +
                              number(static_cast<double>(p.mMaximum)));
}

// Exact, case-sensitive names. An unknown one throws from inside the callers' selectPath
// expression, after the unit was created; the unit is then released as the exception unwinds.
zekthost::ProcessingPath parsePath(const std::string& path) {
    if (path == "auto") return zekthost::ProcessingPath::Auto;
    if (path == "scalar") return zekthost::ProcessingPath::Scalar;
    if (path == "sse") return zekthost::ProcessingPath::Sse;
    throw py::value_error("path '" + path + "' is not one of 'auto', 'scalar', 'sse'");
}

// The default of each keyword that a preset sets: left out, it takes the
// preset's value, else the chain's default. Made at import; the module holds
// it.
PyObject* gUnset = nullptr;

// Compares identity, not value, so None, 0 and False all count as given. That is what lets
// low_cut=None switch off a low cut that a preset switched on.
bool given(const py::handle& v) { return v.ptr() != gUnset; }

std::string typeName(const py::handle& v) { return std::string(py::str(py::type::handle_of(v).attr("__name__"))); }

float floatArg(const py::handle& v, const char* name) {
    // The caster is driven by hand, instead of through v.cast, so that a failure can name the
    // keyword and the type it got. Conversion is on, so a Python int passes for a float.
    py::detail::make_caster<float> c;
    if (!c.load(v, true)) throw py::type_error(std::string(name) + " must be a number, not " + typeName(v));
    return py::detail::cast_op<float>(c);
}

int intArg(const py::handle& v, const char* name) {
    // The integer caster refuses a Python float even with conversion on: 2 is taken, 2.0 raises a
    // TypeError. Whether the number is an allowed one is left to check.
    py::detail::make_caster<int> c;
    if (!c.load(v, true)) throw py::type_error(std::string(name) + " must be a whole number, not " + typeName(v));
    return py::detail::cast_op<int>(c);
}

// A string argument that must be one of `choices` ("'linear', 'minimum'").
std::string choiceArg(const py::handle& v, const char* name, const char* choices) {
    // A value that is not a string gets the same ValueError as an unknown word, with its repr in
    // the message. A string is passed on as it is: the caller still has to compare it with the
    // choices.
    if (!py::isinstance<py::str>(v))
        throw py::value_error(std::string(name) + " " + std::string(py::repr(v)) + " is not one of " + choices);
    return v.cast<std::string>();
}

// makeup: True (the reference sine's gain), False, or 'match' (the signal's
// own loudness).
void setMakeup(zekthost::ChainSettings* s, const py::handle& v) {
    // Strings are sorted out first, so the only text that gets any further is 'match'. What
    // remains goes to the bool caster, which with conversion on takes more than True and False:
    // None and 0, for instance, become False.
    if (py::isinstance<py::str>(v)) {
        if (v.cast<std::string>() != "match")
            throw py::value_error("makeup " + std::string(py::repr(v)) + " is not one of True, False, 'match'");
        // 'match' is a kind of make-up, so it needs both flags; makeupValue and processAll test
        // for both.
        s->makeup = s->makeupMatch = true;
        return;
    }
    py::detail::make_caster<bool> c;
    if (!c.load(v, true)) throw py::type_error("makeup must be True, False or 'match', not " + typeName(v));
    s->makeup = py::detail::cast_op<bool>(c);
    // Cleared explicitly because s may come from a preset or from a running chain: going from
    // 'match' to True must bring back the fixed gain, not stay with the signal's loudness.
    s->makeupMatch = false;
}

// The inverse of setMakeup: both flags give 'match', makeup alone gives True, and without makeup
// the answer is False whatever makeupMatch holds. The result can be passed back as the makeup
// keyword.
py::object makeupValue(const zekthost::ChainSettings& s) {
    if (s.makeup && s.makeupMatch) return py::str("match");
    return py::bool_(s.makeup);
}

const char kFilters[] = "'linear', 'minimum'";

void setFilter(zekthost::ChainSettings* s, const py::handle& v) {
    // parseFilter writes the filter into the settings itself. The settings are a working copy in
    // both uses, settingsOf and Processor::change, so an exception here leaves no running chain
    // half changed.
    if (!zekthost::Oversampler::parseFilter(choiceArg(v, "filter", kFilters).c_str(), &s->filter))
        throw py::value_error("filter " + std::string(py::repr(v)) + " is not one of " + kFilters);
}

const char kDcBlocks[] = "'auto', 'on', 'off'";

void setDcBlock(zekthost::ChainSettings* s, const py::handle& v) {
    // choiceArg has already refused anything but a string; the comparisons below refuse unknown
    // words with the same wording, so a caller sees one form of message for both.
    const std::string kind = choiceArg(v, "dc_block", kDcBlocks);
    if (kind == "auto")
        s->dcBlock = zekthost::ChainSettings::DcBlock::Auto;
    else if (kind == "on")
        s->dcBlock = zekthost::ChainSettings::DcBlock::On;
    else if (kind == "off")
        s->dcBlock = zekthost::ChainSettings::DcBlock::Off;
    else
        throw py::value_error("dc_block " + std::string(py::repr(v)) + " is not one of " + kDcBlocks);
}

// The inverse of setDcBlock. Any value other than On and Off reads as "auto", so a new member of
// the enumeration needs a branch here as well as in setDcBlock.
const char* dcBlockName(zekthost::ChainSettings::DcBlock d) {
    return d == zekthost::ChainSettings::DcBlock::On    ? "on"
           : d == zekthost::ChainSettings::DcBlock::Off ? "off"
                                                        : "auto";
}

// A corner frequency: None or 0 is off.
float cornerArg(const py::handle& v, const char* name) { return v.is_none() ? 0.0f : floatArg(v, name); }

// The inverse of cornerArg: a corner of 0 is shown as None, so low_cut=0 reads back as None. Both
// branches are wrapped as py::object to give the conditional a single type.
py::object cornerValue(float hz) { return hz > 0.0f ? py::object(value(hz)) : py::object(py::none()); }

const zekthost::Preset& presetArg(const py::handle& v) {
    std::string names;
    // The list for the message is built from the table itself, so a new preset appears in it
    // without a change here.
    for (const zekthost::Preset& p : zekthost::kPresets)
        names += std::string(names.empty() ? "" : ", ") + "'" + p.name + "'";
    // Anything that is not a string is treated like an unknown name and ends in the same
    // ValueError.
    const zekthost::Preset* p = py::isinstance<py::str>(v) ? zekthost::findPreset(v.cast<std::string>()) : nullptr;
    if (!p) throw py::value_error("preset " + std::string(py::repr(v)) + " is not one of " + names);
    return *p;
}

// The chain's settings checked as every host checks them, the message
// naming the setting by its keyword here ("smooth 2000 ms is out of range: 0
// to 1000 ms").
void check(const zekthost::ChainSettings& s) {
    // checkChainSettings decides and words the refusal; the rest of this function only rewrites
    // the start and the end of its text. The prefixes below must therefore match its wording, or
    // the message goes out with the shared name of the setting instead of the keyword.
    std::string error;
    if (zekthost::checkChainSettings(s, &error)) return;
    static const struct {
        const char *theirs, *ours;
    } kNames[] = {{"oversampling factor ", "oversample "},
                  {"smoothing ", "smooth "},
                  {"low-cut ", "low_cut "},
                  {"high-cut ", "high_cut "}};
    // Each prefix is matched at the very start and ends in a space, so it can only match a whole
    // name. "smoothing 2000 ms ..." becomes "smooth 2000 ms ...". No replacement begins with one
    // of the later prefixes, so at most one entry takes effect.
    for (const auto& n : kNames)
        if (error.compare(0, strlen(n.theirs), n.theirs) == 0) error = n.ours + error.substr(strlen(n.theirs));
    const std::string off = ", or off";
    // The length is compared first because the sizes are unsigned: subtracting 8 from the size of
    // a shorter text would wrap to a huge position. A message ending in ", or off" then ends in ",
    // or None (off)", which is how Python code says it.
    if (error.size() > off.size() && error.compare(error.size() - off.size(), off.size(), off) == 0)
        error.replace(error.size() - off.size(), off.size(), ", or None (off)");
    throw py::value_error(error);
}

// The keywords of process and Processor that set the level and the chain,
// each as given or gUnset.
struct Keywords {
    // The module fills this struct by position from a braced list, and every member has the same
    // type, so a changed order still compiles and swaps settings silently. Keep the order in step
    // with both lists in PYBIND11_MODULE. Unlike the others, preset is None when it is left out,
    // never gUnset.
    py::object level, drive, output, makeup, mix, oversample, filter, smooth, bias, dcBlock, lowCut, highCut, preset;
};

// The level and the chain's settings: the preset's, if one is named, then
// every keyword given; checked.
struct Settings {
    float level;
    zekthost::ChainSettings chain;
};

Settings settingsOf(const Keywords& k) {
    // The starting point where nothing is given: the unit's own default level and the chain's
    // default settings.
    Settings r{levelDesc().mDefaultValue, zekthost::ChainSettings()};
    zekthost::ChainSettings& s = r.chain;
    if (!k.preset.is_none()) {
        const zekthost::Preset& p = presetArg(k.preset);
        // The preset is laid over the defaults before any keyword is looked at. With preset="warm"
        // and mix=50, the level and the other settings come from the preset and only the mix is
        // replaced below; the other way round, the preset would wipe out the keywords.
        s = p.applied(s);
        r.level = p.level;
    }
    if (given(k.level)) r.level = floatArg(k.level, "level");
    if (given(k.drive)) s.driveDb = floatArg(k.drive, "drive");
    if (given(k.output)) s.outputDb = floatArg(k.output, "output");
    if (given(k.makeup)) setMakeup(&s, k.makeup);
    if (given(k.mix)) s.mixPercent = floatArg(k.mix, "mix");
    if (given(k.oversample)) s.oversample = intArg(k.oversample, "oversample");
    if (given(k.filter)) setFilter(&s, k.filter);
    if (given(k.smooth)) s.smoothMs = floatArg(k.smooth, "smooth");
    if (given(k.bias)) s.bias = floatArg(k.bias, "bias");
    if (given(k.dcBlock)) setDcBlock(&s, k.dcBlock);
    if (given(k.lowCut)) s.lowCutHz = cornerArg(k.lowCut, "low_cut");
    if (given(k.highCut)) s.highCutHz = cornerArg(k.highCut, "high_cut");
    // The checks come last, so only the final values are judged. A preset's value that a keyword
    // replaces is never looked at.
    checkLevel(r.level);
    check(s);
    return r;
}

// A float32 or float64 array of shape (frames,) or (frames, channels), as
// C-ordered float32 frames; a ValueError for anything else.
py::array_t<float, py::array::c_style | py::array::forcecast> frames(const py::array& samples, const char* what) {
    // The type has to be tested before ensure below: forcecast would otherwise turn integers or
    // complex numbers into floats without a word. These tests only look at the dtype and convert
    // nothing.
    if (!py::isinstance<py::array_t<float>>(samples) && !py::isinstance<py::array_t<double>>(samples))
        throw py::value_error(std::string(what) + " must be a float32 or float64 array, not " +
                              std::string(py::str(samples.dtype())));
    if (samples.ndim() != 1 && samples.ndim() != 2)
        throw py::value_error(std::string(what) + " must have shape (frames,) or (frames, channels), not " +
                              std::to_string(samples.ndim()) + " dimensions");
    // Zero channels are refused because they would make a chain for no channels. Zero frames are
    // allowed and give an empty result of the same shape.
    if (samples.ndim() == 2 && samples.shape(1) < 1) throw py::value_error(std::string(what) + " has no channels");
    // An array that is already float32 in C order comes back as the same array, not a copy, so the
    // frames may be the caller's own memory and must only be read. Others are converted into a new
    // array.
    return py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(samples);
}

// A one-dimensional array is one channel, so (n,) and (n, 1) are processed alike and differ only
// in the shape of the result.
int channelsOf(const py::array& a) { return a.ndim() == 1 ? 1 : static_cast<int>(a.shape(1)); }

// One unit and its chain for a number of channels.
class Processor {
public:
    // The order matters: the numbers and settings are checked before a unit is made, and the unit
    // exists and has its path before the chain is built on its address. If a step throws, the
    // members built so far are released and no Processor comes into being.
    Processor(int sampleRate, int channels, const Keywords& k, const std::string& path)
        : mSampleRate(sampleRate), mChannels(channels) {
        if (sampleRate < 1) throw py::value_error("sample_rate " + std::to_string(sampleRate) + " is not positive");
        if (channels < 1) throw py::value_error("channels " + std::to_string(channels) + " is not positive");
        const Settings s = settingsOf(k);
        std::string error;
        // The || stops at the first failure, so a path is only selected on a unit that was
        // created, and error holds the reason of the step that failed.
        if (!mUnit.create(library().descriptor(), &gGlobal, &error) || !mUnit.selectPath(parsePath(path), &error))
            throw py::value_error(error);
        mChain.reset(new zekthost::EffectChain(&mUnit, kLevelParameter, channels, kBlock, sampleRate));
        mChain->setLevel(s.level);
        mChain->apply(s.chain);
    }

    int sampleRate() const { return mSampleRate; }
    int channels() const { return mChannels; }
    // Asked of the chain on each call and not stored, because a new oversampling factor or filter
    // changes it.
    unsigned latency() const { return mChain->latency(); }
    bool usesSse() const { return mUnit.usesSse(); }

    float level() const { return mChain->level(); }
    void setLevel(float level) {
        // Checked before the lock is taken, so a refused level throws at once and leaves the chain
        // as it was.
        checkLevel(level);
        std::lock_guard<std::mutex> hold(mLock);
        mChain->setLevel(level);
    }
    const zekthost::ChainSettings& settings() const { return mChain->settings(); }
    // One setting changed, the others kept; checked as a whole.
    template <typename Change>
    void change(Change f) {
        // The change is made on a copy. If f cannot convert the value, or check refuses the
        // result, the exception leaves before apply and the running chain keeps its old settings.
        zekthost::ChainSettings s = mChain->settings();
        f(&s);
        check(s);
        std::lock_guard<std::mutex> hold(mLock);
        mChain->apply(s);
    }

    // The next block of the stream: output frame i lags input frame i by
    // latency frames.
    py::array_t<float> process(const py::array& block) {
        // This object keeps a converted array alive for the whole call; x below points into it.
        const auto in = frames(block, "block");
        if (channelsOf(in) != mChannels)
            throw py::value_error("block has " + std::to_string(channelsOf(in)) + " channels, the processor " +
                                  std::to_string(mChannels));
        // The result takes the shape of the input, one- or two-dimensional, and its memory is not
        // cleared: the chain has to write all n frames.
        py::array_t<float> out(std::vector<py::ssize_t>(in.shape(), in.shape() + in.ndim()));
        const float* x = in.data();
        float* y = out.mutable_data();
        // Frames, not samples: a stereo block of shape (512, 2) gives 512, while x and y span 1024
        // floats.
        const unsigned n = static_cast<unsigned>(in.shape(0));
        {
            // The GIL must go before the lock is taken, and these two objects are destroyed in
            // reverse, so the lock is given back before the GIL is waited for. With the order
            // swapped, this thread could hold the lock while waiting for the GIL, and another, in
            // setLevel, change or reset, hold the GIL while waiting for the lock: neither would go
            // on.
            py::gil_scoped_release released;
            std::lock_guard<std::mutex> hold(mLock);
            mChain->process(x, y, n);
        }
        return out;
    }

    // The chain's delayed tail: latency frames of output for silent input.
    void drain(float* out, unsigned n) {
        // Meant for after the last input frame. The caller supplies room for n frames of every
        // channel.
        std::lock_guard<std::mutex> hold(mLock);
        mChain->drain(out, n);
    }
    void processRaw(const float* in, float* out, unsigned n) {
        // Raw pointers and no Python objects, so that processAll can call it with the GIL already
        // released. The lock is held per call, not for a whole signal.
        std::lock_guard<std::mutex> hold(mLock);
        mChain->process(in, out, n);
    }

    void reset() {
        std::lock_guard<std::mutex> hold(mLock);
        // The unit and the chain are cleared under one hold of the lock, so no block can run
        // through a cleared unit and a chain that still has its history.
        mUnit.reset();
        mChain->reset();
    }

    // Make-up to the signal's loudness over a whole signal, as zekt-host
    // process does it: a first pass through the chain, measured at the mix
    // stage and written nowhere; then the chain starts afresh with the
    // make-up gain held at what gives the output the input's power.
    void holdMatchedGain(const float* in, size_t frames) {
        // Held over both the measuring and the restart. The mutex is not recursive, so everything
        // below calls mChain directly: calling processRaw, drain or reset of this class from here
        // would wait for itself.
        std::lock_guard<std::mutex> hold(mLock);
        zekthost::EffectChain::LoudnessSums sums;
        // Room for one block, overwritten on each round: for two channels, 512 * 2 = 1024 floats.
        // The sound itself is not wanted here, only the sums.
        std::vector<float> out(static_cast<size_t>(kBlock) * static_cast<size_t>(mChannels));
        // Hands the chain the address of a local variable, which is why it is taken back with a
        // null pointer below, before this function returns.
        mChain->measureLoudness(&sums);
        // Whole blocks, then the rest: 1200 frames go through as 512, 512 and 176.
        for (size_t at = 0; at < frames; at += kBlock)
            mChain->process(in + at * static_cast<size_t>(mChannels), out.data(),
                            static_cast<unsigned>(std::min<size_t>(kBlock, frames - at)));
        // The last latency frames of the signal are still inside the chain after the loop;
        // draining them lets the end of the signal count in the sums too.
        if (mChain->latency()) mChain->drain(out.data(), mChain->latency());
        mChain->measureLoudness(nullptr);
        // The mix is turned from percent into a share, 100 into 1.0, because the gain is computed
        // from the sums for that share of the wet signal.
        const float gain = zekthost::EffectChain::matchedGain(sums, mChain->settings().mixPercent / 100.0f);
        // The level is read before the reset and set again after it, so the second pass runs at
        // the level that was measured. The gain comes last, once the chain has started afresh.
        const float level = mChain->level();
        mChain->reset();
        mChain->setLevel(level);
        mChain->holdMatchedGain(gain);
    }

private:
    int mSampleRate;
    int mChannels;
    // The chain is built on this member's address. Members are destroyed in reverse order of
    // declaration, so it has to stay declared above mChain.
    zekthost::UnitInstance mUnit;                   // released after the chain
    std::unique_ptr<zekthost::EffectChain> mChain;  // released before the unit
    // Guards the running of the unit and the chain and the changes made to them. It is not
    // recursive: a method that holds it must not call another that takes it.
    std::mutex mLock;
};

// zekt.process: a whole signal, latency removed, as zekt-host process gives it.
py::array_t<float> processAll(const py::array& samples, int sampleRate, const Keywords& k, const std::string& path) {
    // Converted first, because the number of channels that the Processor is built for comes from
    // the array's shape.
    const auto in = frames(samples, "samples");
    Processor p(sampleRate, channelsOf(in), k, path);
    py::array_t<float> out(std::vector<py::ssize_t>(in.shape(), in.shape() + in.ndim()));
    const size_t C = static_cast<size_t>(p.channels()), n = static_cast<size_t>(in.shape(0));
    const size_t latency = p.latency();
    const float* x = in.data();
    float* y = out.mutable_data();
    {
        // No Python object is touched until the end of this block: the Processor is local, and its
        // calls below work on raw pointers.
        py::gil_scoped_release released;
        // Must run before the real pass, as it sends the whole signal through the chain once and
        // then restarts it with the gain held. The other kinds of make-up need no first pass.
        if (p.settings().makeup && p.settings().makeupMatch) p.holdMatchedGain(x, n);
        // The first latency frames out are the filters' start-up: the output
        // proper follows them and ends with the drained tail.
        std::vector<float> all((n + latency) * C);
        // With 1000 frames and a latency of 96, all holds 1096 frames. This loop fills frames 0 to
        // 999 and the drain fills 1000 to 1095; the copy then takes 96 to 1095, so output frame 0
        // belongs to input frame 0. At a latency of 0 nothing is drained and the copy starts at
        // the front.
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
    // Tested before the conversion for the same reason as in frames, but the shape is left free:
    // even a single value without dimensions will do.
    if (!py::isinstance<py::array_t<float>>(x) && !py::isinstance<py::array_t<double>>(x))
        throw py::value_error("x must be float32 or float64 values, not " + std::string(py::str(x.dtype())));
    const auto in = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(x);
    py::array_t<float> out(std::vector<py::ssize_t>(in.shape(), in.shape() + in.ndim()));
    // A new unit for each call, shared with no one, so no lock is needed and no earlier call can
    // influence the result.
    zekthost::UnitInstance unit;
    std::string error;
    if (!unit.create(library().descriptor(), &gGlobal, &error) || !unit.selectPath(parsePath(path), &error))
        throw py::value_error(error);
    unit.setParameter(kLevelParameter, level);
    // Counts the elements of all dimensions; the values are then run through as one flat row, and
    // the shape only returns in out.
    const size_t n = static_cast<size_t>(in.size());
    // in may be the caller's own array. The unit gets a private copy, so nothing it does with its
    // input buffer reaches the caller, and other Python threads may write to the array while the
    // GIL is released.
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

// The formula gives a quick check of curve: at level 0.5, k = 2 * 0.5 / 0.5 = 2, so an input of
// 0.5 becomes 3 * 0.5 / (2 * 0.5 + 1) = 0.75. The ranges and defaults in this text are typed by
// hand and do not follow the code when it changes.
const char kModuleDoc[] = R"(The ZEKT Distortion unit and its host's chain on NumPy arrays.

The unit is a soft-saturation curve, y = (k + 1) x / (k |x| + 1) with
k = 2 L / (1 - L), L the level (0 to 1, default 0.5). Around it, in signal
order, the chain: a low cut, drive (dB, -24 to 24), a bias around the unit,
oversampling (1, 2, 4 or 8; with linear-phase filters 2 and up add a fixed
latency of 96 frames, with minimum-phase ones 4 to 6), a DC blocker, a high
cut, output gain (dB, -24 to 24) or make-up gain, and a dry/wet mix (%, 0 to
100), with the same names, ranges and defaults as zekt-host process and the
LV2 and LADSPA plug-ins; a preset (presets() lists them) sets the level and
the chain at once. At the defaults the output is the unit's own, bit for bit.

Samples are float32 or float64 arrays of shape (frames,) or (frames,
channels); results are float32 of the same shape. Bad arguments raise
ValueError. The GIL is released while audio is processed.

    zekt.process(samples, sample_rate, level=0.7)  # a whole signal
    p = zekt.Processor(48000, 2, level=0.7)        # a stream, block by block
    zekt.process(samples, 48000, preset="warm", mix=50)
    zekt.curve(numpy.linspace(-1, 1, 5), 0.5)      # the transfer curve
)";

// The settings that process and Processor share, as their docstrings list
// them after their own first arguments.
const char kSettingsDoc[] = R"(level        the unit's level, 0 to 1 (default 0.5)
drive        gain before the unit, dB, -24 to 24 (default 0)
output       gain after the unit, dB, -24 to 24 (default 0; unused while
             makeup is on)
makeup       False (the default); True: output gain set from level and
             drive, so that a -18 dBFS RMS sine keeps its RMS; 'match': so
             that the signal keeps its own loudness (process: from a first
             pass over the whole signal, the gain then held; Processor: a
             follower over about 300 ms)
mix          wet share, %, 0 to 100 (default 100; the dry signal is delayed
             to match)
oversample   1 (the default), 2, 4 or 8
path         'auto' (the unit's choice, the default), 'scalar' (x87, the
             same bits on every machine) or 'sse'
Keywords only:
filter       the oversampling filters: 'linear' (linear phase, 96 frames of
             latency; the default) or 'minimum' (minimum phase, 4 to 6
             frames; the phase is not linear)
smooth       ms over which a change of level, drive, output, make-up, mix,
             bias or a filter glides, 0 to 1000 (default 10; 0 steps at once)
bias         offset added before the unit, -0.5 to 0.5 (default 0), and what
             the unit makes of it alone taken off after it, so that silence
             stays silent: the signal gains even harmonics
dc_block     the DC blocker after the unit, a first-order high-pass at 5 Hz:
             'auto' (the default: on while bias is not 0), 'on' or 'off'
low_cut      a second-order high-pass before the drive, Hz, 20 to 2000;
             None or 0: off (the default)
high_cut     a second-order low-pass after the unit, Hz, 1000 to 20000;
             None or 0: off (the default)
preset       a preset's name (presets() lists them; None, the default: no
             preset): its level and every setting above but path and smooth,
             each of the others given overriding it)";

}  // namespace

PYBIND11_MODULE(zekt, m) {
    m.doc() = kModuleDoc;
    // Comes before the definitions because their default arguments read the unit's descriptor
    // through levelDesc. An exception here ends the import.
    openLibrary();
    // The chain's defaults, used only for the texts that the signatures show.
    const zekthost::ChainSettings d;
    // Held by the module, and by each default that is it.
    py::object unset = py::module_::import("builtins").attr("object")();
    m.attr("_UNSET") = unset;
    // A borrowed pointer: it adds no reference of its own and stays valid through the references
    // held by the module's attribute and the default arguments.
    gUnset = unset.ptr();
    // Gives a keyword the marker object as its real default while help() shows the text in shown.
    // Only the text's pointer is passed on, so keep has to be called inside the def expression
    // that uses it: the temporary strings live until the end of that statement, by when pybind11
    // has made its own copies.
    const auto keep = [&](const char* name, const std::string& shown) { return py::arg_v(name, unset, shown.c_str()); };
    // Goes through value, so the signature shows the short form, such as 0.5 or 100.0, just as the
    // properties return it.
    const auto shown = [](float v) { return std::string(py::repr(value(v))); };

    // A fixed number for the module. Code that handles a stream has to read the latency of its
    // Processor instead, which depends on the factor and the filter and is 0 without oversampling.
    m.attr("LATENCY") = zekthost::Oversampler::kLatency;
    m.attr("__version__") = ZEKT_VERSION;

    // The settings arrive as plain objects, since a float parameter could not carry the marker;
    // settingsOf converts them. The names listed after the lambda are matched to its parameters by
    // position, with path between oversample and filter, so the two orders have to change
    // together.
    m.def(
        "process",
        [](const py::array& samples, int sampleRate, py::object level, py::object drive, py::object output,
           py::object makeup, py::object mix, py::object oversample, const std::string& path, py::object filter,
           py::object smooth, py::object bias, py::object dcBlock, py::object lowCut, py::object highCut,
           py::object preset) {
            return processAll(
                samples, sampleRate,
                {level, drive, output, makeup, mix, oversample, filter, smooth, bias, dcBlock, lowCut, highCut, preset},
                path);
        },
        py::arg("samples"), py::arg("sample_rate"), keep("level", shown(levelDesc().mDefaultValue)),
        keep("drive", shown(d.driveDb)), keep("output", shown(d.outputDb)), keep("makeup", "False"),
        keep("mix", shown(d.mixPercent)), keep("oversample", std::to_string(d.oversample)), py::arg("path") = "auto",
        py::kw_only(), keep("filter", "'linear'"), keep("smooth", shown(d.smoothMs)), keep("bias", shown(d.bias)),
        keep("dc_block", "'auto'"), keep("low_cut", "None"), keep("high_cut", "None"), py::arg("preset") = py::none(),
        (std::string(R"(Processes a whole signal and returns the output, float32, of the same shape.

samples      float32 or float64 array, (frames,) or (frames, channels)
sample_rate  the signal's rate in Hz (positive)
)") + kSettingsDoc +
         R"(

The oversampler's latency is removed, as zekt-host process removes it:
output frame i is the chain's output for input frame i. Nothing changes
during a call, so smooth only matters to a Processor.)")
            .c_str());

    // The property setters below all go through Processor::setLevel or change, so a refused value
    // raises and the old setting stays. Their lambdas run with the GIL held, which the conversion
    // of Python values needs.
    py::class_<Processor>(m, "Processor", R"(The unit and its chain for a stream processed block by block.

Output frame i of the stream lags input frame i by `latency` frames (0 at
1x; with oversampling 96 with the linear-phase filters, 4 to 6 with the
minimum-phase ones). Settings may change between blocks, each checked as at
construction, and glide over `smooth` ms; a new oversampling factor or
filter clears the filters and changes the latency at once.)")
        .def(py::init([](int sampleRate, int channels, py::object level, py::object drive, py::object output,
                         py::object makeup, py::object mix, py::object oversample, const std::string& path,
                         py::object filter, py::object smooth, py::object bias, py::object dcBlock, py::object lowCut,
                         py::object highCut, py::object preset) {
                 // Allocated because the object can be neither copied nor moved, with its mutex;
                 // Python's wrapper owns it from here on. The braced list is in the order of
                 // Keywords, and path travels separately.
                 return new Processor(sampleRate, channels,
                                      {level, drive, output, makeup, mix, oversample, filter, smooth, bias, dcBlock,
                                       lowCut, highCut, preset},
                                      path);
             }),
             py::arg("sample_rate"), py::arg("channels"), keep("level", shown(levelDesc().mDefaultValue)),
             keep("drive", shown(d.driveDb)), keep("output", shown(d.outputDb)), keep("makeup", "False"),
             keep("mix", shown(d.mixPercent)), keep("oversample", std::to_string(d.oversample)),
             py::arg("path") = "auto", py::kw_only(), keep("filter", "'linear'"), keep("smooth", shown(d.smoothMs)),
             keep("bias", shown(d.bias)), keep("dc_block", "'auto'"), keep("low_cut", "None"), keep("high_cut", "None"),
             py::arg("preset") = py::none(),
             (std::string(R"(A unit and its chain for a stream.

sample_rate  the stream's rate in Hz (positive)
channels     interleaved channels per frame (positive)
)") + kSettingsDoc)
                 .c_str())
        .def("process", &Processor::process, py::arg("block"),
             "Processes the next block, (frames,) or (frames, channels) as at construction; returns float32 of the "
             "same shape.")
        .def("reset", &Processor::reset, "Forgets the stream: the filters' history and the dry delay.")
        .def_property_readonly("latency", &Processor::latency, "Frames by which the output lags the input.")
        .def_property_readonly("sample_rate", &Processor::sampleRate)
        .def_property_readonly("channels", &Processor::channels)
        .def_property_readonly("uses_sse", &Processor::usesSse, "True when the unit runs its SSE path.")
        .def_property(
            "level", [](const Processor& p) { return value(p.level()); }, &Processor::setLevel,
            "The unit's level, 0 to 1.")
        .def_property(
            "drive", [](const Processor& p) { return value(p.settings().driveDb); },
            [](Processor& p, py::object v) {
                p.change([&v](zekthost::ChainSettings* s) { s->driveDb = floatArg(v, "drive"); });
            },
            "Gain before the unit, dB, -24 to 24.")
        .def_property(
            "output", [](const Processor& p) { return value(p.settings().outputDb); },
            [](Processor& p, py::object v) {
                p.change([&v](zekthost::ChainSettings* s) { s->outputDb = floatArg(v, "output"); });
            },
            "Gain after the unit, dB, -24 to 24.")
        .def_property(
            "makeup", [](const Processor& p) { return makeupValue(p.settings()); },
            [](Processor& p, py::object v) { p.change([&v](zekthost::ChainSettings* s) { setMakeup(s, v); }); },
            "Make-up gain in place of the output gain: False, True (the reference sine's) or 'match' (a follower "
            "of the signal's loudness).")
        .def_property(
            "mix", [](const Processor& p) { return value(p.settings().mixPercent); },
            [](Processor& p, py::object v) {
                p.change([&v](zekthost::ChainSettings* s) { s->mixPercent = floatArg(v, "mix"); });
            },
            "Wet share, %, 0 to 100.")
        .def_property(
            "oversample", [](const Processor& p) { return p.settings().oversample; },
            [](Processor& p, py::object v) {
                // Two steps can refuse a value: 2.0 is no whole number for intArg and raises a
                // TypeError, while 3 converts and is then refused by check with a ValueError.
                p.change([&v](zekthost::ChainSettings* s) { s->oversample = intArg(v, "oversample"); });
            },
            "Oversampling factor: 1, 2, 4 or 8.")
        .def_property(
            "filter",
            [](const Processor& p) { return std::string(zekthost::Oversampler::filterName(p.settings().filter)); },
            [](Processor& p, py::object v) { p.change([&v](zekthost::ChainSettings* s) { setFilter(s, v); }); },
            "The oversampling filters: 'linear' or 'minimum'.")
        .def_property(
            "smooth", [](const Processor& p) { return value(p.settings().smoothMs); },
            [](Processor& p, py::object v) {
                p.change([&v](zekthost::ChainSettings* s) { s->smoothMs = floatArg(v, "smooth"); });
            },
            "Milliseconds over which a change glides, 0 to 1000.")
        .def_property(
            "bias", [](const Processor& p) { return value(p.settings().bias); },
            [](Processor& p, py::object v) {
                p.change([&v](zekthost::ChainSettings* s) { s->bias = floatArg(v, "bias"); });
            },
            "Offset around the unit, -0.5 to 0.5.")
        .def_property(
            "dc_block", [](const Processor& p) { return std::string(dcBlockName(p.settings().dcBlock)); },
            [](Processor& p, py::object v) { p.change([&v](zekthost::ChainSettings* s) { setDcBlock(s, v); }); },
            "The DC blocker: 'auto', 'on' or 'off'.")
        .def_property(
            "low_cut", [](const Processor& p) { return cornerValue(p.settings().lowCutHz); },
            [](Processor& p, py::object v) {
                // None becomes 0 on the way in and 0 becomes None on the way out, so reading the
                // property and assigning the result back changes nothing.
                p.change([&v](zekthost::ChainSettings* s) { s->lowCutHz = cornerArg(v, "low_cut"); });
            },
            "The low cut's corner, Hz, 20 to 2000, or None (off; 0 turns it off too).")
        .def_property(
            "high_cut", [](const Processor& p) { return cornerValue(p.settings().highCutHz); },
            [](Processor& p, py::object v) {
                p.change([&v](zekthost::ChainSettings* s) { s->highCutHz = cornerArg(v, "high_cut"); });
            },
            "The high cut's corner, Hz, 1000 to 20000, or None (off; 0 turns it off too).");

    // The level has its real default here, not the marker, because curve takes no preset that
    // could come between.
    m.def("curve", &curve, py::arg("x"), py::arg("level") = levelDesc().mDefaultValue, py::arg("path") = "auto",
          "The unit's output for each input value (float32 or float64, any shape) at this level, without the "
          "chain; float32 of the same shape.");

    m.def(
        "presets",
        [] {
            py::list presets;
            for (const zekthost::Preset& p : zekthost::kPresets) {
                // Laid over fresh default settings, as settingsOf does it, so a setting that the
                // preset leaves alone appears with its default. This common base is what makes the
                // listed settings equal to naming the preset.
                const zekthost::ChainSettings c = p.applied(zekthost::ChainSettings());
                py::dict settings;
                // The keys are the keywords of process, letter for letter, so that the dict can be
                // unpacked into a call. smooth and path are missing because they are not part of a
                // preset.
                settings["level"] = value(p.level);
                settings["drive"] = value(c.driveDb);
                settings["output"] = value(c.outputDb);
                settings["makeup"] = makeupValue(c);
                settings["mix"] = value(c.mixPercent);
                // Left as a whole number, since intArg would refuse a float when the dict is
                // passed back.
                settings["oversample"] = c.oversample;
                settings["filter"] = zekthost::Oversampler::filterName(c.filter);
                settings["bias"] = value(c.bias);
                settings["dc_block"] = dcBlockName(c.dcBlock);
                settings["low_cut"] = cornerValue(c.lowCutHz);
                settings["high_cut"] = cornerValue(c.highCutHz);
                py::dict preset;
                preset["name"] = p.name;
                preset["label"] = p.label;
                preset["description"] = p.description;
                preset["settings"] = settings;
                // The list and its dicts are made anew on each call, so a caller may change them
                // without affecting the presets or later calls.
                presets.append(preset);
            }
            return presets;
        },
        R"(The presets that preset= takes, as zekt-host info --presets lists them: a list of dicts, each with
'name', 'label', 'description' and 'settings', the keyword arguments that it stands for
(process(x, rate, preset=name) is process(x, rate, **settings)).)");
}
