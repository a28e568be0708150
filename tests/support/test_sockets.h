#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The socket calls of the test HTTP server, on POSIX sockets or on Winsock, so that the server
// itself is one program for both. Loopback IPv4 only.
namespace test_sockets {

// A socket descriptor on Linux, a SOCKET handle on Windows.
using Socket = intptr_t;
inline constexpr Socket NO_SOCKET = -1;

// A listening socket on 127.0.0.1, its port in `port`; NO_SOCKET when there is none.
Socket ListenOnLoopback(int backlog, uint16_t& port);
// The next connection, with Nagle off: the server writes the head and the body separately, and
// Nagle would hold the body back until the client's delayed acknowledgement of the head.
// NO_SOCKET when there was none: `failed` tells a broken listener from one to try again (an
// interrupted call, a connection that went before it was taken).
Socket Accept(Socket listener, bool& failed);
// Some bytes into `buffer`; 0 at the end of the stream or on failure.
size_t Receive(Socket socket, char* buffer, size_t size);
// Some bytes of `data`; 0 when the connection is gone. Never raises SIGPIPE.
size_t Send(Socket socket, std::string_view data);
void ShutdownWrite(Socket socket);
// Ends the connection in both directions from another thread: a read or write in progress on
// it returns, and every later one fails at once.
void ShutdownBoth(Socket socket);
// The close that follows sends a reset (RST) in place of a FIN.
void ResetOnClose(Socket socket);
void Close(Socket socket);

// A socket bound to 127.0.0.1 but not listening (its port in `port`), or NO_SOCKET.
Socket BindLoopback(uint16_t& port);
// Whether a connection to 127.0.0.1:`port` is accepted.
bool ConnectsOnLoopback(uint16_t port);

// A write to a peer that has gone (OpenSSL's included) raises no SIGPIPE in the calling thread:
// the signal stays blocked there.
void KeepSigpipeFromThisThread();

// Removes an environment variable; before main only, while no thread reads the environment.
void UnsetEnvironment(const char* name);

// A lasting "stop" that wakes every wait of every thread, at once and for ever after.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void Raise();

  enum class Wake { READY, STOPPED, TIMED_OUT, FAILED };
  enum class Event {
    READABLE,  // data, a connection to accept, or the end of the stream
    HANG_UP,   // only the peer's close: data it sends meanwhile does not count
  };
  // Waits for `event` on `socket` (for ever without a timeout) or for the stop.
  Wake Wait(Socket socket, Event event, std::optional<std::chrono::milliseconds> timeout) const;

 private:
  Socket reader_ = NO_SOCKET;  // the eventfd on Linux; a loopback connection's end on Windows
  Socket writer_ = NO_SOCKET;
};

}  // namespace test_sockets
