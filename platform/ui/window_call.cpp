/*
 * Carries calls from worker threads to the user-interface thread through the application's event
 * queue. A WindowLife's mutex orders the start of each sent call against the window's end, and its
 * condition variable wakes the senders.
 */
#include "platform/ui/window_call.h"

#include <wx/app.h>
#include <wx/thread.h>

bool WindowLife::IsAlive() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return alive_;
}

void WindowLife::End() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    alive_ = false;
  }
  changed_.notify_all();
}

// A worker must not hold the life's lock here: it is taken below and is not recursive.
bool SendWindowCall(const std::shared_ptr<WindowLife>& life, std::function<void()> call) {
  if (wxIsMainThread()) {
    if (!life->IsAlive()) return false;
    call();
    return true;
  }
  if (wxTheApp == nullptr) return false;

  struct Pending {
    std::function<void()> call;
    bool started = false;
    bool done = false;
  };
  // Shared, because the queued lambda may run after a released sender has returned.
  auto pending = std::make_shared<Pending>();
  pending->call = std::move(call);

  std::unique_lock<std::mutex> lock(life->mutex_);
  if (!life->alive_) return false;
  wxTheApp->CallAfter([life, pending] {
    {
      std::lock_guard<std::mutex> start(life->mutex_);
      if (!life->alive_) return;
      pending->started = true;
    }
    // Run without the lock: the call may end the window, which takes it.
    pending->call();
    {
      std::lock_guard<std::mutex> done(life->mutex_);
      pending->done = true;
    }
    life->changed_.notify_all();
  });
  // A call that has started runs to its end on the user-interface thread even when it ends the
  // window itself.
  life->changed_.wait(lock, [&] { return pending->done || (!life->alive_ && !pending->started); });
  return pending->done;
}

void PostWindowCall(const std::shared_ptr<WindowLife>& life, std::function<void()> call) {
  if (wxTheApp == nullptr || !life->IsAlive()) return;
  wxTheApp->CallAfter([life, call = std::move(call)] {
    // Checked again when run, as the window may have ended while the call was queued.
    if (life->IsAlive()) call();
  });
}

bool RunOnUiThread(std::function<void()> call) {
  if (wxIsMainThread()) {
    call();
    return true;
  }
  if (wxTheApp == nullptr) return false;
  struct Pending {
    std::mutex mutex;
    std::condition_variable doneChanged;
    bool done = false;
  };
  auto pending = std::make_shared<Pending>();
  wxTheApp->CallAfter([pending, call = std::move(call)] {
    call();
    {
      std::lock_guard<std::mutex> lock(pending->mutex);
      pending->done = true;
    }
    pending->doneChanged.notify_all();
  });
  std::unique_lock<std::mutex> lock(pending->mutex);
  // Only completion ends this wait, so the caller must hold no lock that the call needs.
  pending->doneChanged.wait(lock, [&] { return pending->done; });
  return true;
}
