/*
 * Connects a LiveEngine to a JACK server and hands it the port buffers of each cycle. The calls
 * build on one another: open() provides the handle, registerPorts() creates the port pairs and
 * sizes the buffer arrays, and activate() stores the engine and lets the callbacks run. JACK's own
 * threads run those callbacks, so the xrun count and the server-gone flag that they write are
 * atomics. Once that flag is set, deactivation, closing and latency announcements skip their
 * library calls.
 */
#include "live/jack_client.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "commands.h"

namespace zekthost {

namespace {

// Sends standard output and error to /dev/null while alive: the JACK library
// and the libraries under it print their own diagnostics while a client
// opens, and a server it starts would inherit both.
class QuietOutput {
public:
    explicit QuietOutput(bool quiet) {
        if (!quiet) return;
        // Text already buffered must leave before the descriptors move, or it would end up in
        // /dev/null.
        fflush(stdout);
        fflush(stderr);
        const int null = ::open("/dev/null", O_WRONLY);
        for (int i = 0; i < 2; ++i) {
            // Slot 0 keeps descriptor 1 and slot 1 keeps descriptor 2. A stream that could not be
            // saved is not redirected, since nothing could bring it back.
            mSaved[i] = dup(i + 1);
            if (mSaved[i] >= 0 && null >= 0) dup2(null, i + 1);
        }
        if (null >= 0) close(null);
    }
    ~QuietOutput() {
        // Flushed before the descriptors are put back, so that text buffered during the
        // redirection is dropped too.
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

// The result serves messages and serverName(); open() passes only o.server to the library. An
// empty environment variable counts as unset.
std::string defaultServerName(const JackClientOptions& o) {
    if (!o.server.empty()) return o.server;
    const char* env = getenv("JACK_DEFAULT_SERVER");
    return env && *env ? env : "default";
}

// What to tell the user when the client could not be opened.
std::string openFailure(const JackClientOptions& o, const std::string& name, jack_status_t status) {
    const std::string n = name == "default" ? "" : " -n " + name;
    // The status is a set of bits and the first match decides the text, so the case where a start
    // was allowed comes before the general server failure.
    if ((status & JackServerFailed) && o.startServer)
        return "no JACK server named '" + name + "' is running and none could be started (the JACK " +
               "library runs the command in ~/.jackdrc, else its default; --verbose shows why)";
    if (status & JackServerFailed)
        return "no JACK server named '" + name + "' is running: start one first, for example 'jackd" + n +
               " -d alsa' for a sound card or 'jackd" + n + " -d dummy -r 48000 -p 256' without one, or pass " +
               "--start-server";
    if (status & JackVersionError)
        return "the JACK server '" + name + "' speaks another protocol than this client's library";
    if (status & JackNameNotUnique)
        return "a JACK client named '" + o.name + "' already exists on server '" + name + "'";
    char code[16];
    snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(status));
    return "cannot open a JACK client on server '" + name + "' (status " + code +
           "; --verbose shows the JACK library's messages)";
}

}  // namespace

JackClient::~JackClient() {
    deactivate();
    if (mHandle && !serverGone()) jack_client_close(mHandle);
}

bool JackClient::open(const JackClientOptions& o, std::string* error) {
    jack_set_error_function(o.verbose ? printJackMessage : dropJackMessage);
    jack_set_info_function(o.verbose ? printJackMessage : dropJackMessage);
    int flags = o.startServer ? JackNullOption : JackNoStartServer;
    // This flag makes the library read a server name as an extra argument, so it must be set
    // exactly when the call below passes one.
    if (!o.server.empty()) flags |= JackServerName;
    jack_status_t status = static_cast<jack_status_t>(0);
    mServerName = defaultServerName(o);
    {
        // The inner scope restores both streams before the caller can print the reason for a
        // failure.
        QuietOutput quiet(!o.verbose);
        const jack_options_t options = static_cast<jack_options_t>(flags);
        mHandle = o.server.empty() ? jack_client_open(o.name.c_str(), options, &status)
                                   : jack_client_open(o.name.c_str(), options, &status, o.server.c_str());
    }
    if (mHandle) return true;
    *error = openFailure(o, mServerName, status);
    return false;
}

bool JackClient::registerPorts(int channels, std::string* error) {
    for (int i = 0; i < channels; ++i) {
        const std::string in = "in_" + std::to_string(i + 1), out = "out_" + std::to_string(i + 1);
        jack_port_t* pin = jack_port_register(mHandle, in.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_port_t* pout = jack_port_register(mHandle, out.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (!pin || !pout) {
            *error = "the JACK server refused to register port " + (pin ? out : in);
            return false;
        }
        mInPorts.push_back(pin);
        mOutPorts.push_back(pout);
    }
    // Sized here because onProcess() fills them on the real-time thread, where allocating could
    // miss the cycle's deadline.
    mIn.assign(mInPorts.size(), nullptr);
    mOut.assign(mOutPorts.size(), nullptr);
    return true;
}

bool JackClient::activate(LiveEngine* engine, std::string* error) {
    // The engine and the callbacks are set before jack_activate(): cycles may start at once after
    // it, and onProcess() uses mEngine without a null check.
    mEngine = engine;
    jack_set_process_callback(mHandle, onProcess, this);
    jack_set_xrun_callback(mHandle, onXrun, this);
    jack_set_latency_callback(mHandle, onLatency, this);
    jack_on_info_shutdown(mHandle, onShutdown, this);
    if (jack_activate(mHandle) != 0) {
        *error = "the JACK server refused to activate the client";
        return false;
    }
    mActive = true;
    return true;
}

void JackClient::deactivate() {
    if (mActive && !serverGone()) jack_deactivate(mHandle);
    mActive = false;
}

void JackClient::connectPhysical(bool inputs) {
    // Directions are seen from JACK's side: a physical capture port supplies data, so it counts as
    // an output, and a playback port as an input.
    const char** physical = jack_get_ports(mHandle, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsPhysical | (inputs ? JackPortIsOutput : JackPortIsInput));
    std::vector<jack_port_t*>& ours = inputs ? mInPorts : mOutPorts;
    size_t made = 0;
    // jack_get_ports() gives null when nothing matches, else a list ended by null. Pairing stops
    // at the shorter side: four physical ports and two of ours make at most two connections.
    for (size_t i = 0; physical && physical[i] && i < ours.size(); ++i) {
        const char* mine = jack_port_name(ours[i]);
        const int r = inputs ? jack_connect(mHandle, physical[i], mine) : jack_connect(mHandle, mine, physical[i]);
        // EEXIST means the two ports were connected already, which counts as success.
        if (r == 0 || r == EEXIST) {
            printf("connect:  %s -> %s\n", inputs ? physical[i] : mine, inputs ? mine : physical[i]);
            ++made;
        } else {
            printError("cannot connect %s with %s", mine, physical[i]);
        }
    }
    if (made == 0)
        printError("warning: the server has no physical %s ports to connect", inputs ? "capture" : "playback");
    if (physical) jack_free(physical);
}

void JackClient::announceLatency() {
    if (mActive && !serverGone()) jack_recompute_total_latencies(mHandle);
}

// Process thread, once per cycle.
int JackClient::onProcess(jack_nframes_t frames, void* arg) {
    JackClient* c = static_cast<JackClient*>(arg);
    for (size_t i = 0; i < c->mInPorts.size(); ++i) {
        // Fetched afresh in each cycle, because JACK may hand out a different buffer next time.
        c->mIn[i] = static_cast<const float*>(jack_port_get_buffer(c->mInPorts[i], frames));
        c->mOut[i] = static_cast<float*>(jack_port_get_buffer(c->mOutPorts[i], frames));
    }
    c->mEngine->process(frames, c->mIn.data(), c->mOut.data());
    return 0;
}

// The server's notification thread, on each xrun it reports.
int JackClient::onXrun(void* arg) {
    // Relaxed order is enough for a plain count that no other data depends on.
    static_cast<JackClient*>(arg)->mXruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// The server's notification thread, whenever the graph's latencies are
// worked out: each port reports the latency of its partner on the other side
// of the unit, and the chain's.
void JackClient::onLatency(jack_latency_callback_mode_t mode, void* arg) {
    JackClient* c = static_cast<JackClient*>(arg);
    const jack_nframes_t extra = c->mEngine ? c->mEngine->latency() : 0;
    for (size_t i = 0; i < c->mInPorts.size(); ++i) {
        const bool capture = mode == JackCaptureLatency;
        jack_latency_range_t range;
        // Capture latency passes from in_i to out_i, playback latency from out_i to in_i. With 64
        // extra frames, an in_i capture range of 256 to 512 gives out_i 320 to 576.
        jack_port_get_latency_range(capture ? c->mInPorts[i] : c->mOutPorts[i], mode, &range);
        range.min += extra;
        range.max += extra;
        jack_port_set_latency_range(capture ? c->mOutPorts[i] : c->mInPorts[i], mode, &range);
    }
}

// A server thread, when the server shuts down or drops the client.
void JackClient::onShutdown(jack_status_t, const char*, void* arg) {
    // Only the flag is set on this thread; the release store pairs with the acquire load in
    // serverGone().
    static_cast<JackClient*>(arg)->mServerGone.store(true, std::memory_order_release);
}

}  // namespace zekthost
