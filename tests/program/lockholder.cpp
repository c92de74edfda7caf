// For the tests, run as another user: a program that holds a log's lock file and answers on
// its socket that the window was shown, as a running Kestro of that user's would.
//
//   lockholder LOCK SOCKET     LOCK "-" for none
//
// Prints "ready" once both are in place, then answers until it is killed.

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3 || std::strlen(argv[2]) >= sizeof(sockaddr_un::sun_path)) {
        std::fprintf(stderr, "usage: lockholder LOCK SOCKET\n");
        return 2;
    }
    if (std::strcmp(argv[1], "-") != 0) {
        const int fd = ::open(argv[1], O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::write(fd, "1\n", 2) != 2) {
            std::perror(argv[1]);
            return 1;
        }
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, argv[2]);
    ::unlink(argv[2]);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        ::chmod(argv[2], 0777) != 0 || ::listen(listener, 8) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            ::send(fd, "1", 1, MSG_NOSIGNAL);
            ::close(fd);
        }
    }
}
