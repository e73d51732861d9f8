// Shared by src/model/*.cpp and tests/model only: the two log sinks, the logger set-up over an
// explicit logger, and the zip reader.
#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "meshing.h"
#include "model.h"

namespace ifc_shared {
class WorkerCrew;
}  // namespace ifc_shared

namespace model {

// ---- Log sinks ----
// Keeps the newest kMaxLines formatted lines ("%+" pattern, "\r\n" line end) as UTF-16.
class LogRingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static constexpr size_t kMaxLines = 400;

  LogRingSink();
  std::vector<std::u16string> Snapshot();
  void Clear();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  std::deque<std::u16string> lines_;  // oldest first; guarded by the base's mutex_
};

// Hands each message's level and raw text to the host's callback. The sink's level is the
// host level, so the logger passes only messages at or above it.
class CallbackLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Installs `callback` (nullptr stops forwarding); a call running meanwhile may still be in
  // the old one.
  void ExchangeCallback(LogCallback callback);
  // Returns once no other thread is inside a callback read before this call; from inside the
  // callback it returns at once. Never call it while holding a lock the callback may take.
  void WaitForCallInFlight();
  LogCallback Callback() const { return callback_.load(); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  // Written by SetLogCallback (under LogConfigMutex), read by every logging thread.
  std::atomic<LogCallback> callback_{nullptr};
  // The thread inside sink_it_, or none; written only by that thread while it holds mutex_,
  // read by ExchangeCallback to tell a call from inside the callback.
  std::atomic<std::thread::id> callingThread_{};
};

// The process-wide log objects. Made once; guarded by LogConfigMutex except where noted.
struct LogSinks {
  std::shared_ptr<LogRingSink> ring;          // set once, before any reader can run
  std::shared_ptr<CallbackLogSink> callback;  // set once, before any reader can run
  int hostLevel = 3;                          // the level last given to SetLogCallback
  bool consoleDecided = false;                // the console sink was kept or removed
};

// ConfigureLogging over an explicit logger and sink set: the first call on `sinks` removes
// every sink of the logger unless `keepConsole`; every call attaches the ring and callback
// sinks when missing and sets the logger's level.
void ConfigureLogger(spdlog::logger& logger, LogSinks& sinks, bool keepConsole);

// ---- Load pipeline stages ----
struct ElementTypeGroup {
  TypeCode type = 0;
  std::vector<ExpressID> ids;  // ascending
};

struct ElementWorkItem {
  TypeCode type = 0;
  ExpressID id = 0;
};

// The meshing of one pass or worker over one thread's line store: the load's view of a shape
// processor with its geometry cache. Used by one thread only.
class ElementMeshing {
 public:
  virtual ~ElementMeshing() = default;
  // True when the element places at least one shape. May throw.
  virtual bool PlacesShapes(ExpressID elementId) = 0;
  // The coordination matrix as the meshing has fixed it so far (identity until then).
  virtual glm::dmat4 CoordinationMatrix() const = 0;
  // True once a placed solid has fixed the coordination matrix (always, when it came given).
  virtual bool CoordinationFixed() const = 0;
  // Appends one RenderMesh per usable placed shape of the element. Throws only what building
  // the meshes throws (out of memory).
  virtual void AddElementMeshes(ExpressID elementId, TypeCode type, const std::string& typeName,
                                RenderScene& scene) = 0;
  // The shape processor behind the meshing, when there is one: what lends faces and what
  // reads lent faces.
  virtual meshing::ShapeProcessor* Processor() { return nullptr; }
  // The vertices of large meshes are placed in pieces lent through `crew` (none: all here).
  virtual void LendMeshesThrough(ifc_shared::WorkerCrew* crew) {}
};

// An item flattened on the calling thread by the meshing that fixed the coordination, its
// meshes not built yet: they are built on that thread while the workers mesh the rest.
struct FlattenedItem {
  std::unique_ptr<ElementMeshing> meshing;  // none: nothing to build
  ExpressID id = 0;
  TypeCode type = 0;
};

struct FirstElement {
  bool found = false;
  ExpressID id = 0;
  glm::dmat4 coordination{1.0};
  FlattenedItem flattened;  // the element itself, when found
};

// ---- Packed meshes ----
// The vertices and indices of one of a load's render meshes, held packed until the tape and
// the index are gone: the number of each vertex's position among the mesh's distinct positions
// and of its normal among its normals, and the indices, back to back in `bytes` (16 bits each
// where the vertices fit); the positions and the normals, three floats each, in lists of their
// own. The mesh itself keeps no vertices or indices meanwhile.
struct PackedMesh {
  uint32_t mesh = 0;  // its place among the scene's meshes
  std::vector<uint8_t> bytes;
  std::vector<float> positions;
  std::vector<float> normals;
  uint32_t vertexCount = 0;
  uint32_t indexCount = 0;
};

// Moves the vertices and indices of `mesh` into `packed`, its place left to the caller; false,
// with the mesh as it was and `packed` empty, when it has more normals than 16 bits number.
bool PackMeshVertices(RenderMesh& mesh, PackedMesh& packed);
// Gives `mesh` the very vertices and indices that were packed, sets its box (as
// ComputeMeshBox) and empties `packed`.
void UnpackMeshVertices(PackedMesh& packed, RenderMesh& mesh);
// Packs every mesh of the scene from `first` on onto the end of `packed`; one that does not
// pack keeps its vertices.
void PackMeshesFrom(size_t first, RenderScene& scene, std::vector<PackedMesh>& packed);

// One meshing worker: its items, its scene (meshes and box only) with the meshes' vertices
// packed, and how far it got.
struct MeshingWorkerState {
  std::vector<ElementWorkItem> items;
  RenderScene scene;
  std::vector<PackedMesh> packed;  // in the order of the scene's meshes
  size_t itemsDone = 0;            // written by the worker, read after the join
  bool failed = false;             // likewise
};

// min(max(threads, 1), 8).
uint32_t MeshingWorkerCount(uint32_t threads);
// Element lines except IFCOPENINGELEMENT and IFCSPACE, grouped by type in the order each
// type is first met; `count` is the total.
std::vector<ElementTypeGroup> BuildElementWorkList(const reader::LineStore& store, size_t& count);
// The k-th item over all groups in order goes to bucket k mod bucketCount (at least 1).
std::vector<std::vector<ElementWorkItem>> DistributeRoundRobin(
    const std::vector<ElementTypeGroup>& groups, uint32_t bucketCount);
// Flattens the first element that places a shape, on the calling thread; its meshes are built
// by RunMeshingWorkers.
FirstElement FlattenFirstElement(reader::LineStore& store,
                                 const std::vector<ElementTypeGroup>& groups,
                                 const ElementMeshingFactory& makeMeshing);
// One state per worker with its round-robin bucket, the first element left out.
std::vector<MeshingWorkerState> MakeWorkerStates(const std::vector<ElementTypeGroup>& groups,
                                                 uint32_t workerCount, const FirstElement& first);
// Runs one worker per state, each over its own tape and line store, reporting
// 30 + done * 65 / total after every element, while the first element's meshes are built into
// `scene` on the calling thread (what that throws leaves after the join); a worker that failed is
// logged after the join. Once `*stop` is set every worker ends after its current element.
void RunMeshingWorkers(const reader::LineStore& mainStore, const reader::SourceCallback& source,
                       const std::vector<ElementTypeGroup>& groups, size_t total,
                       FirstElement& first, const ElementMeshingFactory& makeMeshing,
                       const std::function<void(int32_t)>& reportProgress,
                       std::vector<MeshingWorkerState>& states, RenderScene& scene,
                       const std::atomic<bool>* stop = nullptr,
                       ifc_shared::WorkerCrew* crew = nullptr);
// Lends the faces of large items to the crew's idle members (WorkerCrew::Share). Each member
// reads the faces it takes over a line store of its own and a meshing made by `makeMeshing`,
// both made on its first task and kept until the spreader ends. The main tape must not change
// while the spreader lives.
class CrewFaceSpreader final : public meshing::FaceSpreader {
 public:
  CrewFaceSpreader(ifc_shared::WorkerCrew& crew, const reader::LineStore& mainStore,
                   const reader::SourceCallback& source, ElementMeshingFactory makeMeshing);
  ~CrewFaceSpreader() override;
  uint32_t IdleThreads() const override;
  void Run(size_t count, meshing::FaceReader& own, const FaceTask& task) override;
  void PrefaultForWriting(void* data, size_t bytes) const override;
  // Tasks the members have run (tests).
  uint64_t LentTasks() const { return lentTasks_.load(); }

 private:
  struct Helper;
  meshing::FaceReader& HelperFaces(uint32_t member);

  ifc_shared::WorkerCrew& crew_;
  const reader::LineStore& mainStore_;
  reader::SourceCallback source_;
  ElementMeshingFactory makeMeshing_;
  std::vector<std::unique_ptr<Helper>> helpers_;  // one per member, written by that member
  std::atomic<uint64_t> lentTasks_{0};
};
// The meshings of `makeMeshing`, lending the faces of their large items through `spreader` and
// the placing of their large meshes' vertices through `crew`.
ElementMeshingFactory LendingFaces(ElementMeshingFactory makeMeshing,
                                   meshing::FaceSpreader& spreader, ifc_shared::WorkerCrew& crew);

// Moves every worker's meshes into `scene` in worker order and unites the boxes; their packed
// vertices go onto the end of `packed`, in the same order.
void MergeWorkerScenes(std::vector<MeshingWorkerState>& states, RenderScene& scene,
                       std::vector<PackedMesh>& packed);
// Meshes every IFCREPRESENTATIONMAP into `scene`, in id order, as one meshing that fixes the
// coordination would; out of memory ends it with an err line. With more than one worker the
// maps after the one that fixed the coordination are dealt round-robin to workers over tapes
// and line stores of their own, and their meshes merged in map order. Anything else thrown
// leaves the call, after every worker has ended.
void MeshRepresentationMaps(reader::LineStore& store, const ElementMeshingFactory& makeMeshing,
                            RenderScene& scene);
void MeshRepresentationMaps(reader::LineStore& store, const reader::SourceCallback& source,
                            const ElementMeshingFactory& makeMeshing, uint32_t workerCount,
                            RenderScene& scene, const std::atomic<bool>* stop = nullptr,
                            ifc_shared::WorkerCrew* crew = nullptr);

// ---- Load runs ----
// Milliseconds spent in each phase of one load.
struct LoadPhaseTimes {
  double read = 0;          // file (or archive member) into memory
  double tokenise = 0;      // text to token tape
  double index = 0;         // line index
  double firstElement = 0;  // element listing and the first-element pass
  double meshing = 0;       // the workers, launch to join
  double merge = 0;         // worker scenes into the scene, and the fallback
  double passes = 0;        // the passes after the merge and the scene bounds
  double total = 0;
};

// Heap allocations made in each phase of one load, on every thread.
struct LoadPhaseCounts {
  uint64_t read = 0;
  uint64_t tokenise = 0;
  uint64_t index = 0;
  uint64_t firstElement = 0;
  uint64_t meshing = 0;
  uint64_t merge = 0;
  uint64_t passes = 0;
  uint64_t total = 0;
};

// Milliseconds of each pass over the merged scene.
struct ScenePassTimes {
  double textures = 0;  // collection and application
  double colourMaps = 0;
  double properties = 0;  // units and property sets
  double names = 0;
  double tree = 0;
  double elementBounds = 0;
  double featureEdges = 0;
};

// What one load did, for the inspection tool and the benchmarks.
struct LoadReport {
  LoadPhaseTimes times;
  LoadPhaseCounts allocations;  // zero unless LoadOptions::countAllocations was given
  LoadPhaseCounts workingSet;   // bytes of the process's working set as each phase ends
  size_t elementCount = 0;      // listed elements
  uint32_t workerCount = 0;
  uint32_t tokenisedParts = 0;  // 1: the text was tokenised on one thread
  uint32_t indexThreads = 0;
  uint64_t fileBytes = 0;  // the model text
  uint64_t tapeBytes = 0;  // tokens on the loading thread's tape
  bool textHeld = false;   // the text was read in blocks from the file held open
  bool fallbackRan = false;
  ScenePassTimes passTimes;
};

// AppendRenderMesh, the vertices of a large mesh placed in pieces lent to the crew's members
// that have run out of work (none: all on this thread); the mesh and the box are the same to
// the bit.
void AppendRenderMesh(const CachedGeometry& geometry, const GeometryPlacement& placement,
                      TypeCode type, ExpressID elementId, const std::string& typeName,
                      RenderScene& scene, ifc_shared::WorkerCrew* crew);
// Writes to every page of `bytes` reserved and unwritten bytes, so that the threads that share
// a large list's first writes take its page faults side by side: the platform's prefault holds
// the others' under Wine, whose lock of a range takes the whole process's.
void TouchPagesForWriting(void* data, size_t bytes);

// Appends one RenderMesh per usable placed shape of the element; an element whose flattening
// throws gets none. Out of memory while building the meshes propagates.
void AddElementMeshes(meshing::ShapeProcessor& processor, ExpressID elementId, TypeCode type,
                      const std::string& typeName, RenderScene& scene, GeometryCache& cache);
// At most one RenderMesh of one placed shape, its geometry taken from the processor into the
// cache on first use (or after the processor built it again).
void BuildRenderMesh(meshing::ShapeProcessor& processor, const meshing::PlacedShape& shape,
                     TypeCode type, ExpressID elementId, const std::string& typeName,
                     RenderScene& scene, GeometryCache& cache,
                     ifc_shared::WorkerCrew* crew = nullptr);
// The meshing of every load without a factory of its own.
ElementMeshingFactory ShapeProcessorMeshing();
// The same for a load of `workerCount` workers: their representation-map caches share the
// limit of one, so that more workers do not hold more copies of the maps.
ElementMeshingFactory ShapeProcessorMeshing(uint32_t workerCount);

// Runs one pass of a load; anything it throws is logged once at err with the pass's name and
// the load goes on.
void RunGuardedPass(const char* name, const std::function<void()>& pass);
// Gives every mesh of `packed` (in scene order) its vertices (UnpackMeshVertices) and boxes
// every other mesh (ComputeMeshBox), in shares of about equal size on `threads`, and empties
// `packed`. Out of memory is logged and leaves the meshes of its share not yet reached without
// vertices.
void UnpackAndBoxMeshes(RenderScene& scene, std::vector<PackedMesh>& packed,
                        const reader::PassThreads& threads = {});
// The scene's centre and radius, then every mesh's vertices and box (UnpackAndBoxMeshes on
// `threads`), each step guarded.
void FinishSceneBounds(RenderScene& scene, std::vector<PackedMesh>& packed,
                       const reader::PassThreads& threads = {});
// The box of `count` positions, each the first three of `stride` floats, as the mesh's box.
void SetMeshBox(const float* positions, size_t count, size_t stride, RenderMesh& mesh);

// ---- Scene passes ----
struct TextureSet;
struct IndexedColourMap;
// The texture and colour maps that the model gives the scene's meshes, read while the line store
// is there and applied once the meshes have their vertices.
struct MeshMaps {
  MeshMaps();
  ~MeshMaps();
  std::unique_ptr<TextureSet> textures;  // null when reading them failed
  std::vector<IndexedColourMap> colourMaps;
};
// Reads the texture and colour maps into `maps`, then, unless the scene is for a picture, runs
// units, property sets, names and the tree (one guard for these four).
void RunScenePasses(reader::LineStore& store, std::u16string_view modelPath,
                    const ZipMemberMap& members, const reader::PassThreads& threads,
                    RenderScene& scene, ScenePassTimes& times, MeshMaps& maps,
                    SceneUse use = SceneUse::kViewer);
// Textures, then colour maps, on the meshes with their vertices; each guarded. The texture pass
// opens a COM apartment for the image decoder when it first decodes an image; without one the
// images stay undecoded and the other passes run as ever.
void ApplyMeshMaps(MeshMaps& maps, RenderScene& scene, ScenePassTimes& times);
// Element boxes and feature edges, once the mesh boxes are set; each guarded. The edges run on
// `crew` when one is given.
void FinishScenePasses(RenderScene& scene, uint32_t threadCount, ScenePassTimes& times,
                       ifc_shared::WorkerCrew* crew = nullptr);
// The meshes of each geometry id, as indices into the scene's meshes.
IdMap<std::vector<uint32_t>> MeshesByGeometry(const RenderScene& scene);

// ---- Value lists ----
// Readers shared by the passes. The tape cursor stands at the value and is left behind it.
// A list of lists of exactly `width` numbers (REAL or INTEGER), appended to `out` as floats;
// false for anything else.
bool ReadRealTuples(reader::LineStore& store, size_t width, std::vector<float>& out);
// The same with INTEGERs only, as 1-based numbers (reader::ParseStepIndex: 0 is none).
bool ReadIndexTuples(reader::LineStore& store, size_t width, std::vector<uint32_t>& out);
// A flat list of INTEGERs as 1-based numbers; false when an element is no INTEGER.
bool ReadIndexList(reader::LineStore& store, std::vector<uint32_t>& out);

// Reads tokens from the cursor, which stands `depth` lists deep, to the end of the outermost of
// those lists (or to the line's end, left unread), calling visit(kind, depth, text) for every
// token that is no bracket; `text` is the payload of the kinds that carry one (its view dies
// with the next read). visit returns false to stop there.
template <typename Visit>
void WalkListTokens(reader::TokenTape& tape, int64_t depth, const Visit& visit) {
  using reader::TokenKind;
  while (depth > 0 && !tape.AtEnd()) {
    const TokenKind kind = tape.ReadTokenKind();
    if (kind == TokenKind::SET_BEGIN) {
      ++depth;
    } else if (kind == TokenKind::SET_END) {
      --depth;
    } else if (kind == TokenKind::LINE_END) {
      tape.UnreadByte();
      return;
    } else {
      std::string_view text;
      if (kind == TokenKind::STRING || kind == TokenKind::KEYWORD ||
          kind == TokenKind::ENUMERATION || kind == TokenKind::REAL || kind == TokenKind::INTEGER ||
          kind == TokenKind::BINARY) {
        text = tape.ReadText();
      } else {
        reader::SkipTokenPayload(tape, kind);
      }
      if (!visit(kind, depth, text)) return;
    }
  }
}

// ---- Names and GUIDs ----
// The 8-4-4-4-12 form (upper-case hex) of a 22-character IFC GlobalId; "" for any other length
// or a character outside the IFC base-64 alphabet. Of the first character only two bits count.
std::string ConvertGlobalIdToUuid(std::string_view globalId);
// Rebuilds elementInfo: Name and GlobalId of every element with a mesh that has either.
void ReadElementInfo(reader::LineStore& store, RenderScene& scene);

// ---- Spatial tree and element boxes ----
// Rebuilds spatialTree over IfcRelAggregates (first) and IfcRelContainedInSpatialStructure;
// the scene's tree stays as it was when this throws.
void BuildSpatialTree(reader::LineStore& store, RenderScene& scene);
// Names byte by byte with A-Z lowered, the shorter first, then the smaller id.
bool CompareTreeNodes(const vantrel::EntityTreeNode& a, const vantrel::EntityTreeNode& b);
// Rebuilds elementBounds: each element's union of its mesh boxes (meshes with vertices only).
void ComputeElementBounds(RenderScene& scene);

// ---- Units and property sets ----
constexpr uint32_t kMaxPropertyDepth = 20;  // complex members deeper than this are empty
// Members read under one top-level property; later ones are empty.
constexpr uint32_t kMaxPropertiesPerTopLevel = 10000;

// Rebuilds unitTexts and unitTypeTexts.
void ReadProjectUnits(reader::LineStore& store, RenderScene& scene);
// Rebuilds propertySets from IfcRelDefinesByProperties with an IfcPropertySet; needs the units.
// Up to `threads` threads read the relations when every chunk of the tape is in memory; the
// result is the same.
void ReadPropertySets(reader::LineStore& store, RenderScene& scene,
                      const reader::PassThreads& threads = {});
// One property (recursive for complex ones); all fields empty past the depth or for no line.
vantrel::IFCProperty ReadProperty(reader::LineStore& store, const RenderScene& scene, ExpressID id,
                                  uint32_t depth);
// The display text of the value at the cursor ("%f" reals, glyphs for empty and logical values).
std::string FormatStepValue(reader::LineStore& store);
// The STRING (or STRING or ENUMERATION) at the cursor decoded, else "" with the cursor kept.
std::string ReadStringArgumentText(reader::LineStore& store);
std::string ReadStringOrEnumText(reader::LineStore& store);
// ReadStringArgumentText at slot `slot` of line `id`; "" for a line that is not indexed.
std::string ReadLineStringArgument(reader::LineStore& store, ExpressID id, uint32_t slot);
// The table symbol; the SI look-ups give the name itself and the measure look-up "" otherwise.
std::string_view GetSIUnitSymbol(std::string_view name);
std::string_view GetSIPrefixSymbol(std::string_view name);
std::string_view GetMeasureUnitSymbol(std::string_view measureType);

// ---- Indexed colour maps ----
// One usable IfcIndexedColourMap.
struct IndexedColourMap {
  ExpressID faceSetId = 0;        // as the meshes' geometryId
  float opacity = 1.0f;           // 1 unless given
  std::vector<uint32_t> numbers;  // 1-based colour per triangle
  std::vector<float> colours;     // RGB, three floats each
};
// Every map whose face set has a mesh in the scene, with colour numbers that are INTEGERs and
// colours of three numbers, in the order of the map lines.
std::vector<IndexedColourMap> CollectIndexedColourMaps(reader::LineStore& store,
                                                       const RenderScene& scene);
// Per-vertex colours of the meshes of every map's face set whose triangle count matches, a
// later map over an earlier one; a colour number outside 1..count takes the first colour.
void ApplyIndexedColourMaps(const std::vector<IndexedColourMap>& maps, RenderScene& scene);

// ---- Feature edges ----
struct WeldKey {
  int64_t x = 0;
  int64_t y = 0;
  int64_t z = 0;
  friend bool operator==(const WeldKey&, const WeldKey&) = default;
};
uint64_t HashWeldKey(const WeldKey& key);
// A position over the weld tolerance rounded to the nearest whole number, halves away from
// zero, the same on both builds; 0 for a quotient that is not finite or does not fit 64 bits.
int64_t WeldCoordinate(double quotient);

// The edge work of one thread: its weld and edge tables are cleared, not freed, per mesh.
class FeatureEdgeWorker {
 public:
  // Fills allEdges and sharpEdges of a triangle mesh (its box set); others are left alone.
  void ComputeMeshEdges(double threshold, RenderMesh& mesh);
  // A mesh of kSpreadTriangles or more is welded and walked in `pieces` parts, lent to the idle
  // members of `crew` (null, or one piece: every mesh on this thread alone). The lists are the
  // same to the bit either way.
  void LendThrough(ifc_shared::WorkerCrew* crew, uint32_t pieces);
  static constexpr size_t kSpreadTriangles = size_t{1} << 16;
  static constexpr uint32_t kMaxPieces = 255;  // a vertex's owning piece is one byte
  // Welded id per vertex (six floats each), ids numbered as their position first occurs. The
  // view lives until the next call.
  std::span<const uint32_t> WeldVertices(const float* vertices, size_t vertexCount,
                                         const glm::dvec3& boxMin, const glm::dvec3& boxMax);

 private:
  // Both edge lists of `mesh` over the ids WeldVertices has just given its vertices.
  void ExtractFeatureEdges(RenderMesh& mesh, double threshold);
  // A weld key with the box's smallest key taken off each coordinate, packed into 64 bits;
  // every key of a position inside the box fits (the box spans at most 10^6 tolerances).
  struct PackedWeldSlot {
    uint64_t key = 0;
    uint32_t number = 0;  // welded id + 1; 0 empty
  };
  struct WeldSlot {
    WeldKey key;
    uint32_t number = 0;  // welded id + 1; 0 empty
  };
  // Welds through `table` with the keys `keyOf` makes (false for a position it cannot key),
  // which `hashOf` hashes; false, with the ids unfinished, as soon as one cannot be keyed.
  template <typename Slot, typename KeyOf, typename HashOf>
  bool WeldWith(const float* vertices, size_t vertexCount, reader::FlatTable<Slot>& table,
                KeyOf keyOf, HashOf hashOf);

  // One edge, listed at its smaller welded id. Its first triangle (the corner 3t + k that
  // starts it) gives its vertex pair and, through the mesh's triangle normals, the normal later
  // faces are held against.
  struct EdgeRecord {
    uint32_t larger = 0;          // the edge's larger welded id
    uint32_t next = 0;            // the next edge of the same smaller id, + 1; 0 ends the list
    uint64_t cornerAndState = 0;  // corner << 2 | kEdgeMetAgain | kEdgeSharp
  };
  static constexpr uint64_t kEdgeMetAgain = 1;
  static constexpr uint64_t kEdgeSharp = 2;
  // Met once (a boundary edge), or turned past the angle.
  static bool IsSharp(const EdgeRecord& edge) {
    return (edge.cornerAndState & (kEdgeMetAgain | kEdgeSharp)) != kEdgeMetAgain;
  }
  struct EdgeSlot {
    uint64_t key = 0;     // smaller welded id high, larger low
    uint32_t number = 0;  // record index + 1; 0 empty
  };
  // The edges a thread has made, in the order their first corners come.
  struct EdgeTable {
    std::vector<EdgeRecord> edges;
    reader::FlatTable<EdgeSlot> hubEdges;  // empty until a vertex passes kListedEdges
    void Clear(size_t reserve);
  };
  void AccumulateEdge(EdgeTable& table, const glm::dvec3& normal, double threshold, uint64_t corner,
                      uint32_t weldedA, uint32_t weldedB);
  // The edges are listed at their smaller welded id: a vertex has a few, made by triangles
  // met close together, so a look-up walks a short list in memory touched a moment before,
  // where a table over all edges would be read at random. A vertex's edges past the first
  // kListedEdges (the hub of a fan) go to a hash table instead, so no walk grows with the mesh.
  static constexpr uint32_t kListedEdges = 16;

  // Lists written before they are read: a spread mesh's pages are first touched by its pieces.
  template <typename T>
  using Unfilled = std::vector<T, reader::NoFillAllocator<T>>;
  reader::RecentPositions<12> recent_;
  Unfilled<uint32_t> welded_;
  uint32_t weldedCount_ = 0;
  reader::FlatTable<PackedWeldSlot> packedWeld_;
  reader::FlatTable<WeldSlot> wholeWeld_;
  EdgeTable edges_;
  Unfilled<glm::dvec3> normals_;       // per triangle of the mesh, its face normal unnormalised
  std::vector<uint32_t> vertexEdges_;  // per welded id: its first listed record + 1, 0 none

  // A spread mesh: piece p keys and walks a range of the vertices and of the triangles, and
  // owns the weld keys of one part of the hash range and the edges of one range of smaller
  // welded ids; between the steps each piece reads what all have written. False, with nothing
  // written, when a position has no packed key (the mesh is then welded on this thread).
  bool SpreadMeshEdges(double threshold, RenderMesh& mesh);
  // Runs piece(p) for every p below pieces_ through the crew; what a piece throws is thrown
  // here once all have ended.
  template <typename Piece>
  void RunPieces(const Piece& piece);
  struct FirstVertexSlot {
    uint64_t key = 0;
    uint32_t number = 0;  // the key's first vertex + 1; 0 empty
  };
  struct SpreadPart {
    reader::FlatTable<FirstVertexSlot> firsts;
    std::vector<uint32_t> firstsInRange;  // per vertex range, the keys of this part first met there
    uint32_t firstId = 0;                 // the welded id of the first key met in vertex range p
    EdgeTable edges;
    // Per triangle range, the edges (and the sharp ones) whose first corner is there; for
    // range p, where its edges go in the lists.
    std::vector<uint32_t> edgesInRange;
    std::vector<uint32_t> sharpInRange;
    size_t allStart = 0;
    size_t sharpStart = 0;
  };
  static constexpr uint8_t kCornerEdge = 1;
  static constexpr uint8_t kCornerSharpEdge = 2;
  ifc_shared::WorkerCrew* crew_ = nullptr;
  uint32_t pieces_ = 1;
  std::vector<SpreadPart> parts_;
  Unfilled<uint64_t> keys_;                      // per vertex, its packed weld key
  Unfilled<uint8_t> owners_;                     // per vertex, the piece that owns its key
  Unfilled<uint32_t> firstOf_;                   // per vertex, the first vertex of its key
  Unfilled<std::array<uint32_t, 3>> triangles_;  // welded ids; two equal: no edges
  Unfilled<uint8_t> cornerEdges_;                // per corner: 0, or the edge it starts
};

// Meshes start, start + stride, ... of `meshes` with one worker.
void RunEdgeTask(std::vector<RenderMesh>& meshes, size_t start, size_t stride, double threshold,
                 FeatureEdgeWorker& worker);
// Both edge lists of every triangle mesh on min(max(threadCount, 1), 8, meshes) threads;
// one thread runs on the caller's. Several run on `crew` when it has room for them, else on
// threads of their own.
void ComputeFeatureEdges(RenderScene& scene, uint32_t threadCount,
                         ifc_shared::WorkerCrew* crew = nullptr);

// ---- Textures ----
constexpr uint64_t kMaxTextureFileBytes = uint64_t{64} << 20;
// Images stop being attached once the scene's meshes hold this many bytes of pixels.
constexpr uint64_t kMaxScenePixelBytes = uint64_t{512} << 20;

enum class TextureSource : uint8_t { kMember, kFile, kBlob, kPixels };

// One image of a load, shared by the maps that name the same archive member, file or texture.
struct TextureImage {
  TextureSource source = TextureSource::kBlob;
  const std::vector<uint8_t>* member = nullptr;  // in the load's ZipMemberMap
  std::string path;                              // a file inside the model's folder
  std::vector<uint8_t> encoded;                  // a blob's bytes until decoded
  platform::DecodedImage decoded;                // pixel textures, and images once decoded
  bool decodeTried = false;
  uint32_t pendingUses = 0;  // meshes still to receive it
};

// One usable IfcIndexedTriangleTextureMap.
struct TextureMapping {
  ExpressID geometryId = 0;             // the face set, as the meshes' geometryId
  std::vector<float> texCoords;         // (u, v) per texture vertex
  std::vector<uint32_t> texCoordIndex;  // three 1-based texture vertices per triangle
  uint32_t image = 0;                   // into TextureSet::images
};

struct TextureSet {
  std::vector<TextureMapping> mappings;
  std::vector<TextureImage> images;
  std::string folder;  // the model's folder, UTF-8; empty: nothing is read from disk
};

// Every map with coordinates, indices and an image that exists. Image files are looked for in
// `members` (null: none) first, then in `modelFolder` only (platform::ResolvePathInFolder).
TextureSet CollectTextureMappings(reader::LineStore& store, std::string_view modelFolder,
                                  const ZipMemberMap* members);
// Texture coordinates for every mesh of a mapped face set whose triangle count matches, and
// the image, decoded once; one warning when the pixel limit leaves meshes untextured.
void ApplyTextureMappings(TextureSet& textures, RenderScene& scene);
// The same with another pixel limit (tests).
void ApplyTextureMappings(TextureSet& textures, RenderScene& scene, uint64_t maxPixelBytes);
// The hex digits of a blob texture's raster code (its last binary argument) after the first.
std::string FindBlobRasterCode(reader::LineStore& store, ExpressID textureId);
// Bytes of the hex pairs; pairs with another character are skipped, an odd last one ignored.
std::vector<uint8_t> DecodeHexBytes(std::string_view text);
// An IfcPixelTexture (IFC4 layout) as RGBA, its first listed row last; false, with `out`
// empty, unless the sizes are sound and the line holds a string per pixel.
bool ParsePixelTexture(reader::LineStore& store, ExpressID textureId, platform::DecodedImage& out);

// ---- Zip reader ----
// What the archive says about one member. From the central directory, or from the local
// header and data descriptor when the directory had to be recovered.
struct ZipEntryInfo {
  std::string name;            // stored bytes up to the first NUL, no conversion
  uint16_t versionMadeBy = 0;  // host system in the high byte; 0 when recovered
  uint16_t flags = 0;
  uint16_t method = 0;  // 0 stored, 8 deflated
  uint32_t crc = 0;
  uint32_t externalAttributes = 0;  // 0 when recovered
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint64_t localHeaderOffset = 0;  // in all parts joined in order
};

// A directory by the attributes of the host system that made it (DOS, Windows and VFAT: 0x10;
// Unix and macOS: S_IFDIR in the high 16 bits) or by a trailing '/' or '\'.
bool IsZipDirectory(const ZipEntryInfo& entry);

enum class ZipOpenResult { kOpened, kCannotOpenFile, kBroken };

// Reads zip archives: stored and deflated members, ZIP64, split archives (name.z01, name.z02,
// ... then the given file) and archives whose central directory is missing or damaged (members
// found from their local headers). No encryption, no writing. Declared sizes are checked
// against the bytes present before anything is allocated. Logs nothing: failures leave their
// reason in Error().
class ZipReader {
 public:
  ZipReader();
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // kCannotOpenFile when the file itself cannot be opened, kBroken for anything else that
  // stops the reading (a missing part too).
  [[nodiscard]] ZipOpenResult Open(std::string_view utf8Path);
  // An archive in memory that outlives the reader; a split archive's other parts are missing.
  [[nodiscard]] ZipOpenResult OpenMemory(std::string_view bytes);
  void Close();
  bool Recovered() const;  // the members come from a scan of local headers
  size_t EntryCount() const;

  [[nodiscard]] bool GoToFirstEntry();    // false without entries
  [[nodiscard]] bool GoToNextEntry();     // false after the last
  const ZipEntryInfo* EntryInfo() const;  // null without a current entry
  bool EntryIsDirectory() const;
  // The uncompressed size as a buffer length; -1 (reason in Error()) above 2,147,483,647, for
  // encryption, an unknown method, or sizes the member's compressed bytes cannot hold.
  int32_t EntryBufferLength();
  // Extracts the current entry into `dest` of exactly EntryBufferLength() bytes. False when
  // the data inflate to more or fewer bytes than declared or the CRC-32 differs.
  [[nodiscard]] bool ExtractEntry(uint8_t* dest, int32_t length);
  const std::string& Error() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ReadZippedModel with the members kept for textures capped at `capBytes` in total.
[[nodiscard]] bool ReadZippedModelWithCap(std::string_view utf8Path, std::string& modelText,
                                          ZipMemberMap& members, uint64_t capBytes);

// The path of part `diskNumber` (1-based) of the split archive whose last part is `lastPart`:
// the extension replaced by ".z01" ... ".z99", ".z100" and on.
std::string SplitPartPath(std::string_view lastPart, uint32_t diskNumber);

}  // namespace model
