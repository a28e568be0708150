#include "platform/process/terminal_input.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {

// What a signal handler needs to give the terminal its echo back before the process ends.
int echoFd = -1;
struct termios echoSettings {};

const int RESTORING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RestoreAndRaise(int signal) {
  if (echoFd >= 0) tcsetattr(echoFd, TCSAFLUSH, &echoSettings);
  ::signal(signal, SIG_DFL);
  raise(signal);
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::string> AskTerminalHidden(const std::string& prompt) {
  const int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct termios settings {};
  if (tcgetattr(fd, &settings) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return std::nullopt;
  }
  struct sigaction previous[sizeof RESTORING_SIGNALS / sizeof RESTORING_SIGNALS[0]]{};
  echoSettings = settings;
  echoFd = fd;
  struct sigaction restoring {};
  restoring.sa_handler = RestoreAndRaise;
  sigemptyset(&restoring.sa_mask);
  for (size_t i = 0; i < sizeof RESTORING_SIGNALS / sizeof RESTORING_SIGNALS[0]; ++i)
    sigaction(RESTORING_SIGNALS[i], &restoring, &previous[i]);

  struct termios hidden = settings;
  hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
  std::optional<std::string> line;
  if (WriteAll(fd, prompt) && tcsetattr(fd, TCSAFLUSH, &hidden) == 0) {
    std::string text;
    for (;;) {
      char c = 0;
      const ssize_t n = read(fd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0 || c == '\n') {
        if (n == 1 || !text.empty()) line = std::move(text);
        break;
      }
      text.push_back(c);
    }
    const int error = errno;
    tcsetattr(fd, TCSAFLUSH, &settings);
    WriteAll(fd, "\n");
    errno = error;
  }
  for (size_t i = 0; i < sizeof RESTORING_SIGNALS / sizeof RESTORING_SIGNALS[0]; ++i)
    sigaction(RESTORING_SIGNALS[i], &previous[i], nullptr);
  echoFd = -1;
  const int error = errno;
  close(fd);
  errno = error;
  return line;
}
