// vantrel_inspect: reads a model, tokenises and indexes it, and prints what the reader sees;
// meshes one element and prints its placed shapes; or loads the whole model as the viewer does
// and prints what its status bar shows.
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "inspect.h"
#include "meshing.h"
#include "model.h"
#include "platform.h"
#include "reader.h"

namespace {

// What to print of one line besides the type counts.
struct LineRequest {
  // Returns whether the line could be printed; main folds the results of all requests into the
  // exit code.
  bool (*print)(reader::LineStore&, reader::ExpressID);
  // 0 marks an argument that was no id; main turns it down before it reads any tokens.
  reader::ExpressID id;
};

struct Options {
  std::string modelPath;
  reader::ExpressID meshId = 0;  // 0: print the type counts
  std::vector<LineRequest> requests;
  bool load = false;
  // Read only when `load` is set, which is why each option that fills it sets `load` too.
  inspect::LoadRequest loadRequest;
  bool boolean = false;
  inspect::BooleanRequest booleanRequest;
  reader::ExpressID cutsId = 0;
};

// The id of an option's argument: "#12" or "12".
reader::ExpressID ParseId(const char* text) {
  // One '#' is skipped at most; "##12" fails because strtoul stops at the second.
  if (text[0] == '#') ++text;
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 10);
  // Empty text leaves `end` at the start and "12x" leaves it at 'x'; both give 0, the value used
  // for "no id". The upper bound keeps the cast from dropping high bits.
  if (end == text || *end != '\0' || value == 0 || value > 0xFFFFFFFFul) return 0;
  return static_cast<reader::ExpressID>(value);
}

// One entry per option; an option with an argument name takes the next word, or the next two
// joined by a space.
struct OptionSpec {
  const char* name;
  const char* argument;  // nullptr: a flag
  const char* help;
  // Gets nullptr for a flag. Otherwise the pointer is good only during the call, as it points into
  // a string local to ParseOptions' loop, so a handler must parse or copy it.
  std::function<void(Options&, const char*)> apply;
  // How many command-line words the argument takes; it is read only when `argument` is set.
  int words = 1;
};

// Both ids of "A B" into the boolean request; 0 for one that is no id.
void ParseIdPair(const char* text, inspect::BooleanRequest& request) {
  // "12 #15" splits at offset 2 into "12" and "#15". Only the first blank splits, so a third word
  // stays in the second part and makes that id 0.
  const std::string words(text);
  const size_t space = words.find(' ');
  request.first = ParseId(words.substr(0, space).c_str());
  request.second = space == std::string::npos ? 0 : ParseId(words.substr(space + 1).c_str());
}

// One table serves both the parser and the help text, so an entry added here shows up in both. It
// is built on the first call and then shared, which also lets ParseOptions compare iterators taken
// from separate calls.
const std::vector<OptionSpec>& OptionSpecs() {
  auto request = [](bool (*print)(reader::LineStore&, reader::ExpressID)) {
    return [print](Options& options, const char* argument) {
      options.requests.push_back({print, ParseId(argument)});
    };
  };
  // Both operations fill the same request, so if --difference and --union are both given, the
  // later one decides the operation and the two ids.
  auto boolean = [](bool unite) {
    return [unite](Options& options, const char* argument) {
      options.boolean = true;
      options.booleanRequest.unite = unite;
      ParseIdPair(argument, options.booleanRequest);
    };
  };
  static const std::vector<OptionSpec> specs = {
      {"--load", nullptr,
       "load the model as the viewer does: its two status-bar lines, the listed elements, the "
       "time of each phase and the load's warnings and errors",
       [](Options& options, const char*) { options.load = true; }},
      {"--workers", "N", "with --load: N meshing workers (1 to 8) whatever the hardware threads",
       [](Options& options, const char* argument) {
         // Asking for a load detail implies the load, so the option works without --load beside
         // it.
         options.load = true;
         const unsigned long n = std::strtoul(argument, nullptr, 10);
         // 0, text that doesn't start with a number and counts above 1024 all leave 0. Trailing
         // text is ignored: "4x" gives 4.
         options.loadRequest.workers = n > 0 && n <= 1024 ? static_cast<uint32_t>(n) : 0;
       }},
      {"--log-patterns", nullptr,
       "with --load: the warnings and errors grouped by message (numbers as N), with counts",
       [](Options& options, const char*) {
         options.load = true;
         options.loadRequest.logPatterns = true;
       }},
      {"--tree", nullptr,
       "with --load: the spatial tree, indented: names and ids, \"(Unassigned)\" last",
       [](Options& options, const char*) {
         options.load = true;
         options.loadRequest.tree = true;
       }},
      {"--meshes", nullptr,
       "with --load: each mesh's element, counts, sharp and all edges, colours and image size",
       [](Options& options, const char*) {
         options.load = true;
         options.loadRequest.meshes = true;
       }},
      {"--digest", nullptr,
       "with --load: a checksum of each mesh's vertices, indices, edges, texture coordinates, "
       "colours, image and box, and one of the scene's box, centre and radius, to compare builds",
       [](Options& options, const char*) {
         options.load = true;
         options.loadRequest.digest = true;
       }},
      {"--element", "ID", "with --load: element #ID's name, GUIDs and property sets with units",
       [](Options& options, const char* argument) {
         options.load = true;
         options.loadRequest.elementId = ParseId(argument);
       }},
      {"--mesh", "ID",
       "mesh element #ID and print its placed shapes: kind, colour, triangles, signed volume "
       "and box in viewer coordinates (Y up, metres, not moved to the origin)",
       [](Options& options, const char* argument) {
         char* end = nullptr;
         // A leading '#' is skipped as in ParseId. Trailing text makes the id 0, and the bound
         // keeps the cast from cutting a larger number down to some other valid id.
         const unsigned long id =
             std::strtoul(argument[0] == '#' ? argument + 1 : argument, &end, 10);
         options.meshId =
             (end && *end == '\0' && id <= UINT32_MAX) ? static_cast<reader::ExpressID>(id) : 0;
       }},
      {"--line", "ID", "each argument of line ID by slot, strings decoded",
       request(inspect::PrintLine)},
      {"--curve", "ID", "the sampled points of curve ID with the length along it",
       request(inspect::PrintCurve)},
      {"--sections", "ID",
       "the sections of sectioned solid or surface ID: distance along, profile, point count",
       request(inspect::PrintSections)},
      {"--placement", "ID", "the matrix of placement ID", request(inspect::PrintPlacement)},
      {"--profile", "ID", "the outline of profile ID", request(inspect::PrintProfile)},
      {"--extrusion", "ID", "counts, volume and box of IfcExtrudedAreaSolid ID",
       request(inspect::PrintExtrudedSolid)},
      {"--difference", "A B",
       "item A minus item B through the boolean core, both meshed as the meshing does in the "
       "model's frame: counts, signed volume, closedness, box and the core's time",
       boolean(false), 2},
      {"--union", "A B", "item A joined with item B, as --difference", boolean(true), 2},
      {"--cuts", "ID",
       "element #ID with its openings cut: each placed shape's item, triangles, closedness and "
       "signed volume before and after the cuts",
       [](Options& options, const char* argument) { options.cutsId = ParseId(argument); }},
      {"--repeat", "N", "with --difference or --union: time N runs of the core",
       [](Options& options, const char* argument) {
         const unsigned long n = std::strtoul(argument, nullptr, 10);
         // Falls back to a single run for 0, for text that is no number and for counts above
         // 100000.
         options.booleanRequest.repeat = n > 0 && n <= 100000 ? static_cast<uint32_t>(n) : 1;
       }},
  };
  return specs;
}

// The caller picks the stream: standard output when help was asked for, standard error after a
// mistake, so that redirected output doesn't fill with usage text.
void PrintUsage(std::FILE* to) {
  std::fprintf(to, "usage: vantrel_inspect [options] MODEL.ifc|MODEL.ifczip\n");
  std::fprintf(to, "  Prints every entity type with its count, the total, and the tokenise and\n");
  std::fprintf(to, "  index times; with an option, only what the option asks for.\n");
  std::fprintf(to, "  %-24s %s\n", "-h, --help", "this text");
  for (const OptionSpec& spec : OptionSpecs()) {
    std::string head =
        std::string(spec.name) + (spec.argument ? std::string(" ") + spec.argument : "");
    std::fprintf(to, "  %-24s %s\n", head.c_str(), spec.help);
  }
}

// 0 to go on, otherwise the exit code.
int ParseOptions(int argc, char** argv, Options& options) {
  // Options and the model path may come in any order. Each option is applied as soon as it is
  // read, so a later one overwrites the single-valued settings of an earlier one.
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (std::strcmp(word, "-h") == 0 || std::strcmp(word, "--help") == 0) {
      // Negative so that main can tell "stop, but successfully" from 0, which means go on. The
      // words after it are not looked at.
      PrintUsage(stdout);
      return -1;
    }
    // A lone "-" is not taken for an option; it falls through and becomes the model path.
    if (word[0] == '-' && word[1] != '\0') {
      // The whole word must match, so abbreviations and forms such as "--workers=4" are unknown
      // options.
      auto spec = std::find_if(OptionSpecs().begin(), OptionSpecs().end(),
                               [&](const OptionSpec& s) { return std::strcmp(s.name, word) == 0; });
      if (spec == OptionSpecs().end()) {
        std::fprintf(stderr, "unknown option %s\n", word);
        PrintUsage(stderr);
        return 2;
      }
      std::string argument;
      if (spec->argument) {
        // The last word needed is argv[i + words], which must lie below argc. With argc 4, i 2 and
        // two words, 4 >= 4 refuses it, since only argv[3] is left. The words themselves aren't
        // examined, so "--line --tree" takes "--tree" as the id.
        if (i + spec->words >= argc) {
          std::fprintf(stderr, "option %s needs %s\n", word, spec->argument);
          return 2;
        }
        for (int k = 0; k < spec->words; ++k) {
          if (k > 0) argument += ' ';
          // Moves `i` onto each word used, so the loop's own increment goes on with the word after
          // the argument.
          argument += argv[++i];
        }
      }
      spec->apply(options, spec->argument ? argument.c_str() : nullptr);
      continue;
    }
    if (!options.modelPath.empty()) {
      std::fprintf(stderr, "one model only\n");
      return 2;
    }
    options.modelPath = word;
  }
  if (options.modelPath.empty()) {
    PrintUsage(stderr);
    return 2;
  }
  return 0;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a kind is added; a value outside the listed ones gives "?".
const char* KindName(meshing::PlacedShapeKind kind) {
  switch (kind) {
    case meshing::PlacedShapeKind::Triangles:
      return "triangles";
    case meshing::PlacedShapeKind::Polyline:
      return "polyline";
    case meshing::PlacedShapeKind::Points:
      return "points";
  }
  return "?";
}

// Meshes one element with a processor of its own and prints each placed shape.
int PrintPlacedShapes(reader::LineStore& store, const reader::SchemaRegistry& registry,
                      reader::ExpressID id) {
  // Checked first, so that the type lookup and the processor below work on an id the store has.
  if (!store.HasLine(id)) {
    std::fprintf(stderr, "no line #%u\n", id);
    return 1;
  }
  const reader::TypeCode type = store.GetLineType(id);
  meshing::ShapeProcessor processor(store, registry, false, 1e-4, 3e-4, 3e-4, 1e-10, 1e-4, 10.0,
                                    150.0);
  const meshing::FlatMesh flat = processor.GetFlatMesh(id);
  std::printf("#%u %s: %zu placed shapes\n", id, reader::GetUpperTypeName(type).c_str(),
              flat.shapes.size());
  for (size_t k = 0; k < flat.shapes.size(); ++k) {
    const meshing::PlacedShape& shape = flat.shapes[k];
    // The shape only names its geometry by id. If the map has none, the shape is still listed,
    // with zero triangles, volume and box, so the lines match the count printed above.
    const geometry::ShapeMesh* mesh = processor.geometryMap.find(shape.geometryExpressID);
    uint32_t triangles = mesh ? mesh->triangleCount : 0;
    double volume = mesh ? geometry::SignedVolume(*mesh, shape.transformation) : 0.0;
    glm::dvec3 low(0.0), high(0.0);
    for (uint32_t v = 0; mesh && v < mesh->vertexCount; ++v) {
      // Each vertex goes through the shape's own transformation before it enters the box, the same
      // one SignedVolume is given, so both figures describe the shape as placed.
      const glm::dvec3 p(shape.transformation * glm::dvec4(mesh->Position(v), 1.0));
      // The first vertex sets both corners. Starting from the zero vectors instead would stretch
      // every box to the origin: a shape from x 5 to 7 would show 0 to 7.
      low = v == 0 ? p : glm::min(low, p);
      high = v == 0 ? p : glm::max(high, p);
    }
    std::printf("  %zu %s geometry #%u", k, KindName(shape.kind), shape.geometryExpressID);
    if (shape.hasColor) {
      std::printf(" colour %.3g %.3g %.3g %.3g", shape.color.r, shape.color.g, shape.color.b,
                  shape.color.a);
    } else {
      std::printf(" colour none");
    }
    std::printf(" triangles %u volume %.6g box (%.4f, %.4f, %.4f) - (%.4f, %.4f, %.4f)\n",
                triangles, volume, low.x, low.y, low.z, high.x, high.y, high.z);
  }
  return 0;
}

// Writes the reader's messages to standard error as they are, and counts the errors.
class StderrSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Main reads this to choose the exit code. The base sink holds its mutex while it calls
  // sink_it_, so the count needs no lock of its own.
  size_t errors = 0;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (msg.level >= spdlog::level::err) ++errors;
    // The payload is a view without a terminating zero, so its length has to be passed along.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(msg.payload.size()), msg.payload.data());
  }
  void flush_() override { std::fflush(stderr); }
};

// The keyword of a line as written in the file: the first KEYWORD token of the line.
std::string KeywordOfLine(reader::LineStore& store, reader::ExpressID id) {
  // An id that isn't in the index gives an empty keyword.
  const std::optional<reader::LineEntry> entry = store.Index().lines.find(id);
  if (!entry) return std::string();
  reader::TokenTape& tape = store.Tape();
  // Moves the read position of the store's own tape and doesn't put it back, so a later reader has
  // to seek for itself.
  tape.SeekTo(entry->position);
  while (!tape.AtEnd()) {
    reader::TokenKind kind = tape.ReadTokenKind();
    if (kind == reader::TokenKind::KEYWORD) return std::string(tape.ReadText());
    if (kind == reader::TokenKind::LINE_END) break;
    // A reference is followed by four bytes of data; left in place, they would be read as the next
    // token kinds.
    if (kind == reader::TokenKind::REF) tape.SkipBytes(4);
  }
  return std::string();
}

// The steady clock never goes backwards, so a change of the system time can't distort a measured
// phase.
double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int parsed = ParseOptions(argc, argv, options);
  // Turns the -1 of --help into exit code 0 and passes a usage error's 2 on.
  if (parsed != 0) return parsed < 0 ? 0 : parsed;

  // A load gets only the path and its request. The sink, the text and the store set up below
  // belong to the other modes.
  if (options.load) return inspect::PrintLoad(options.modelPath, options.loadRequest);

  auto sink = std::make_shared<StderrSink>();
  // The counting sink replaces the default ones, so each message is written once. This comes
  // before the model is read so that errors from reading count too, and `sink` is kept to read the
  // count at the end.
  spdlog::default_logger()->sinks().clear();
  spdlog::default_logger()->sinks().push_back(sink);
  spdlog::set_level(spdlog::level::warn);

  // One copy of the model text in memory (an archive's model member), as a load holds it.
  std::string text;
  model::ZipMemberMap members;
  if (!model::ReadModelFile(std::string_view(options.modelPath), text, members)) {
    // A load reads nothing from an empty file either, but the tool tells the two apart.
    std::error_code error;
    // The error_code overloads report a missing file through `error` instead of throwing. An empty
    // file ends with exit code 0, an unreadable one with 2.
    if (std::filesystem::is_regular_file(options.modelPath, error) &&
        std::filesystem::file_size(options.modelPath, error) == 0 && !error) {
      std::printf("empty model: %s holds no bytes\n", options.modelPath.c_str());
      return 0;
    }
    std::fprintf(stderr, "cannot read %s\n", options.modelPath.c_str());
    return 2;
  }
  if (text.empty()) {
    std::printf("empty model: %s holds no bytes\n", options.modelPath.c_str());
    return 0;
  }
  // Ids are checked before tokenising, so a mistyped one is reported at once rather than after a
  // long read.
  for (const LineRequest& request : options.requests) {
    if (request.id == 0) {
      std::fprintf(stderr, "an id is a positive number such as 12 or #12\n");
      return 2;
    }
  }

  reader::SchemaRegistry registry;
  auto start = std::chrono::steady_clock::now();
  // The store's own tape, so that tokenising hands the index its lines.
  reader::LineStore store(registry, reader::TokenTape());
  // Lent in place on one thread, as a load on one thread reads its text.
  const reader::SourceView view = [&text](uint64_t offset, uint64_t maxCount) {
    // Views into `text`, which must stay alive and unchanged while they are in use. The offset
    // test is needed because substr throws past the end; substr itself clips the length, so offset
    // 90 of 100 bytes with maxCount 64 gives 10 bytes.
    return offset < text.size() ? std::string_view(text).substr(offset, maxCount)
                                : std::string_view();
  };
  const reader::PassThreads oneThread{1, nullptr, platform::PrefaultForWriting};
  bool tokenized = store.Tape().TokenizeInput(reader::TapeSource(view, text.size()), oneThread);
  double tokenizeMs = MillisecondsSince(start);
  if (!tokenized) {
    std::fprintf(stderr, "%s: the STEP text is malformed; the model is empty\n",
                 options.modelPath.c_str());
    // Exit code 1 means the file was read but its content failed; 2 is for usage mistakes and
    // unreadable files.
    return 1;
  }
  start = std::chrono::steady_clock::now();
  // Has to follow the tokenising, whose tape it works from. The modes below look lines up by id or
  // type and need the index.
  store.ParseLines(oneThread);
  double indexMs = MillisecondsSince(start);
  if (options.meshId != 0) return PrintPlacedShapes(store, registry, options.meshId);
  if (options.cutsId != 0) {
    const bool printed = inspect::PrintCuts(store, registry, options.cutsId);
    // Success takes both: the printing worked and no error was logged since the sink was
    // installed.
    return printed && sink->errors == 0 ? 0 : 1;
  }
  if (options.boolean) {
    if (options.booleanRequest.first == 0 || options.booleanRequest.second == 0) {
      std::fprintf(stderr, "an id is a positive number such as 12 or #12\n");
      return 2;
    }
    const bool printed = inspect::PrintBoolean(store, registry, options.booleanRequest);
    return printed && sink->errors == 0 ? 0 : 1;
  }

  if (!options.requests.empty()) {
    bool allPrinted = true;
    for (const LineRequest& request : options.requests) {
      // The call stands left of && so that it runs even after an earlier request failed; the other
      // way round, one failure would skip the rest.
      allPrinted = request.print(store, request.id) && allPrinted;
    }
    return allPrinted && sink->errors == 0 ? 0 : 1;
  }

  std::vector<std::pair<std::string, size_t>> counts;
  for (const auto& [code, ids] : store.Index().typeLists) {
    // The type lists are keyed by code, so the keyword is read back from the first line of each
    // list. That needs each list to hold at least one id.
    counts.emplace_back(KeywordOfLine(store, ids.front()), ids.size());
  }
  // Pairs compare by keyword first, so the list comes out in byte order of the keywords, not by
  // count.
  std::sort(counts.begin(), counts.end());
  for (const auto& [keyword, count] : counts) std::printf("%s %zu\n", keyword.c_str(), count);
  std::printf("total %zu\n", store.LineCount());
  if (store.LineCount() == 0) std::printf("empty model: no entity lines\n");
  double seconds = (tokenizeMs + indexMs) / 1000.0;
  std::printf("tokenise %.1f ms\n", tokenizeMs);
  std::printf("index %.1f ms\n", indexMs);
  // Megabytes are 10^6 bytes, over both phases together: 50,000,000 bytes in 200 ms plus 50 ms
  // give 200.0 MB/s. A measured time of zero prints 0.0 instead of dividing by it.
  std::printf("%.1f MB/s\n", seconds > 0 ? text.size() / 1e6 / seconds : 0.0);
  return 0;
}
