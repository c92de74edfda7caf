// The reader's rounds over a list of sources, with sources that stand in for the kernel's:
// a source's held-back work runs when its time is due, never on another source's round.

#include "sourcereader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kestro::kernel {
namespace {

using Clock = std::chrono::steady_clock;

class EventFdSource : public WatchSource {
public:
    EventFdSource() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~EventFdSource() override { close(fd_); }
    int Fd() const override { return fd_; }

protected:
    const int fd_;
};

// Always ready: its descriptor is never read, so every round reads it and hands on a change.
class BusySource final : public EventFdSource {
public:
    BusySource() {
        const quint64 one = 1;
        EXPECT_EQ(write(fd_, &one, sizeof one), ssize_t(sizeof one));
    }
    void OnReady(Changes* out) override { Emit(out, 1, "busy"); }
};

// Holds one change back until a moment, and counts the calls that come before it.
class TimerSource final : public EventFdSource {
public:
    explicit TimerSource(Clock::time_point due) : due_(due) {}
    void OnReady(Changes*) override {}
    int TimeoutMs() const override {
        if (fired_)
            return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(due_ - Clock::now());
        return std::max(0, int(left.count()));
    }
    void OnTimeout(Changes* out) override {
        if (Clock::now() < due_) {
            ++early_;
            return;
        }
        ++fired_;
        Emit(out, 2, "timer");
    }
    int Early() const { return early_; }
    int Fired() const { return fired_; }

private:
    const Clock::time_point due_;
    std::atomic<int> early_ = 0;
    std::atomic<int> fired_ = 0;
};

class Sink {
public:
    ChangeBatchFn Fn() {
        return [this](Changes&& batch) {
            std::lock_guard lock(mutex_);
            for (const Change& c : batch)
                timed_ += c.eventId == 2;
            changed_.notify_all();
        };
    }
    bool WaitForTimed() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return timed_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int timed_ = 0;
};

// Alone, the reader wakes for the timer; beside a source that is ready on every round, the
// timer runs neither on those rounds before its time nor later than it must.
class SourceReaderTimers : public testing::TestWithParam<bool> {};

TEST_P(SourceReaderTimers, RunOnlyWhenDue) {
    const bool busyNeighbour = GetParam();
    auto timer = std::make_unique<TimerSource>(Clock::now() + std::chrono::milliseconds(60));
    TimerSource* watched = timer.get();
    Sources sources;
    if (busyNeighbour)
        sources.push_back(std::make_unique<BusySource>());
    sources.push_back(std::move(timer));
    Sink sink;
    SourceReader reader(std::move(sources), {}, sink.Fn(), [](const QString&) {});
    QString error;
    ASSERT_TRUE(reader.Start(&error)) << error.toStdString();
    ASSERT_TRUE(sink.WaitForTimed());
    EXPECT_EQ(watched->Early(), 0);
    EXPECT_EQ(watched->Fired(), 1);
}

INSTANTIATE_TEST_SUITE_P(Rounds, SourceReaderTimers, testing::Bool(), [](const auto& row) {
    return std::string(row.param ? "BesideBusy" : "Alone");
});

} // namespace
} // namespace kestro::kernel
