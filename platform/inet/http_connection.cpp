#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "platform/inet/internet.h"
#include "platform/inet/internet_impl.h"

CurlMulti::CurlMulti() : multi_(curl_multi_init()) {
  if (multi_ == nullptr) {
    throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR,
                             "The HTTP library could not start a connection");
  }
  // Streams of requests that ask for HTTP/2 share one connection; HTTP/1 requests never share.
  if (curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX) != CURLM_OK ||
      curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, KEPT_CONNECTIONS) != CURLM_OK ||
      curl_multi_setopt(multi_, CURLMOPT_MAX_CONCURRENT_STREAMS, MAX_STREAMS) != CURLM_OK) {
    curl_multi_cleanup(multi_);
    throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR,
                             "The HTTP library refused a connection option");
  }
}

CurlMulti::~CurlMulti() { curl_multi_cleanup(multi_); }

std::string CurlMulti::TakeBodyBuffer() {
  std::lock_guard<std::mutex> lock(spareMutex_);
  if (spareBuffers_.empty()) return {};
  std::string buffer = std::move(spareBuffers_.back());
  spareBuffers_.pop_back();
  return buffer;
}

void CurlMulti::ReturnBodyBuffer(std::string&& buffer) {
  // Two cover the manifest and a file being read at once.
  std::lock_guard<std::mutex> lock(spareMutex_);
  if (spareBuffers_.size() >= 2 || buffer.capacity() == 0) return;
  // Emptied but not freed, so the next request can append into memory already allocated.
  buffer.clear();
  spareBuffers_.push_back(std::move(buffer));
}

void CurlMulti::Perform() {
  int running = 0;
  const CURLMcode code = curl_multi_perform(multi_, &running);
  if (code != CURLM_OK) {
    throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR,
                             std::string("The HTTP library failed: ") + curl_multi_strerror(code));
  }
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    CHttpFile::Impl* file = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &file);
    // OnDone takes the handle out of the multi handle, after which the message is no longer valid;
    // its result is therefore passed by value.
    if (file != nullptr) file->OnDone(message->data.result);
  }
}

void CurlMulti::Wait(std::chrono::milliseconds timeout) {
  // Capped at an hour so that the count fits the int curl takes; a negative time becomes 0.
  const auto clamped = std::min<std::chrono::milliseconds::rep>(timeout.count(), 1000 * 60 * 60);
  curl_multi_poll(multi_, nullptr, 0,
                  static_cast<int>(std::max<std::chrono::milliseconds::rep>(clamped, 0)), nullptr);
}

CHttpConnection::CHttpConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CHttpConnection::~CHttpConnection() = default;

CHttpFile* CHttpConnection::OpenRequest(const char* verb, const char* object, unsigned flags) {
  std::string url = RequestUrl(impl_->origin, object != nullptr ? object : "/");
  // The request holds its own share of the settings and the multi handle. A null or empty verb
  // means GET.
  auto file =
      std::make_unique<CHttpFile::Impl>(impl_->settings, impl_->multi, std::move(url),
                                        verb != nullptr && verb[0] != '\0' ? verb : "GET", flags);
  return new CHttpFile(std::move(file));
}

// Open requests hold the multi handle themselves; kept-alive connections close with it once the
// last of them is gone.
void CHttpConnection::Close() {}
