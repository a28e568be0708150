#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/main_view.h"
#include "app/state_codes.h"
#include "patch/rate_limiter.h"
#include "platform/files/durable_renamer.h"
#include "platform/files/file_ops.h"
#include "patch/content_hashes.h"
#include "patch/memory_lines.h"
#include "platform/crypto/sha256.h"
#include "platform/crypto/trusted_keys.h"
#include "platform/files/file_time.h"
#include "platform/inet/internet.h"
#include "platform/process/clock.h"
#include "progress/progress_view.h"

class CWinThread;
class DownloadAhead;
class InstallSource;
class PartialFile;
enum class Refusal;

// The one record through which all parts of the client share their data. Texts are GBK bytes,
// NUL-terminated, in buffers whose sizes count bytes. The fields that cross threads are atomic;
// everything else is handed over by the order of the user interface (see each writer).
class CPatchContext {
 public:
  CPatchContext() = default;
  CPatchContext(const CPatchContext&) = delete;
  CPatchContext& operator=(const CPatchContext&) = delete;
  // Tearing down closes nothing: the manifest connection goes away with the process.
  ~CPatchContext() = default;

  char newsUrl[255] = {};
  char updateListUrl[255] = {};
  char gameListUrl[255] = {};
  char updateServerLines[100][255] = {};
  char launchArgument[255] = {};
  CWinThread* listThread = nullptr;
  MainView* mainDialog = nullptr;
  // The dialog withdraws itself from here (sets null) on the user-interface thread while the
  // worker may still be running: the worker loads it once for each use.
  std::atomic<ProgressView*> progressDialog{nullptr};
  int32_t updateServerIndex = 0;
  std::atomic<int32_t> state{0};
  char commandLine[2048] = {};
  int32_t regionIndex = 0;
  int32_t gameServerIndex = 0;
  std::atomic<bool> manifestDone{false};
  CInternetSession* internetSession = nullptr;
  CHttpConnection* httpConnection = nullptr;
  CHttpFile* manifestFile = nullptr;
  char manifestUrl[255] = {};
  char fileUrlFormat[260] = {};
  uint32_t totalEntries = 0;
  uint32_t doneEntries = 0;
  int32_t retryCount = 0;
  std::atomic<int32_t> selfUpdateReady{0};
  std::atomic<double> progressRatio{0.0};
  std::atomic<bool> cancelPending{false};

  // Of our own, after the record's fields. The clock that the retry pause reads and the
  // time-outs of the manifest connection: tests put shorter ones here.
  Clock* clock = &SystemClock();
  InternetTimeouts internetTimeouts;
  // Set by the patch worker for its run: installed files are put in place by a thread of their
  // own, and an install returns before its file has its name (FinishInstalls waits for that).
  std::atomic<bool> renameInBackground{false};
  // Trusted certificate authorities for the update server, in place of the system's (tests).
  std::string caFile;
  // Keys whose signatures the lists and the manifest must carry; empty: nothing is checked and
  // the client does what it did before signatures existed. Compiled in; tests put their own.
  std::vector<Ed25519PublicKey> trustedKeys = TrustedKeys();
  // `--verify`: local files are compared by their content hash (the manifest's h=) instead of
  // their size and time.
  bool verifyContent = false;
  // The whole manifest as it was fetched (and, with trusted keys, verified): the entry lines are
  // read from here and never from the request. Null while the manifest is read from the request.
  std::unique_ptr<MemoryLines> manifestCopy;
  // With `--verify`: hashes of the local files, worked out ahead of the entry in hand.
  std::unique_ptr<ContentHashes> contentHashes;

  bool Signed() const { return !trustedKeys.empty(); }
  // Installs without waiting for the disk, as the client did before it made them durable: only
  // the benchmarks do this, to measure what the waiting costs. Before the worker starts.
  void SkipFlushes() { renamer_.SkipFlushes(); }
  bool FlushesInstalls() const { return renamer_.Flushes(); }
  // Whether the manifest is fetched whole before any entry is read.
  bool ReadsWholeManifest() const { return Signed() || verifyContent; }
  // The player's cap on the download rate, shared by every download (0: none).
  std::shared_ptr<RateLimiter> rateLimiter = std::make_shared<RateLimiter>();
  // Requests under way at once ahead of the worker (0: none), and the memory their bodies may
  // take while they wait for it. Eight: 400 small files 40 ms away took 19.2 s with none, 4.9 s
  // with four, 3.1 s with six and 2.65 s with eight (curl with eight in parallel: 2.74 s).
  // 64 MiB keeps a 100 Mbit/s line busy for five seconds while the worker installs a large
  // file or waits for one.
  unsigned aheadConnections = 8;
  size_t aheadMemory = size_t{64} << 20;
  // The run's downloads ahead while the worker runs; only the worker uses it.
  DownloadAhead* downloadAhead = nullptr;

  // Sets or clears cancelPending and wakes a worker that waits on it.
  void SetCancelPending(bool pending);
  // Blocks (without spinning) while cancelPending is set.
  void WaitWhileCancelPending();
  // `watch` is told every change of cancelPending from now on (null: nobody is).
  void WatchCancel(std::function<void(bool)> watch);

  // Waits until no game file is being installed and lets no new install begin: what the exit
  // calls before the process ends. Never waits on a download or a retry pause. Returns whether
  // an install put the new patcher in place: the worker sets selfUpdateReady only after its
  // step, which a stop confirmed during that install keeps it from reaching before the exit.
  bool StopInstalls();
  // Waits until every file installed so far is in place under its name, durable, and durably
  // entered in its folder: before a program is started that may read them. False when one could
  // not be put in place.
  bool FinishInstalls();
  // For the paths that write game files, with an InstallScope held. The first time this run
  // writes in `folder`, what killed runs left there goes.
  void ClearLeftoversOnce(const std::string& folder);
  // Puts a finished file in place under `target` once its data is durable (see
  // renameInBackground); `replacedFd` (or -1) is held open on the file it replaces.
  bool PutInPlace(PartialFile& partial, const std::string& target, int replacedFd);

  // Member operations, each built in the part of the client that owns it.
  int StartListLoader(MainView* mainWindow);
  int LoadGameServerList();
  int OpenManifest();
  // The next line of the open manifest: from the copy fetched whole when the manifest is read
  // that way, else from the request. Throws CInternetException when it cannot be read (for the
  // copy: it could not be fetched whole), as a read of the request does.
  char* ReadManifestLine(char* buffer, unsigned n);
  void CloseManifest();
  int ProcessNextEntry();
  // `name` is the caller's 260-byte buffer, which the install may rewrite. `fileSize` is the
  // size the manifest announces for the installed file.
  // `expectedHash`, when given, is the SHA-256 that the installed file must have.
  int DownloadFile(const char* fileUrl, char* name, int32_t compressedSize, FileTime fileTime,
                   int32_t compression, uint32_t fileSize,
                   const Sha256Digest* expectedHash = nullptr);
  int InstallFile(const char* tempFile, char* name, FileTime fileTime, int32_t compression,
                  uint32_t fileSize, const Sha256Digest* expectedHash = nullptr);
  // The same install from a download received in memory.
  int InstallFromMemory(const std::string& download, char* name, FileTime fileTime,
                        int32_t compression, uint32_t fileSize,
                        const Sha256Digest* expectedHash = nullptr);

 private:
  friend class InstallScope;
  int Install(InstallSource& source, const char* tempFile, char* name, FileTime fileTime,
              int32_t compression, uint32_t fileSize, const Sha256Digest* expectedHash);
  // Shows why the manifest was refused and releases its request; returns 0 for OpenManifest.
  int RefuseManifest(Refusal reason);
  void StartContentHashes();
  // `--verify`'s comparison: the local file at `path` against the manifest's size and hash.
  bool ContentDiffers(const std::optional<LocalFileInfo>& local, const std::string& path,
                      uint32_t fileSize, const Sha256Digest& hash);

  std::mutex installMutex_;
  bool installsStopped_ = false;
  // Guarded by installMutex_: the folders this run has cleared of killed runs' partial files.
  std::set<std::string> cleanedFolders_;
  DurableRenamer renamer_;
  bool newPatcherInstalled_ = false;
  std::mutex cancelWatchMutex_;
  std::function<void(bool)> cancelWatch_;
};

// The one instance that the program uses.
extern CPatchContext theContext;
