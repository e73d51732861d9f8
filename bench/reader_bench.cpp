// Reader benchmark: tokenise + index throughput, peak resident memory against the file size,
// and reading every argument of every line. Each model runs in a child process of its own so
// that its peak resident set is its own.
//   reader_bench [MODEL.ifc ...]   default: SampleHouse4.ifc and a tiled model of >= 200 MB
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform.h"
#include "reader.h"
#include "tile.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Resident set figures of this process in MB: "VmRSS" now, "VmHWM" the peak.
double StatusMB(const char* field) {
  // A line such as "VmRSS:   5120 kB" gives 5120 / 1024 = 5.0, as stod skips the leading blanks
  // and stops at the unit. The colon test keeps a field name from matching a longer one that
  // begins the same way. A field that is not found gives 0.
  std::ifstream status("/proc/self/status");
  std::string line;
  size_t n = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, n, field) == 0 && line[n] == ':')
      return std::stod(line.substr(n + 1)) / 1024.0;
  }
  return 0.0;
}

std::string ReadFile(const std::string& path) {
  // Opening at the end makes tellg return the file size, so the text is allocated once at its
  // exact size and no growing buffer adds to the measured peak memory.
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::string text(static_cast<size_t>(file.tellg()), '\0');
  file.seekg(0);
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

// Reads every argument of a line by kind, lists through their positions; returns the count.
uint64_t ReadLineArguments(reader::LineStore& store, reader::ExpressID id,
                           std::vector<reader::TapePos>& positions, double& sink) {
  using reader::TokenKind;
  // Counts top-level arguments only: (#5,$,(1.,2.)) gives 3, as the list counts once and its
  // elements are read but not counted.
  uint64_t count = 0;
  store.SeekLineArgument(id, 0);
  reader::TokenTape& tape = store.Tape();
  for (;;) {
    // The kind is read first to choose the getter, then the tape goes back to `at`, because the
    // getters start from the argument's own token.
    reader::TapePos at = static_cast<reader::TapePos>(tape.Position());
    TokenKind kind = tape.ReadTokenKind();
    if (kind == TokenKind::SET_END || kind == TokenKind::LINE_END) return count;
    ++count;
    tape.SeekTo(at);
    switch (kind) {
      case TokenKind::REF:
        sink += store.GetRefArgument();
        break;
      case TokenKind::REAL:
        sink += store.GetRealArgument();
        break;
      case TokenKind::INTEGER:
        sink += static_cast<double>(store.GetIntegerArgument());
        break;
      case TokenKind::STRING:
      case TokenKind::KEYWORD:
      case TokenKind::ENUMERATION:
        sink += static_cast<double>(store.GetTextArgument().size());
        break;
      case TokenKind::SET_BEGIN:
        // Fills `positions` with the places of the list's elements, replacing the use made of the
        // vector for earlier lists. Reading the elements moves the tape, so the position after the
        // list is kept in `at` and restored below; without that the outer loop would go on from
        // inside the list.
        store.GetSetArgument(positions);
        at = static_cast<reader::TapePos>(tape.Position());
        for (reader::TapePos p : positions) {
          tape.SeekTo(p);
          TokenKind element = tape.ReadTokenKind();
          tape.SeekTo(p);
          if (element == TokenKind::REF) {
            sink += store.GetRefArgument();
          } else if (element == TokenKind::REAL || element == TokenKind::INTEGER) {
            // Integers inside lists are read as reals too, unlike top-level integers, which have
            // their own getter above.
            sink += store.GetRealArgument();
          } else {
            sink += static_cast<double>(store.GetTextArgument().size());
          }
        }
        tape.SeekTo(at);
        break;
      default:
        // Steps over the kind that was only peeked at. A BINARY token also carries text, which
        // must be read as well, or the next turn of the loop would take it for a token kind.
        tape.ReadTokenKind();
        if (kind == TokenKind::BINARY) tape.ReadText();
        break;
    }
  }
}

// `warm`: freed memory stays with the process, so the second of two loads touches no new
// pages and shows the reader's own speed rather than the system's page-fault cost.
int MeasureModel(const std::string& path, bool warm) {
  // Must come before the first large allocation. With no mmap blocks, large buffers come from the
  // heap; the heap's free top goes back to the system only beyond 1 GiB, and each extension takes
  // 64 MiB extra.
  if (warm) {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_TOP_PAD, 64 << 20);
  }
  std::string text = ReadFile(path);
  double fileMB = text.size() / 1e6;
  // Taken once the text is in memory and before any tape exists, as the baseline printed beside
  // the peak.
  double textRssMB = StatusMB("VmRSS");
  reader::SchemaRegistry registry;
  // The first of the two warm rounds only brings memory into the process. Its store is destroyed
  // at the end of the round, and its times are overwritten by the second.
  int rounds = warm ? 2 : 1;
  double tokenizeS = 0, indexS = 0;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    // The store's own tape, so that tokenising hands the index its lines, as in a load.
    reader::LineStore store(registry, reader::TokenTape());
    const reader::PassThreads oneThread{1, nullptr, platform::PrefaultForWriting};
    if (!store.Tape().TokenizeInput(reader::MemorySource(text), oneThread)) {
      std::fprintf(stderr, "%s: tokenizer failed\n", path.c_str());
      return 1;
    }
    tokenizeS = Seconds(start);
    // Read between the two timed steps, so that it counts towards neither.
    uint64_t tapeBytes = store.Tape().TotalLength();
    start = Clock::now();
    store.ParseLines(oneThread);
    indexS = Seconds(start);
    if (round + 1 < rounds) continue;

    std::string name = std::filesystem::path(path).filename().string();
    if (warm) {
      std::printf("%-22s warm: tokenise %7.1f ms  index %7.1f ms  %6.1f MB/s\n", name.c_str(),
                  tokenizeS * 1e3, indexS * 1e3, fileMB / (tokenizeS + indexS));
      return 0;
    }
    // Read before the argument pass, so the peak covers the text, the tape and the index but not
    // the reading of arguments.
    double peakMB = StatusMB("VmHWM");
    std::printf("%-22s %8.1f MB  lines %9zu  tape %8.1f MB (%.2fx)\n", name.c_str(), fileMB,
                store.LineCount(), tapeBytes / 1e6, tapeBytes / 1e6 / fileMB);
    std::printf("%-22s cold: tokenise %7.1f ms  index %7.1f ms  %6.1f MB/s\n", "", tokenizeS * 1e3,
                indexS * 1e3, fileMB / (tokenizeS + indexS));
    std::printf("%-22s peak RSS %8.1f MB = %.2fx file (text alone %.1f MB)\n", "", peakMB,
                peakMB / fileMB, textRssMB);

    // One vector serves every line, so that its memory is reused instead of being allocated for
    // each list.
    std::vector<reader::TapePos> positions;
    double sink = 0;
    uint64_t arguments = 0;
    start = Clock::now();
    for (const auto& [id, entry] : store.Index().lines) {
      arguments += ReadLineArguments(store, id, positions, sink);
    }
    double readS = Seconds(start);
    std::printf("%-22s arguments: %llu in %.1f ms, %.2f M lines/s, %.1f MB/s (checksum %g)\n", "",
                static_cast<unsigned long long>(arguments), readS * 1e3,
                store.LineCount() / readS / 1e6, fileMB / readS, sink);
  }
  return 0;
}

int RunChild(const std::string& path, bool warm) {
  // Output still buffered here would be copied into the child by fork and printed twice.
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    int rc = 1;
    // An exception must not leave this branch, or the child would unwind into the parent's loop in
    // main and run the other models itself. It ends with code 1 instead.
    try {
      rc = MeasureModel(path, warm);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
    // _exit does not flush stdio, so the child's report would be lost without this call.
    std::fflush(stdout);
    _exit(rc);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by a signal, for example when memory runs out, has no exit code and counts as
  // failed.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

std::string MakeTiledModel(const std::string& source, const std::string& target) {
  const double targetBytes = 210e6;
  // An existing target is reused on its size alone, whichever source it was made from. The limit
  // is 10 MB below the size aimed at, so a result slightly under 210 MB is not built again.
  if (std::filesystem::exists(target) && std::filesystem::file_size(target) >= 200e6) return target;
  // Rounded up, so that a source of 4 MB gives 210 / 4 = 52.5, thus 53 copies.
  const auto copies = static_cast<uint32_t>(
      std::ceil(targetBytes / static_cast<double>(std::filesystem::file_size(source))));
  std::ofstream out(target, std::ios::binary);
  tile::TileStats stats;
  std::string error;
  if (!tile::TileFile(source, copies, out, stats, error)) throw std::runtime_error(error);
  std::printf("tiled %s x%u into %s (%.1f MB)\n", source.c_str(), copies, target.c_str(),
              stats.bytesWritten / 1e6);
  return target;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> models(argv + 1, argv + argc);
  if (models.empty()) {
    std::string house = std::string(VANTREL_FIXTURES_DIR) + "/ifc/xbim/SampleHouse4.ifc";
    models.push_back(house);
    models.push_back(
        MakeTiledModel(house, std::string(VANTREL_BENCH_OUTPUT_DIR) + "/tiled-house-spread.ifc"));
  }
  int failed = 0;
  for (const std::string& model : models) {
    // The cold and the warm measurement get separate processes, so the allocator settings and
    // memory of one cannot affect the other. A failure is remembered in `failed` and the next
    // measurement still runs.
    failed |= RunChild(model, false);
    failed |= RunChild(model, true);
  }
  return failed;
}
