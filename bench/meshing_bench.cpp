// Meshing benchmark: elements flattened per second by one shape processor on one thread, over
// every element the load meshes (element types other than openings and spaces), with the
// shapes, triangles and error lines they give and the element kinds that end in an unhandled
// type.
//   meshing_bench [MODEL.ifc ...]   default: SampleHouse4.ifc and the same model tiled 16 times
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_models.h"
#include "meshing.h"
#include "reader.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Opening at the end makes tellg give the size, after which the read starts again from 0. Binary
// mode keeps that size equal to the bytes read on Windows, where text mode would translate line
// ends.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::string text(static_cast<size_t>(file.tellg()), '\0');
  file.seekg(0);
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

// Counts error lines and keeps the ids named by "unexpected mesh type" lines.
class CountingSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Both fields build up until RunModel resets them. They are read without the sink's lock, which
  // works because the reads happen between the calls that log.
  size_t errors = 0;
  std::vector<reader::ExpressID> unexpected;

 protected:
  // base_sink calls this with its mutex already held, so the fields need no lock of their own
  // here.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (msg.level < spdlog::level::err) return;
    ++errors;
    static const std::string kUnexpected = "[GetMesh()] unexpected mesh type ";
    std::string text(msg.payload.data(), msg.payload.size());
    if (text.compare(0, kUnexpected.size(), kUnexpected) == 0) {
      // stoul stops at the first character that is not a digit, so a line ending in "type 42" adds
      // id 42. It throws if no number follows the prefix.
      unexpected.push_back(
          static_cast<reader::ExpressID>(std::stoul(text.substr(kUnexpected.size()))));
    }
  }
  // Nothing is buffered, but base_sink declares this pure virtual, so it has to exist.
  void flush_() override {}
};

struct RunFigures {
  size_t elements = 0;
  size_t shapes = 0;
  uint64_t triangles = 0;
  double setupSeconds = 0.0;  // the processor with its geometry index
  double seconds = 0.0;       // GetFlatMesh of every element
  // (element kind, item kind) of every unhandled item, when counted.
  std::map<std::pair<std::string, std::string>, size_t> unexpected;
};

// Each call builds its own processor, so no run profits from geometry an earlier one meshed. With
// a null sink the timing and totals stay the same but `unexpected` remains empty.
RunFigures MeshAll(reader::LineStore& store, const reader::SchemaRegistry& registry,
                   const std::vector<reader::ExpressID>& elements, CountingSink* sink) {
  RunFigures figures;
  auto start = Clock::now();
  meshing::ShapeProcessor processor(store, registry, true, 1e-4, 3e-4, 3e-4, 1e-10, 1e-4, 10.0,
                                    150.0);
  figures.setupSeconds = Seconds(start);
  start = Clock::now();
  for (reader::ExpressID id : elements) {
    // The sink's list only grows during a run, so its length before the call marks where this
    // element's entries begin. With 4 before and 6 after, entries 4 and 5 are this element's.
    const size_t before = sink ? sink->unexpected.size() : 0;
    const meshing::FlatMesh flat = processor.GetFlatMesh(id);
    figures.shapes += flat.shapes.size();
    for (const meshing::PlacedShape& shape : flat.shapes) {
      // Triangles are counted per placement: a mesh of 12 triangles placed three times adds 36. A
      // shape whose geometry is not in the map still counts as a shape but adds no triangles.
      if (const geometry::ShapeMesh* mesh = processor.geometryMap.find(shape.geometryExpressID)) {
        figures.triangles += mesh->triangleCount;
      }
    }
    if (sink && sink->unexpected.size() > before) {
      std::vector<reader::ExpressID> items(sink->unexpected.begin() + before,
                                           sink->unexpected.end());
      const std::string elementKind = reader::GetTypeName(store.GetLineType(id));
      for (reader::ExpressID item : items) {
        // A missing pair starts at zero, and an item reported twice is counted twice.
        ++figures.unexpected[{elementKind, reader::GetTypeName(store.GetLineType(item))}];
      }
    }
  }
  figures.seconds = Seconds(start);
  figures.elements = elements.size();
  return figures;
}

void RunModel(const std::string& label, const std::string& text,
              const std::shared_ptr<CountingSink>& sink) {
  reader::SchemaRegistry registry;
  reader::TokenTape tape;
  // A malformed model is reported and skipped, so the remaining models still run.
  if (!tape.TokenizeInput(reader::MemorySource(text))) {
    std::printf("%s: malformed\n", label.c_str());
    return;
  }
  // The tape is moved into the store and must not be used after this line.
  reader::LineStore store(registry, std::move(tape));
  store.ParseLines();
  std::vector<reader::ExpressID> elements;
  for (const auto& [type, ids] : store.Index().typeLists) {
    if (!registry.IsElementType(type) || type == reader::ifc::IFCOPENINGELEMENT ||
        type == reader::ifc::IFCSPACE) {
      continue;
    }
    elements.insert(elements.end(), ids.begin(), ids.end());
  }
  // The ids were gathered type by type; sorting gives every run the same ascending order.
  std::sort(elements.begin(), elements.end());

  // The first run also counts the messages; the best of three is reported.
  sink->errors = 0;
  // One sink serves all models, so what the previous model left has to go before the counting run.
  sink->unexpected.clear();
  const RunFigures counted = MeshAll(store, registry, elements, sink.get());
  // Copied at once, because the two runs below log into the same sink and would raise the count.
  const size_t errors = sink->errors;
  RunFigures best = counted;
  for (int run = 0; run < 2; ++run) {
    RunFigures figures = MeshAll(store, registry, elements, nullptr);
    // The whole record is replaced, so the set-up time printed belongs to the fastest meshing run
    // and is not a minimum of its own.
    if (figures.seconds < best.seconds) best = figures;
  }
  std::printf("%s: %.1f MB, %zu elements, %zu placed shapes, %llu triangles\n", label.c_str(),
              text.size() / 1e6, best.elements, best.shapes,
              static_cast<unsigned long long>(best.triangles));
  std::printf("  processor set-up (geometry index): %.1f ms\n", best.setupSeconds * 1e3);
  // Rates divide by the meshing time alone, without the set-up: 200 elements in 50 ms print as
  // 4000 elements/s.
  std::printf("  one thread: %.1f ms, %.0f elements/s, %.2f M triangles/s\n", best.seconds * 1e3,
              best.elements / best.seconds, best.triangles / best.seconds / 1e6);
  std::printf("  error lines per run: %zu\n", errors);
  // The kinds come from `counted`, since `best` may be a run without a sink, whose map is empty.
  for (const auto& [kinds, count] : counted.unexpected) {
    std::printf("  unexpected mesh type under %s: %s x %zu\n", kinds.first.c_str(),
                kinds.second.c_str(), count);
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<std::pair<std::string, std::string>> models;  // label and text
    if (argc > 1) {
      // All texts are read before the first model is measured, so an unreadable path ends the
      // program without any figures.
      for (int i = 1; i < argc; ++i) models.emplace_back(argv[i], ReadFile(argv[i]));
    } else {
      const std::string path = std::string(VANTREL_FIXTURES_DIR) + "/ifc/xbim/SampleHouse4.ifc";
      models.emplace_back("SampleHouse4.ifc", ReadFile(path));
      models.emplace_back("SampleHouse4.ifc x16", bench::TiledText(path, 16));
    }
    auto sink = std::make_shared<CountingSink>();
    // The default sinks are removed so that writing messages out does not enter the timing; the
    // counting sink alone receives them.
    spdlog::default_logger()->sinks().clear();
    spdlog::default_logger()->sinks().push_back(sink);
    // Messages below warning are dropped before they reach the sink; warnings do reach it and are
    // ignored there.
    spdlog::set_level(spdlog::level::warn);
    for (const auto& [label, text] : models) RunModel(label, text, sink);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
