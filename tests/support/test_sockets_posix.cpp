/*
 * Carries out the test server's socket calls on Linux and builds its stop signal on an eventfd.
 * Sockets travel as the wider Socket type and are narrowed by Fd for the system calls. Descriptors
 * are opened close-on-exec, so a program started from the tests does not keep a connection or port
 * open. StopSignal::Wait polls a socket together with the eventfd, so a Raise in another thread
 * ends the wait.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/test_sockets.h"

namespace test_sockets {

namespace {

using Clock = std::chrono::steady_clock;

int Fd(Socket socket) { return static_cast<int>(socket); }

sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

}  // namespace

Socket ListenOnLoopback(int backlog, uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel choose a free port; getsockname then reads back which one it took.
  sockaddr_in address = LoopbackAddress(0);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    return NO_SOCKET;
  }
  port = ntohs(address.sin_port);
  return fd;
}

Socket Accept(Socket listener, bool& failed) {
  failed = false;
  const int fd = accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    // Other errors, such as running out of descriptors (EMFILE), count as a broken listener.
    failed = errno != EINTR && errno != ECONNABORTED;
    return NO_SOCKET;
  }
  const int noDelay = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  return fd;
}

size_t Receive(Socket socket, char* buffer, size_t size) {
  for (;;) {
    const ssize_t received = recv(Fd(socket), buffer, size, 0);
    if (received < 0 && errno == EINTR) continue;
    return received > 0 ? static_cast<size_t>(received) : 0;
  }
}

size_t Send(Socket socket, std::string_view data) {
  for (;;) {
    // The kernel may take only part of `data`, so the caller sends the rest with further calls.
    const ssize_t sent = send(Fd(socket), data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    return sent > 0 ? static_cast<size_t>(sent) : 0;
  }
}

void ShutdownWrite(Socket socket) { shutdown(Fd(socket), SHUT_WR); }

void ShutdownBoth(Socket socket) { shutdown(Fd(socket), SHUT_RDWR); }

void ResetOnClose(Socket socket) {
  // Lingering switched on with zero seconds makes close drop unsent data and reset the connection.
  const linger abort{1, 0};
  setsockopt(Fd(socket), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

void Close(Socket socket) { close(Fd(socket)); }

// While this socket stays open its port is taken, yet connections to it are refused.
Socket BindLoopback(uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = LoopbackAddress(0);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    return NO_SOCKET;
  }
  port = ntohs(address.sin_port);
  return fd;
}

bool ConnectsOnLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = LoopbackAddress(port);
  const bool connected =
      fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  return connected;
}

void KeepSigpipeFromThisThread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  // Threads that this one starts later inherit the blocked signal.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void UnsetEnvironment(const char* name) { unsetenv(name); }

StopSignal::StopSignal() {
  // One descriptor serves as both ends, so the destructor closes it once.
  reader_ = writer_ = eventfd(0, EFD_CLOEXEC);
  if (reader_ < 0) throw std::runtime_error("test server: no eventfd");
}

StopSignal::~StopSignal() { close(Fd(reader_)); }

void StopSignal::Raise() {
  // The counter stays set: nothing ever reads it.
  const uint64_t one = 1;
  // An eventfd takes exactly eight bytes, added to its counter; above zero it polls as readable.
  [[maybe_unused]] const ssize_t written = write(Fd(writer_), &one, sizeof one);
}

StopSignal::Wake StopSignal::Wait(Socket socket, Event event,
                                  std::optional<std::chrono::milliseconds> timeout) const {
  // Fixed once, so a poll interrupted by a signal goes on with the time left, not the full
  // timeout.
  const auto deadline = Clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  const short events = event == Event::HANG_UP ? POLLRDHUP : POLLIN;
  for (;;) {
    int wait = -1;
    if (timeout) {
      // Rounded up: 0.4 ms left waits 1 ms instead of ending early. A zero timeout gives TIMED_OUT
      // without a poll.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return Wake::TIMED_OUT;
      wait = static_cast<int>(left.count());
    }
    pollfd fds[2] = {{Fd(socket), events, 0}, {Fd(reader_), POLLIN, 0}};
    const int ready = poll(fds, 2, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Wake::FAILED;
    }
    // Checked first, so the stop wins when the socket is ready too.
    if (fds[1].revents != 0) return Wake::STOPPED;
    // Poll also reports errors and hang-ups unasked; they count as READY, and the next call on the
    // socket shows them. After a plain timeout the loop returns to the deadline check.
    if (ready > 0) return Wake::READY;
  }
}

}  // namespace test_sockets
