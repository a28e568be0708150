#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/test_sockets.h"

namespace test_sockets {

namespace {

using Clock = std::chrono::steady_clock;

SOCKET Handle(Socket socket) { return static_cast<SOCKET>(socket); }

// Winsock is started once for the whole test program, before any test makes a server.
[[maybe_unused]] const bool WINSOCK_STARTED = [] {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();

sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// A socket that no program this one starts inherits.
SOCKET NewSocket() {
  return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

Socket BoundSocket(uint16_t& port, int backlog) {
  const SOCKET handle = NewSocket();
  sockaddr_in address = LoopbackAddress(0);
  int length = sizeof address;
  if (handle == INVALID_SOCKET ||
      bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (backlog > 0 && listen(handle, backlog) != 0) ||
      getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (handle != INVALID_SOCKET) closesocket(handle);
    return NO_SOCKET;
  }
  port = ntohs(address.sin_port);
  return static_cast<Socket>(handle);
}

// Whether `socket` (and `other`, when given) can be read, within `timeout` (for ever without).
int Readable(SOCKET socket, SOCKET other, std::optional<std::chrono::milliseconds> timeout,
             bool& otherReadable) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket, &readable);
  if (other != INVALID_SOCKET) FD_SET(other, &readable);
  timeval wait{};
  if (timeout) {
    wait.tv_sec = static_cast<long>(timeout->count() / 1000);
    wait.tv_usec = static_cast<long>(timeout->count() % 1000 * 1000);
  }
  const int ready = select(0, &readable, nullptr, nullptr, timeout ? &wait : nullptr);
  otherReadable = other != INVALID_SOCKET && ready > 0 && FD_ISSET(other, &readable);
  return ready > 0 && FD_ISSET(socket, &readable) ? 1 : ready;
}

}  // namespace

Socket ListenOnLoopback(int backlog, uint16_t& port) { return BoundSocket(port, backlog); }

Socket Accept(Socket listener, bool& failed) {
  failed = false;
  const SOCKET handle = accept(Handle(listener), nullptr, nullptr);
  if (handle == INVALID_SOCKET) {
    const int error = WSAGetLastError();
    failed = error != WSAEINTR && error != WSAECONNRESET && error != WSAEWOULDBLOCK;
    return NO_SOCKET;
  }
  SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
  const BOOL noDelay = TRUE;
  setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
             sizeof noDelay);
  return static_cast<Socket>(handle);
}

size_t Receive(Socket socket, char* buffer, size_t size) {
  const int received =
      recv(Handle(socket), buffer, static_cast<int>(std::min<size_t>(size, INT32_MAX)), 0);
  return received > 0 ? static_cast<size_t>(received) : 0;
}

size_t Send(Socket socket, std::string_view data) {
  const int sent = send(Handle(socket), data.data(),
                        static_cast<int>(std::min<size_t>(data.size(), INT32_MAX)), 0);
  return sent > 0 ? static_cast<size_t>(sent) : 0;
}

void ShutdownWrite(Socket socket) { shutdown(Handle(socket), SD_SEND); }

void ShutdownBoth(Socket socket) {
  // A shut-down socket fails the calls that come after, but a recv or send already waiting
  // stays blocked there (as under Wine): that one is cancelled.
  shutdown(Handle(socket), SD_BOTH);
  CancelIoEx(reinterpret_cast<HANDLE>(Handle(socket)), nullptr);
}

void ResetOnClose(Socket socket) {
  const linger abort{1, 0};
  setsockopt(Handle(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
             sizeof abort);
}

void Close(Socket socket) { closesocket(Handle(socket)); }

Socket BindLoopback(uint16_t& port) { return BoundSocket(port, 0); }

bool ConnectsOnLoopback(uint16_t port) {
  const SOCKET handle = NewSocket();
  const sockaddr_in address = LoopbackAddress(port);
  const bool connected =
      handle != INVALID_SOCKET &&
      connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (handle != INVALID_SOCKET) closesocket(handle);
  return connected;
}

// Windows has no SIGPIPE: a failed send only fails.
void KeepSigpipeFromThisThread() {}

void UnsetEnvironment(const char* name) { _putenv_s(name, ""); }

// Winsock's select waits on sockets only, so the stop is a loopback connection: one byte sent
// and never read keeps its far end readable.
StopSignal::StopSignal() {
  uint16_t port = 0;
  const Socket listener = ListenOnLoopback(1, port);
  if (listener != NO_SOCKET) {
    writer_ = static_cast<Socket>(NewSocket());
    const sockaddr_in address = LoopbackAddress(port);
    bool failed = false;
    if (Handle(writer_) != INVALID_SOCKET &&
        connect(Handle(writer_), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
            0) {
      reader_ = Accept(listener, failed);
    }
    Close(listener);
  }
  if (reader_ == NO_SOCKET) {
    if (Handle(writer_) != INVALID_SOCKET) Close(writer_);
    throw std::runtime_error("test server: no loopback connection for its stop signal");
  }
}

StopSignal::~StopSignal() {
  Close(reader_);
  Close(writer_);
}

void StopSignal::Raise() { send(Handle(writer_), "x", 1, 0); }

StopSignal::Wake StopSignal::Wait(Socket socket, Event event,
                                  std::optional<std::chrono::milliseconds> timeout) const {
  const auto deadline = Clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  // After the peer sent data during a HANG_UP wait, only the stop and the time are waited for:
  // select cannot wait for a close behind unread data.
  bool watchSocket = true;
  for (;;) {
    std::optional<std::chrono::milliseconds> left;
    if (timeout) {
      left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left->count() <= 0) return Wake::TIMED_OUT;
    }
    bool stopped = false;
    const int ready = watchSocket ? Readable(Handle(socket), Handle(reader_), left, stopped)
                                  : Readable(Handle(reader_), INVALID_SOCKET, left, stopped);
    if (ready < 0) return Wake::FAILED;
    if (stopped || (!watchSocket && ready > 0)) return Wake::STOPPED;
    if (ready == 0) continue;
    if (event == Event::READABLE) return Wake::READY;
    char byte;
    if (recv(Handle(socket), &byte, 1, MSG_PEEK) <= 0) return Wake::READY;
    watchSocket = false;
  }
}

}  // namespace test_sockets
