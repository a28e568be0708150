#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/cancel_signal.h"
#include "app/give_up_record.h"
#include "app/main_view.h"
#include "app/run_options.h"
#include "app/state_codes.h"
#include "platform/crypto/sha256.h"
#include "platform/files/file_ops.h"
#include "platform/files/file_time.h"
#include "platform/inet/internet.h"
#include "progress/progress_view.h"
#include "progress/transfer_tally.h"

class CWinThread;
class DownloadAhead;
class InstallLedger;
class InstallSource;
class ObjectSources;
struct ObjectSource;
struct ManifestSource;

// The one record through which all parts of the client share their data. Texts are GBK bytes,
// NUL-terminated, in buffers whose sizes count bytes. The fields that cross threads are atomic;
// everything else is handed over by the order of the user interface (see each writer).
class CPatchContext {
 public:
  // What an install (and the download that leads to it) returns when the bytes unpacked whole
  // but are not the file whose hash it was given: most often an old file that a cache kept.
  static constexpr int WRONG_CONTENT = -1;

  CPatchContext();
  CPatchContext(const CPatchContext&) = delete;
  CPatchContext& operator=(const CPatchContext&) = delete;
  // Tearing down closes nothing: the manifest connection goes away with the process.
  ~CPatchContext();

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

  // Of our own, after the record's fields, grouped by who owns them.
  RunOptions options;
  // The installs of this run and the exit that waits for them.
  std::unique_ptr<InstallLedger> installs;
  // The player's pending request to stop (cancelPending).
  CancelSignal cancel{cancelPending};
  // The manifest fetched whole, while it is open.
  std::unique_ptr<ManifestSource> manifestSource;
  // The run's downloads ahead while the worker runs; only the worker uses it.
  DownloadAhead* downloadAhead = nullptr;
  // The update servers a download checked by its hash may come from, while the worker runs;
  // null: the chosen one alone.
  std::shared_ptr<ObjectSources> objectSources;
  // What the run gave up and why; the worker's.
  GiveUpRecord giveUp;
  // Bytes of the run against what it has to transfer: the worker counts, the progress dialog
  // reads.
  TransferTally transfer;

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
  // `pastCaches` asks for the download with a query the host ignores (the hash), which no cache
  // between has kept; never from the downloads ahead.
  // 1: installed; 0: failed; WRONG_CONTENT: the download came whole but holds other bytes.
  // `object` is the request path of the download on the chosen server; `fileUrl` names its
  // place in Temp/. `from`, when given, says where to ask (ObjectSource) and is told where the
  // bytes came from.
  int DownloadFile(const char* fileUrl, const std::string& object, char* name,
                   int32_t compressedSize, FileTime fileTime, int32_t compression,
                   uint32_t fileSize, const Sha256Digest* expectedHash = nullptr,
                   bool pastCaches = false, ObjectSource* from = nullptr);
  int InstallFile(const char* tempFile, char* name, FileTime fileTime, int32_t compression,
                  uint32_t fileSize, const Sha256Digest* expectedHash = nullptr);
  // The same install from a download received in memory.
  int InstallFromMemory(const std::string& download, char* name, FileTime fileTime,
                        int32_t compression, uint32_t fileSize,
                        const Sha256Digest* expectedHash = nullptr);

 private:
  int Install(InstallSource& source, char* name, FileTime fileTime, int32_t compression,
              uint32_t fileSize, const Sha256Digest* expectedHash);
  // Releases the request of a manifest that was refused (and the refusal shown); returns 0 for
  // OpenManifest.
  int RefuseManifest();
  void StartContentHashes();
  // Before the first download: 1 when the disk holds what installing the entries known so far
  // takes (from `line`, the entry in hand, on), else 0 with the player told.
  int CheckRoom(const char* line);
  // `--verify`'s comparison: the local file at `path` against the manifest's size and hash.
  bool ContentDiffers(const std::optional<LocalFileInfo>& local, const std::string& path,
                      uint32_t fileSize, const Sha256Digest& hash);
};

// The one instance that the program uses.
extern CPatchContext theContext;
