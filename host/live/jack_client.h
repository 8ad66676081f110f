// The JACK client of `zekt-host live`: opened on a server, with N input and N
// output ports, its process callback handing each cycle's port buffers to
// the live engine, and its latency callback adding the engine's latency to
// what each port reports (out_i: in_i's capture latency and more; in_i:
// out_i's playback latency and more). Deactivated and closed when it goes,
// unless the server has gone (the library could wait for an answer that
// never comes).
#ifndef ZEKT_HOST_LIVE_JACK_CLIENT_H
#define ZEKT_HOST_LIVE_JACK_CLIENT_H

#include <jack/jack.h>

#include <atomic>
#include <string>
#include <vector>

#include "live/live_engine.h"

namespace zekthost {

/// Where and how to connect.
struct JackClientOptions {
    std::string server;  ///< empty: $JACK_DEFAULT_SERVER, else "default"
    std::string name = "zekt-host";
    bool startServer = false;  ///< let the library start a server when none runs
    bool verbose = false;      ///< show the JACK library's own messages
};

class JackClient {
public:
    JackClient() = default;
    ~JackClient();
    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;

    /// Main thread: opens the client. False with a one-line reason that says
    /// what to do (no server, another protocol, a name taken).
    bool open(const JackClientOptions& options, std::string* error);
    /// Main thread: registers in_1..in_N and out_1..out_N.
    bool registerPorts(int channels, std::string* error);
    /// Main thread: starts calling `engine` once per cycle. The engine must
    /// outlive the client's activity.
    bool activate(LiveEngine* engine, std::string* error);
    /// Main thread: stops the cycles (nothing when the server has gone).
    void deactivate();
    /// Main thread: connects the system's capture ports to the inputs (when
    /// `inputs`) or the outputs to its playback ports; prints each connection.
    void connectPhysical(bool inputs);
    /// Main thread: tells the server that the engine's latency changed, so
    /// that it asks every client for its ports' latencies again.
    void announceLatency();

    unsigned sampleRate() const { return jack_get_sample_rate(mHandle); }
    unsigned bufferSize() const { return jack_get_buffer_size(mHandle); }
    const char* clientName() const { return jack_get_client_name(mHandle); }
    /// The server's name as the user gave it or the default.
    const std::string& serverName() const { return mServerName; }
    float cpuLoad() const { return jack_cpu_load(mHandle); }
    /// Any thread: xruns the server reported.
    uint32_t xruns() const { return mXruns.load(std::memory_order_relaxed); }
    /// Any thread: true once the server shut down or dropped the client.
    bool serverGone() const { return mServerGone.load(std::memory_order_acquire); }

private:
    static int onProcess(jack_nframes_t frames, void* arg);
    static int onXrun(void* arg);
    static void onLatency(jack_latency_callback_mode_t mode, void* arg);
    static void onShutdown(jack_status_t, const char*, void* arg);

    jack_client_t* mHandle = nullptr;
    std::string mServerName;
    bool mActive = false;
    LiveEngine* mEngine = nullptr;
    std::vector<jack_port_t*> mInPorts, mOutPorts;
    std::vector<const float*> mIn;  // process thread only
    std::vector<float*> mOut;       // process thread only
    std::atomic<uint32_t> mXruns{0};
    std::atomic<bool> mServerGone{false};
};

}  // namespace zekthost

#endif
