#include "sourcereader.h"

#include "errnotext.h"
#include "outstream.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kestro::kernel {

namespace {

// The reader's pause after a round that found changes: at least this long, and then until
// the consumer has caught up, at most the longer time.
constexpr long kLeastGatherUs = 300;
constexpr int kMostGatherMs = 2;

} // namespace

SourceReader::SourceReader(Sources sources, Exclusions excluded, ChangeBatchFn sink,
                           NoticeFn notice)
    : sources_(std::move(sources)), excluded_(std::move(excluded)), sink_(std::move(sink)),
      notice_(std::move(notice)) {
}

SourceReader::~SourceReader() {
    if (thread_.joinable()) {
        const quint64 one = 1;
        if (write(stopFd_, &one, sizeof one) != sizeof one)
            Note(QStringLiteral("cannot stop the change reader"), errno);
        thread_.join();
    }
    if (stopFd_ >= 0)
        close(stopFd_);
    if (idleFd_ >= 0)
        close(idleFd_);
}

bool SourceReader::Start(QString* error) {
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    idleFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0 || idleFd_ < 0) {
        *error = QStringLiteral("cannot create the reader's stop signal: %1").arg(ErrnoText(errno));
        return false;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
}

void SourceReader::ConsumerIdle() {
    if (idleFd_ < 0)
        return;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = write(idleFd_, &one, sizeof one); // never full
}

// Everything the kernel queues is read here as soon as it arrives, and what one round of
// reading produced goes to the sink as one batch.
void SourceReader::Run() {
    std::vector<pollfd> fds;
    fds.push_back({stopFd_, POLLIN, 0});
    for (const auto& s : sources_)
        fds.push_back({s->Fd(), s->PollEvents(), 0});
    for (;;) {
        const int rc = poll(fds.data(), fds.size(), NextTimeout());
        if (rc < 0 && errno != EINTR) {
            notice_(QStringLiteral("watching stopped: %1").arg(ErrnoText(errno)));
            return;
        }
        if (fds[0].revents)
            return;
        Changes batch;
        for (size_t i = 0; i < sources_.size(); ++i) {
            if (rc > 0 && fds[i + 1].revents)
                sources_[i]->OnReady(&batch);
        }
        // Asked after the reads, which may settle what a source held back (a rename's second
        // half arrived).
        for (const auto& s : sources_) {
            if (s->TimeoutMs() == 0)
                s->OnTimeout(&batch);
        }
        if (!excluded_.Empty())
            excluded_.Apply(&batch);
        if (batch.empty())
            continue;
        sink_(std::move(batch));
        if (!Gather())
            return;
    }
}

int SourceReader::NextTimeout() const {
    int timeout = -1;
    for (const auto& s : sources_) {
        const int t = s->TimeoutMs();
        if (t >= 0 && (timeout < 0 || t < timeout))
            timeout = t;
    }
    return timeout;
}

// A moment's pause lets the kernel gather the next events, so that in a burst one read takes
// hundreds instead of a few; the queue holds thousands, far more than arrive meanwhile. Once
// the consumer has caught up, the pause ends early, so the end of a burst is read soon after
// it happens; a lone change is read the moment it does. A queue more than half full is read
// on at once: a flood fills it faster than it is read, and what overflows is lost. Every
// round still polls every source and the stop signal, and each read is bounded, so nothing
// else waits on the flood. Returns false when the reader is to stop.
bool SourceReader::Gather() {
    quint64 caughtUp = 0;
    if (std::any_of(sources_.begin(), sources_.end(),
                    [](const auto& s) { return s->Backlogged(); })) {
        // The consumer's signal is stale by the next pause.
        [[maybe_unused]] const ssize_t n = read(idleFd_, &caughtUp, sizeof caughtUp);
        return true;
    }
    pollfd stop = {stopFd_, POLLIN, 0};
    const timespec least{0, kLeastGatherUs * 1000};
    if (ppoll(&stop, 1, &least, nullptr) > 0)
        return false;
    pollfd pause[] = {{stopFd_, POLLIN, 0}, {idleFd_, POLLIN, 0}};
    if (poll(pause, 2, kMostGatherMs) > 0 && pause[0].revents)
        return false;
    [[maybe_unused]] const ssize_t n = read(idleFd_, &caughtUp, sizeof caughtUp);
    return true;
}

} // namespace kestro::kernel
