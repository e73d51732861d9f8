// One measured load, or one file read through, in the process of the build being measured.
#include "load_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "allocation_counter.h"
#include "model_internal.h"
#include "platform.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The working set sampled every 20 ms beside the load, as the plugin's sampler does; the peak
// over the baseline is what the status bar shows.
class MemorySampler {
 public:
  // peak_ starts from baseline_, so baseline_ has to stay declared above it: members are
  // initialised in declaration order. The thread is launched in the body, once every field it
  // reads is set.
  MemorySampler() : baseline_(platform::WorkingSetBytes()), peak_(baseline_) {
    thread_ = platform::LaunchThread(
        [this] {
          // Reading peak_ and storing the larger value are two separate steps. That holds only
          // because this thread is the sole writer, and StopAndPeak reads the result after the
          // join.
          while (running_.load()) {
            peak_.store(std::max(peak_.load(), platform::WorkingSetBytes()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        },
        size_t{64} << 10);
  }
  // The peak over the baseline: the system's own peak where it keeps one, else the samples'.
  uint64_t StopAndPeak() {
    // The flag must be cleared before the join, or the loop would never end. The join may wait out
    // the rest of a 20 ms sleep.
    running_.store(false);
    thread_.Join();
    // One more reading here catches growth since the last sample, which matters for a load shorter
    // than the interval.
    uint64_t peak = std::max(peak_.load(), platform::WorkingSetBytes());
    peak = std::max(peak, platform::PeakWorkingSetBytes());
    // Both values are unsigned, so a peak no higher than the baseline gives 0 instead of wrapping
    // to a huge number.
    return peak > baseline_ ? peak - baseline_ : 0;
  }

 private:
  uint64_t baseline_;
  std::atomic<uint64_t> peak_;
  std::atomic<bool> running_{true};
  // The thread's function holds `this`, so the sampler must stay where it is until StopAndPeak has
  // joined the thread.
  platform::Thread thread_;
};

// The exit code is 0 whether or not the model loaded; the caller has to read the word "loaded=" to
// tell.
int RunLoad(const char* path, uint32_t workers) {
  model::RenderScene scene;
  model::LoadReport report;
  model::LoadOptions options;
  options.workerCount = workers;
  options.report = &report;
  options.countAllocations = &CountedAllocations;
  // Built right before the load, so the baseline already contains whatever the process held before
  // it.
  MemorySampler sampler;
  const bool loaded = model::LoadModel(platform::Utf8ToUtf16(path), scene, nullptr, options);
  // Taken before the counting below and while `scene` is still alive, so the last reading includes
  // the loaded meshes.
  const uint64_t peak = sampler.StopAndPeak();
  uint64_t vertices = 0;
  uint64_t triangles = 0;
  for (const model::RenderMesh& mesh : scene.meshes) {
    // A vertex takes six consecutive values and a triangle three indices: 144 values and 36
    // indices count as 24 vertices and 12 triangles.
    vertices += mesh.vertices.size() / 6;
    triangles += mesh.indices.size() / 3;
  }
  const model::LoadPhaseTimes& t = report.times;
  const model::LoadPhaseCounts& a = report.allocations;
  const model::LoadPhaseCounts& w = report.workingSet;
  // Arguments must follow the order of the words in the format. The 64-bit counts are cast because
  // the type behind uint64_t differs between platforms while %llu expects exactly unsigned long
  // long.
  std::printf(
      "load loaded=%d workers=%u elements=%zu meshes=%zu vertices=%llu triangles=%llu "
      "fileBytes=%llu tapeBytes=%llu peakBytes=%llu held=%d read=%.2f tokenise=%.2f "
      "index=%.2f first=%.2f meshing=%.2f merge=%.2f passes=%.2f total=%.2f allocRead=%llu "
      "allocTokenise=%llu allocIndex=%llu allocFirst=%llu allocMeshing=%llu allocMerge=%llu "
      "allocPasses=%llu allocTotal=%llu wsRead=%llu wsTokenise=%llu wsIndex=%llu wsFirst=%llu "
      "wsMeshing=%llu wsMerge=%llu wsPasses=%llu edges=%.2f\n",
      loaded ? 1 : 0, report.workerCount, report.elementCount, scene.meshes.size(),
      static_cast<unsigned long long>(vertices), static_cast<unsigned long long>(triangles),
      static_cast<unsigned long long>(report.fileBytes),
      static_cast<unsigned long long>(report.tapeBytes), static_cast<unsigned long long>(peak),
      report.textHeld ? 1 : 0, t.read, t.tokenise, t.index, t.firstElement, t.meshing, t.merge,
      t.passes, t.total, static_cast<unsigned long long>(a.read),
      static_cast<unsigned long long>(a.tokenise), static_cast<unsigned long long>(a.index),
      static_cast<unsigned long long>(a.firstElement), static_cast<unsigned long long>(a.meshing),
      static_cast<unsigned long long>(a.merge), static_cast<unsigned long long>(a.passes),
      static_cast<unsigned long long>(a.total), static_cast<unsigned long long>(w.read),
      static_cast<unsigned long long>(w.tokenise), static_cast<unsigned long long>(w.index),
      static_cast<unsigned long long>(w.firstElement), static_cast<unsigned long long>(w.meshing),
      static_cast<unsigned long long>(w.merge), static_cast<unsigned long long>(w.passes),
      report.passTimes.featureEdges);
  std::fflush(stdout);
  return 0;
}

// What the tokenise is measured against: the file read through once, in blocks of 1 MiB into
// one buffer.
int RunReadFile(const char* path) {
  // The clock starts before the open, so the figure covers opening, reading, the intact check and
  // closing.
  const Clock::time_point start = Clock::now();
  platform::HeldFile file;
  if (file.Open(std::string_view(path)) != platform::HoldStatus::kHeld) {
    std::printf("readfile ok=0\n");
    return 1;
  }
  constexpr size_t kBlock = size_t{1} << 20;
  std::unique_ptr<uint8_t[]> block(new uint8_t[kBlock]);
  uint64_t read = 0;
  // `read` is both the running total and the next offset. A file of 2.5 MiB takes three reads: two
  // full blocks and one of half a block.
  while (read < file.Size()) {
    const size_t got = file.ReadAt(read, block.get(), kBlock);
    // A read that yields nothing would repeat forever at the same offset. Leaving here keeps
    // `read` below the size, so the run is reported as ok=0.
    if (got == 0) break;
    read += got;
  }
  const bool ok = read == file.Size() && file.Intact();
  file.Close();
  std::printf("readfile ok=%d ms=%.2f\n", ok ? 1 : 0, MillisecondsSince(start));
  std::fflush(stdout);
  return ok ? 0 : 1;
}

// `bytes` of memory new to the process written on `threads` threads, each taking its share's
// pages in one call first as the load does: the floor, on this machine, of the passes that
// write as much.
int RunFreshWrite(uint64_t bytes, uint32_t threads) {
  // Zero threads would divide by zero in the shares below, so the count is raised to 1; anything
  // above 64 is cut to 64.
  threads = std::clamp<uint32_t>(threads, 1, 64);
  // The array is left uninitialised on purpose of the measurement: adding () would zero it and
  // touch its pages before the clock starts. With nothrow a failed allocation gives null, reported
  // below, instead of an exception.
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[bytes]);
  if (!block) {
    std::printf("freshwrite ok=0\n");
    return 1;
  }
  const Clock::time_point start = Clock::now();
  std::vector<platform::Thread> crew;
  for (uint32_t t = 0; t < threads; ++t) {
    // Both ends of a share use the same rounded-down formula, so shares meet without gap or
    // overlap. For 10 bytes on 3 threads the bounds are 0, 3, 6 and 10, giving shares of 3, 3 and
    // 4.
    uint8_t* share = block.get() + bytes * t / threads;
    const uint64_t count = bytes * (t + 1) / threads - bytes * t / threads;
    // The pointer and count are captured by copy, since both variables end with this turn of the
    // loop while the thread runs on.
    crew.push_back(platform::LaunchThread(
        [share, count] {
          platform::PrefaultForWriting(share, count);
          std::memset(share, 1, count);
        },
        size_t{64} << 10));
  }
  // All threads must finish before the time is read, and before `block` is freed on return.
  for (platform::Thread& thread : crew) thread.Join();
  std::printf("freshwrite ok=1 ms=%.2f\n", MillisecondsSince(start));
  std::fflush(stdout);
  return 0;
}

}  // namespace

// The argument count must match exactly, or the result is -1, which differs from the 0 and 1 the
// runs return. Text without digits parses as 0, which RunFreshWrite turns into one thread.
int RunChildMode(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
    return RunLoad(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
  }
  if (argc == 3 && std::strcmp(argv[1], "--read-file") == 0) return RunReadFile(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "--fresh-write") == 0) {
    return RunFreshWrite(std::strtoull(argv[2], nullptr, 10),
                         static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
  }
  return -1;
}

}  // namespace bench
