#pragma once

// A forked child for what the test's own process must not do or undergo: another user's
// rights, a namespace of its own, a mount that goes with it.

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

struct ChildOutcome {
    int status = -1;  // the child's exit status; -1 where it did not exit (a crash, a signal)
    std::string text; // what it wrote
};

// Runs body in a forked child: body fills in the text and returns the exit status. The test
// reads the text once the child has ended, so that body may report what it found in words
// (assertions in the child would not reach the test).
inline ChildOutcome InChild(const std::function<int(std::string& text)>& body) {
    ChildOutcome outcome;
    int pipeFd[2];
    if (::pipe2(pipeFd, O_CLOEXEC) != 0) {
        outcome.text = "pipe failed";
        return outcome;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFd[0]);
        std::string text;
        const int status = body(text);
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(pipeFd[1], text.data() + done, text.size() - done);
            if (n <= 0)
                ::_exit(125);
            done += size_t(n);
        }
        ::_exit(status);
    }
    ::close(pipeFd[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFd[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        outcome.text.append(buffer, size_t(n));
    }
    ::close(pipeFd[0]);
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pid > 0 && WIFEXITED(status))
        outcome.status = WEXITSTATUS(status);
    return outcome;
}
