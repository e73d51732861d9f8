// The render scene: construction and reset, placed geometry into render meshes, default
// colours by type, the scene and mesh boxes, and the meshes of each geometry.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>

#include "model.h"
#include "model_internal.h"

namespace model {

namespace {

void GrowBox(glm::dvec3& boxMin, glm::dvec3& boxMax, const glm::dvec3& point) {
  boxMin = glm::min(boxMin, point);
  boxMax = glm::max(boxMax, point);
}

// The mesh's box: that of `count` positions, each the first three of `stride` floats.
void SetBoxOfPositions(const float* positions, size_t count, size_t stride, RenderMesh& mesh) {
  glm::dvec3 boxMin(kEmptyBound);
  glm::dvec3 boxMax(-kEmptyBound);
  for (size_t i = 0; i < count; ++i, positions += stride) {
    GrowBox(boxMin, boxMax, glm::dvec3(positions[0], positions[1], positions[2]));
  }
  mesh.boxMin = boxMin;
  mesh.boxMax = boxMax;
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

// Where the parts of PackedVertices::bytes start: the position numbers at 0, then the normal
// numbers, then the indices. Position numbers and indices take 32 bits when the vertices pass
// 16-bit numbers.
struct PackedLayout {
  PackedLayout(size_t vertexCount, size_t indexCount)
      : wide(vertexCount > 0x10000),
        normalIds((wide ? 4 : 2) * vertexCount),
        indices(normalIds + 2 * vertexCount),
        size(indices + (wide ? 4 : 2) * indexCount) {}
  bool wide;
  size_t normalIds;
  size_t indices;
  size_t size;
};

void WriteNumber(uint8_t* at, size_t i, uint32_t value, bool wide) {
  if (wide) {
    std::memcpy(at + 4 * i, &value, 4);
  } else {
    const uint16_t narrow = static_cast<uint16_t>(value);
    std::memcpy(at + 2 * i, &narrow, 2);
  }
}

uint32_t ReadNumber(const uint8_t* at, size_t i, bool wide) {
  if (wide) {
    uint32_t value;
    std::memcpy(&value, at + 4 * i, 4);
    return value;
  }
  uint16_t narrow;
  std::memcpy(&narrow, at + 2 * i, 2);
  return narrow;
}

// Numbers three floats by their bits in the order they are first met, remembering the last
// ones met in a table of `Slots` slots by hash: a repeat it has forgotten takes a new number,
// which costs only room.
template <size_t Slots>
class RecentFloats {
 public:
  // Only the first `used` slots (a power of two) are read, so a small mesh clears few.
  explicit RecentFloats(size_t used) : shift_(64 - std::countr_zero(used)) {
    std::fill_n(slots_, used, Slot{});
  }
  // The number of `values` + 1 when it is met again, else 0 after taking `next` + 1 for it.
  uint32_t Number(const float* values, uint32_t next) {
    Slot& slot = slots_[SlotOfFloatBits(values, shift_)];
    if (slot.number != 0 && std::memcmp(slot.bits, values, 12) == 0) return slot.number;
    std::memcpy(slot.bits, values, 12);
    slot.number = next + 1;
    return 0;
  }

 private:
  struct Slot {
    uint32_t bits[3];
    uint32_t number;  // + 1; 0 is empty
  };
  int shift_;
  Slot slots_[Slots];
};

// The vertices of `geometry` placed by `m` into `packed`, and the scene's box grown. A vertex is
// the numbers of its position and of its normal among the mesh's distinct ones: faces repeat a
// normal over their vertices and corners repeat a position over their faces, mostly a few
// vertices apart, so small tables of those met last number them: about 10 bytes a vertex of a
// building's meshes where the unpacked list takes 24. False, with nothing written, when the mesh
// has more normals than 16 bits number.
bool PackRenderVertices(const CachedGeometry& geometry, const glm::dmat4& m,
                        const glm::dmat3& normalMatrix, PackedVertices& packed,
                        RenderScene& scene) {
  constexpr size_t kMaxNormals = 0x10000;
  constexpr size_t kPositionSlots = 1024;
  const size_t vertexCount = geometry.vertexData.size() / 6;
  const size_t indexCount = geometry.isLine ? 0 : geometry.indices.size();
  const PackedLayout layout(vertexCount, indexCount);
  packed.bytes.reserve(layout.size);
  packed.bytes.resize(layout.size);
  uint8_t* bytes = packed.bytes.data();
  RecentFloats<64> recentNormals(64);
  RecentFloats<kPositionSlots> recentPositions(
      std::bit_ceil(std::clamp<size_t>(vertexCount, 16, kPositionSlots)));
  auto place = [&m](const double* in) {
    return glm::dvec3(m * glm::dvec4(in[0], in[1], in[2], 1.0));
  };
  auto toFloats = [](const glm::dvec3& p) {
    return glm::vec3(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
  };
  // The numbers first: their counts size the lists. The box takes every vertex's own position
  // in doubles, whichever float it shares.
  uint32_t normalCount = 0;
  uint32_t positionCount = 0;
  glm::dvec3 boxMin = scene.boxMin;
  glm::dvec3 boxMax = scene.boxMax;
  const double* in = geometry.vertexData.data();
  for (size_t v = 0; v < vertexCount; ++v, in += 6) {
    const glm::vec3 n = RenderNormal(normalMatrix, in);
    uint32_t normal = recentNormals.Number(&n.x, normalCount);
    if (normal == 0) {
      if (normalCount == kMaxNormals) {
        packed = PackedVertices();
        return false;
      }
      normal = ++normalCount;
    }
    WriteNumber(bytes + layout.normalIds, v, normal - 1, false);
    const glm::dvec3 p = place(in);
    GrowBox(boxMin, boxMax, p);
    const glm::vec3 f = toFloats(p);
    uint32_t position = recentPositions.Number(&f.x, positionCount);
    if (position == 0) position = ++positionCount;
    WriteNumber(bytes, v, position - 1, layout.wide);
  }
  scene.boxMin = boxMin;
  scene.boxMax = boxMax;
  // Numbers are given in the order the vertices first show them.
  packed.normals.reserve(3 * size_t{normalCount});
  packed.positions.reserve(3 * size_t{positionCount});
  in = geometry.vertexData.data();
  for (size_t v = 0; v < vertexCount; ++v, in += 6) {
    if (ReadNumber(bytes, v, layout.wide) == packed.positions.size() / 3) {
      const glm::vec3 f = toFloats(place(in));
      packed.positions.insert(packed.positions.end(), {f.x, f.y, f.z});
    }
    if (ReadNumber(bytes + layout.normalIds, v, false) == packed.normals.size() / 3) {
      const glm::vec3 n = RenderNormal(normalMatrix, in);
      packed.normals.insert(packed.normals.end(), {n.x, n.y, n.z});
    }
  }
  uint8_t* out = bytes + layout.indices;
  for (size_t i = 0; i < indexCount; ++i) WriteNumber(out, i, geometry.indices[i], layout.wide);
  packed.vertexCount = static_cast<uint32_t>(vertexCount);
  packed.indexCount = static_cast<uint32_t>(indexCount);
  return true;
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
  const bool packed =
      scene.packWhileLoading && PackRenderVertices(geometry, m, normalMatrix, mesh.packed, scene);
  if (!packed) {
    // Room without zeros written first, and the box grown in locals: the list is written once,
    // and the scene's box is not stored and read back for every vertex.
    mesh.vertices.reserve(vertexCount * 6);
    glm::dvec3 boxMin = scene.boxMin;
    glm::dvec3 boxMax = scene.boxMax;
    const double* in = geometry.vertexData.data();
    for (size_t v = 0; v < vertexCount; ++v, in += 6) {
      const glm::dvec3 p = glm::dvec3(m * glm::dvec4(in[0], in[1], in[2], 1.0));
      const glm::vec3 n = RenderNormal(normalMatrix, in);
      const float out[6] = {
          static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z), n.x, n.y, n.z};
      mesh.vertices.insert(mesh.vertices.end(), out, out + 6);
      GrowBox(boxMin, boxMax, p);
    }
    scene.boxMin = boxMin;
    scene.boxMax = boxMax;
    // Curves are drawn as a strip or points over their vertices in order.
    if (!geometry.isLine) mesh.indices = geometry.indices;
  }
  mesh.geometryId = placement.geometryId;
  mesh.elementId = elementId;
  mesh.typeName = typeName;
  scene.meshes.push_back(std::move(mesh));
}

void UnpackVertices(RenderMesh& mesh) {
  PackedVertices& packed = mesh.packed;
  if (packed.bytes.empty()) return;
  const size_t vertexCount = packed.vertexCount;
  const PackedLayout layout(packed.vertexCount, packed.indexCount);
  const uint8_t* bytes = packed.bytes.data();
  // Written through pointers into lists sized once: a push per value costs more than the copy.
  mesh.vertices.resize(vertexCount * 6);
  float* out = mesh.vertices.data();
  const float* positions = packed.positions.data();
  const float* normals = packed.normals.data();
  // Every vertex's position is one of these, so they give the box of them all.
  SetBoxOfPositions(positions, packed.positions.size() / 3, 3, mesh);
  for (size_t v = 0; v < vertexCount; ++v, out += 6) {
    std::memcpy(out, positions + 3 * size_t{ReadNumber(bytes, v, layout.wide)}, 12);
    std::memcpy(out + 3, normals + 3 * size_t{ReadNumber(bytes + layout.normalIds, v, false)}, 12);
  }
  mesh.indices.resize(packed.indexCount);
  const uint8_t* in = bytes + layout.indices;
  if (layout.wide) {
    std::memcpy(mesh.indices.data(), in, 4 * size_t{packed.indexCount});
  } else {
    uint32_t* index = mesh.indices.data();
    for (size_t i = 0; i < packed.indexCount; ++i) index[i] = ReadNumber(in, i, false);
  }
  packed = PackedVertices();
}

void MergeWorkerScene(RenderScene& worker, RenderScene& scene) {
  scene.meshes.reserve(scene.meshes.size() + worker.meshes.size());
  for (RenderMesh& mesh : worker.meshes) scene.meshes.push_back(std::move(mesh));
  // The moved-from records go at once, not when the worker's state does.
  std::vector<RenderMesh>().swap(worker.meshes);
  scene.boxMin = glm::min(scene.boxMin, worker.boxMin);
  scene.boxMax = glm::max(scene.boxMax, worker.boxMax);
}

void UnpackAndBoxMeshes(RenderScene& scene, const reader::PassThreads& threads) {
  scene.packWhileLoading = false;
  // A mesh's share of the work goes with its vertices and indices, packed or not.
  auto cost = [](const RenderMesh& mesh) {
    return mesh.packed.bytes.empty() ? mesh.vertices.size() / 6 + mesh.indices.size()
                                     : size_t{mesh.packed.vertexCount} + mesh.packed.indexCount;
  };
  size_t total = 0;
  for (const RenderMesh& mesh : scene.meshes) total += cost(mesh);
  if (total == 0) return;
  // Shares of about equal size: the unpacked lists take fresh pages, which the threads fault
  // in side by side.
  const size_t shares = threads.run ? std::max<uint32_t>(threads.count, 1) : 1;
  std::vector<size_t> starts{0};
  size_t done = 0;
  for (size_t i = 0; i < scene.meshes.size() && starts.size() < shares; ++i) {
    done += cost(scene.meshes[i]);
    if (done * shares >= total * starts.size()) starts.push_back(i + 1);
  }
  starts.push_back(scene.meshes.size());
  std::vector<std::function<void()>> tasks;
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    if (starts[k] == starts[k + 1]) continue;
    tasks.push_back([&scene, begin = starts[k], end = starts[k + 1]] {
      RunGuardedPass("vertices and mesh boxes", [&] {
        for (size_t i = begin; i < end; ++i) {
          RenderMesh& mesh = scene.meshes[i];
          if (mesh.packed.bytes.empty()) {
            ComputeMeshBox(mesh);
          } else {
            UnpackVertices(mesh);
          }
        }
      });
    });
  }
  if (tasks.size() > 1) {
    threads.run(std::move(tasks));
  } else {
    for (std::function<void()>& task : tasks) task();
  }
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
  if (vertexCount != 0) SetBoxOfPositions(mesh.vertices.data(), vertexCount, 6, mesh);
}

IdMap<std::vector<uint32_t>> MeshesByGeometry(const RenderScene& scene) {
  IdMap<std::vector<uint32_t>> meshes;
  for (size_t i = 0; i < scene.meshes.size(); ++i) {
    meshes[scene.meshes[i].geometryId].push_back(static_cast<uint32_t>(i));
  }
  return meshes;
}

}  // namespace model
