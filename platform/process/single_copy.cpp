#include "platform/process/single_copy.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr char SHOW_REQUEST = 'S';
constexpr char SHOWN_REPLY = 'K';
// How long a later copy keeps asking: the first copy binds its socket just after it takes the
// lock, and answers from a thread that does nothing else.
constexpr auto ASK_LIMIT = 5s;
constexpr int REPLY_TIMEOUT_MS = 5000;

bool FolderIsPrivate(const std::string& folder) {
  struct stat info {};
  return !folder.empty() && lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

bool SocketAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// One request to the copy that holds the lock; true once it has answered that it showed itself.
bool AskToShow(const std::string& path) {
  sockaddr_un address{};
  if (!SocketAddress(path, &address)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool answered = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, &SHOW_REQUEST, 1, MSG_NOSIGNAL) == 1) {
    pollfd wait{fd, POLLIN, 0};
    char reply = 0;
    answered = poll(&wait, 1, REPLY_TIMEOUT_MS) == 1 && recv(fd, &reply, 1, 0) == 1 &&
               reply == SHOWN_REPLY;
  }
  close(fd);
  return answered;
}

bool PeerIsThisUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

}  // namespace

struct SingleCopyLock::Server {
  int stopPipe[2] = {-1, -1};
  std::thread thread;
};

std::string SingleCopyLock::PrivateRuntimeFolder() {
  const char* folder = std::getenv("XDG_RUNTIME_DIR");
  if (folder == nullptr || !FolderIsPrivate(folder)) return std::string();
  return folder;
}

SingleCopyLock::Outcome SingleCopyLock::Claim(const std::string& folder, const std::string& name,
                                              std::unique_ptr<SingleCopyLock>* held) {
  if (!FolderIsPrivate(folder)) return Outcome::UNAVAILABLE;
  const std::string lockPath = folder + "/" + name + ".lock";
  const std::string socketPath = folder + "/" + name + ".sock";
  sockaddr_un address{};
  if (!SocketAddress(socketPath, &address)) return Outcome::UNAVAILABLE;

  // Close-on-exec: a program this copy starts (the game) must not keep the lock after it ends.
  const int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0) return Outcome::UNAVAILABLE;
  if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    close(lockFd);
    const auto deadline = std::chrono::steady_clock::now() + ASK_LIMIT;
    while (!AskToShow(socketPath)) {
      if (std::chrono::steady_clock::now() >= deadline) return Outcome::HELD;
      std::this_thread::sleep_for(50ms);
    }
    return Outcome::HANDED_OVER;
  }

  std::unique_ptr<SingleCopyLock> lock(new SingleCopyLock);
  lock->lockFd_ = lockFd;
  // A socket left by a copy that was killed: the lock says that nobody serves it.
  unlink(socketPath.c_str());
  const int listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd >= 0 && bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      listen(listenFd, 4) == 0) {
    lock->listenFd_ = listenFd;
    lock->socketPath_ = socketPath;
  } else if (listenFd >= 0) {
    close(listenFd);
  }
  *held = std::move(lock);
  return Outcome::FIRST;
}

void SingleCopyLock::Serve(std::function<void()> onShow) {
  if (listenFd_ < 0 || server_) return;
  auto server = std::make_unique<Server>();
  if (pipe2(server->stopPipe, O_CLOEXEC) != 0) return;
  const int listenFd = listenFd_;
  const int stopFd = server->stopPipe[0];
  server->thread = std::thread([listenFd, stopFd, onShow = std::move(onShow)] {
    for (;;) {
      pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      const int peer = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      // Only another copy of this user is answered, and only the one request it may make.
      pollfd wait{peer, POLLIN, 0};
      char request = 0;
      if (PeerIsThisUser(peer) && poll(&wait, 1, REPLY_TIMEOUT_MS) == 1 &&
          recv(peer, &request, 1, 0) == 1 && request == SHOW_REQUEST) {
        onShow();
        send(peer, &SHOWN_REPLY, 1, MSG_NOSIGNAL);
      }
      close(peer);
    }
  });
  server_ = std::move(server);
}

SingleCopyLock::~SingleCopyLock() {
  if (server_) {
    const char stop = 0;
    // One byte into an empty pipe: it cannot fail for lack of room.
    [[maybe_unused]] const ssize_t written = write(server_->stopPipe[1], &stop, 1);
    if (server_->thread.joinable()) server_->thread.join();
    close(server_->stopPipe[0]);
    close(server_->stopPipe[1]);
  }
  // The socket goes before the lock: a copy that takes the lock next binds a fresh one.
  if (listenFd_ >= 0) {
    unlink(socketPath_.c_str());
    close(listenFd_);
  }
  if (lockFd_ >= 0) close(lockFd_);
}
