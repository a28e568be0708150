/*
 * Two adapters that let the downloads ahead and the delta update work with a run through narrow
 * interfaces, without including the context's own header. Each holds a plain reference to the same
 * kind of context and adds no locking.
 */
#pragma once

#include "patch/delta_update.h"
#include "patch/download_ahead.h"

class CPatchContext;

// The run's record as the downloads ahead see it.
class ContextAheadMediator : public DownloadAhead::Mediator {
 public:
  // The context is not owned and must outlive the mediator.
  explicit ContextAheadMediator(CPatchContext& context) : context_(context) {}
  Server ServerSettings() const override;
  bool ManifestOpen() const override;
  char* ReadManifestLine(char* buffer, unsigned n) override;
  const char* FileUrlFormat() const override;
  bool Signed() const override;
  bool InstalledInBackground(const std::string& path) const override;
  bool CancelPending() const override;
  // The DownloadAhead destructor passes an empty function here to end the watch.
  void WatchCancel(std::function<void(bool)> watch) override;

 private:
  CPatchContext& context_;
};

// The run's record as a delta sees it.
class ContextDeltaMediator : public DeltaMediator {
 public:
  explicit ContextDeltaMediator(CPatchContext& context) : context_(context) {}
  CHttpConnection* Connection() override;
  RateLimiter& Limiter() override;
  const std::atomic<ProgressView*>& View() override;
  TransferTally* Tally() override;
  bool SelfUpdating() override;
  bool Install(const std::string& folder, const std::string& target, unsigned mode,
               const std::function<bool(PartialFile&)>& write) override;
  // UpdateFromDelta calls this only after Install returned true; Install itself leaves the retry
  // count alone.
  void Installed() override;

 private:
  CPatchContext& context_;
};
