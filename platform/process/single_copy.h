#pragma once

#include <functional>
#include <memory>
#include <string>

// One running copy per name and user, found without a display server's help: a lock file and a
// socket in a private folder of the user ($XDG_RUNTIME_DIR). The copy that holds the lock serves
// the socket; a later copy asks it through the socket to show itself, and ends.
class SingleCopyLock {
 public:
  enum class Outcome {
    FIRST,        // this process holds the lock now
    HANDED_OVER,  // another copy holds it and was asked to show itself
    HELD,         // another copy holds it but did not answer
    UNAVAILABLE,  // no private folder to hold a lock in: nothing is known of other copies
  };

  ~SingleCopyLock();
  SingleCopyLock(const SingleCopyLock&) = delete;
  SingleCopyLock& operator=(const SingleCopyLock&) = delete;

  // Claims `name` in `folder`, which must be a folder of this user that nobody else can enter.
  // With FIRST, `*held` holds the lock until it is destroyed.
  static Outcome Claim(const std::string& folder, const std::string& name,
                       std::unique_ptr<SingleCopyLock>* held);

  // Calls `onShow` on a thread of its own for every later copy's request, until destroyed.
  void Serve(std::function<void()> onShow);

  // The user's private runtime folder, or empty when $XDG_RUNTIME_DIR is unset or is not a
  // folder of this user closed to everyone else.
  static std::string PrivateRuntimeFolder();

 private:
  SingleCopyLock() = default;
  struct Server;

  int lockFd_ = -1;
  int listenFd_ = -1;
  std::string socketPath_;
  std::unique_ptr<Server> server_;
};
