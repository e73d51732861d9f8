// Elements into render meshes over one shape processor per thread: the geometry cache, the
// render-mesh builder and the meshing the load pipeline uses by default.
#include <glm/gtc/type_ptr.hpp>
#include <new>
#include <optional>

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
  CachedGeometry taken;
  taken.vertexData = std::move(mesh->vertexData);
  taken.indices = std::move(mesh->indexData);
  taken.isLine = mesh->isLine;
  taken.isPoints = mesh->isPoints;
  mesh->vertexData = {};
  mesh->indexData = {};
  mesh->vertexCount = 0;
  mesh->triangleCount = 0;
  // The face planes describe the moved triangles and mean nothing without them.
  mesh->planeIds = {};
  mesh->planes = {};
  mesh->planesBuilt = false;
  CachedGeometry& slot = cache[id];
  slot = std::move(taken);
  return &slot;
}

// The load's view of one shape processor and its cache.
class ProcessorMeshing final : public ElementMeshing {
 public:
  ProcessorMeshing(reader::LineStore& store, bool coordinateToOrigin,
                   const glm::dmat4* coordination)
      : processor_(store, store.Registry(), coordinateToOrigin, kSegmentMeetDistance,
                   kOnSurfaceDistance, kRayStartSlack, kEdgeFunctionSlack, kPlaneTolerance,
                   kPlanePasses, kOpeningUnionThreshold) {
    if (coordination) {
      processor_.coordinationMatrix = *coordination;
      processor_.coordinationSet = true;
    }
  }

  bool PlacesShapes(ExpressID elementId) override {
    pending_.reset();
    meshing::FlatMesh flat = processor_.GetFlatMesh(elementId);
    if (flat.shapes.empty()) return false;
    pending_ = std::move(flat);
    return true;
  }

  glm::dmat4 CoordinationMatrix() const override { return processor_.coordinationMatrix; }

  void AddElementMeshes(ExpressID elementId, TypeCode type, const std::string& typeName,
                        RenderScene& scene) override {
    // The element PlacesShapes has just flattened is not meshed a second time.
    if (pending_ && pending_->expressID == elementId) {
      meshing::FlatMesh flat = std::move(*pending_);
      pending_.reset();
      for (const meshing::PlacedShape& shape : flat.shapes) {
        BuildRenderMesh(processor_, shape, type, elementId, typeName, scene, cache_);
      }
    } else {
      pending_.reset();
      model::AddElementMeshes(processor_, elementId, type, typeName, scene, cache_);
    }
    // Every geometry an element places was built (or restored from the representation-map
    // cache) by that element's own flattening, so the next element takes it from the processor
    // again: only the element's own repeated placements read the cache. Dropping the entries
    // here keeps a worker from holding a double-precision copy of everything it has meshed.
    // A fresh map, not clear(): clearing would wipe the slots of the largest element again
    // after every later one.
    if (!cache_.empty()) cache_ = GeometryCache();
  }

 private:
  meshing::ShapeProcessor processor_;
  GeometryCache cache_;
  std::optional<meshing::FlatMesh> pending_;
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
                     RenderScene& scene, GeometryCache& cache) {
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
  AppendRenderMesh(*geometry, placement, type, elementId, typeName, scene);
}

ElementMeshingFactory ShapeProcessorMeshing() {
  return [](reader::LineStore& store, bool coordinateToOrigin, const glm::dmat4* coordination) {
    return std::unique_ptr<ElementMeshing>(
        std::make_unique<ProcessorMeshing>(store, coordinateToOrigin, coordination));
  };
}

}  // namespace model
