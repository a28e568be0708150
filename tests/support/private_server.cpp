/*
 * Runs a server program as a child process and ties its life to the object that started it. The
 * constructor forks, executes the program and polls the port until it accepts; Stop signals the
 * child and reaps it. A pid_ of -1 means there is no child left to signal, so Stop can be called
 * repeatedly.
 */
#include "tests/support/private_server.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/http_test_server.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

PrivateServer::PrivateServer(std::vector<std::string> args, uint16_t port, std::string errorLog,
                             int stopSignal)
    : port_(port), errorLog_(std::move(errorLog)), stopSignal_(stopSignal) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The parent may die between fork and prctl, and then no signal would come; a changed parent
    // pid reveals that.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  for (int i = 0; i < 200 && !AcceptsOnLoopback(port_); ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is already reaped here, so its pid must not be signalled again.
      pid_ = -1;
      throw std::runtime_error(args[0] + " did not start:\n" + ErrorLog());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!AcceptsOnLoopback(port_)) {
    // A throwing constructor runs no destructor, so the child is ended here.
    Stop();
    throw std::runtime_error(args[0] + " does not accept connections:\n" + ErrorLog());
  }
}

PrivateServer::~PrivateServer() { Stop(); }

std::string PrivateServer::ErrorLog() const {
  return std::filesystem::exists(errorLog_) ? ReadAll(errorLog_) : "";
}

void PrivateServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, stopSignal_);
  int status = 0;
  for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // After a reap in the loop this returns -1, not 0, so SIGKILL reaches only a child still
  // running.
  if (waitpid(pid_, &status, WNOHANG) == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}
