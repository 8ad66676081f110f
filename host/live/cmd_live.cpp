// zekt-host live PLUGIN.so: one unit in the process callback of a JACK client.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <jack/jack.h>

#include <atomic>
#include <string>
#include <vector>

#include "commands.h"
#include "live_engine.h"
#include "live_files.h"
#include "options.h"
#include "plugin_host.h"

namespace zekthost {

namespace {

const char kUsage[] =
    "usage: zekt-host live PLUGIN.so [--channels N] [--param NAME=VALUE]... [--ramp NAME=A:B]...\n"
    "                     [--path auto|scalar|sse] [--connect] [--play IN] [--record OUT]\n"
    "                     [--duration SECONDS] [--server NAME] [--name CLIENT] [--start-server]\n"
    "\n"
    "Runs one unit of the plug-in in the process callback of a JACK client with N\n"
    "input and N output ports, on the server's buffers. It ends after --duration,\n"
    "at the end of --play, or on Ctrl-C, and prints the frames processed, the\n"
    "xruns the server reported and the server's CPU load. While it runs, a line\n"
    "NAME=VALUE on standard input (for example Level=0.7) changes a parameter from\n"
    "the next cycle on; the change is confirmed with the first frame that used it.\n"
    "\n"
    "  --channels N          ports each way, 1 to 64 (default 2; with --play, the file's)\n"
    "  --param NAME=VALUE    a parameter's value at the start (range-checked)\n"
    "  --ramp NAME=A:B       move a parameter linearly from A to B over the run\n"
    "                        (over --duration, else over the --play file)\n"
    "  --path auto|scalar|sse  the unit's processing path (auto: what create chose)\n"
    "  --connect             connect the system's capture ports to the inputs (not\n"
    "                        with --play) and the outputs to its playback ports\n"
    "  --play IN             run IN through the unit instead of the input ports\n"
    "  --resample            play IN although its rate is not the server's, converted\n"
    "                        to the server's rate (libsamplerate's best sinc converter)\n"
    "  --record OUT          write what the unit produces to OUT (format from the\n"
    "                        extension, float samples where it holds them)\n"
    "  --duration SECONDS    end after this much audio\n"
    "  --server NAME         the JACK server (default: $JACK_DEFAULT_SERVER, else 'default')\n"
    "  --name CLIENT         the client's name (default zekt-host)\n"
    "  --start-server        start the server if none runs (never done otherwise)\n"
    "  --verbose             show the JACK library's own messages\n"
    "\n"
    "Files are read and written on threads of their own, through lock-free rings;\n"
    "the process callback allocates nothing, takes no lock and makes no system\n"
    "call. Frame i of OUT is the unit's output for frame i of IN (or for the i-th\n"
    "frame taken from the input ports): the recording is taken inside the process\n"
    "callback, before the server's output latency. If the disk falls behind, a\n"
    "playing file waits (counted as stalled cycles) rather than lose frames.\n";

const int kMaxChannels = 64;
// Seconds of audio the play and record rings hold, within a memory cap.
const double kPlaySeconds = 2.0, kRecordSeconds = 4.0;
const size_t kRingBytesCap = 64u << 20;
const int kTickMs = 10;

volatile sig_atomic_t gInterrupted = 0;

void onSignal(int) { gInterrupted = 1; }

struct Setting {
    std::string name;
    float value = 0;
    float to = 0;  // ramps only
    std::string valueText, toText;  // the values as given
};

struct Options {
    std::string plugin, play, record, server, clientName = "zekt-host";
    ProcessingPath path = ProcessingPath::Auto;
    int channels = 0;
    double duration = 0;
    bool connect = false, startServer = false, verbose = false, resample = false;
    std::vector<Setting> params, ramps;
};

bool parseFloat(const char* text, const char* end, float* out) {
    const std::string s(text, end);
    char* stop = nullptr;
    errno = 0;
    const float v = strtof(s.c_str(), &stop);
    if (s.empty() || *stop != 0 || errno != 0 || !isfinite(v)) return false;
    *out = v;
    return true;
}

// NAME=VALUE, or NAME=A:B when `ramp` is set.
bool parseSetting(const char* text, bool ramp, Setting* out) {
    const char* eq = strchr(text, '=');
    if (!eq || eq == text) return false;
    out->name.assign(text, eq);
    const char* end = eq + strlen(eq);
    const char* colon = ramp ? strchr(eq + 1, ':') : nullptr;
    out->valueText.assign(eq + 1, colon ? colon : end);
    if (colon) out->toText.assign(colon + 1, end);
    if (!ramp) return parseFloat(eq + 1, end, &out->value);
    return colon && parseFloat(eq + 1, colon, &out->value) && parseFloat(colon + 1, end, &out->to);
}

// Returns -1 when the command line is good, else the exit status.
int parseOptions(int argc, char** argv, Options* o) {
    std::vector<std::string> positional;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            return EXIT_OK;
        }
        if (a == "--connect" || a == "--start-server" || a == "--verbose" || a == "--resample") {
            (a == "--connect"   ? o->connect
             : a == "--verbose" ? o->verbose
             : a == "--resample" ? o->resample
                                 : o->startServer) = true;
            continue;
        }
        const bool takesValue = a == "--channels" || a == "--param" || a == "--ramp" || a == "--path" ||
                                a == "--play" || a == "--record" || a == "--duration" ||
                                a == "--server" || a == "--name";
        if (!takesValue) {
            if (a.size() > 1 && a[0] == '-') {
                printError("unknown option '%s' (try 'zekt-host live --help')", a.c_str());
                return EXIT_USAGE;
            }
            positional.push_back(a);
            continue;
        }
        if (i + 1 >= argc) {
            printError("%s needs a value", a.c_str());
            return EXIT_USAGE;
        }
        const char* v = argv[++i];
        char* end = nullptr;
        errno = 0;
        if (a == "--channels") {
            const long n = strtol(v, &end, 10);
            if (end == v || *end != 0 || errno != 0 || n < 1 || n > kMaxChannels) {
                printError("--channels wants a count from 1 to %d, not '%s'", kMaxChannels, v);
                return EXIT_USAGE;
            }
            o->channels = static_cast<int>(n);
        } else if (a == "--param" || a == "--ramp") {
            Setting s;
            if (!parseSetting(v, a == "--ramp", &s)) {
                printError("%s wants %s with finite numbers, not '%s'", a.c_str(),
                           a == "--ramp" ? "NAME=A:B" : "NAME=VALUE", v);
                return EXIT_USAGE;
            }
            (a == "--ramp" ? o->ramps : o->params).push_back(s);
        } else if (a == "--duration") {
            const double d = strtod(v, &end);
            if (end == v || *end != 0 || errno != 0 || !(d > 0) || d > 1e9) {
                printError("--duration wants a positive number of seconds, not '%s'", v);
                return EXIT_USAGE;
            }
            o->duration = d;
        } else if (a == "--path") {
            if (!parseProcessingPath(v, &o->path)) {
                printError("--path wants auto, scalar or sse, not '%s'", v);
                return EXIT_USAGE;
            }
        } else if (*v == 0) {
            printError("%s wants a non-empty value", a.c_str());
            return EXIT_USAGE;
        } else {
            (a == "--play" ? o->play : a == "--record" ? o->record : a == "--server" ? o->server : o->clientName) = v;
        }
    }
    if (positional.size() != 1) {
        printError("usage: zekt-host live PLUGIN.so [options] (try 'zekt-host live --help')");
        return EXIT_USAGE;
    }
    o->plugin = positional[0];
    if (!o->ramps.empty() && o->duration == 0 && o->play.empty()) {
        printError("--ramp needs --duration or --play to know how long the run is");
        return EXIT_USAGE;
    }
    if (o->resample && o->play.empty()) {
        printError("--resample needs --play (it converts the file played)");
        return EXIT_USAGE;
    }
    return -1;
}

// The index of parameter `name` if `value` (given as `given`) is in its
// range; else -1, with the reason in *error.
int checkSetting(const PluginLibrary& plugin, const std::string& name, float value, const std::string& given,
                 std::string* error) {
    int index = -1;
    return checkParameter(plugin, name, value, &index, error, given) ? index : -1;
}

// Sends standard output and error to /dev/null while alive: the JACK library
// and the libraries under it print their own diagnostics while a client
// opens, and a server it starts would inherit both.
class QuietOutput {
public:
    explicit QuietOutput(bool quiet) {
        if (!quiet) return;
        fflush(stdout);
        fflush(stderr);
        const int null = ::open("/dev/null", O_WRONLY);
        for (int i = 0; i < 2; ++i) {
            mSaved[i] = dup(i + 1);
            if (mSaved[i] >= 0 && null >= 0) dup2(null, i + 1);
        }
        if (null >= 0) close(null);
    }
    ~QuietOutput() {
        fflush(stdout);
        fflush(stderr);
        for (int i = 0; i < 2; ++i) {
            if (mSaved[i] < 0) continue;
            dup2(mSaved[i], i + 1);
            close(mSaved[i]);
        }
    }
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;

private:
    int mSaved[2] = {-1, -1};
};

void dropJackMessage(const char*) {}
void printJackMessage(const char* message) { fprintf(stderr, "zekt-host: jack: %s\n", message); }

// What the server's threads share with the main thread.
struct Client {
    jack_client_t* handle = nullptr;
    std::vector<jack_port_t*> inPorts, outPorts;
    std::vector<const float*> in;  // process thread only
    std::vector<float*> out;       // process thread only
    LiveEngine engine;
    std::atomic<uint32_t> xruns{0};
    std::atomic<bool> serverGone{false};
};

// Process thread, once per cycle.
int onProcess(jack_nframes_t frames, void* arg) {
    Client* c = static_cast<Client*>(arg);
    for (size_t i = 0; i < c->inPorts.size(); ++i) {
        c->in[i] = static_cast<const float*>(jack_port_get_buffer(c->inPorts[i], frames));
        c->out[i] = static_cast<float*>(jack_port_get_buffer(c->outPorts[i], frames));
    }
    c->engine.process(frames, c->in.data(), c->out.data());
    return 0;
}

// The server's notification thread, on each xrun it reports.
int onXrun(void* arg) {
    static_cast<Client*>(arg)->xruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// A server thread, when the server shuts down or drops the client.
void onShutdown(jack_status_t, const char*, void* arg) {
    static_cast<Client*>(arg)->serverGone.store(true, std::memory_order_release);
}

std::string serverName(const Options& o) {
    if (!o.server.empty()) return o.server;
    const char* env = getenv("JACK_DEFAULT_SERVER");
    return env && *env ? env : "default";
}

bool openClient(const Options& o, Client* c, std::string* error) {
    jack_set_error_function(o.verbose ? printJackMessage : dropJackMessage);
    jack_set_info_function(o.verbose ? printJackMessage : dropJackMessage);
    int flags = o.startServer ? JackNullOption : JackNoStartServer;
    if (!o.server.empty()) flags |= JackServerName;
    jack_status_t status = static_cast<jack_status_t>(0);
    {
        QuietOutput quiet(!o.verbose);
        c->handle = o.server.empty()
                        ? jack_client_open(o.clientName.c_str(), static_cast<jack_options_t>(flags), &status)
                        : jack_client_open(o.clientName.c_str(), static_cast<jack_options_t>(flags), &status,
                                           o.server.c_str());
    }
    if (c->handle) return true;
    const std::string name = serverName(o);
    char code[16];
    snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(status));
    if ((status & JackServerFailed) && o.startServer) {
        *error = "no JACK server named '" + name + "' is running and none could be started (the JACK " +
                 "library runs the command in ~/.jackdrc, else its default; --verbose shows why)";
    } else if (status & JackServerFailed) {
        *error = "no JACK server named '" + name + "' is running: start one first, for example " +
                 "'jackd" + (name == "default" ? "" : " -n " + name) + " -d alsa' for a sound card or 'jackd" +
                 (name == "default" ? "" : " -n " + name) +
                 " -d dummy -r 48000 -p 256' without one, or pass --start-server";
    } else if (status & JackVersionError) {
        *error = "the JACK server '" + name + "' speaks another protocol than this client's library";
    } else if (status & JackNameNotUnique) {
        *error = "a JACK client named '" + o.clientName + "' already exists on server '" + name + "'";
    } else {
        *error = "cannot open a JACK client on server '" + name + "' (status " + code +
                 "; --verbose shows the JACK library's messages)";
    }
    return false;
}

bool registerPorts(Client* c, int channels, std::string* error) {
    for (int i = 0; i < channels; ++i) {
        const std::string in = "in_" + std::to_string(i + 1), out = "out_" + std::to_string(i + 1);
        jack_port_t* pin = jack_port_register(c->handle, in.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_port_t* pout = jack_port_register(c->handle, out.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (!pin || !pout) {
            *error = "the JACK server refused to register port " + (pin ? out : in);
            return false;
        }
        c->inPorts.push_back(pin);
        c->outPorts.push_back(pout);
    }
    c->in.assign(c->inPorts.size(), nullptr);
    c->out.assign(c->outPorts.size(), nullptr);
    return true;
}

// Connects port i of ours with the i-th physical port of the other side, as
// far as both go. Prints each connection made.
void connectPhysical(Client* c, bool inputs) {
    const char** physical = jack_get_ports(c->handle, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsPhysical | (inputs ? JackPortIsOutput : JackPortIsInput));
    std::vector<jack_port_t*>& ours = inputs ? c->inPorts : c->outPorts;
    size_t made = 0;
    for (size_t i = 0; physical && physical[i] && i < ours.size(); ++i) {
        const char* mine = jack_port_name(ours[i]);
        const int r = inputs ? jack_connect(c->handle, physical[i], mine) : jack_connect(c->handle, mine, physical[i]);
        if (r == 0 || r == EEXIST) {
            printf("connect:  %s -> %s\n", inputs ? physical[i] : mine, inputs ? mine : physical[i]);
            ++made;
        } else {
            printError("cannot connect %s with %s", mine, physical[i]);
        }
    }
    if (made == 0) printError("warning: the server has no physical %s ports to connect", inputs ? "capture" : "playback");
    if (physical) jack_free(physical);
}

// A ring of `seconds` of audio at `rate`, within the memory cap.
bool makeRing(FrameRing* ring, double seconds, unsigned rate, int channels) {
    size_t frames = static_cast<size_t>(seconds * rate);
    const size_t cap = kRingBytesCap / (sizeof(float) * static_cast<size_t>(channels));
    if (frames > cap) frames = cap;
    if (frames < 2 * LiveEngine::kChunkFrames) frames = 2 * LiveEngine::kChunkFrames;
    return ring->create(frames, channels);
}

// Standard input is read only when it will not stop the process: a terminal
// is read only by the foreground job.
bool stdinUsable() {
    if (!isatty(0)) return true;
    return tcgetpgrp(0) == getpgrp();
}

// Reads parameter changes, NAME=VALUE one a line, from standard input.
class CommandInput {
public:
    CommandInput(const PluginLibrary& plugin, LiveEngine* engine, std::vector<unsigned char>* ramping)
        : mPlugin(plugin), mEngine(engine), mRamping(ramping),
          mPending(static_cast<size_t>(plugin.descriptor().mParameterCount), 0),
          mPendingValue(mPending.size(), 0.0f) {}

    bool open() const { return mOpen; }
    void close() { mOpen = false; }

    /// Waits up to `ms` for input and handles the complete lines it brings.
    void poll(int ms) {
        pollfd fd = {0, POLLIN, 0};
        if (::poll(&fd, 1, ms) <= 0) return;
        char buf[512];
        const ssize_t n = read(0, buf, sizeof buf);
        if (n <= 0) {
            if (n == 0 || (errno != EINTR && errno != EAGAIN)) mOpen = false;
            return;
        }
        mLine.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = mLine.find('\n')) != std::string::npos) {
            handle(mLine.substr(0, nl));
            mLine.erase(0, nl + 1);
        }
        if (mLine.size() > 4096) mLine.clear();
    }

    /// Prints each requested change once frames have been processed with it.
    void confirm() {
        const ZEKT::ZEKT_DSP_DESCRIPTION_EX& desc = mPlugin.descriptor();
        for (size_t i = 0; i < mPending.size(); ++i) {
            if (!mPending[i]) continue;
            uint64_t from = 0;
            if (mEngine->appliedParameter(static_cast<int>(i), &from) != mPendingValue[i]) continue;
            printf("set:      %.*s = %g from frame %llu\n", 16, desc.mParameters[i].mName,
                   static_cast<double>(mPendingValue[i]), static_cast<unsigned long long>(from));
            fflush(stdout);
            mPending[i] = 0;
        }
    }

private:
    void handle(std::string line) {
        while (!line.empty() && isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        size_t start = 0;
        while (start < line.size() && isspace(static_cast<unsigned char>(line[start]))) ++start;
        line.erase(0, start);
        if (line.empty() || line[0] == '#') return;
        Setting s;
        if (!parseSetting(line.c_str(), false, &s)) {
            printError("standard input: want NAME=VALUE with a finite number, not '%s'", line.c_str());
            return;
        }
        std::string error;
        const int index = checkSetting(mPlugin, s.name, s.value, s.valueText, &error);
        if (index < 0) {
            printError("standard input: %s", error.c_str());
            return;
        }
        (*mRamping)[static_cast<size_t>(index)] = 0;  // a value typed in ends that parameter's ramp
        mEngine->requestParameter(index, s.value);
        mPending[static_cast<size_t>(index)] = 1;
        mPendingValue[static_cast<size_t>(index)] = s.value;
    }

    const PluginLibrary& mPlugin;
    LiveEngine* mEngine;
    std::vector<unsigned char>* mRamping;
    std::vector<unsigned char> mPending;
    std::vector<float> mPendingValue;
    std::string mLine;
    bool mOpen = true;
};

struct Ramp {
    int index;
    float from, to;
};

// Main thread: a file at another rate than the server's plays only when
// --resample asks for it to be converted. False with a reason otherwise.
bool matchPlayRate(const Options& o, unsigned rate, FilePlayer* player, std::string* error) {
    const int fileRate = player->info().samplerate;
    if (static_cast<unsigned>(fileRate) == rate) return true;
    if (!o.resample) {
        *error = o.play + " is at " + std::to_string(fileRate) + " Hz and the server runs at " + std::to_string(rate) +
                 " Hz: pass --resample to convert it, or run the server at " + std::to_string(fileRate) + " Hz";
        return false;
    }
    if (!player->resampleTo(static_cast<int>(rate), error)) return false;
    printf("play:     %s, %d Hz, converted to %u Hz\n", o.play.c_str(), fileRate, rate);
    return true;
}

}  // namespace

int cmdLive(int argc, char** argv) {
    Options o;
    const int parsed = parseOptions(argc, argv, &o);
    if (parsed >= 0) return parsed;
    // Decided before anything opens a descriptor: with standard input closed,
    // descriptor 0 could later be one of the JACK library's sockets.
    const bool readCommands = fcntl(0, F_GETFD) != -1 && stdinUsable();

    PluginLibrary plugin;
    std::string error;
    if (!plugin.open(o.plugin, &error)) {
        printError("%s", error.c_str());
        return EXIT_FAILURE_RUN;
    }
    const ZEKT::ZEKT_DSP_DESCRIPTION_EX& desc = plugin.descriptor();
    std::vector<float> initial(static_cast<size_t>(desc.mParameterCount));
    for (int i = 0; i < desc.mParameterCount; ++i) initial[static_cast<size_t>(i)] = desc.mParameters[i].mDefaultValue;
    std::vector<unsigned char> ramping(initial.size(), 0);
    std::vector<unsigned char> fixed(initial.size(), 0);
    std::vector<Ramp> ramps;
    for (const Setting& s : o.params) {
        const int index = checkSetting(plugin, s.name, s.value, s.valueText, &error);
        if (index < 0) {
            printError("%s", error.c_str());
            return EXIT_USAGE;
        }
        initial[static_cast<size_t>(index)] = s.value;
        fixed[static_cast<size_t>(index)] = 1;
    }
    for (const Setting& s : o.ramps) {
        int index = checkSetting(plugin, s.name, s.value, s.valueText, &error);
        if (index >= 0) index = checkSetting(plugin, s.name, s.to, s.toText, &error);
        if (index < 0) {
            printError("--ramp %s", error.c_str());
            return EXIT_USAGE;
        }
        if (fixed[static_cast<size_t>(index)] || ramping[static_cast<size_t>(index)]) {
            printError("%s is given more than one value (--param and --ramp)", s.name.c_str());
            return EXIT_USAGE;
        }
        initial[static_cast<size_t>(index)] = s.value;
        ramping[static_cast<size_t>(index)] = 1;
        ramps.push_back(Ramp{index, s.value, s.to});
    }

    FilePlayer player;
    if (!o.play.empty()) {
        if (!player.open(o.play, &error)) {
            printError("%s", error.c_str());
            return EXIT_FAILURE_RUN;
        }
        if (o.channels != 0 && o.channels != player.info().channels) {
            printError("--channels %d does not match %s, which has %d channel%s", o.channels, o.play.c_str(),
                       player.info().channels, player.info().channels == 1 ? "" : "s");
            return EXIT_USAGE;
        }
        if (player.info().channels > kMaxChannels) {
            printError("%s has %d channels; live runs take at most %d", o.play.c_str(), player.info().channels,
                       kMaxChannels);
            return EXIT_FAILURE_RUN;
        }
        o.channels = player.info().channels;
    }
    if (o.channels == 0) o.channels = 2;
    if (!o.record.empty() && FileRecorder::formatFor(o.record, o.channels, 48000) == 0 &&
        FileRecorder::formatFor(o.record, o.channels, 44100) == 0) {
        printError("cannot tell a sound file format for %d channels from the name %s (use .wav, .flac, "
                   ".aiff, .au, .caf, .w64, .rf64, ...)",
                   o.channels, o.record.c_str());
        return EXIT_USAGE;
    }

    UnitInstance unit;
    GlobalRecord global = {};
    if (!unit.create(desc, &global, &error) || !unit.selectPath(o.path, &error)) {
        printError("%s", error.c_str());
        return EXIT_FAILURE_RUN;
    }
    for (size_t i = 0; i < initial.size(); ++i) unit.setParameter(static_cast<int>(i), initial[i]);

    // Ctrl-C is taken by the main thread alone: the threads that the JACK
    // library and the file side start inherit a mask that blocks it.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the process at once
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A file-size limit makes the recorder's write fail with EFBIG, which it
    // reports, instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);

    Client c;
    if (!openClient(o, &c, &error)) {
        printError("%s", error.c_str());
        return EXIT_FAILURE_RUN;
    }
    const unsigned rate = jack_get_sample_rate(c.handle);
    int status = EXIT_FAILURE_RUN;
    FrameRing playRing, recordRing;
    FileRecorder recorder;
    bool activated = false;
    const char* ending = "interrupted";
    uint64_t frameLimit = o.duration > 0 ? static_cast<uint64_t>(llround(o.duration * rate)) : 0;
    if (o.duration > 0 && frameLimit == 0) frameLimit = 1;
    do {
        if (!o.play.empty() && !matchPlayRate(o, rate, &player, &error)) {
            printError("%s", error.c_str());
            break;
        }
        if (!o.record.empty() && !recorder.open(o.record, o.channels, static_cast<int>(rate), &error)) {
            printError("%s", error.c_str());
            break;
        }
        if (!registerPorts(&c, o.channels, &error)) {
            printError("%s", error.c_str());
            break;
        }
        if ((!o.play.empty() && !makeRing(&playRing, kPlaySeconds, rate, o.channels)) ||
            (!o.record.empty() && !makeRing(&recordRing, kRecordSeconds, rate, o.channels))) {
            printError("out of memory for the file rings");
            break;
        }
        LiveEngine::Setup setup;
        setup.unit = &unit;
        setup.channels = o.channels;
        setup.parameterCount = desc.mParameterCount;
        setup.play = o.play.empty() ? nullptr : playRing.ring();
        setup.playEnded = o.play.empty() ? nullptr : &player.ended();
        setup.record = o.record.empty() ? nullptr : recordRing.ring();
        setup.frameLimit = frameLimit;
        if (!c.engine.init(setup, initial.data(), &error)) {
            printError("%s", error.c_str());
            break;
        }

        if (!o.play.empty()) {
            player.start(&playRing);
            while (!player.primed() && !gInterrupted) usleep(kTickMs * 1000);
        }
        if (!o.record.empty()) recorder.start(&recordRing);

        jack_set_process_callback(c.handle, onProcess, &c);
        jack_set_xrun_callback(c.handle, onXrun, &c);
        jack_on_info_shutdown(c.handle, onShutdown, &c);
        if (jack_activate(c.handle) != 0) {
            printError("the JACK server refused to activate the client");
            break;
        }
        activated = true;
        pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);

        printf("live:     client '%s' on JACK server '%s', %u Hz, %u frames per cycle\n",
               jack_get_client_name(c.handle), serverName(o).c_str(), rate, jack_get_buffer_size(c.handle));
        printf("unit:     %.*s, %d channel%s, %s path", 32, desc.mName, o.channels, o.channels == 1 ? "" : "s",
               unit.usesSse() ? "sse" : "scalar");
        for (size_t i = 0; i < initial.size(); ++i)
            printf(", %.*s = %g", 16, desc.mParameters[i].mName, static_cast<double>(initial[i]));
        printf("\n");
        if (o.connect) {
            if (o.play.empty()) connectPhysical(&c, true);
            connectPhysical(&c, false);
        }
        printf("running:  %s; NAME=VALUE lines on standard input change a parameter\n",
               !o.play.empty() ? "until the end of the file or Ctrl-C"
               : frameLimit   ? "for the duration, or until Ctrl-C"
                              : "until Ctrl-C");
        fflush(stdout);

        CommandInput commands(plugin, &c.engine, &ramping);
        if (!readCommands) commands.close();
        const uint64_t rampFrames =
            frameLimit && (o.play.empty() || frameLimit < static_cast<uint64_t>(player.length()))
                ? frameLimit
                : static_cast<uint64_t>(player.length());
        float peakLoad = 0;
        status = EXIT_OK;
        for (;;) {
            if (gInterrupted) break;
            if (c.serverGone.load(std::memory_order_acquire)) {
                printError("the JACK server shut down or dropped the client");
                ending = "the server went away";
                status = EXIT_FAILURE_RUN;
                break;
            }
            if (player.failed() || recorder.failed()) {
                ending = player.failed() ? "reading the file failed" : "writing the recording failed";
                status = EXIT_FAILURE_RUN;
                break;
            }
            if (c.engine.finished()) {
                ending = frameLimit && c.engine.framesProcessed() >= frameLimit ? "after the duration"
                                                                                : "at the end of the file";
                break;
            }
            const uint64_t done = c.engine.framesProcessed();
            for (const Ramp& r : ramps) {
                if (!ramping[static_cast<size_t>(r.index)]) continue;
                const double t = rampFrames ? static_cast<double>(done) / static_cast<double>(rampFrames) : 1.0;
                c.engine.requestParameter(r.index, static_cast<float>(r.from + (r.to - r.from) * (t < 1 ? t : 1)));
            }
            const float load = jack_cpu_load(c.handle);
            if (load > peakLoad) peakLoad = load;
            if (commands.open()) {
                commands.poll(kTickMs);
            } else {
                usleep(kTickMs * 1000);
            }
            commands.confirm();
        }
        const float endLoad = jack_cpu_load(c.handle);
        // A client whose server has gone is not deactivated or closed: the
        // library can wait for an answer that never comes.
        if (!c.serverGone.load(std::memory_order_acquire)) jack_deactivate(c.handle);
        activated = false;
        commands.confirm();
        player.stop();
        if (player.failed()) printError("%s", player.error().c_str());

        const uint64_t frames = c.engine.framesProcessed();
        printf("ended:    %s\n", ending);
        printf("frames:   %llu (%.3f s at %u Hz)\n", static_cast<unsigned long long>(frames),
               static_cast<double>(frames) / rate, rate);
        printf("xruns:    %u\n", c.xruns.load());
        printf("cpu load: %.2f %% at the end, peak %.2f %%\n", static_cast<double>(endLoad),
               static_cast<double>(peakLoad > endLoad ? peakLoad : endLoad));
        if (c.engine.stalledCycles() > 0)
            printf("stalled:  %u cycles waited for the file thread\n", c.engine.stalledCycles());
        if (!o.record.empty() && status != EXIT_OK && frames == 0) {
            recorder.abandon();
            printError("the run failed: %s was not written", o.record.c_str());
        } else if (!o.record.empty()) {
            // A run that failed part way keeps what it recorded: a live take
            // cannot be had again.
            if (recorder.finish(&error)) {
                printf("recorded: %s, %llu frames\n", o.record.c_str(),
                       static_cast<unsigned long long>(recorder.frames()));
                if (recorder.zeroedSamples() > 0)
                    printf("recorded: %llu NaN or infinite samples, written as 0 (the file's encoding holds no such "
                           "values)\n",
                           static_cast<unsigned long long>(recorder.zeroedSamples()));
                if (recorder.failed()) {
                    printError("%s; %s holds the %llu frames written before that", recorder.error().c_str(),
                               o.record.c_str(), static_cast<unsigned long long>(recorder.frames()));
                    status = EXIT_FAILURE_RUN;
                } else if (status != EXIT_OK)
                    printError("the run failed: %s holds the %llu frames recorded until then", o.record.c_str(),
                               static_cast<unsigned long long>(recorder.frames()));
            } else {
                printError("%s", error.c_str());
                status = EXIT_FAILURE_RUN;
            }
            if (c.engine.lostFrames() > 0) {
                printError("the recording lost %llu frames: the disk did not keep up",
                           static_cast<unsigned long long>(c.engine.lostFrames()));
                status = EXIT_FAILURE_RUN;
            }
        }
    } while (false);
    if (activated) jack_deactivate(c.handle);
    player.stop();
    recorder.abandon();
    if (!c.serverGone.load(std::memory_order_acquire)) jack_client_close(c.handle);
    unit.release();
    return status;
}

}  // namespace zekthost
