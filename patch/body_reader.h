#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/crypto/sha256.h"
#include "platform/files/file_descriptor.h"
#include "platform/inet/internet.h"

class RateLimiter;

// Where the bytes of a body go, block by block. False from Write fails the download: the bytes
// could not be kept.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual bool Write(const char* data, size_t size) = 0;
};

// The body in memory.
class MemorySink : public BodySink {
 public:
  bool Write(const char* data, size_t size) override;
  std::string body;
};

// The body written to an open file from where it stands.
class FileSink : public BodySink {
 public:
  explicit FileSink(FileHandle file) : fd_(file) {}
  bool Write(const char* data, size_t size) override;

 private:
  FileHandle fd_;
};

// A body expected to be small, kept in memory while it stays within `memoryLimit` bytes; the
// first block past it moves what came so far to the file `openFile` gives (null: none could be
// made), where the rest follows. A server that sends far more than it announced then costs disk,
// which the size limit still bounds, and not memory.
class SpillingSink : public BodySink {
 public:
  SpillingSink(uint64_t memoryLimit, std::function<std::unique_ptr<FileDescriptor>()> openFile)
      : memoryLimit_(memoryLimit), openFile_(std::move(openFile)) {}
  bool Write(const char* data, size_t size) override;
  bool Spilled() const { return file_ != nullptr; }
  // The body when it stayed in memory.
  std::string& Body() { return memory_.body; }
  // After the last Write: closes the file when the body went there; false when the close failed.
  bool Close() { return file_ == nullptr || file_->Close(); }

 private:
  uint64_t memoryLimit_;
  std::function<std::unique_ptr<FileDescriptor>()> openFile_;
  MemorySink memory_;
  std::unique_ptr<FileDescriptor> file_;
};

// Passes the body on to `next` and takes its SHA-256 on the way, so that a download named or
// checked by its hash is not read a second time.
class HashingSink : public BodySink {
 public:
  explicit HashingSink(BodySink& next) : next_(next) {}
  bool Write(const char* data, size_t size) override;
  // Once, after the last Write.
  Sha256Digest Final() { return hash_.Final(); }

 private:
  BodySink& next_;
  Sha256 hash_;
};

// Told of a body as it is read.
class BodyObserver {
 public:
  virtual ~BodyObserver() = default;
  // Before each block is asked for: false stops the read (BodyReader::STOPPED).
  virtual bool MayGoOn() { return true; }
  // The bytes received so far (the offset of a continued download included), after each block,
  // before the sink has it.
  virtual void Received(uint64_t total) = 0;
};

// The one place where the bytes of a download are read: every download's body, whoever asks for
// it, goes through a reader, which applies the size limit, books the bytes on the player's rate
// cap, tells the observer (the file label, or a worker waiting for a download ahead) and hands
// the bytes to a sink. A new kind of download makes a reader and a sink and writes no loop of its
// own.
//
// The stall time-out and the minimum rate are not here: they are the request's
// (InternetTimeouts::stall, minimumRate), since only the transfer sees when bytes stop or
// trickle, also while the answer's headers or a line of the manifest are awaited, and a read
// that waits is inside the request until it ends.
class BodyReader {
 public:
  enum Result {
    MORE,         // a block came (Step only)
    WHOLE,        // the body ended within the limit
    BROKEN,       // the read failed (see Failure)
    TOO_LONG,     // more than the limit came: not this download's body
    SINK_FAILED,  // the sink could not keep a block
    STOPPED,      // the observer stopped the read
  };

  // At most `limit` bytes counted from 0, `offset` of which came before (a continued download);
  // `rateLimiter` null: the body is not booked on the cap (what is no download of the game's
  // files).
  BodyReader(uint64_t limit, RateLimiter* rateLimiter, BodyObserver* observer = nullptr,
             uint64_t offset = 0);
  BodyReader(const BodyReader&) = delete;
  BodyReader& operator=(const BodyReader&) = delete;

  // One block of the body: for readers that move several requests along in turn.
  Result Step(CHttpFile& request, BodySink& sink);
  // The rest of the body.
  Result ReadAll(CHttpFile& request, BodySink& sink);

  uint64_t Received() const { return received_; }
  // What the read failed with, after BROKEN.
  const std::optional<CInternetException>& Failure() const { return failure_; }

 private:
  uint64_t limit_;
  RateLimiter* rateLimiter_;
  BodyObserver* observer_;
  uint64_t received_;
  std::unique_ptr<char[]> block_;
  std::optional<CInternetException> failure_;
};
