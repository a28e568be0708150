/*
 * Answers what the downloads ahead and the delta update ask of a run by forwarding to its
 * CPatchContext. The mediators keep nothing but a reference to it, so answers follow the context
 * as it changes. Install is the one method with steps of its own: permission, clean-up, a partial
 * file, then the move into place.
 */
#include "patch/context_mediators.h"

#include <utility>

#include "app/patch_context.h"
#include "patch/install_ledger.h"
#include "patch/install_scope.h"
#include "patch/partial_file.h"

DownloadAhead::Mediator::Server ContextAheadMediator::ServerSettings() const {
  const RunOptions& options = context_.options;
  // Returned by value: DownloadAhead takes these settings once, in its constructor, and does not
  // see a later change of the manifest URL.
  return {context_.manifestUrl, options.internetTimeouts, options.caFile, options.rateLimiter,
          context_.objectSources};
}

bool ContextAheadMediator::ManifestOpen() const { return context_.manifestFile != nullptr; }

char* ContextAheadMediator::ReadManifestLine(char* buffer, unsigned n) {
  return context_.ReadManifestLine(buffer, n);
}

const char* ContextAheadMediator::FileUrlFormat() const { return context_.fileUrlFormat; }

bool ContextAheadMediator::Signed() const { return context_.options.Signed(); }

bool ContextAheadMediator::InstalledInBackground(const std::string& path) const {
  return context_.installs->InstalledInBackground(path);
}

bool ContextAheadMediator::CancelPending() const { return context_.cancelPending.load(); }

void ContextAheadMediator::WatchCancel(std::function<void(bool)> watch) {
  context_.cancel.Watch(std::move(watch));
}

CHttpConnection* ContextDeltaMediator::Connection() { return context_.httpConnection; }

RateLimiter& ContextDeltaMediator::Limiter() { return *context_.options.rateLimiter; }

// A reference to the atomic itself, so each load by the caller gets the dialog of that moment.
const std::atomic<ProgressView*>& ContextDeltaMediator::View() { return context_.progressDialog; }

TransferTally* ContextDeltaMediator::Tally() { return &context_.transfer; }

bool ContextDeltaMediator::SelfUpdating() { return context_.state.load() == STATE_SELF_UPDATE; }

bool ContextDeltaMediator::Install(const std::string& folder, const std::string& target,
                                   unsigned mode, const std::function<bool(PartialFile&)>& write) {
  // Held until the return, so the scope covers the writing and the move as well as the check.
  InstallScope scope(*context_.installs);
  if (!scope.Allowed()) return false;
  context_.installs->ClearLeftoversOnce(folder);
  PartialFile partial;
  // The name is what follows the folder, so target must begin with it: "data/" and "data/a.pak"
  // give "a.pak". If either step fails, PutInPlace is not reached.
  if (!partial.Create(folder, target.substr(folder.size()), mode) || !write(partial)) return false;
  return context_.installs->PutInPlace(partial, target, FileHandle());
}

void ContextDeltaMediator::Installed() { context_.retryCount = 0; }
