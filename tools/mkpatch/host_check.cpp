/*
 * Checks a host against its own manifest: fetches what the entries name, compares sizes and
 * SHA-256, and collects what differs as findings instead of stopping at the first. CheckHost runs
 * a Checker over the folder, the web server or both in turn, into one report. Checker does the
 * comparing and leaves the fetching to a Source, which streams a file into a Sink or returns a
 * range, so the same checks serve both places. ReadDownload hashes and inflates in one pass
 * without holding the download in memory. WebSource notes refused names while the Checker runs, so
 * RefusedGbkNames has its answer only afterwards.
 */
#include "tools/mkpatch/host_check.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "patch/body_reader.h"
#include "patch/download_names.h"
#include "patch/manifest_entry.h"
#include "patch/pack_range.h"
#include "platform/crypto/sha256.h"
#include "platform/files/whole_file.h"
#include "platform/inet/internet.h"
#include "platform/text/gbk.h"
#include "tools/mkpatch/delta_index.h"
#include "tools/mkpatch/host_layout.h"
#include "tools/mkpatch/mkpatch_error.h"
#include "tools/mkpatch/name_rules.h"
#include "trust/signed_sidecar.h"

namespace {

// The manifest and its sidecars are held in memory whole, hence the limits of 64 MiB and 64 KiB.
// CHUNK is both the size of a folder read and that of the inflate output buffer.
constexpr size_t MAX_MANIFEST = size_t{64} << 20;
constexpr size_t MAX_SIDECAR = 64 << 10;
constexpr size_t CHUNK = 1 << 16;
constexpr size_t MAX_NAMES_SAID = 10;
// Far above what mkpatch makes; a pack is read once, to see that it is what its name says.
constexpr uint64_t MAX_PACK = uint64_t{1} << 32;

using Sink = std::function<void(const char*, size_t)>;

// Where the host's files come from: the folder, or the web server in front of it.
class Source {
 public:
  virtual ~Source() = default;
  // Streams the file at `relative` into `sink`, at most `limit` bytes of it; false with `problem`
  // said when it cannot.
  virtual bool Fetch(const std::string& relative, uint64_t limit, const Sink& sink,
                     std::string& problem) = 0;
  // The `length` bytes at `offset` of the file at `relative`, as a client asks for a piece of a
  // pack; nullopt with `problem` said when they do not come as asked.
  virtual std::optional<std::string> Range(const std::string& relative, uint64_t offset,
                                           uint32_t length, std::string& problem) = 0;

  // Collects a streamed file in memory, so it is for small files only. When Fetch fails midway the
  // bytes gathered so far are dropped and the caller gets nullopt, not a part of the file.
  std::optional<std::string> Whole(const std::string& relative, size_t limit,
                                   std::string& problem) {
    std::string bytes;
    if (!Fetch(
            relative, limit, [&](const char* data, size_t size) { bytes.append(data, size); },
            problem)) {
      return std::nullopt;
    }
    return bytes;
  }
};

class FolderSource : public Source {
 public:
  explicit FolderSource(std::string dir) : dir_(std::move(dir)) {}
  bool Fetch(const std::string& relative, uint64_t limit, const Sink& sink,
             std::string& problem) override {
    std::ifstream in(dir_ + "/" + relative, std::ios::binary);
    if (!in) {
      problem = std::string("missing (") + std::strerror(errno) + ")";
      return false;
    }
    std::unique_ptr<char[]> buffer(new char[CHUNK]);
    uint64_t read = 0;
    // The last read usually comes up short and sets eofbit and failbit together, yet its bytes
    // count: gcount() is looked at before the loop tests the stream again.
    while (in) {
      in.read(buffer.get(), CHUNK);
      if (in.gcount() <= 0) continue;
      read += static_cast<uint64_t>(in.gcount());
      // Tested before the chunk goes on, so the sink never gets more than `limit` bytes. With a
      // limit of 100000 and a file of 200000, the first 65536 bytes are passed on and the second
      // chunk, at 131072, ends the fetch.
      if (read > limit) {
        problem = "longer than the entry can be";
        return false;
      }
      sink(buffer.get(), static_cast<size_t>(in.gcount()));
    }
    // Only bad() tells a read error here, since failbit is also set by a plain end of file.
    if (in.bad()) {
      problem = "cannot be read";
      return false;
    }
    return true;
  }

  std::optional<std::string> Range(const std::string& relative, uint64_t offset, uint32_t length,
                                   std::string& problem) override {
    std::ifstream in(dir_ + "/" + relative, std::ios::binary);
    if (!in) {
      problem = std::string("missing (") + std::strerror(errno) + ")";
      return std::nullopt;
    }
    std::string bytes(length, '\0');
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(bytes.data(), length);
    // Seeking past the end does not fail by itself; the read that follows does, so this one test
    // covers an offset beyond the file and a range that runs over its end.
    if (!in || in.gcount() != static_cast<std::streamsize>(length)) {
      problem = "ends before the range " + std::to_string(offset) + "+" + std::to_string(length);
      return std::nullopt;
    }
    return bytes;
  }

 private:
  std::string dir_;
};

// Asks for every file as the client does, by the URL it would build, so that a server that
// refuses some names (of GBK bytes, say) is found here and not by the players.
class WebSource : public Source {
 public:
  // The cast matters where char is signed: the byte 0x81 would be -127 there and never reach 0x80.
  static bool HasHighByte(const std::string& name) {
    return std::any_of(name.begin(), name.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  }

  // The names of GBK bytes that the server refused, when it served names of ASCII alone: a
  // server that rewrites or rejects such request paths (lighttpd normalises them by default).
  std::vector<std::string> RefusedGbkNames() const {
    std::vector<std::string> names;
    // When no ASCII name was served either, the refusals say nothing about GBK names in
    // particular: the server may be refusing everything.
    if (served_ == 0) return names;
    for (const std::string& name : refused_) {
      if (HasHighByte(name)) names.push_back(name);
    }
    return names;
  }

  // The base gets a closing slash so that a relative name can be put straight after it. Throws
  // MkpatchError for a URL that does not parse or is of another scheme, before either connection
  // is asked for.
  WebSource(const std::string& url, const std::string& caFile)
      : base_(url.empty() || url.back() == '/' ? url : url + "/"),
        session_(CInternetSession::DEFAULT_AGENT, InternetTimeouts{}, caFile),
        rangeSession_(CInternetSession::DEFAULT_AGENT, InternetTimeouts{}, caFile) {
    ParsedUrl parsed;
    if (!AfxParseURL(base_.c_str(), parsed) ||
        (parsed.service != INTERNET_SERVICE_HTTP && parsed.service != INTERNET_SERVICE_HTTPS)) {
      throw MkpatchError("--url needs an http:// or https:// URL, not " + PrintableName(url));
    }
    connection_.reset(session_.GetHttpConnection(parsed.server.c_str(), parsed.port,
                                                 parsed.service == INTERNET_SERVICE_HTTPS));
    rangeConnection_.reset(rangeSession_.GetHttpConnection(
        parsed.server.c_str(), parsed.port, parsed.service == INTERNET_SERVICE_HTTPS));
  }
  ~WebSource() override {
    // Each connection is released before the session it came from is closed.
    rangeConnection_.reset();
    rangeSession_.Close();
    connection_.reset();
    session_.Close();
  }

  bool Fetch(const std::string& relative, uint64_t limit, const Sink& sink,
             std::string& problem) override {
    ParsedUrl parsed;
    // Only the object part of the URL is used below; server, port and scheme were settled when the
    // constructor got the connection.
    AfxParseURL(FormatFileUrl((base_ + "%s").c_str(), relative).c_str(), parsed);
    try {
      std::unique_ptr<CHttpFile> request(connection_->OpenRequest(
          "GET", parsed.object.c_str(),
          INTERNET_FLAG_RELOAD | INTERNET_FLAG_EXISTING_CONNECT | INTERNET_FLAG_NO_AUTO_REDIRECT));
      request->SendRequest();
      if (!AnswerSucceeded(*request)) {
        problem = "the server answers " + request->StatusLine();
        const unsigned status = request->QueryStatusCode();
        // Only a 4xx answer counts as a refusal of the name. A 5xx answer or a broken connection
        // is still a finding, but does not put the name on the list for RefusedGbkNames.
        if (status >= 400 && status < 500) refused_.push_back(relative);
        return false;
      }
      // Counts ASCII names alone, as the proof that the server works for them. The answer's status
      // is enough, so a body that breaks off later does not undo it.
      served_ += HasHighByte(relative) ? 0 : 1;
      // Adapts the caller's Sink to the interface BodyReader writes to. Write always returns true:
      // a Sink has no way to ask for a stop, and the length is held by the reader's limit.
      struct Forward : BodySink {
        const Sink& to;
        explicit Forward(const Sink& sink) : to(sink) {}
        bool Write(const char* data, size_t size) override {
          to(data, size);
          return true;
        }
      } forward(sink);
      BodyReader reader(limit, nullptr);
      switch (reader.ReadAll(*request, forward)) {
        case BodyReader::WHOLE:
          return true;
        case BodyReader::TOO_LONG:
          problem = "the server sends more than the entry can be";
          return false;
        default:
          problem = "the answer broke off";
          return false;
      }
    } catch (const CInternetException& error) {
      problem = std::string("cannot be fetched: ") + error.what();
      return false;
    }
  }

  std::optional<std::string> Range(const std::string& relative, uint64_t offset, uint32_t length,
                                   std::string& problem) override {
    ParsedUrl parsed;
    AfxParseURL(FormatFileUrl((base_ + "%s").c_str(), relative).c_str(), parsed);
    // Both ends of an HTTP range are inclusive: offset 100 and length 50 ask for 100-149.
    const uint64_t last = offset + length - 1;
    const std::string asked = std::to_string(offset) + "-" + std::to_string(last);
    try {
      // As the downloads ahead ask: in HTTP/1.1 or HTTP/2 on a connection of their own, since
      // servers (lighttpd) answer a range of an HTTP/1.0 request with the whole file, and a
      // connection that carried HTTP/1.0 stays on it.
      std::unique_ptr<CHttpFile> request(rangeConnection_->OpenRequest(
          "GET", parsed.object.c_str(),
          INTERNET_FLAG_RELOAD | INTERNET_FLAG_EXISTING_CONNECT | INTERNET_FLAG_NO_AUTO_REDIRECT |
              INTERNET_FLAG_MULTIPLEX));
      request->AddRequestHeader(RangeHeader(offset, last));
      request->SendRequest();
      const unsigned status = request->QueryStatusCode();
      // Only 206 will do. A 200 would carry the file from its first byte, and the piece cut from
      // it would not be the one asked for.
      if (status != 206) {
        problem = "the server answers the range " + asked + " with " + request->StatusLine() +
                  ": clients fetch the pack's entries one by one";
        return std::nullopt;
      }
      const std::string contentRange = request->QueryHeader("Content-Range");
      // A 206 may still carry another range than the one asked for, so the header is compared
      // before the body is read.
      if (!ContentRangeIs(contentRange, offset, last)) {
        problem =
            "the server answers the range " + asked + " with the range \"" + contentRange + "\"";
        return std::nullopt;
      }
      MemorySink body;
      BodyReader reader(length, nullptr);
      const BodyReader::Result result = reader.ReadAll(*request, body);
      // The reader's limit is the length itself, so an overlong body ends as TOO_LONG. A short one
      // can still be WHOLE as an answer, which is why the size is compared too.
      if (result != BodyReader::WHOLE || body.body.size() != length) {
        problem = "the server sends " +
                  std::string(result == BodyReader::TOO_LONG ? "more" : "less") +
                  " than the range " + asked;
        return std::nullopt;
      }
      // A member of a local object is not moved on return by itself; without std::move the piece
      // would be copied.
      return std::move(body.body);
    } catch (const CInternetException& error) {
      problem = std::string("the range ") + asked + " cannot be fetched: " + error.what();
      return std::nullopt;
    }
  }

 private:
  std::string base_;
  CInternetSession session_;
  std::unique_ptr<CHttpConnection> connection_;
  CInternetSession rangeSession_;
  std::unique_ptr<CHttpConnection> rangeConnection_;
  std::vector<std::string> refused_;
  size_t served_ = 0;
};

std::string Hex(const Sha256Digest& digest) { return ToHex(digest.data(), digest.size()); }

// The bytes of a download and, inflated when the entry says so, the file it installs.
struct Download {
  // `size` and `hash` are of the bytes as fetched, `fileSize` and `fileHash` of what they install.
  // For an entry without compression the two pairs come out equal.
  uint64_t size = 0;
  Sha256Digest hash{};
  uint64_t fileSize = 0;
  Sha256Digest fileHash{};
  bool inflated = true;  // false: not a whole raw deflate stream
};

// Returns nullopt only when the bytes cannot be had or zlib cannot start. A download with a
// damaged stream is still returned, with `inflated` false, so that the caller can compare its size
// and hash.
std::optional<Download> ReadDownload(Source& source, const std::string& relative,
                                     const ManifestEntry& entry, std::string& problem) {
  const bool deflated = entry.compression != 0;
  Download download;
  Sha256 bytes;
  Sha256 file;
  z_stream stream{};
  // Negative window bits tell zlib to expect raw deflate, with no zlib header or trailer, and 15
  // stands for a window of 32 KiB.
  if (deflated && inflateInit2(&stream, -15) != Z_OK) {
    problem = "cannot inflate";
    return std::nullopt;
  }
  // Frees zlib's state on each way out of the function, an exception included. `on` is false for
  // an entry without compression, where inflateInit2 was not called.
  struct End {
    z_stream* s;
    bool on;
    ~End() {
      if (on) inflateEnd(s);
    }
  } end{&stream, deflated};
  // Without compression there is no end mark to wait for, so such a download counts as ended from
  // the start and the test after the fetch leaves it alone.
  bool ended = !deflated;
  std::unique_ptr<unsigned char[]> out(new unsigned char[CHUNK]);
  const bool fetched = source.Fetch(
      relative, DownloadLimit(entry.compression, entry.fileSize),
      [&](const char* data, size_t size) {
        download.size += size;
        bytes.Update(data, size);
        if (!deflated) {
          download.fileSize += size;
          file.Update(data, size);
          return;
        }
        // Chunks that come after the stream's end or after an error are counted and hashed above
        // but no longer inflated, so `size` and `hash` still describe the whole download.
        if (ended || !download.inflated) {
          download.inflated = false;  // bytes after the stream's end
          return;
        }
        // zlib declares next_in without const unless built otherwise; inflate() only reads the
        // input.
        stream.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(data));
        stream.avail_in = static_cast<unsigned>(size);
        while (stream.avail_in > 0 && !ended) {
          stream.next_out = out.get();
          stream.avail_out = CHUNK;
          const int rc = inflate(&stream, Z_NO_FLUSH);
          const size_t produced = CHUNK - stream.avail_out;
          download.fileSize += produced;
          file.Update(out.get(), produced);
          if (rc == Z_STREAM_END) {
            ended = true;
            // Bytes left in the same chunk behind the end mark make the download more than one
            // stream, just as further chunks do.
            if (stream.avail_in > 0) download.inflated = false;
          } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            download.inflated = false;
            return;
          } else if (rc == Z_BUF_ERROR && produced == 0) {
            // No output into an empty buffer means inflate() cannot go on with this input; looping
            // again would never end.
            break;
          }
        }
      },
      problem);
  if (!fetched) return std::nullopt;
  // The download stopped before the stream's end mark, as a truncated or an empty one does.
  if (!ended) download.inflated = false;
  download.hash = bytes.Final();
  download.fileHash = file.Final();
  return download;
}

// Checks one source against its manifest. It keeps references to the source, the options and the
// report, which must outlive it. The label goes before each file name in the findings and tells
// the server's from the folder's.
class Checker {
 public:
  Checker(Source& source, const HostCheckOptions& options, std::string label,
          HostCheckReport& report)
      : source_(source), options_(options), label_(std::move(label)), report_(report) {}

  void Run(const std::optional<DeltaIndex>& index) {
    std::string problem;
    const std::optional<std::string> manifest =
        source_.Whole(std::string(MANIFEST_FILE), MAX_MANIFEST, problem);
    if (!manifest) {
      Say(std::string(MANIFEST_FILE), problem);
      return;
    }
    // Without a key there is nothing to check the sidecars with, and they are not even fetched.
    if (options_.key) CheckSignatures(*manifest);
    size_t start = 0;
    size_t announced = 0;
    size_t entries = 0;
    for (int number = 0; start < manifest->size(); ++number) {
      // The last line may lack its newline: find() then gives npos and min() brings it back to the
      // size. For "a\nb" the lines end at 1 and 3, and `start` goes to 2 and then 4, past the
      // size, which ends the loop.
      const size_t end = std::min(manifest->find('\n', start), manifest->size());
      std::string line = manifest->substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The first two lines are passed over unread; the third holds the count and entries follow
      // from the fourth.
      if (number < 2) continue;
      if (number == 2) {
        const std::optional<uint32_t> count = ParseManifestCount(line.c_str());
        if (!count) Say(std::string(MANIFEST_FILE), "line 3 gives no entry count");
        announced = count.value_or(0);
        continue;
      }
      const std::optional<ManifestEntry> entry = ParseManifestEntry(line.c_str());
      // A line that does not parse as an entry gets no finding of its own, but is left out of the
      // count. If 5 are announced and one is malformed, the comparison below reports 5 against 4.
      if (!entry) continue;
      ++entries;
      CheckEntry(*entry, index);
    }
    if (entries != announced) {
      Say(std::string(MANIFEST_FILE), "announces " + std::to_string(announced) +
                                          " entries and lists " + std::to_string(entries));
    }
    // With both a folder and a URL the same manifest is normally read twice, so the larger count
    // is kept, not the sum. `files`, in contrast, adds up over both runs.
    report_.entries = std::max(report_.entries, entries);
  }

 private:
  void Say(const std::string& file, const std::string& problem) {
    report_.findings.push_back({label_ + file, problem});
  }

  // Both sidecars are checked against the hash of the manifest bytes this run fetched, so one that
  // was signed for another manifest does not match. A missing sidecar does not keep the other from
  // being checked.
  void CheckSignatures(const std::string& manifest) {
    for (const std::string_view file : {MANIFEST_STATEMENT_FILE, MANIFEST_SIGNATURE_FILE}) {
      const bool old = file == MANIFEST_SIGNATURE_FILE;
      std::string problem;
      const std::optional<std::string> text =
          source_.Whole(std::string(file), MAX_SIDECAR, problem);
      if (!text) {
        Say(std::string(file), problem + ": a client with keys refuses the host");
        continue;
      }
      SignedSidecar sidecar;
      // The game is passed on only for MANIFEST_STATEMENT_FILE. `sidecar` is filled by the call,
      // which is where the key's id for an unknown key comes from.
      const SidecarCheck check =
          CheckSidecar(*text, {*options_.key}, MANIFEST_FILE, Sha256Of(manifest), options_.now,
                       &sidecar, old ? "" : options_.game);
      if (check != SidecarCheck::OK) {
        Say(std::string(file),
            std::string("refused: ") + SidecarCheckName(check) +
                (check == SidecarCheck::UNKNOWN_KEY ? " (key " + sidecar.keyId + ")" : ""));
      }
    }
  }

  // An entry's download can be reached by name and, with an object, by hash. Both are fetched in
  // full and checked on their own, so a fault in one does not hide the other's state.
  void CheckEntry(const ManifestEntry& entry, const std::optional<DeltaIndex>& index) {
    const std::string download = DownloadName(entry.name);
    std::string problem;
    ++report_.files;
    const std::optional<Download> byName = ReadDownload(source_, download, entry, problem);
    if (!byName) {
      Say(download, problem);
    } else {
      CheckBytes(download, entry, *byName);
    }
    if (entry.object) {
      const std::string hex = Hex(*entry.object);
      const std::string object = ObjectName(hex);
      ++report_.files;
      const std::optional<Download> byObject = ReadDownload(source_, object, entry, problem);
      if (!byObject) {
        Say(object, problem + " (the object of " + PrintableName(entry.name) + ")");
      } else if (byObject->hash != *entry.object) {
        Say(object, "holds other bytes than its name says (SHA-256 " + Hex(byObject->hash) + ")");
      } else {
        CheckBytes(object, entry, *byObject);
      }
      // Compares with the hash in the manifest and not with the object just fetched, so it works
      // even when the object could not be read.
      if (byName && byName->hash != *entry.object)
        Say(download, "differs from its object " + hex + ": a client gets either");
    }
    if (entry.pack) CheckPackPlace(entry);
    for (const auto& delta : entry.deltas) {
      const std::string name = DeltaName(entry.name, delta.basePrefix);
      const std::optional<Sha256Digest> byName = CheckDelta(name, delta.size);
      if (delta.object) {
        const std::string object = ObjectName(Hex(*delta.object));
        const std::optional<Sha256Digest> byObject = CheckDelta(object, delta.size);
        if (byObject && *byObject != *delta.object) {
          Say(object, "holds other bytes than its name says (SHA-256 " + Hex(*byObject) + ")");
        }
        if (byName && *byName != *delta.object)
          Say(name, "differs from its object " + Hex(*delta.object) + ": a client gets either");
      }
      // Only the folder's run has a record to compare with, and only when ReadDeltaIndex could
      // read one; otherwise this check is left out without a finding.
      if (index) CheckIndexed(entry, delta, *index);
    }
  }

  // The SHA-256 of delta `name` when it can be read and has the announced size.
  std::optional<Sha256Digest> CheckDelta(const std::string& name, uint32_t announced) {
    std::string problem;
    ++report_.files;
    uint64_t size = 0;
    Sha256 hash;
    // The announced size is also the limit, so a longer delta already fails in Fetch and the
    // comparison below catches the shorter ones. The zstd frame is not decoded: size and hash are
    // all that is checked.
    if (!source_.Fetch(
            name, announced,
            [&](const char* bytes, size_t n) {
              size += n;
              hash.Update(bytes, n);
            },
            problem)) {
      Say(name, problem);
      return std::nullopt;
    }
    if (size != announced) {
      Say(name,
          std::to_string(size) + " bytes; the manifest announces " + std::to_string(announced));
      return std::nullopt;
    }
    return hash.Final();
  }

  // A client takes the entry's piece of the pack only when it hashes to o=; a piece that does not
  // costs each player a request before the entry's own object.
  void CheckPackPlace(const ManifestEntry& entry) {
    const std::string hex = Hex(entry.pack->pack);
    const std::string pack = ObjectName(hex);
    std::string problem;
    // Many entries can share a pack, so it is read and hashed whole only for the first of them. It
    // counts as checked even when that fails, which keeps the finding from being repeated for each
    // entry.
    if (checkedPacks_.insert(hex).second) {
      ++report_.files;
      Sha256 bytes;
      if (!source_.Fetch(
              pack, MAX_PACK, [&](const char* data, size_t n) { bytes.Update(data, n); },
              problem)) {
        Say(pack, problem + " (the pack of " + PrintableName(entry.name) + ")");
      } else if (const Sha256Digest got = bytes.Final(); got != entry.pack->pack) {
        Say(pack, "holds other bytes than its name says (SHA-256 " + Hex(got) + ")");
      }
    }
    const std::string place = " (" + PrintableName(entry.name) + " at " +
                              std::to_string(entry.pack->offset) + "+" +
                              std::to_string(entry.pack->length) + ")";
    // max() keeps a negative size from turning into a huge unsigned one: -1 becomes 0 instead of
    // 4294967295.
    if (entry.pack->length != static_cast<uint32_t>(std::max(entry.compressedSize, 0))) {
      Say(pack, "gives a piece of " + std::to_string(entry.pack->length) +
                    " bytes for a download of " + std::to_string(entry.compressedSize) + place);
      return;
    }
    if (!entry.object) {
      Say(pack, "names a piece that no o= lets a client check" + place);
      return;
    }
    // Asked for each entry, even after its pack was hashed: a right pack can still be given a
    // wrong offset by the manifest, and a web server can fail at ranges while it serves whole
    // files.
    const std::optional<std::string> piece =
        source_.Range(pack, entry.pack->offset, entry.pack->length, problem);
    if (!piece) {
      Say(pack, problem + place);
    } else if (Sha256Of(*piece) != *entry.object) {
      Say(pack, "holds other bytes than the entry's object" + place);
    }
  }

  void CheckIndexed(const ManifestEntry& entry, const DeltaRef& delta, const DeltaIndex& index) {
    const std::string name = DeltaName(entry.name, delta.basePrefix);
    const auto versions = index.find(entry.name);
    if (versions != index.end()) {
      for (const auto& recorded : versions->second.deltas) {
        // The manifest names a base by the first digits of its hash and the record by all 64, so
        // only the prefix is compared. The size must match too, or the record describes another
        // delta.
        if (recorded.baseHash.compare(0, delta.basePrefix.size(), delta.basePrefix) == 0 &&
            recorded.size == delta.size) {
          return;
        }
      }
    }
    Say(name, "is not in the build's record of deltas (" + std::string(DELTA_INDEX_FILE) + ")");
  }

  void CheckBytes(const std::string& file, const ManifestEntry& entry, const Download& got) {
    // A wrong size does not end the check, since what the download installs may be wrong as well
    // and is worth its own finding.
    if (got.size != static_cast<uint64_t>(std::max(entry.compressedSize, 0))) {
      Say(file, std::to_string(got.size) + " bytes; the manifest announces " +
                    std::to_string(entry.compressedSize));
    }
    if (!got.inflated) {
      Say(file, "is not one whole raw deflate stream");
      // After a damaged stream `fileSize` and `fileHash` cover only a part of the file, and
      // comparing them would add findings that say nothing new.
      return;
    }
    if (got.fileSize != entry.fileSize) {
      Say(file, "installs " + std::to_string(got.fileSize) + " bytes; the manifest announces " +
                    std::to_string(entry.fileSize));
    } else if (entry.hash && got.fileHash != *entry.hash) {
      Say(file, "installs a file whose SHA-256 is not the manifest's h=");
    }
  }

  Source& source_;
  const HostCheckOptions& options_;
  std::string label_;
  HostCheckReport& report_;
  std::set<std::string> checkedPacks_;
};

}  // namespace

// Checks the folder when `dir` is set, then the server when `url` is set; with neither the report
// stays empty. Problems of the host come back as findings, while a folder without a readable
// manifest or an unusable URL throws MkpatchError.
HostCheckReport CheckHost(const HostCheckOptions& options) {
  HostCheckReport report;
  if (!options.dir.empty()) {
    const std::string manifest = options.dir + "/" + std::string(MANIFEST_FILE);
    if (!ReadWholeFile(manifest, MAX_MANIFEST))
      throw MkpatchError("cannot read " + PrintableName(manifest) + ": " + std::strerror(errno));
    FolderSource folder(options.dir);
    const std::optional<DeltaIndex> index =
        ReadDeltaIndex(options.dir + "/" + std::string(DELTA_INDEX_FILE));
    Checker(folder, options, "", report).Run(index);
  }
  if (!options.url.empty()) {
    WebSource web(options.url, options.caFile);
    const std::string base = options.url.back() == '/' ? options.url : options.url + "/";
    // No record is passed for the web run, so its deltas are checked for size and hash but not
    // against the build's record.
    Checker(web, options, base, report).Run(std::nullopt);
    const std::vector<std::string> refused = web.RefusedGbkNames();
    if (!refused.empty()) {
      std::string names;
      for (size_t i = 0; i < refused.size(); ++i) {
        // The count in the message is of all refused names, the list stops at ten: with 12
        // refused, ten are named and ", ..." follows.
        if (i == MAX_NAMES_SAID) {
          names += ", ...";
          break;
        }
        names += (i == 0 ? "" : ", ") + GbkToUtf8Lossy(refused[i]);
      }
      report.findings.push_back(
          {base, "the server refuses " + std::to_string(refused.size()) +
                     " name(s) of Chinese (GBK) characters while it serves the others: " + names +
                     ". A client that asks for them by name cannot install them. lighttpd does "
                     "this unless its configuration has server.http-parseopts = ( "
                     "\"url-normalize\" => \"disable\" )"});
    }
  }
  return report;
}
