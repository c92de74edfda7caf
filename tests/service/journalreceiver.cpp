// Stands in for journald on its native socket: binds SOCKET, runs PROGRAM with its arguments,
// and writes each datagram it receives to OUTFILE, behind its length (8 bytes, host order),
// until the program has ended and nothing more is waiting. A SIGTERM goes on to the program.
//     journalreceiver SOCKET OUTFILE PROGRAM [ARG]...

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

volatile sig_atomic_t g_child = 0;

void Forward(int signal) {
    if (g_child > 0)
        ::kill(g_child, signal);
}

int Bind(const char* path) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    ::unlink(path);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("journalreceiver: bind");
        return -1;
    }
    return fd;
}

// Reads what is waiting (or what comes within the timeout) into the file.
bool Drain(int fd, FILE* out, int timeoutMs) {
    std::vector<char> buffer(1 << 20);
    bool any = false;
    pollfd ready{fd, POLLIN, 0};
    while (::poll(&ready, 1, any ? 0 : timeoutMs) > 0) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0)
            break;
        const auto size = static_cast<std::uint64_t>(n);
        std::fwrite(&size, sizeof size, 1, out);
        std::fwrite(buffer.data(), 1, size_t(n), out);
        any = true;
    }
    std::fflush(out);
    return any;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::fputs("usage: journalreceiver SOCKET OUTFILE PROGRAM [ARG]...\n", stderr);
        return 2;
    }
    const int fd = Bind(argv[1]);
    FILE* out = std::fopen(argv[2], "wb");
    if (fd < 0 || !out)
        return 1;
    struct sigaction action {};
    action.sa_handler = Forward;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp(argv[3], argv + 3);
        std::perror("journalreceiver: exec");
        _exit(127);
    }
    g_child = child;
    int status = 0;
    for (;;) {
        Drain(fd, out, 100);
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR))
            break;
    }
    while (Drain(fd, out, 200)) {
    }
    std::fclose(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
