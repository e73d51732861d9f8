// Feature edges: every distinct edge of each triangle mesh between vertices welded by position,
// and the sharp ones (boundary edges, and edges whose later face turns more than 60 degrees
// from the first), on up to eight threads with scratch tables of their own.
#include <algorithm>
#include <bit>
#include <cmath>
#include <glm/geometric.hpp>

#include "ifc_shared.h"
#include "model_internal.h"

namespace model {

namespace {

constexpr uint32_t kMaxEdgeThreads = 8;
constexpr uint32_t kEmptySlot = 0;

// Slots for `count` entries at a load of at most one half, a power of two of at least 16.
size_t SlotCountFor(size_t count) { return std::bit_ceil(std::max<size_t>(16, 2 * count)); }

uint64_t SlotHash(uint64_t value) { return value * 0x9E3779B97F4A7C15ull; }

int64_t WeldCoordinate(double quotient) {
  // 2^63 does not fit; everything below it does once rounded.
  if (!std::isfinite(quotient) || std::fabs(quotient) >= 9223372036854775808.0) return 0;
  return static_cast<int64_t>(std::round(quotient));
}

}  // namespace

uint64_t HashWeldKey(const WeldKey& key) {
  uint64_t h = static_cast<uint64_t>(key.x);
  for (int64_t value : {key.y, key.z}) {
    h ^= static_cast<uint64_t>(value) + 0x9e3779b9ull + (h << 6) + (h >> 2);
  }
  return h;
}

std::span<const uint32_t> FeatureEdgeWorker::WeldVertices(const float* vertices, size_t vertexCount,
                                                          const glm::dvec3& boxMin,
                                                          const glm::dvec3& boxMax) {
  double diagonal = glm::length(boxMax - boxMin);
  if (!(diagonal > 0.0)) diagonal = 1.0;
  const double tolerance = std::max(1e-12, diagonal * 1e-6);

  welded_.clear();
  welded_.reserve(vertexCount);
  weldKeys_.clear();
  weldKeys_.reserve(vertexCount);
  const size_t slotCount = SlotCountFor(vertexCount);
  weldSlots_.assign(slotCount, kEmptySlot);
  const size_t mask = slotCount - 1;
  const int shift = 64 - std::countr_zero(slotCount);
  for (size_t v = 0; v < vertexCount; ++v) {
    const float* p = vertices + 6 * v;
    const WeldKey key{WeldCoordinate(p[0] / tolerance), WeldCoordinate(p[1] / tolerance),
                      WeldCoordinate(p[2] / tolerance)};
    size_t slot = static_cast<size_t>(SlotHash(HashWeldKey(key)) >> shift) & mask;
    for (;; slot = (slot + 1) & mask) {
      const uint32_t entry = weldSlots_[slot];
      if (entry == kEmptySlot) {
        weldKeys_.push_back(key);
        const uint32_t id = static_cast<uint32_t>(weldKeys_.size() - 1);
        weldSlots_[slot] = id + 1;
        welded_.push_back(id);
        break;
      }
      const WeldKey& seen = weldKeys_[entry - 1];
      if (seen.x == key.x && seen.y == key.y && seen.z == key.z) {
        welded_.push_back(entry - 1);
        break;
      }
    }
  }
  return welded_;
}

void FeatureEdgeWorker::AccumulateEdge(const glm::dvec3& normal, double threshold, uint32_t a,
                                       uint32_t b, uint32_t weldedA, uint32_t weldedB) {
  const uint64_t key = (uint64_t{std::min(weldedA, weldedB)} << 32) | std::max(weldedA, weldedB);
  if (2 * (edges_.size() + 1) > edgeSlots_.size()) GrowEdgeSlots();
  const size_t mask = edgeSlots_.size() - 1;
  const int shift = 64 - std::countr_zero(edgeSlots_.size());
  size_t slot = static_cast<size_t>(SlotHash(key) >> shift) & mask;
  for (;; slot = (slot + 1) & mask) {
    const uint32_t entry = edgeSlots_[slot];
    if (entry == kEmptySlot) {
      edgeKeys_.push_back(key);
      edges_.push_back(FeatureEdgeEntry{normal, 1, false, a, b});
      edgeSlots_[slot] = static_cast<uint32_t>(edges_.size());
      return;
    }
    if (edgeKeys_[entry - 1] == key) break;
  }
  FeatureEdgeEntry& edge = edges_[edgeSlots_[slot] - 1];
  // Every later face is compared with the first one only; a flag once set stays.
  const double firstLength2 = glm::dot(edge.normal, edge.normal);
  const double length2 = glm::dot(normal, normal);
  if (firstLength2 > 1e-20 && length2 > 1e-20 &&
      glm::dot(edge.normal, normal) / std::sqrt(firstLength2 * length2) < threshold) {
    edge.sharp = true;
  }
  ++edge.useCount;
}

void FeatureEdgeWorker::GrowEdgeSlots() {
  edgeSlots_.assign(SlotCountFor(edges_.size() + 1) * 2, kEmptySlot);
  const size_t mask = edgeSlots_.size() - 1;
  const int shift = 64 - std::countr_zero(edgeSlots_.size());
  for (size_t i = 0; i < edgeKeys_.size(); ++i) {
    size_t slot = static_cast<size_t>(SlotHash(edgeKeys_[i]) >> shift) & mask;
    while (edgeSlots_[slot] != kEmptySlot) slot = (slot + 1) & mask;
    edgeSlots_[slot] = static_cast<uint32_t>(i + 1);
  }
}

void FeatureEdgeWorker::ExtractFeatureEdges(RenderMesh& mesh, std::span<const uint32_t> welded,
                                            double threshold) {
  mesh.sharpEdges.clear();
  mesh.allEdges.clear();
  const size_t vertexCount = mesh.vertices.size() / 6;
  const size_t triangleCount = mesh.indices.size() / 3;
  edges_.clear();
  edges_.reserve(2 * triangleCount);
  edgeKeys_.clear();
  edgeKeys_.reserve(2 * triangleCount);
  edgeSlots_.assign(SlotCountFor(2 * triangleCount), kEmptySlot);
  const float* vertices = mesh.vertices.data();
  auto position = [vertices](uint32_t i) {
    const float* p = vertices + 6 * size_t{i};
    return glm::dvec3(p[0], p[1], p[2]);
  };
  for (size_t t = 0; t < triangleCount; ++t) {
    const uint32_t i0 = mesh.indices[3 * t];
    const uint32_t i1 = mesh.indices[3 * t + 1];
    const uint32_t i2 = mesh.indices[3 * t + 2];
    if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount) continue;
    const uint32_t w0 = welded[i0];
    const uint32_t w1 = welded[i1];
    const uint32_t w2 = welded[i2];
    if (w0 == w1 || w1 == w2 || w2 == w0) continue;
    const glm::dvec3 p0 = position(i0);
    const glm::dvec3 normal = glm::cross(position(i1) - p0, position(i2) - p0);
    AccumulateEdge(normal, threshold, i0, i1, w0, w1);
    AccumulateEdge(normal, threshold, i1, i2, w1, w2);
    AccumulateEdge(normal, threshold, i2, i0, w2, w0);
  }
  size_t sharpCount = 0;
  for (const FeatureEdgeEntry& edge : edges_) sharpCount += edge.useCount == 1 || edge.sharp;
  mesh.allEdges.reserve(2 * edges_.size());
  mesh.sharpEdges.reserve(2 * sharpCount);
  for (const FeatureEdgeEntry& edge : edges_) {
    mesh.allEdges.push_back(edge.a);
    mesh.allEdges.push_back(edge.b);
    if (edge.useCount == 1 || edge.sharp) {
      mesh.sharpEdges.push_back(edge.a);
      mesh.sharpEdges.push_back(edge.b);
    }
  }
}

void FeatureEdgeWorker::ComputeMeshEdges(double threshold, RenderMesh& mesh) {
  if (mesh.isPolyline || mesh.isPoints || mesh.vertices.empty() || mesh.indices.empty()) return;
  const std::span<const uint32_t> welded =
      WeldVertices(mesh.vertices.data(), mesh.vertices.size() / 6, mesh.boxMin, mesh.boxMax);
  ExtractFeatureEdges(mesh, welded, threshold);
}

void RunEdgeTask(std::vector<RenderMesh>& meshes, size_t start, size_t stride, double threshold,
                 FeatureEdgeWorker& worker) {
  for (size_t i = start; i < meshes.size(); i += stride)
    worker.ComputeMeshEdges(threshold, meshes[i]);
}

void ComputeFeatureEdges(RenderScene& scene, uint32_t hardwareThreads) {
  const double threshold = std::cos(3.14159265358979323846 / 3.0);
  const uint32_t threads = std::clamp<uint32_t>(hardwareThreads, 1, kMaxEdgeThreads);
  const size_t tasks = std::min<size_t>(threads, scene.meshes.size());
  if (tasks <= 1) {
    FeatureEdgeWorker worker;
    RunEdgeTask(scene.meshes, 0, 1, threshold, worker);
    return;
  }
  // Each mesh belongs to one task (stride partition), so the tasks write disjoint meshes.
  std::vector<FeatureEdgeWorker> workers(tasks);
  std::vector<ifc_shared::WorkerTask> taskList;
  taskList.reserve(tasks);
  for (size_t k = 0; k < tasks; ++k) {
    taskList.push_back([&scene, &workers, k, tasks, threshold] {
      RunEdgeTask(scene.meshes, k, tasks, threshold, workers[k]);
    });
  }
  const std::vector<std::exception_ptr> errorSlots(tasks);
  ifc_shared::LaunchAndWaitWorkers(std::move(taskList), errorSlots);
}

void ComputeFeatureEdges(RenderScene& scene) {
  ComputeFeatureEdges(scene, platform::ReportedHardwareThreadCount());
}

}  // namespace model
