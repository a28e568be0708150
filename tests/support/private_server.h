#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A web server (nginx, Apache, lighttpd) in the foreground as a child of this test, on a
// loopback port of its own: it is gone when the test ends, even when the test dies (the child
// asks for a signal when its parent goes). Linux only.
class PrivateServer {
 public:
  // Starts `args` (args[0] the program's path) and waits until `port` accepts connections;
  // throws, with the server's error log, when the program ends or never accepts. `stopSignal`
  // ends it: nginx writes the log lines of every answer on SIGQUIT, others take SIGTERM.
  PrivateServer(std::vector<std::string> args, uint16_t port, std::string errorLog, int stopSignal);
  ~PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  uint16_t Port() const { return port_; }
  std::string ErrorLog() const;
  // Ends the server and waits for it (killed when it has not gone after 10 s); then nothing.
  void Stop();

 private:
  uint16_t port_;
  std::string errorLog_;
  int stopSignal_;
  int pid_ = -1;
};
