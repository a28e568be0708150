/*
 * Runs a procedure on a detached thread through a heap object that frees itself afterwards.
 */
#include "platform/process/thread.h"

#include <system_error>
#include <thread>

class CWinThread {
 public:
  CWinThread(AfxThreadProc procedure, void* parameter)
      : procedure_(procedure), parameter_(parameter) {}
  void Run() {
    // The procedure's result is dropped.
    procedure_(parameter_);
    delete this;
  }

 private:
  AfxThreadProc procedure_;
  void* parameter_;
};

CWinThread* AfxBeginThread(AfxThreadProc procedure, void* parameter) {
  auto* thread = new CWinThread(procedure, parameter);
  try {
    std::thread([thread] { thread->Run(); }).detach();
  } catch (const std::system_error&) {
    // Run never started, so nothing else would free the object.
    delete thread;
    return nullptr;
  }
  return thread;
}
