// Elements into render meshes over one shape processor per thread: the geometry cache, the
// render-mesh builder and the meshing the load pipeline uses by default.
#include <algorithm>
#include <glm/gtc/type_ptr.hpp>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "meshing.h"
#include "model_internal.h"

namespace model {

namespace {

// Every processor of a load gets the same seven numbers.
constexpr double kSegmentMeetDistance = 1e-4;
constexpr double kOnSurfaceDistance = 3e-4;
constexpr double kRayStartSlack = 3e-4;
constexpr double kEdgeFunctionSlack = 1e-10;
constexpr double kPlaneTolerance = 1e-4;
constexpr double kPlanePasses = 10.0;
constexpr double kOpeningUnionThreshold = 150.0;

// Takes the processor's geometry `id` into the cache when the processor holds data for it: a
// first use, or a geometry the processor has built again since (another element's variant of
// a shared item, cut by its own openings or turned over by its own mirror). The processor keeps
// an entry without vertices or triangles, so nothing of it reads the moved-out lists.
const CachedGeometry* TakeGeometry(meshing::ShapeProcessor& processor, ExpressID id,
                                   GeometryCache& cache) {
  geometry::ShapeMesh* mesh = processor.geometryMap.find(id);
  if (mesh == nullptr || (mesh->vertexData.empty() && mesh->indexData.empty())) {
    return cache.find(id);
  }
  if (mesh->vertexData.empty() || (!mesh->isLine && mesh->indexData.empty())) return nullptr;
  CachedGeometry& slot = cache[id];
  geometry::BufferPool& buffers = processor.Reader().Buffers();
  buffers.Give(slot.vertexData);
  buffers.Give(slot.indices);
  slot.vertexData = std::move(mesh->vertexData);
  slot.indices = std::move(mesh->indexData);
  slot.isLine = mesh->isLine;
  slot.isPoints = mesh->isPoints;
  mesh->vertexData = {};
  mesh->indexData = {};
  mesh->vertexCount = 0;
  mesh->triangleCount = 0;
  // The face planes describe the moved triangles and mean nothing without them; their storage
  // goes to the worker's next meshes.
  buffers.Give(mesh->planeIds);
  buffers.Give(mesh->planes);
  mesh->planesBuilt = false;
  return &slot;
}

// Above this many entries an element's cache is dropped rather than cleared, so that clearing
// never wipes a large index again after every later element.
constexpr size_t kKeptCacheEntries = 256;

// The load's view of one shape processor and its cache.
class ProcessorMeshing final : public ElementMeshing {
 public:
  ProcessorMeshing(reader::LineStore& store, bool coordinateToOrigin,
                   const glm::dmat4* coordination,
                   std::shared_ptr<const geometry::RelationMaps> relations)
      : processor_(store, store.Registry(), coordinateToOrigin, kSegmentMeetDistance,
                   kOnSurfaceDistance, kRayStartSlack, kEdgeFunctionSlack, kPlaneTolerance,
                   kPlanePasses, kOpeningUnionThreshold, std::move(relations)) {
    if (coordination) {
      processor_.coordinationMatrix = *coordination;
      processor_.coordinationSet = true;
    }
  }

  bool PlacesShapes(ExpressID elementId) override {
    pending_.reset();
    meshing::FlatMesh flat;
    // A map is flattened as AddElementMeshes flattens it, without a copy kept.
    processor_.GetFlatMesh(elementId, flat,
                           processor_.Store().GetLineType(elementId) != ifc::IFCREPRESENTATIONMAP);
    if (flat.shapes.empty()) return false;
    pending_ = std::move(flat);
    return true;
  }

  meshing::ShapeProcessor* Processor() override { return &processor_; }
  glm::dmat4 CoordinationMatrix() const override { return processor_.coordinationMatrix; }
  bool CoordinationFixed() const override { return processor_.coordinationSet; }
  void SetCacheByteLimit(uint64_t bytes) { processor_.SetCacheByteLimit(bytes); }
  void LendMeshesThrough(ifc_shared::WorkerCrew* crew) override { crew_ = crew; }

  void AddElementMeshes(ExpressID elementId, TypeCode type, const std::string& typeName,
                        RenderScene& scene) override {
    // The element PlacesShapes has just flattened is not meshed a second time.
    if (pending_ && pending_->expressID == elementId) {
      std::swap(flat_, *pending_);
      pending_.reset();
      BuildShapes(type, elementId, typeName, scene);
    } else {
      pending_.reset();
      bool flattened = true;
      try {
        // Only the fallback meshes maps as elements, each once: a copy kept of one would
        // never be read, and its pages cost as much as its meshing's own.
        processor_.GetFlatMesh(elementId, flat_, type != ifc::IFCREPRESENTATIONMAP);
      } catch (...) {
        // The element gets no meshes.
        flattened = false;
      }
      if (flattened) BuildShapes(type, elementId, typeName, scene);
    }
    // Every geometry an element places was built (or restored from the representation-map
    // cache) by that element's own flattening, so the next element takes it from the processor
    // again: only the element's own repeated placements read the cache. Emptying it here keeps
    // a worker from holding a double-precision copy of everything it has meshed; the storage
    // goes back to the worker's pool for the next element's meshes.
    ReleaseElementGeometries();
    if (cache_.empty()) return;
    geometry::BufferPool& buffers = processor_.Reader().Buffers();
    for (auto& [geometryId, geometry] : cache_) {
      buffers.Give(geometry.vertexData);
      buffers.Give(geometry.indices);
    }
    if (cache_.size() > kKeptCacheEntries) {
      cache_ = GeometryCache();
    } else {
      cache_.clear();
    }
  }

 private:
  void BuildShapes(TypeCode type, ExpressID elementId, const std::string& typeName,
                   RenderScene& scene) {
    for (const meshing::PlacedShape& shape : flat_.shapes) {
      BuildRenderMesh(processor_, shape, type, elementId, typeName, scene, cache_, crew_);
    }
  }

  // What the element's meshing stored and the renderer did not take (its openings, the uncut
  // items its openings were cut from) is never read again: an item is meshed anew, or restored
  // from the representation-map cache, by each element that places it. The entries stay, with
  // their lists back in the worker's pool, so that a worker does not hold every opening of its
  // share of the model until it ends.
  void ReleaseElementGeometries() {
    geometry::BufferPool& buffers = processor_.Reader().Buffers();
    for (auto entry = processor_.geometryMap.begin() + static_cast<std::ptrdiff_t>(released_);
         entry != processor_.geometryMap.end(); ++entry) {
      buffers.Give(entry->second);
    }
    released_ = processor_.geometryMap.size();
  }

  meshing::ShapeProcessor processor_;
  size_t released_ = 0;  // geometryMap entries before this one belong to elements done
  GeometryCache cache_;
  meshing::FlatMesh flat_;  // the element being built; its list keeps its storage
  std::optional<meshing::FlatMesh> pending_;
  ifc_shared::WorkerCrew* crew_ = nullptr;  // lends the placing of large meshes' vertices
};

// The relation maps of the model a factory's processors mesh, built by the first of them and
// shared by the others. Guarded by its mutex: workers make their processors at once.
struct SharedRelationMaps {
  std::mutex mutex;
  const reader::LineIndex* index = nullptr;  // the model the maps belong to
  std::shared_ptr<const geometry::RelationMaps> maps;

  std::shared_ptr<const geometry::RelationMaps> For(reader::LineStore& store) {
    std::lock_guard<std::mutex> lock(mutex);
    // Every copy of a line store shares the index of its model, so the maps are built once per
    // model whichever thread comes first.
    if (index != &store.Index() || !maps) {
      maps = geometry::BuildRelationMaps(store);
      index = &store.Index();
    }
    return maps;
  }
};

}  // namespace

void AddElementMeshes(meshing::ShapeProcessor& processor, ExpressID elementId, TypeCode type,
                      const std::string& typeName, RenderScene& scene, GeometryCache& cache) {
  meshing::FlatMesh flat;
  try {
    flat = processor.GetFlatMesh(elementId);
  } catch (...) {
    return;
  }
  for (const meshing::PlacedShape& shape : flat.shapes) {
    BuildRenderMesh(processor, shape, type, elementId, typeName, scene, cache);
  }
}

void BuildRenderMesh(meshing::ShapeProcessor& processor, const meshing::PlacedShape& shape,
                     TypeCode type, ExpressID elementId, const std::string& typeName,
                     RenderScene& scene, GeometryCache& cache, ifc_shared::WorkerCrew* crew) {
  const CachedGeometry* geometry = nullptr;
  try {
    geometry = TakeGeometry(processor, shape.geometryExpressID, cache);
  } catch (...) {
    return;
  }
  if (geometry == nullptr || !IsDrawableGeometry(*geometry)) return;
  GeometryPlacement placement;
  placement.transform = shape.transformation;
  placement.colour = shape.color;
  placement.hasColour = shape.hasColor;
  placement.geometryId = shape.geometryExpressID;
  AppendRenderMesh(*geometry, placement, type, elementId, typeName, scene, crew);
}

ElementMeshingFactory ShapeProcessorMeshing() { return ShapeProcessorMeshing(1); }

ElementMeshingFactory ShapeProcessorMeshing(uint32_t workerCount) {
  auto shared = std::make_shared<SharedRelationMaps>();
  // Workers meet the placements of one map in turns (the elements are dealt round-robin), so
  // a map is seldom placed twice by one worker of many: a share of the limit costs few hits.
  const uint64_t cacheBytes = meshing::kCacheByteLimit / std::max<uint32_t>(workerCount, 1);
  return [shared, cacheBytes](reader::LineStore& store, bool coordinateToOrigin,
                              const glm::dmat4* coordination) {
    auto meshing = std::make_unique<ProcessorMeshing>(store, coordinateToOrigin, coordination,
                                                      shared->For(store));
    meshing->SetCacheByteLimit(cacheBytes);
    return std::unique_ptr<ElementMeshing>(std::move(meshing));
  };
}

}  // namespace model
