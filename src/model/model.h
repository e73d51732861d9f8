// Model loading and scene: one model file into a RenderScene, the scene records the viewer
// draws and queries, and the capture of the process-wide log.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform.h"
#include "reader.h"

namespace vantrel {

using reader::ExpressID;
using reader::TypeCode;

// ---- Display records ----
// One property for display; all texts UTF-8.
struct IFCProperty {
  std::string name;
  std::string value;
  std::string unit;
  std::vector<IFCProperty> children;  // members of a complex property
};

// One node of the spatial tree; children sorted by name, then id.
struct EntityTreeNode {
  ExpressID expressId = 0;
  TypeCode typeCode = 0;
  std::string name;
  std::vector<EntityTreeNode> children;
};

}  // namespace vantrel

namespace model {

using reader::ExpressID;
using reader::IdMap;
using reader::TypeCode;
namespace ifc = reader::ifc;  // type codes by keyword: ifc::IFCWALL

// ---- Render scene ----
// Bound of an empty box: boxMin starts at +kEmptyBound and boxMax at -kEmptyBound per axis.
constexpr double kEmptyBound = 1e30;

struct PropertySetEntry {
  std::string name;
  std::vector<vantrel::IFCProperty> properties;
};

struct ElementInfo {
  std::string name;
  std::string ifcGuid;
  std::string expandedGuid;  // 8-4-4-4-12 upper-case hex, empty when the GUID is invalid
};

struct SpatialTree {
  std::vector<vantrel::EntityTreeNode> roots;
  std::vector<vantrel::EntityTreeNode> unassigned;
  bool hasUnassigned = false;
};

struct ElementBounds {
  glm::dvec3 boxMin{kEmptyBound};
  glm::dvec3 boxMax{-kEmptyBound};
};

// One placed geometry of one element, in viewer coordinates (Y up, metres). Owns its lists and
// is moved, never copied.
struct RenderMesh {
  RenderMesh() = default;
  RenderMesh(RenderMesh&&) noexcept = default;
  RenderMesh& operator=(RenderMesh&&) noexcept = default;
  RenderMesh(const RenderMesh&) = delete;
  RenderMesh& operator=(const RenderMesh&) = delete;

  std::vector<float> vertices;       // six per vertex: position, unit normal
  std::vector<float> uvs;            // two per vertex when textured
  std::vector<float> vertexColours;  // four per vertex when a colour map applies
  std::vector<uint32_t> indices;     // three per triangle; empty for polylines and points
  std::vector<uint32_t> sharpEdges;  // vertex index pairs
  std::vector<uint32_t> allEdges;    // vertex index pairs
  glm::vec4 colour{0.0f};
  ExpressID geometryId = 0;
  bool isPolyline = false;
  bool isPoints = false;
  uint32_t textureName = 0;            // GL texture name, 0 when none has been made
  std::vector<uint8_t> texturePixels;  // RGBA, emptied after upload
  int32_t textureWidth = 0;
  int32_t textureHeight = 0;
  glm::dvec3 boxMin{kEmptyBound};  // of the float positions, set at the end of a load
  glm::dvec3 boxMax{-kEmptyBound};
  std::string typeName;  // CamelCase IFC type name
  ExpressID elementId = 0;
};

// The loaded model. An empty scene has no meshes, empty maps and tree, the empty box, centre 0
// and radius 1.
struct RenderScene {
  std::vector<RenderMesh> meshes;
  IdMap<std::vector<PropertySetEntry>> propertySets;
  IdMap<ElementInfo> elementInfo;
  IdMap<std::string> unitTexts;
  std::unordered_map<std::string, std::string> unitTypeTexts;
  SpatialTree spatialTree;
  IdMap<ElementBounds> elementBounds;
  glm::dvec3 boxMin{kEmptyBound};
  glm::dvec3 boxMax{-kEmptyBound};
  glm::dvec3 centre{0.0};
  double radius = 1.0;
};

RenderScene MakeRenderScene();
// Frees every mesh and record and restores the empty box, centre and radius. GL texture names
// are dropped without deletion: release them first where a context made them.
void ResetRenderScene(RenderScene& scene);

// ---- Load ----
// What a load's scene is for.
enum class SceneUse : uint8_t {
  kViewer,   // everything the viewer draws and reads out
  kPicture,  // a thumbnail: the meshes with their colours and textures, and the box only
};

class ElementMeshing;  // the meshing of one load thread (internal)
struct LoadReport;     // what one load did (internal)

// Makes the meshing of one thread. `coordinateToOrigin`: the first placed solid fixes the
// coordination matrix; otherwise `coordination` (when not null) is used as already fixed.
using ElementMeshingFactory = std::function<std::unique_ptr<ElementMeshing>(
    reader::LineStore& store, bool coordinateToOrigin, const glm::dmat4* coordination)>;

// The hardware thread count clamped to 1..8: the workers of a load that is given no count.
uint32_t DefaultWorkerCount();

// How one load runs; the defaults are the viewer's.
struct LoadOptions {
  // The threads of the reading passes, the meshing and the scene passes; a load takes 1 to 8.
  uint32_t workerCount = DefaultWorkerCount();
  ElementMeshingFactory makeMeshing;   // empty: one shape processor per thread
  platform::MessageObserver observer;  // receives the progress messages in place of a window
  // Set (by another thread) when the viewer no longer wants the load: nothing more is posted
  // and the load ends at the next element or phase with what it has, returning false.
  const std::atomic<bool>* stop = nullptr;
  LoadReport* report = nullptr;  // filled when given
  // Tape chunk and read buffer; tests and the fuzz target take small ones so that a tiny model
  // does not map two 64 MiB buffers.
  uint64_t tapeChunkSize = reader::TokenTape::kDefaultChunkSize;
  // The heap allocations the process has made so far (a benchmark's counting allocator); the
  // report then holds those of each phase.
  uint64_t (*countAllocations)() = nullptr;
  // False reads a plain file whole into memory instead of holding it open and reading it in
  // blocks (the same scene either way).
  bool holdFile = true;
  // A picture's scene has no units, property sets, names, tree, element boxes or feature edges.
  SceneUse use = SceneUse::kViewer;
};

// Loads the ".ifc" or ".ifczip" file at `path` into `scene` on the calling thread, posting
// progress 0 to 100 to the parent of `progressWindow` (null: nothing posted). True exactly when
// the scene holds a mesh afterwards. Allocation failures outside the guarded passes propagate.
bool LoadModel(std::u16string_view path, RenderScene& scene, platform::WindowHandle progressWindow,
               const LoadOptions& options = LoadOptions{});

// ---- Render meshes ----
// The vertex data of one geometry kept for the rest of a worker's run: six doubles per vertex
// (position, normal) untransformed, three indices per triangle.
struct CachedGeometry {
  std::vector<double> vertexData;
  std::vector<uint32_t> indices;
  bool isLine = false;
  bool isPoints = false;
};

// Geometry id to the data taken out of one shape processor's geometry map, for the rest of one
// worker's run. An id the processor has filled again (another element's variant) is taken anew.
using GeometryCache = IdMap<CachedGeometry>;

// Worth a RenderMesh: vertices present, and triangles unless it is a line geometry.
bool IsDrawableGeometry(const CachedGeometry& geometry);

// The colour of a mesh whose placed shape carries none, by the element's type.
glm::vec4 DefaultElementColour(TypeCode type);

// Where and how one geometry is drawn for one element.
struct GeometryPlacement {
  glm::dmat4 transform{1.0};  // geometry to viewer coordinates, column-major
  glm::dvec4 colour{0.0};
  bool hasColour = false;  // false: DefaultElementColour of the type
  ExpressID geometryId = 0;
};

// Appends one RenderMesh of `geometry` placed by `placement` to the scene and grows the scene
// box with the transformed positions. Appends nothing for geometry without vertices or with
// indices past its vertices (logged at err).
void AppendRenderMesh(const CachedGeometry& geometry, const GeometryPlacement& placement,
                      TypeCode type, ExpressID elementId, const std::string& typeName,
                      RenderScene& scene);

// ---- Scene bounds ----
// Moves the worker's meshes onto the end of the scene's and unions the boxes; the worker
// scene is left without meshes.
void MergeWorkerScene(RenderScene& worker, RenderScene& scene);
// Centre and half-diagonal of the scene box; centre 0 and radius 1 for an empty, degenerate
// (below 1e-6) or non-finite box.
void ComputeSceneCentre(RenderScene& scene);
// A mesh with vertices gets the box of its float positions; others keep theirs.
void ComputeMeshBox(RenderMesh& mesh);

// ---- Log capture ----
// The host's log receiver: level number (0 trace .. 6 off) and the message as NUL-terminated
// UTF-8, called on the logging thread.
using LogCallback = void (*)(int level, const char* text);

// Guards the logging set-up and the emptying of the ring. Never log while holding it.
std::mutex& LogConfigMutex();
// Idempotent set-up of the default logger (ring and callback sinks attached, level set).
// The caller holds LogConfigMutex.
void ConfigureLogging();
// Removes every line from the ring. The caller holds LogConfigMutex.
void ClearLogRing();
// The newest lines of the ring (at most 400, oldest first), each ending in "\r\n". Takes
// LogConfigMutex: never call it while holding that.
std::vector<std::u16string> SnapshotLogLines();
// Whether the first ConfigureLogging has made the ring yet. Takes LogConfigMutex.
bool LogRingExists();
// Installs, replaces or (with nullptr) removes the host's callback, forwarding messages at or
// above `level` (clamped to 0..6). On return no other thread is still inside the previous
// callback; a call from inside the callback itself does not wait for itself.
void SetLogCallback(LogCallback callback, int level);

// ---- Model file reading ----
// Lower-cased base name of every member of an ".ifczip" archive but the model, to its bytes.
using ZipMemberMap = std::unordered_map<std::string, std::vector<uint8_t>>;

// The members kept for texture lookup hold at most this many bytes together.
constexpr uint64_t kMaxMemberMapBytes = uint64_t{512} << 20;

// The model file's bytes as stored into `modelText`; a path whose extension is ".ifczip"
// (ASCII case ignored) is read by ReadZippedModel. False, with `modelText` and `members`
// empty, when nothing was read; a file that cannot be opened or is empty logs nothing.
[[nodiscard]] bool ReadModelFile(std::u16string_view path, std::string& modelText,
                                 ZipMemberMap& members);
[[nodiscard]] bool ReadModelFile(std::string_view utf8Path, std::string& modelText,
                                 ZipMemberMap& members);
// The archive's first member with the extension "ifc" that is no directory, holds 1 to
// 2,147,483,647 bytes and extracts cleanly becomes `modelText`; later members that pass the
// same tests fill `members` up to kMaxMemberMapBytes. False when no model member was found
// (one err line unless the file cannot be opened); skipped members log one warning each.
[[nodiscard]] bool ReadZippedModel(std::u16string_view path, std::string& modelText,
                                   ZipMemberMap& members);
[[nodiscard]] bool ReadZippedModel(std::string_view utf8Path, std::string& modelText,
                                   ZipMemberMap& members);

// The text of one model for one load: the file held open and read block by block where the
// platform allows it, otherwise its bytes read (or an archive member inflated) into memory.
// Move-only.
class ModelText {
 public:
  // The text's length in bytes; 0 before Open and after Release.
  uint64_t Length() const;
  // The bytes in memory; empty for a held file, whose bytes only the source reads.
  std::string_view Bytes() const { return owned_; }
  bool IsHeld() const { return held_.IsOpen(); }
  // Copies up to `count` bytes from `offset`; fewer only past the end, or where a held file
  // could not be read, which Intact() then reports. Any thread may call it.
  uint64_t ReadAt(uint64_t offset, uint8_t* dest, uint64_t count) const;
  // False when a held file was seen to change (shrink, grow or be rewritten) since Open, or a
  // read of it came short: what was read from it is not the model.
  bool Intact() const;
  // Closes or frees the text.
  void Release();

 private:
  friend bool OpenModelText(std::u16string_view path, ModelText& text, ZipMemberMap& members,
                            bool holdFile);
  platform::HeldFile held_;
  std::string owned_;
};

// ReadModelFile for a load: a plain file is held open (the tokenizer's threads read it in
// blocks into buffers of their own); one a writer holds, or any with `holdFile` false, is
// read as ReadModelFile reads it. False, with nothing held, when nothing was read.
[[nodiscard]] bool OpenModelText(std::u16string_view path, ModelText& text, ZipMemberMap& members,
                                 bool holdFile = true);

// ---- Progress ----
// Sends a load's ProgressNotifications to the parent of the viewer window.
class ProgressReporter {
 public:
  // A null `viewer` reports nothing. The parent is resolved here, once. `stop`, when given, is
  // set by the viewer when its window is destroyed; nothing is posted once it is seen set.
  explicit ProgressReporter(platform::WindowHandle viewer, const std::atomic<bool>* stop = nullptr,
                            platform::MessageObserver observer = {});
  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;

  // Posts `percent` when it is above the last posted value, so the parent never sees the
  // progress step back while several workers report at once. Callable from any thread.
  void ReportProgress(int32_t percent);
  int32_t LastPosted() const { return lastPercent_.load(); }

 private:
  platform::WindowHandle viewer_;
  platform::WindowHandle parent_;
  const std::atomic<bool>* stop_;
  platform::MessageObserver observer_;
  // The last posted percentage, -1 before the first; read by every reporting thread, written
  // under postMutex_ together with the post, so posts leave in the order of their values.
  std::atomic<int32_t> lastPercent_{-1};
  std::mutex postMutex_;
};

// ---- Model bytes ----
// The tokenizer's source over the model text: copies up to `maxCount` bytes (at most 4 GiB - 1)
// from `offset` and returns the count, 0 at or past the end. Adds the count to `lentBytes`;
// while that held less than the text's length, reports 5 + lentBytes * 25 / length first.
// Safe to call from several threads at once.
uint32_t ReadModelBytes(const std::string& modelText, std::atomic<uint64_t>& lentBytes,
                        ProgressReporter& reporter, uint8_t* dest, uint64_t offset,
                        uint64_t maxCount);
// ReadModelBytes as a SourceCallback. Copies share the three objects, which must outlive every
// tape reading through it.
reader::SourceCallback ModelBytesSource(const std::string& modelText,
                                        std::atomic<uint64_t>& lentBytes,
                                        ProgressReporter& reporter);
// The same blocks lent in place, for the loading thread's tokenising: the same count and
// progress, without a copy of the text.
reader::SourceView ModelBytesView(const std::string& modelText, std::atomic<uint64_t>& lentBytes,
                                  ProgressReporter& reporter);
// The source over a load's text, held or in memory, and the view of a text in memory; both
// read as an empty input once it is released.
reader::SourceCallback ModelBytesSource(const ModelText& modelText,
                                        std::atomic<uint64_t>& lentBytes,
                                        ProgressReporter& reporter);
reader::SourceView ModelBytesView(const ModelText& modelText, std::atomic<uint64_t>& lentBytes,
                                  ProgressReporter& reporter);

}  // namespace model
