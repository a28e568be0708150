/*
 * Moves a response body block by block from a request to a sink and reports how the read ended.
 * Step asks the observer, reads, checks the running total against the limit, and only then gives
 * the block to the sink; ReadAll repeats it until the result is no longer MORE. Sinks can be
 * chained, since HashingSink hands on what it has hashed.
 */
#include "patch/body_reader.h"

#include "patch/rate_limiter.h"

namespace {

constexpr unsigned BLOCK_SIZE = 0x8000;

}  // namespace

bool MemorySink::Write(const char* data, size_t size) {
  body.append(data, size);
  return true;
}

bool FileSink::Write(const char* data, size_t size) { return WriteAll(fd_, data, size); }

bool SpillingSink::Write(const char* data, size_t size) {
  if (file_ == nullptr && memory_.body.size() + size > memoryLimit_) {
    file_ = openFile_();
    if (file_ == nullptr || !WriteAll(file_->Get(), memory_.body.data(), memory_.body.size())) {
      return false;
    }
    // Assigning a fresh string, where clear() would usually keep the capacity, lets go of the
    // buffer once the file holds its bytes.
    memory_.body = std::string();
  }
  if (file_ != nullptr) return WriteAll(file_->Get(), data, size);
  return memory_.Write(data, size);
}

bool HashingSink::Write(const char* data, size_t size) {
  hash_.Update(data, size);
  return next_.Write(data, size);
}

BodyReader::BodyReader(uint64_t limit, RateLimiter* rateLimiter, BodyObserver* observer,
                       uint64_t offset)
    : limit_(limit), rateLimiter_(rateLimiter), observer_(observer), received_(offset) {}

BodyReader::Result BodyReader::Step(CHttpFile& request, BodySink& sink) {
  if (observer_ != nullptr && !observer_->MayGoOn()) return STOPPED;
  // Not zeroed: every byte of it is read into before it is used.
  if (!block_) block_.reset(new char[BLOCK_SIZE]);
  unsigned n;
  try {
    n = request.Read(block_.get(), BLOCK_SIZE);
  } catch (const CInternetException& e) {
    failure_ = e;
    return BROKEN;
  }
  if (n == 0) return WHOLE;
  received_ += n;
  // Comes before the write, so the sink never gets a block that crosses the limit. With limit 10
  // and offset 4, six more bytes pass and a seventh gives TOO_LONG.
  if (received_ > limit_) return TOO_LONG;
  if (observer_ != nullptr) observer_->Received(received_);
  if (!sink.Write(block_.get(), n)) return SINK_FAILED;
  if (rateLimiter_ != nullptr) rateLimiter_->Take(n);
  return MORE;
}

BodyReader::Result BodyReader::ReadAll(CHttpFile& request, BodySink& sink) {
  Result result;
  do {
    result = Step(request, sink);
  } while (result == MORE);
  return result;
}
