// Placements per second over every placement line of a model: the first pass (filling the
// cache), a second pass (all cache hits) and a pass with the placement cache emptied before
// every top-level call (whole chains resolved each time).
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "geometry.h"
#include "reader.h"

namespace {

using Clock = std::chrono::steady_clock;

// Ids are gathered type by type in this order, so all lines of one type are resolved before any of
// the next in each pass.
const reader::TypeCode kPlacementTypes[] = {
    reader::ifc::IFCLOCALPLACEMENT,
    reader::ifc::IFCAXIS2PLACEMENT3D,
    reader::ifc::IFCAXIS2PLACEMENT2D,
    reader::ifc::IFCAXIS1PLACEMENT,
    reader::ifc::IFCCARTESIANTRANSFORMATIONOPERATOR3D,
    reader::ifc::IFCCARTESIANTRANSFORMATIONOPERATOR3DNONUNIFORM,
    reader::ifc::IFCLINEARPLACEMENT,
    reader::ifc::IFCAXIS2PLACEMENTLINEAR,
    reader::ifc::IFCPOINTBYDISTANCEEXPRESSION,
};

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int BenchModel(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  std::ostringstream buffer;
  buffer << file.rdbuf();
  const std::string text = buffer.str();

  reader::SchemaRegistry registry = reader::MakeSchemaRegistry();
  reader::TokenTape tape;
  if (!tape.TokenizeInput(reader::MemorySource(text))) {
    std::fprintf(stderr, "cannot tokenise %s\n", path.c_str());
    return 1;
  }
  // The tape is moved into the store here, so `tape` must not be used after this line.
  reader::LineStore store(registry, std::move(tape));
  store.ParseLines();
  // Only MakeGeometryIndex is timed; reading the file, tokenising and ParseLines are finished by
  // now.
  Clock::time_point indexStart = Clock::now();
  geometry::GeometryIndex index = geometry::MakeGeometryIndex(store);
  const double indexSeconds = Seconds(indexStart);

  std::vector<geometry::ExpressID> ids;
  for (reader::TypeCode type : kPlacementTypes) {
    const reader::IdList& typeIds = store.IdsOfType(type);
    ids.insert(ids.end(), typeIds.begin(), typeIds.end());
  }
  geometry::GeometryReader geometryReader(store, index);
  // One sum runs through all three passes and is printed at the end, so the compiler cannot drop
  // the placement calls as unused. In a glm matrix [3][0] is the x translation.
  double checksum = 0.0;
  auto pass = [&](bool clearEachCall) {
    Clock::time_point start = Clock::now();
    for (geometry::ExpressID id : ids) {
      // The clearing lies inside the timed loop, so its cost counts towards the figure without the
      // cache.
      if (clearEachCall) index.placementCache.clear();
      checksum += geometryReader.GetLocalPlacement(id)[3][0];
    }
    return Seconds(start);
  };
  // The order of the passes matters: the first leaves its results in the cache for the second,
  // while the third destroys them and must come last.
  const double first = pass(false);
  const double cached = pass(false);
  const double uncached = pass(true);
  // A double, so that the rates below are not cut to whole numbers: 20000 placements in 0.010 s
  // print as 2000000 placements/s and 10.00 ms.
  const double n = static_cast<double>(ids.size());
  std::printf("%s: %zu bytes, %zu lines, %zu placements, index %.2f ms\n", path.c_str(),
              text.size(), store.LineCount(), ids.size(), indexSeconds * 1e3);
  std::printf("  first pass (filling the cache): %10.0f placements/s (%.2f ms)\n", n / first,
              first * 1e3);
  std::printf("  second pass (cache hits):       %10.0f placements/s (%.2f ms)\n", n / cached,
              cached * 1e3);
  std::printf("  without the cache:              %10.0f placements/s (%.2f ms)\n", n / uncached,
              uncached * 1e3);
  std::printf("  (checksum %.3f)\n", checksum);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::err);
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) paths.emplace_back(argv[i]);
  if (paths.empty())
    paths.push_back(std::string(VANTREL_FIXTURES_DIR) + "/ifc/xbim/SampleHouse4.ifc");
  // Results are combined with OR, so one unreadable model makes the exit code 1 but the remaining
  // models are still measured.
  int status = 0;
  for (const std::string& path : paths) status |= BenchModel(path);
  return status;
}
