// Thread creation: the function runs with its argument on a thread of its
// own, its result is the thread's exit value, and the priority mapping is
// applied where the process may use it.
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zekt/zekt_os.h"

namespace {

void* const kUnwritten = reinterpret_cast<void*>(0x5a5a5a5a);

/// Threads wait here until the test has looked at them. Waiting blocks, so
/// real-time threads never spin.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return mOpen; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mOpen = false;
};

unsigned int waitAtGate(void* gate) {
    static_cast<Gate*>(gate)->wait();
    return 0;
}

pthread_t threadOf(void* handle) { return reinterpret_cast<pthread_t>(handle); }

struct Scheduling {
    int policy;
    int priority;
    bool operator==(const Scheduling& o) const { return policy == o.policy && priority == o.priority; }
};

std::ostream& operator<<(std::ostream& out, const Scheduling& s) {
    return out << "policy " << s.policy << " priority " << s.priority;
}

Scheduling schedulingOf(pthread_t thread) {
    Scheduling s = {-1, -1};
    sched_param param = {};
    EXPECT_EQ(0, pthread_getschedparam(thread, &s.policy, &param));
    s.priority = param.sched_priority;
    return s;
}

/// Whether this process may give a thread this scheduling.
bool mayUse(Scheduling s) {
    Gate gate;
    std::thread probe([&] { gate.wait(); });
    sched_param param = {};
    param.sched_priority = s.priority;
    const bool allowed = pthread_setschedparam(probe.native_handle(), s.policy, &param) == 0;
    gate.open();
    probe.join();
    return allowed;
}

void* joinThread(void* handle) {
    void* exitValue = nullptr;
    EXPECT_EQ(0, pthread_join(threadOf(handle), &exitValue));
    return exitValue;
}

struct Job {
    int input;
    int seen = -1;
    pthread_t ranOn = 0;
};

unsigned int runJob(void* argument) {
    Job* job = static_cast<Job*>(argument);
    job->seen = job->input;
    job->ranOn = pthread_self();
    return 0xdead0000u + static_cast<unsigned int>(job->input);
}

TEST(PlatformThread, RunsTheFunctionWithItsArgumentAndEndsWithItsResult) {
    Job jobs[8];
    void* handles[8];
    for (int i = 0; i < 8; ++i) {
        jobs[i].input = i;
        handles[i] = kUnwritten;
        ASSERT_EQ(RESULT_OK,
                  ZEKT_OS_Thread_Create("job", runJob, &jobs[i], ZEKT_THREAD_PRIORITY_NORMAL, nullptr, 0, &handles[i]));
        EXPECT_NE(kUnwritten, handles[i]);
        EXPECT_EQ(RESULT_OK, ZEKT_OS_Thread_Destroy(handles[i])) << "does nothing to the thread";
    }
    for (int i = 0; i < 8; ++i) {
        const void* exitValue = joinThread(handles[i]);
        EXPECT_EQ(0xdead0000u + static_cast<unsigned>(i), reinterpret_cast<uintptr_t>(exitValue)) << "thread " << i;
        EXPECT_EQ(i, jobs[i].seen);
        EXPECT_TRUE(pthread_equal(threadOf(handles[i]), jobs[i].ranOn)) << "thread " << i;
    }
}

// Priorities above 0 map to SCHED_FIFO, the rest to SCHED_OTHER. Where the
// process may not use real-time scheduling the real-time rows cannot be
// seen, so the test says so and skips them.
TEST(PlatformThread, PriorityMapsToScheduling) {
    struct Case {
        int priority;
        Scheduling mapped;
    } cases[] = {
        {INT_MAX, {SCHED_FIFO, 99}}, {7, {SCHED_FIFO, 99}},       {3, {SCHED_FIFO, 99}},  {2, {SCHED_FIFO, 94}},
        {1, {SCHED_FIFO, 90}},       {0, {SCHED_OTHER, 0}},       {-1, {SCHED_OTHER, 0}}, {-2, {SCHED_OTHER, 0}},
        {-3, {SCHED_OTHER, 0}},      {INT_MIN, {SCHED_OTHER, 0}},
    };
    std::vector<int> unseen;
    for (const Case& c : cases) {
        if (!mayUse(c.mapped)) {
            unseen.push_back(c.priority);
            continue;
        }
        Gate gate;
        void* handle = kUnwritten;
        ASSERT_EQ(RESULT_OK, ZEKT_OS_Thread_Create("prio", waitAtGate, &gate,
                                                   static_cast<ZEKT_THREAD_PRIORITY>(c.priority), nullptr, 0, &handle))
            << "priority " << c.priority;
        EXPECT_EQ(c.mapped, schedulingOf(threadOf(handle))) << "priority " << c.priority;
        gate.open();
        joinThread(handle);
    }
    if (!unseen.empty()) {
        std::string list;
        for (int p : unseen) list += (list.empty() ? "" : ", ") + std::to_string(p);
        GTEST_SKIP() << "this process may not use real-time scheduling: priorities " << list
                     << " not checked (the others were)";
    }
}

// A thread inherits its creator's scheduling; from a real-time creator the
// priorities at and below 0, however low, are seen to select SCHED_OTHER.
TEST(PlatformThread, LowPrioritiesLeaveAnInheritedRealTimeScheduling) {
    if (!mayUse({SCHED_FIFO, 1})) {
        GTEST_SKIP() << "this process may not use real-time scheduling";
    }
    std::thread creator([] {
        sched_param param = {};
        param.sched_priority = 1;
        ASSERT_EQ(0, pthread_setschedparam(pthread_self(), SCHED_FIFO, &param));
        for (int priority : {0, -2, -3, -1000, INT_MIN}) {
            Gate gate;
            void* handle = kUnwritten;
            ASSERT_EQ(RESULT_OK,
                      ZEKT_OS_Thread_Create("low", waitAtGate, &gate, static_cast<ZEKT_THREAD_PRIORITY>(priority),
                                            nullptr, 0, &handle));
            EXPECT_EQ((Scheduling{SCHED_OTHER, 0}), schedulingOf(threadOf(handle))) << "priority " << priority;
            gate.open();
            joinThread(handle);
        }
    });
    creator.join();
}

size_t threadsOfThisProcess() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<size_t>(std::distance(begin(tasks), end(tasks)));
}

std::atomic<int> gCalls{0};

unsigned int countCall(void*) {
    ++gCalls;
    return 0;
}

TEST(PlatformThread, NullHandlePlaceStartsNoThread) {
    const size_t threadsBefore = threadsOfThisProcess();
    EXPECT_EQ(RESULT_INVALID_ARGUMENT,
              ZEKT_OS_Thread_Create("none", countCall, nullptr, ZEKT_THREAD_PRIORITY_NORMAL, nullptr, 0, nullptr));
    EXPECT_EQ(threadsBefore, threadsOfThisProcess());
    EXPECT_EQ(0, gCalls.load());
}

// Default thread attributes with a stack larger than the address space can
// hold (3.75 GiB on i386, 128 TiB on x86-64) make the system refuse every new thread.
TEST(PlatformThread, RefusedThreadLeavesTheHandlePlaceUntouched) {
    pthread_attr_t saved, huge;
    ASSERT_EQ(0, pthread_getattr_default_np(&saved));
    pthread_attr_init(&huge);
    ASSERT_EQ(0, pthread_attr_setstacksize(&huge, sizeof(void*) == 4 ? size_t(0xf0000000u) : size_t(1) << 47));
    ASSERT_EQ(0, pthread_setattr_default_np(&huge));
    void* handle = kUnwritten;
    const ResultCode result =
        ZEKT_OS_Thread_Create("refused", countCall, nullptr, ZEKT_THREAD_PRIORITY_HIGH, nullptr, 0, &handle);
    EXPECT_EQ(0, pthread_setattr_default_np(&saved));
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&saved);
    EXPECT_EQ(RESULT_OUT_OF_RESOURCES, result);
    EXPECT_EQ(kUnwritten, handle);
    if (result == RESULT_OK) {
        joinThread(handle);
    }
}

}  // namespace
