// Install throughput against a bare zlib loop writing the same bytes, side by side, and against
// the loop that also waits until they are on disk, as the install does; the install that checks
// the file's SHA-256 against the same loop hashing what it writes, and against the install that
// checks nothing.
//   install_bench [--size-mib=N] [benchmark flags]
// Each benchmark reports bytes_per_second of the installed file; compare the pairs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/patch_context.h"
#include "platform/crypto/sha256.h"

namespace fs = std::filesystem;

namespace {

size_t sizeMiB = 256;
std::string workDir;

std::string CompressiblePath() { return workDir + "/compressible.mz"; }
std::string IncompressiblePath() { return workDir + "/incompressible.mz"; }
size_t FileSize() { return sizeMiB << 20; }

// Game-like data: text and repeated records with some variation.
void FillCompressible(std::vector<unsigned char>& block, size_t offset) {
  for (size_t i = 0; i < block.size(); ++i) {
    size_t n = offset + i;
    block[i] =
        static_cast<unsigned char>("record:0123456789;name=item\n"[n % 28] + ((n / 997) % 3));
  }
}

void MakeInputs() {
  std::mt19937_64 rng(42);
  std::vector<unsigned char> block(1 << 20), out(2 << 20);
  z_stream s{};
  deflateInit2(&s, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::ofstream compressed(CompressiblePath(), std::ios::binary);
  std::ofstream stored(IncompressiblePath(), std::ios::binary);
  for (size_t offset = 0; offset < FileSize(); offset += block.size()) {
    FillCompressible(block, offset);
    s.next_in = block.data();
    s.avail_in = static_cast<uInt>(block.size());
    const int flush = offset + block.size() >= FileSize() ? Z_FINISH : Z_NO_FLUSH;
    do {
      s.next_out = out.data();
      s.avail_out = static_cast<uInt>(out.size());
      deflate(&s, flush);
      compressed.write(reinterpret_cast<char*>(out.data()),
                       static_cast<std::streamsize>(out.size() - s.avail_out));
    } while (s.avail_out == 0);
    for (size_t i = 0; i < block.size(); i += 8) {
      uint64_t r = rng();
      std::memcpy(&block[i], &r, 8);
    }
    stored.write(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
  }
  deflateEnd(&s);
}

// The reference: read, inflate or copy, write (and hash what is written when `digest` is given);
// nothing else.
void BareLoop(const std::string& input, bool compressed, const std::string& output,
              Sha256* digest = nullptr, bool durable = false) {
  int in = open(input.c_str(), O_RDONLY);
  // A new file each time, as the install's rename also leaves the old one to be freed: cutting
  // the old file to nothing instead makes the file system write it out at close (ext4), which
  // would charge the reference for a flush the install never waits for.
  unlink(output.c_str());
  int out = open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  std::vector<unsigned char> inBlock(32768), outBlock(32768);
  z_stream s{};
  inflateInit2(&s, -15);
  for (;;) {
    ssize_t n = read(in, inBlock.data(), inBlock.size());
    if (n <= 0) break;
    if (!compressed) {
      if (digest != nullptr) digest->Update(inBlock.data(), static_cast<size_t>(n));
      if (write(out, inBlock.data(), static_cast<size_t>(n)) != n) std::abort();
      continue;
    }
    s.next_in = inBlock.data();
    s.avail_in = static_cast<uInt>(n);
    do {
      s.next_out = outBlock.data();
      s.avail_out = static_cast<uInt>(outBlock.size());
      inflate(&s, Z_NO_FLUSH);
      size_t produced = outBlock.size() - s.avail_out;
      if (digest != nullptr) digest->Update(outBlock.data(), produced);
      if (produced > 0 && write(out, outBlock.data(), produced) != static_cast<ssize_t>(produced))
        std::abort();
    } while (s.avail_out == 0);
  }
  inflateEnd(&s);
  close(in);
  // The durable reference waits, as the install does, until the bytes are on disk.
  if (durable) fdatasync(out);
  close(out);
}

void Reference(benchmark::State& state, bool compressed) {
  const std::string input = compressed ? CompressiblePath() : IncompressiblePath();
  for (auto _ : state) {
    BareLoop(input, compressed, workDir + "/reference.out");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize()));
}

void DurableReference(benchmark::State& state, bool compressed) {
  const std::string input = compressed ? CompressiblePath() : IncompressiblePath();
  for (auto _ : state) {
    BareLoop(input, compressed, workDir + "/reference.out", nullptr, true);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize()));
}

void HashingReference(benchmark::State& state, bool compressed) {
  const std::string input = compressed ? CompressiblePath() : IncompressiblePath();
  for (auto _ : state) {
    Sha256 digest;
    BareLoop(input, compressed, workDir + "/reference.out", &digest);
    benchmark::DoNotOptimize(digest.Final());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize()));
}

// The SHA-256 of what the install of `input` writes, worked out once before the timing.
Sha256Digest InstalledHash(const std::string& input, bool compressed) {
  Sha256 digest;
  BareLoop(input, compressed, workDir + "/reference.out", &digest);
  return digest.Final();
}

void Install(benchmark::State& state, bool compressed, bool verified) {
  const std::string input = compressed ? CompressiblePath() : IncompressiblePath();
  const std::string download = workDir + "/download.mz";
  CPatchContext context;
  std::optional<Sha256Digest> hash;
  if (verified) hash = InstalledHash(input, compressed);
  for (auto _ : state) {
    state.PauseTiming();
    // InstallFile deletes its input on success: give it a fresh copy each time.
    fs::copy_file(input, download, fs::copy_options::overwrite_existing);
    // The copy's dirty pages written out now, not by the kernel during the timed install; the
    // reference reads an input that is long on disk.
    const int copied = open(download.c_str(), O_RDONLY);
    if (copied >= 0) {
      fsync(copied);
      close(copied);
    }
    char name[260] = "installed.out";
    state.ResumeTiming();
    if (context.InstallFile(download.c_str(), name, 133444736000000000ULL, compressed ? 1 : 0,
                            static_cast<uint32_t>(FileSize()), hash ? &*hash : nullptr) != 1) {
      state.SkipWithError("install failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize()));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--size-mib=", 11) == 0) {
      sizeMiB = std::strtoul(argv[i] + 11, nullptr, 10);
    } else {
      rest.push_back(argv[i]);
    }
  }
  workDir = (fs::temp_directory_path() / ("install-bench-" + std::to_string(getpid()))).string();
  fs::create_directories(workDir);
  fs::current_path(workDir);
  MakeInputs();
  for (const bool compressed : {true, false}) {
    const std::string kind = compressed ? "compressible" : "incompressible";
    benchmark::RegisterBenchmark(("install/" + kind).c_str(), Install, compressed, false)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("reference/" + kind).c_str(), Reference, compressed)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("durable-reference/" + kind).c_str(), DurableReference,
                                 compressed)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("verified/" + kind).c_str(), Install, compressed, true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("hashing-reference/" + kind).c_str(), HashingReference,
                                 compressed)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::current_path("/");
  fs::remove_all(workDir);
  return 0;
}
