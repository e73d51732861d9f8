// The render scene: construction and reset, placed geometry into render meshes, default
// colours by type, the scene and mesh boxes, and the meshes of each geometry.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>

#include "ifc_shared.h"
#include "model.h"
#include "model_internal.h"

namespace model {

namespace {

void GrowBox(glm::dvec3& boxMin, glm::dvec3& boxMax, const glm::dvec3& point) {
  boxMin = glm::min(boxMin, point);
  boxMax = glm::max(boxMax, point);
}

bool IsFinite(const glm::dvec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The unit normal of the vertex at `in` (position, then normal) in viewer coordinates.
glm::vec3 RenderNormal(const glm::dmat3& normalMatrix, const double* in) {
  glm::dvec3 n = normalMatrix * glm::dvec3(in[3], in[4], in[5]);
  // A zero normal in the geometry has no direction to keep; it stays zero instead of NaN.
  const double length = glm::length(n);
  n = length > 0.0 && std::isfinite(length) ? n * (1.0 / length) : glm::dvec3(0.0);
  return glm::vec3(static_cast<float>(n.x), static_cast<float>(n.y), static_cast<float>(n.z));
}

// Meshes of this many vertices or more are placed in pieces of about kLentPieceVertices by the
// crew's members that have run out of work, when the load has a crew.
constexpr size_t kLentRenderVertices = 65536;
constexpr size_t kLentPieceVertices = 16384;

// The placed position of the vertex at `in` (position, then normal), written with its normal
// as six floats to `out`.
glm::dvec3 PlaceVertex(const glm::dmat4& m, const glm::dmat3& normalMatrix, const double* in,
                       float* out) {
  const glm::dvec3 p = glm::dvec3(m * glm::dvec4(in[0], in[1], in[2], 1.0));
  const glm::vec3 n = RenderNormal(normalMatrix, in);
  out[0] = static_cast<float>(p.x);
  out[1] = static_cast<float>(p.y);
  out[2] = static_cast<float>(p.z);
  out[3] = n.x;
  out[4] = n.y;
  out[5] = n.z;
  return p;
}

}  // namespace

RenderScene MakeRenderScene() { return RenderScene{}; }

void ResetRenderScene(RenderScene& scene) { scene = RenderScene{}; }

bool IsDrawableGeometry(const CachedGeometry& geometry) {
  if (geometry.vertexData.empty()) return false;
  return geometry.isLine || !geometry.indices.empty();
}

glm::vec4 DefaultElementColour(TypeCode type) {
  switch (type) {
    case ifc::IFCWALL:
    case ifc::IFCWALLSTANDARDCASE:
      return {0.9f, 0.9f, 0.9f, 1.0f};
    case ifc::IFCDOOR:
      return {0.55f, 0.3f, 0.15f, 1.0f};
    case ifc::IFCBEAM:
      return {0.75f, 0.7f, 0.7f, 1.0f};
    case ifc::IFCMEMBER:
    case ifc::IFCRAILING:
      return {0.65f, 0.6f, 0.6f, 1.0f};
    case ifc::IFCSLAB:
      return {0.4f, 0.4f, 0.4f, 1.0f};
    case ifc::IFCPLATE:
      return {0.8f, 0.8f, 0.8f, 1.0f};
    case ifc::IFCWINDOW:
      return {0.75f, 0.8f, 0.75f, 0.3f};
    case ifc::IFCSITE:
      return {0.75f, 0.8f, 0.65f, 1.0f};
    default:
      return {0.7f, 0.7f, 0.7f, 1.0f};
  }
}

void AppendRenderMesh(const CachedGeometry& geometry, const GeometryPlacement& placement,
                      TypeCode type, ExpressID elementId, const std::string& typeName,
                      RenderScene& scene) {
  AppendRenderMesh(geometry, placement, type, elementId, typeName, scene, nullptr);
}

void AppendRenderMesh(const CachedGeometry& geometry, const GeometryPlacement& placement,
                      TypeCode type, ExpressID elementId, const std::string& typeName,
                      RenderScene& scene, ifc_shared::WorkerCrew* crew) {
  const size_t vertexCount = geometry.vertexData.size() / 6;
  if (vertexCount == 0) return;
  // The viewer draws straight from these indices, so one past the vertices would read out of
  // bounds in the host; such a geometry is a meshing fault, not something to draw.
  if (!geometry.isLine && geometry.indices.size() % 3 != 0) {
    spdlog::error("[AppendRenderMesh()] geometry #{} of #{} has {} indices, not whole triangles",
                  placement.geometryId, elementId, geometry.indices.size());
    return;
  }
  for (uint32_t index : geometry.indices) {
    if (index >= vertexCount) {
      spdlog::error("[AppendRenderMesh()] geometry #{} of #{} has index {} past its {} vertices",
                    placement.geometryId, elementId, index, vertexCount);
      return;
    }
  }

  RenderMesh mesh;
  mesh.colour = placement.hasColour ? glm::vec4(placement.colour) : DefaultElementColour(type);
  mesh.isPolyline = geometry.isLine && !geometry.isPoints;
  mesh.isPoints = geometry.isLine && geometry.isPoints;

  const glm::dmat4& m = placement.transform;
  // A singular transform has no inverse; its normals have no direction and stay zero.
  const glm::dmat3 linear(m);
  const double determinant = glm::determinant(linear);
  const glm::dmat3 normalMatrix = determinant != 0.0 && std::isfinite(determinant)
                                      ? glm::transpose(glm::inverse(linear))
                                      : glm::dmat3(0.0);
  const size_t pieces =
      crew != nullptr && vertexCount >= kLentRenderVertices ? vertexCount / kLentPieceVertices : 1;
  if (pieces <= 1) {
    // Room without zeros written first, and the box grown in locals: the list is written once,
    // and the scene's box is not stored and read back for every vertex.
    mesh.vertices.reserve(vertexCount * 6);
    glm::dvec3 boxMin = scene.boxMin;
    glm::dvec3 boxMax = scene.boxMax;
    const double* in = geometry.vertexData.data();
    for (size_t v = 0; v < vertexCount; ++v, in += 6) {
      float out[6];
      GrowBox(boxMin, boxMax, PlaceVertex(m, normalMatrix, in, out));
      mesh.vertices.insert(mesh.vertices.end(), out, out + 6);
    }
    scene.boxMin = boxMin;
    scene.boxMax = boxMax;
  } else {
    // The vertices of a large mesh are placed in pieces by the members that have run out of
    // work, which first give the list its pages: those first writes are most of the pass. Each
    // piece grows a box from the scene's, and the boxes are joined in piece order, which keeps
    // the first of equal bounds as one pass over the vertices keeps it.
    auto range = [vertexCount, pieces](size_t k) {
      return std::pair<size_t, size_t>{vertexCount * k / pieces, vertexCount * (k + 1) / pieces};
    };
    mesh.vertices.reserve(vertexCount * 6);
    crew->Share(pieces, [&](size_t k, uint32_t) {
      const auto [begin, end] = range(k);
      TouchPagesForWriting(mesh.vertices.data() + 6 * begin, 6 * (end - begin) * sizeof(float));
    });
    mesh.vertices.resize(vertexCount * 6);
    std::vector<std::pair<glm::dvec3, glm::dvec3>> boxes(pieces, {scene.boxMin, scene.boxMax});
    crew->Share(pieces, [&](size_t k, uint32_t) {
      const auto [begin, end] = range(k);
      float* out = mesh.vertices.data() + 6 * begin;
      const double* in = geometry.vertexData.data() + 6 * begin;
      auto& [boxMin, boxMax] = boxes[k];
      for (size_t v = begin; v < end; ++v, in += 6, out += 6) {
        GrowBox(boxMin, boxMax, PlaceVertex(m, normalMatrix, in, out));
      }
    });
    for (const auto& [boxMin, boxMax] : boxes) {
      scene.boxMin = glm::min(scene.boxMin, boxMin);
      scene.boxMax = glm::max(scene.boxMax, boxMax);
    }
  }
  // Curves are drawn as a strip or points over their vertices in order.
  if (!geometry.isLine) mesh.indices = geometry.indices;
  mesh.geometryId = placement.geometryId;
  mesh.elementId = elementId;
  mesh.typeName = typeName;
  scene.meshes.push_back(std::move(mesh));
}

void MergeWorkerScene(RenderScene& worker, RenderScene& scene) {
  scene.meshes.reserve(scene.meshes.size() + worker.meshes.size());
  for (RenderMesh& mesh : worker.meshes) scene.meshes.push_back(std::move(mesh));
  // The moved-from records go at once, not when the worker's state does.
  std::vector<RenderMesh>().swap(worker.meshes);
  scene.boxMin = glm::min(scene.boxMin, worker.boxMin);
  scene.boxMax = glm::max(scene.boxMax, worker.boxMax);
}

void ComputeSceneCentre(RenderScene& scene) {
  scene.centre = glm::dvec3(0.0);
  scene.radius = 1.0;
  if (scene.boxMin.x > scene.boxMax.x) return;
  // A box reaching infinity (a vertex overflowing in a huge transform) would leave the camera
  // nowhere to stand; it is framed like an empty one.
  if (!IsFinite(scene.boxMin) || !IsFinite(scene.boxMax)) return;
  const glm::dvec3 centre = (scene.boxMin + scene.boxMax) * 0.5;
  const double radius = 0.5 * glm::length(scene.boxMax - scene.boxMin);
  if (!std::isfinite(radius) || !IsFinite(centre)) return;
  scene.centre = centre;
  scene.radius = radius < 1e-6 ? 1.0 : radius;
}

void ComputeMeshBox(RenderMesh& mesh) {
  const size_t vertexCount = mesh.vertices.size() / 6;
  if (vertexCount != 0) SetMeshBox(mesh.vertices.data(), vertexCount, 6, mesh);
}

void SetMeshBox(const float* positions, size_t count, size_t stride, RenderMesh& mesh) {
  glm::dvec3 boxMin(kEmptyBound);
  glm::dvec3 boxMax(-kEmptyBound);
  for (size_t i = 0; i < count; ++i, positions += stride) {
    GrowBox(boxMin, boxMax, glm::dvec3(positions[0], positions[1], positions[2]));
  }
  mesh.boxMin = boxMin;
  mesh.boxMax = boxMax;
}

IdMap<std::vector<uint32_t>> MeshesByGeometry(const RenderScene& scene) {
  IdMap<std::vector<uint32_t>> meshes;
  for (size_t i = 0; i < scene.meshes.size(); ++i) {
    meshes[scene.meshes[i].geometryId].push_back(static_cast<uint32_t>(i));
  }
  return meshes;
}

}  // namespace model
