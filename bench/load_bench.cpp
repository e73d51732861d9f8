// Whole-load benchmark: SampleHouse4.ifc and tiled models of it, each loaded with 1, 2, 4 and 8
// meshing workers; time per phase, elements per second, speedup over one worker and peak
// resident memory against the file size. Every load runs in a child process of its own, so
// that its peak resident set is its own.
//   load_bench [--copies 10,50,200] [--workers 1,2,4,8] [MODEL.ifc]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_models.h"
#include "model_internal.h"
#include "platform.h"

namespace {

// Resident set figures of this process in bytes: "VmRSS" now, "VmHWM" the peak.
uint64_t StatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, n, field) == 0 && line[n] == ':') {
      return std::stoull(line.substr(n + 1)) * 1024;
    }
  }
  return 0;
}

// What a child sends back through its pipe.
struct RunResult {
  bool ok = false;
  bool loaded = false;
  model::LoadPhaseTimes times;
  uint64_t elements = 0;
  uint64_t meshes = 0;
  uint64_t triangles = 0;
  uint64_t fileBytes = 0;
  uint64_t peakBytes = 0;  // peak resident set minus the resident set before the load
  uint32_t workers = 0;
};

RunResult LoadInChild(const std::string& path, uint32_t workers) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    close(fds[0]);
    RunResult result;
    platform::InjectHardwareThreadCount(workers);
    const uint64_t baseline = StatusBytes("VmRSS");
    model::RenderScene scene;
    model::LoadReport report;
    model::LoadOptions options;
    options.report = &report;
    result.loaded = model::LoadModel(platform::Utf8ToUtf16(path), scene, nullptr, options);
    const uint64_t peak = StatusBytes("VmHWM");
    result.ok = true;
    result.times = report.times;
    result.elements = report.elementCount;
    result.fileBytes = report.fileBytes;
    result.workers = report.workerCount;
    result.peakBytes = peak > baseline ? peak - baseline : 0;
    result.meshes = scene.meshes.size();
    for (const model::RenderMesh& mesh : scene.meshes) result.triangles += mesh.indices.size() / 3;
    const ssize_t written = write(fds[1], &result, sizeof(result));
    _exit(written == static_cast<ssize_t>(sizeof(result)) ? 0 : 1);
  }
  close(fds[1]);
  RunResult result;
  const ssize_t got = read(fds[0], &result, sizeof(result));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != static_cast<ssize_t>(sizeof(result))) result.ok = false;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> copies = {10, 50, 200};
  std::vector<uint32_t> workerCounts = {1, 2, 4, 8};
  std::string source = std::string(VANTREL_FIXTURES_DIR) + "/ifc/xbim/SampleHouse4.ifc";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--copies") == 0 && i + 1 < argc) {
      copies = bench::ParseList(argv[++i]);
    } else if (std::strcmp(argv[i], "--workers") == 0 && i + 1 < argc) {
      workerCounts = bench::ParseList(argv[++i]);
    } else if (argv[i][0] != '-') {
      source = argv[i];
    } else {
      std::fprintf(stderr, "usage: load_bench [--copies 10,50,200] [--workers 1,2,4,8] [MODEL]\n");
      return 2;
    }
  }
  const std::vector<std::pair<std::string, std::string>> models =
      bench::BenchModels(source, copies, VANTREL_BENCH_OUTPUT_DIR);

  std::printf("%u hardware threads reported; load average at start: ",
              platform::HardwareThreadCount());
  std::ifstream loadavg("/proc/loadavg");
  std::string load;
  std::getline(loadavg, load);
  std::printf("%s\n", load.c_str());
  std::printf("%-7s %8s %8s %3s %7s %7s %7s %7s %8s %7s %7s %8s %9s %7s %8s %6s\n", "model", "MB",
              "elements", "W", "read", "token", "index", "first", "meshing", "merge", "passes",
              "total", "elem/s", "speedup", "peakMB", "x file");
  for (const auto& [name, path] : models) {
    double oneWorkerTotal = 0;
    for (uint32_t workers : workerCounts) {
      const RunResult r = LoadInChild(path, workers);
      if (!r.ok) {
        std::printf("%-7s load failed in its child process\n", name.c_str());
        continue;
      }
      const model::LoadPhaseTimes& t = r.times;
      if (workers == workerCounts.front()) oneWorkerTotal = t.total;
      const double meshingSeconds = (t.firstElement + t.meshing) / 1000.0;
      const double fileMB = r.fileBytes / 1048576.0;
      std::printf(
          "%-7s %8.1f %8llu %3u %7.1f %7.1f %7.1f %7.1f %8.1f %7.1f %7.1f %8.1f %9.0f %7.2f "
          "%8.1f %6.2f\n",
          name.c_str(), fileMB, static_cast<unsigned long long>(r.elements), r.workers, t.read,
          t.tokenise, t.index, t.firstElement, t.meshing, t.merge, t.passes, t.total,
          meshingSeconds > 0 ? r.elements / meshingSeconds : 0.0,
          t.total > 0 ? oneWorkerTotal / t.total : 0.0, r.peakBytes / 1048576.0,
          r.fileBytes > 0 ? static_cast<double>(r.peakBytes) / r.fileBytes : 0.0);
      std::fflush(stdout);
    }
  }
  return 0;
}
