#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/patch_context.h"
#include "platform/message/message_box.h"
#include "platform/process/clock.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_folder.h"

// Lower-case hex SHA-256 of `bytes`, as the manifest's h= token holds it.
std::string HexSha256(std::string_view bytes);

// Bytes that deflate cannot shrink much, so a large download stays large.
std::string Noise(size_t size);

// The bytes of the login program that InstallLoginStub puts in place.
std::string LoginStub();

// A clock whose sleeps pass at once and are counted. The worker sleeps; the downloads ahead
// read the time too.
class FakeClock : public Clock {
 public:
  uint32_t TickCount() override { return now; }
  void Sleep(uint32_t ms) override {
    now += ms;
    ++sleeps;
    sleptMs += ms;
  }
  std::atomic<uint32_t> now{0xFFFFF000u};  // close to the wrap, which the waits must survive
  int sleeps = 0;
  uint64_t sleptMs = 0;
};

// The progress dialog as the engine sees it, recording what it was told.
class RecordingProgressView : public ProgressView {
 public:
  void SetFileLabel(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    labels.push_back(text);
  }
  bool ContinueModal() override { return continueModal; }
  void ResizeProgressBar(double ratio) override {
    std::lock_guard<std::mutex> lock(mutex);
    ratios.push_back(ratio);
  }
  void PostCloseRequest() override { ++closeRequests; }

  std::mutex mutex;
  std::vector<std::string> labels;
  std::vector<double> ratios;
  bool continueModal = true;
  int closeRequests = 0;
};

// A view that lets a test act when the worker shows a label (on the worker's thread).
class HookedView : public RecordingProgressView {
 public:
  void SetFileLabel(const std::string& text) override {
    RecordingProgressView::SetFileLabel(text);
    if (hook) hook(text);
  }
  std::function<void(const std::string&)> hook;
};

class RecordingPresenter : public MessagePresenter {
 public:
  int Show(const std::string& text, unsigned type) override {
    std::lock_guard<std::mutex> lock(mutex);
    shown.push_back({text, type});
    return BOX_ID_OK;
  }
  struct Box {
    std::string text;
    unsigned type;
  };
  std::mutex mutex;
  std::vector<Box> shown;
};

// A game folder, an update server serving "host/" and a context pointed at it.
class EngineTest : public WorkingFolderTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Puts a file on the update server: its ".mz" download (deflated unless `stored`) and its
  // entry line, appended to the manifest that WriteManifest writes.
  void Publish(const std::string& gbkName, const std::string& content, bool stored = false,
               uint32_t stamp = DEFAULT_STAMP);
  // Whether Publish gives each entry the h= token of its content, as the publisher's tool does.
  bool publishHashes = false;
  // Whether Publish also puts each download under its content's name and marks it with o=.
  bool publishObjects = false;
  // Whether Publish has the server answer the download from memory rather than from host/: two
  // names that differ only in case are one file in a Windows folder.
  bool publishFromMemory = false;
  // Adds a raw entry line.
  void AddLine(const std::string& line) { lines_.push_back(line); }
  // Writes host/Update.lst with the header announcing `announced` entries (-1: as many as
  // there are lines).
  void WriteManifest(int announced = -1);
  // Puts a local file as an earlier run would have installed it.
  void InstallLocal(const std::string& path, const std::string& content,
                    uint32_t stamp = DEFAULT_STAMP);
  std::string Manifest() const;
  size_t FileRequests() const;  // requests for ".mz" downloads
  // Writes an executable login program that records its arguments, one per line, in
  // "login-args"; WaitForLoginArgs waits for that file.
  void InstallLoginStub();
  std::vector<std::string> WaitForLoginArgs();

  static constexpr uint32_t DEFAULT_STAMP =
      (((2024u - 1980u) << 9 | 5u << 5 | 6u) << 16) | (10u << 11 | 20u << 5 | 15u);
  static FileTime TimeOf(uint32_t stamp);

  HttpTestServer server;
  CPatchContext context;
  FakeClock clock;
  RecordingProgressView view;
  RecordingPresenter presenter;

 private:
  MessagePresenter* previousPresenter_ = nullptr;
  std::vector<std::string> lines_;
};
