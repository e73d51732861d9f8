// Feature edges: every distinct edge of each triangle mesh between vertices welded by position,
// and the sharp ones (boundary edges, and edges whose later face turns more than 60 degrees
// from the first), on up to eight threads with scratch tables of their own; a large mesh in
// pieces lent to the threads that have run out of meshes.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <glm/geometric.hpp>
#include <mutex>

#include "ifc_shared.h"
#include "model_internal.h"

namespace model {

namespace {

constexpr uint32_t kMaxEdgeThreads = 8;

}  // namespace

int64_t WeldCoordinate(double quotient) {
  // 2^63 does not fit; everything below it does once rounded.
  if (!std::isfinite(quotient) || std::fabs(quotient) >= 9223372036854775808.0) return 0;
  // The nearest whole number, halves away from zero, without the C runtime's round (whose
  // Windows form adds a half and floors, taking 0.49999999999999994 to 1): below 2^63 the
  // truncation is exact, and so is the remainder, which is 0 from 2^52 on.
  // The rest falls either way of a half as often as not, so it is added without a branch.
  const int64_t whole = static_cast<int64_t>(quotient);
  const double rest = quotient - static_cast<double>(whole);
  return whole + static_cast<int64_t>(rest >= 0.5) - static_cast<int64_t>(rest <= -0.5);
}

uint64_t HashWeldKey(const WeldKey& key) {
  uint64_t h = static_cast<uint64_t>(key.x);
  for (int64_t value : {key.y, key.z}) {
    h ^= static_cast<uint64_t>(value) + 0x9e3779b9ull + (h << 6) + (h >> 2);
  }
  return h;
}

template <typename Slot, typename KeyOf, typename HashOf>
bool FeatureEdgeWorker::WeldWith(const float* vertices, size_t vertexCount,
                                 reader::FlatTable<Slot>& table, KeyOf keyOf, HashOf hashOf) {
  weldedCount_ = 0;
  // Sized for a few vertices a position and grown when half full: a table for every vertex
  // would be read at random over far more memory than the positions need.
  table.Reset(vertexCount / 8);
  auto hashOfSlot = [&hashOf](const Slot& slot) { return reader::SpreadBits(hashOf(slot.key)); };
  // A position repeats bit for bit in every triangle that has it as a corner, each triangle
  // with vertices of its own, mostly a few triangles apart: the recent vertices answer those
  // without a division or a probe of the weld table.
  recent_.Reset(vertexCount);
  welded_.resize(vertexCount);
  uint32_t* out = welded_.data();
  for (size_t v = 0; v < vertexCount; ++v) {
    const float* p = vertices + 6 * v;
    if (const uint32_t earlier = recent_.Find(vertices, static_cast<uint32_t>(v))) {
      out[v] = out[earlier - 1];
      continue;
    }
    decltype(Slot::key) key;
    if (!keyOf(p, key)) return false;
    Slot& slot = table.FindOrAdd(
        reader::SpreadBits(hashOf(key)), [&key](const Slot& s) { return s.key == key; },
        hashOfSlot);
    if (slot.number == 0) {
      slot.key = key;
      slot.number = ++weldedCount_;
    }
    out[v] = slot.number - 1;
  }
  return true;
}

namespace {

// The weld keys of a mesh's box: the tolerance its diagonal gives, and keys packed into 64 bits
// for the positions inside it.
struct BoxKeys {
  BoxKeys(const glm::dvec3& boxMin, const glm::dvec3& boxMax) {
    double diagonal = glm::length(boxMax - boxMin);
    if (!(diagonal > 0.0)) diagonal = 1.0;
    tolerance = std::max(1e-12, diagonal * 1e-6);
    corner =
        WeldKey{WeldCoordinate(boxMin.x / tolerance) - 1, WeldCoordinate(boxMin.y / tolerance) - 1,
                WeldCoordinate(boxMin.z / tolerance) - 1};
  }
  WeldKey Whole(const float* p) const {
    return WeldKey{WeldCoordinate(p[0] / tolerance), WeldCoordinate(p[1] / tolerance),
                   WeldCoordinate(p[2] / tolerance)};
  }
  // The keys of positions inside the box lie within 10^6 + 1 of the key of its corner, so
  // 21 bits a coordinate hold them, counted from one below that corner's key. False for a
  // position outside.
  bool Packed(const float* p, uint64_t& key) const {
    const WeldKey whole = Whole(p);
    const uint64_t x = static_cast<uint64_t>(whole.x) - static_cast<uint64_t>(corner.x);
    const uint64_t y = static_cast<uint64_t>(whole.y) - static_cast<uint64_t>(corner.y);
    const uint64_t z = static_cast<uint64_t>(whole.z) - static_cast<uint64_t>(corner.z);
    key = x | (y << kPackedBits) | (z << (2 * kPackedBits));
    return (x | y | z) < kPackedRange;
  }
  static constexpr int kPackedBits = 21;
  static constexpr uint64_t kPackedRange = uint64_t{1} << kPackedBits;
  double tolerance = 1.0;
  WeldKey corner;
};

}  // namespace

std::span<const uint32_t> FeatureEdgeWorker::WeldVertices(const float* vertices, size_t vertexCount,
                                                          const glm::dvec3& boxMin,
                                                          const glm::dvec3& boxMax) {
  const BoxKeys keys(boxMin, boxMax);
  const bool packed = WeldWith(
      vertices, vertexCount, packedWeld_,
      [&keys](const float* p, uint64_t& key) { return keys.Packed(p, key); },
      [](uint64_t key) { return key; });
  if (!packed) {
    (void)WeldWith(
        vertices, vertexCount, wholeWeld_,
        [&keys](const float* p, WeldKey& key) {
          key = keys.Whole(p);
          return true;
        },
        [](const WeldKey& key) { return HashWeldKey(key); });
  }
  return welded_;
}

void FeatureEdgeWorker::EdgeTable::Clear(size_t reserve) {
  edges.clear();
  edges.reserve(reserve);
  if (hubEdges.size() != 0) hubEdges.Clear();
}

namespace {

// The face normal of triangle `t` in double precision from the float positions, not
// normalised.
// The welded ids of triangle `t`; false for a triangle that makes no edges (an index past the
// vertices, or a welded vertex twice).
[[gnu::always_inline]] inline bool WeldedTriangle(const uint32_t* indices, size_t t,
                                                  size_t vertexCount, const uint32_t* welded,
                                                  std::array<uint32_t, 3>& ids) {
  const uint32_t i0 = indices[3 * t];
  const uint32_t i1 = indices[3 * t + 1];
  const uint32_t i2 = indices[3 * t + 2];
  if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount) return false;
  ids = {welded[i0], welded[i1], welded[i2]};
  return ids[0] != ids[1] && ids[1] != ids[2] && ids[2] != ids[0];
}

// The corner after `corner` in its triangle: with it, the edge the corner starts.
uint64_t NextCorner(uint64_t corner) { return corner % 3 == 2 ? corner - 2 : corner + 1; }

glm::dvec3 TriangleNormal(const RenderMesh& mesh, size_t t) {
  const float* vertices = mesh.vertices.data();
  auto position = [vertices](uint32_t i) {
    const float* p = vertices + 6 * size_t{i};
    return glm::dvec3(p[0], p[1], p[2]);
  };
  const glm::dvec3 p0 = position(mesh.indices[3 * t]);
  return glm::cross(position(mesh.indices[3 * t + 1]) - p0, position(mesh.indices[3 * t + 2]) - p0);
}

}  // namespace

// Inlined into the triangle loop, whose three calls otherwise cost a third of the pass in
// saving and restoring registers.
[[gnu::always_inline]] inline void FeatureEdgeWorker::AccumulateEdge(
    EdgeTable& table, const glm::dvec3& normal, double threshold, uint64_t corner, uint32_t weldedA,
    uint32_t weldedB) {
  const uint32_t smaller = std::min(weldedA, weldedB);
  const uint32_t larger = std::max(weldedA, weldedB);
  std::vector<EdgeRecord>& edges = table.edges;
  uint32_t& first = vertexEdges_[smaller];
  uint32_t found = first;
  uint32_t listed = 0;
  while (found != 0 && edges[found - 1].larger != larger) {
    found = edges[found - 1].next;
    ++listed;
  }
  const uint64_t key = (uint64_t{smaller} << 32) | larger;
  if (found == 0 && listed == kListedEdges) {
    const EdgeSlot* slot = table.hubEdges.Find(reader::SpreadBits(key),
                                               [key](const EdgeSlot& s) { return s.key == key; });
    if (slot != nullptr) found = slot->number;
  }
  if (found == 0) {
    EdgeRecord& edge = edges.emplace_back();
    edge.larger = larger;
    edge.cornerAndState = corner << 2;
    const uint32_t entry = static_cast<uint32_t>(edges.size());
    if (listed < kListedEdges) {
      edge.next = first;
      first = entry;
    } else {
      EdgeSlot& slot = table.hubEdges.FindOrAdd(
          reader::SpreadBits(key), [](const EdgeSlot&) { return false; },
          [](const EdgeSlot& s) { return reader::SpreadBits(s.key); });
      slot.key = key;
      slot.number = entry;
    }
    return;
  }
  EdgeRecord& edge = edges[found - 1];
  // Every later face is compared with the first one only; a flag once set stays.
  if ((edge.cornerAndState & kEdgeSharp) != 0) return;
  edge.cornerAndState |= kEdgeMetAgain;
  const double length2 = glm::dot(normal, normal);
  if (!(length2 > 1e-20)) return;
  const glm::dvec3& firstNormal = normals_[(edge.cornerAndState >> 2) / 3];
  const double firstLength2 = glm::dot(firstNormal, firstNormal);
  if (!(firstLength2 > 1e-20)) return;
  const double dot = glm::dot(firstNormal, normal);
  const double product = firstLength2 * length2;
  // A face clearly within the angle needs no root: when dot^2 exceeds threshold^2 * product
  // by far more than the few roundings of either side, the quotient below is above the
  // threshold too. Faces of one smooth surface mostly meet so.
  const double margin = 1.0 + 1e-12;
  const double square = dot * dot;
  if (threshold > 0.0 && dot > 0.0 && std::isfinite(square) && std::isfinite(product) &&
      square > threshold * threshold * margin * product) {
    return;
  }
  if (dot / std::sqrt(product) < threshold) edge.cornerAndState |= kEdgeSharp;
}

void FeatureEdgeWorker::ExtractFeatureEdges(RenderMesh& mesh, double threshold) {
  const std::span<const uint32_t> welded = welded_;
  mesh.sharpEdges.clear();
  mesh.allEdges.clear();
  const size_t vertexCount = mesh.vertices.size() / 6;
  const size_t triangleCount = mesh.indices.size() / 3;
  edges_.Clear(2 * triangleCount);
  vertexEdges_.assign(weldedCount_, 0);
  // Only the triangles that start an edge are read back, each after it was written.
  if (normals_.size() < triangleCount) normals_.resize(triangleCount);
  const uint32_t* indices = mesh.indices.data();
  for (size_t t = 0; t < triangleCount; ++t) {
    std::array<uint32_t, 3> ids;
    if (!WeldedTriangle(indices, t, vertexCount, welded.data(), ids)) continue;
    const auto [w0, w1, w2] = ids;
    const glm::dvec3 normal = TriangleNormal(mesh, t);
    normals_[t] = normal;
    const uint64_t corner = 3 * uint64_t{t};
    AccumulateEdge(edges_, normal, threshold, corner, w0, w1);
    AccumulateEdge(edges_, normal, threshold, corner + 1, w1, w2);
    AccumulateEdge(edges_, normal, threshold, corner + 2, w2, w0);
  }
  size_t sharpCount = 0;
  for (const EdgeRecord& edge : edges_.edges) sharpCount += IsSharp(edge);
  mesh.allEdges.resize(2 * edges_.edges.size());
  mesh.sharpEdges.resize(2 * sharpCount);
  uint32_t* all = mesh.allEdges.data();
  uint32_t* sharp = mesh.sharpEdges.data();
  for (const EdgeRecord& edge : edges_.edges) {
    const uint64_t corner = edge.cornerAndState >> 2;
    const uint32_t a = indices[corner];
    const uint32_t b = indices[NextCorner(corner)];
    *all++ = a;
    *all++ = b;
    if (IsSharp(edge)) {
      *sharp++ = a;
      *sharp++ = b;
    }
  }
}

void FeatureEdgeWorker::LendThrough(ifc_shared::WorkerCrew* crew, uint32_t pieces) {
  crew_ = crew;
  pieces_ = crew == nullptr ? 1 : std::clamp<uint32_t>(pieces, 1, kMaxPieces);
}

template <typename Piece>
void FeatureEdgeWorker::RunPieces(const Piece& piece) {
  std::mutex mutex;
  std::exception_ptr failure;
  crew_->Share(pieces_, [&](size_t index, uint32_t) {
    try {
      piece(static_cast<uint32_t>(index));
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!failure) failure = std::current_exception();
    }
  });
  if (failure) std::rethrow_exception(failure);
}

bool FeatureEdgeWorker::SpreadMeshEdges(double threshold, RenderMesh& mesh) {
  const float* vertices = mesh.vertices.data();
  const uint32_t* indices = mesh.indices.data();
  const size_t vertexCount = mesh.vertices.size() / 6;
  const size_t triangleCount = mesh.indices.size() / 3;
  const uint32_t pieces = pieces_;
  // Piece p's range of n things, in order.
  auto range = [pieces](size_t n, uint32_t p) {
    return std::pair<size_t, size_t>{n * p / pieces, n * (p + 1) / pieces};
  };
  if (parts_.size() < pieces) parts_.resize(pieces);
  keys_.resize(vertexCount);
  owners_.resize(vertexCount);
  firstOf_.resize(vertexCount);
  welded_.resize(vertexCount);
  triangles_.resize(triangleCount);
  cornerEdges_.resize(3 * triangleCount);
  if (normals_.size() < triangleCount) normals_.resize(triangleCount);

  // Each key belongs to the piece its hash's low half picks, which the tables' slots (taken
  // from the top bits) do not see. Its first vertex is what it is on one thread.
  auto ownerOf = [pieces](uint64_t hash) {
    return static_cast<uint8_t>((static_cast<uint64_t>(static_cast<uint32_t>(hash)) * pieces) >>
                                32);
  };
  const BoxKeys boxKeys(mesh.boxMin, mesh.boxMax);
  std::atomic<bool> unpacked{false};
  RunPieces([&](uint32_t p) {
    const auto [begin, end] = range(vertexCount, p);
    for (size_t v = begin; v < end; ++v) {
      if (!boxKeys.Packed(vertices + 6 * v, keys_[v])) unpacked.store(true);
      owners_[v] = ownerOf(reader::SpreadBits(keys_[v]));
    }
  });
  if (unpacked.load()) return false;

  RunPieces([&](uint32_t p) {
    SpreadPart& part = parts_[p];
    part.firsts.Reset(vertexCount / (8 * size_t{pieces}));
    part.firstsInRange.assign(pieces, 0);
    auto hashOfSlot = [](const FirstVertexSlot& slot) { return reader::SpreadBits(slot.key); };
    for (uint32_t r = 0; r < pieces; ++r) {
      const auto [begin, end] = range(vertexCount, r);
      for (size_t v = begin; v < end; ++v) {
        if (owners_[v] != p) continue;
        const uint64_t key = keys_[v];
        const uint64_t hash = reader::SpreadBits(key);
        FirstVertexSlot& slot = part.firsts.FindOrAdd(
            hash, [key](const FirstVertexSlot& s) { return s.key == key; }, hashOfSlot);
        if (slot.number == 0) {
          slot.key = key;
          slot.number = static_cast<uint32_t>(v) + 1;
          ++part.firstsInRange[r];
        }
        firstOf_[v] = slot.number - 1;
      }
    }
  });

  // Welded ids count the first vertices in vertex order, as one thread numbers them.
  uint32_t weldedCount = 0;
  for (uint32_t r = 0; r < pieces; ++r) {
    parts_[r].firstId = weldedCount;
    for (uint32_t p = 0; p < pieces; ++p) weldedCount += parts_[p].firstsInRange[r];
  }
  weldedCount_ = weldedCount;
  RunPieces([&](uint32_t r) {
    uint32_t id = parts_[r].firstId;
    const auto [begin, end] = range(vertexCount, r);
    for (size_t v = begin; v < end; ++v) {
      if (firstOf_[v] == v) welded_[v] = id++;
    }
  });
  RunPieces([&](uint32_t r) {
    const auto [begin, end] = range(vertexCount, r);
    for (size_t v = begin; v < end; ++v) {
      if (firstOf_[v] != v) welded_[v] = welded_[firstOf_[v]];
    }
  });

  // The triangles that make edges, with their welded ids and normals.
  RunPieces([&](uint32_t r) {
    const auto [begin, end] = range(triangleCount, r);
    std::memset(cornerEdges_.data() + 3 * begin, 0, 3 * (end - begin));
    for (size_t t = begin; t < end; ++t) {
      std::array<uint32_t, 3>& ids = triangles_[t];
      if (!WeldedTriangle(indices, t, vertexCount, welded_.data(), ids)) {
        ids = {0, 0, 0};
        continue;
      }
      normals_[t] = TriangleNormal(mesh, t);
    }
  });

  // Piece p makes the edges whose smaller welded id is in its range, walking the triangles in
  // order: each edge's first corner and later faces are one thread's.
  vertexEdges_.resize(weldedCount);
  RunPieces([&](uint32_t p) {
    SpreadPart& part = parts_[p];
    const auto [low, high] = range(weldedCount, p);
    std::fill(vertexEdges_.begin() + low, vertexEdges_.begin() + high, 0u);
    part.edges.Clear(2 * triangleCount / pieces);
    for (size_t t = 0; t < triangleCount; ++t) {
      const std::array<uint32_t, 3>& ids = triangles_[t];
      if (ids[0] == ids[1]) continue;
      const uint64_t corner = 3 * uint64_t{t};
      for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t a = ids[k];
        const uint32_t b = ids[k == 2 ? 0 : k + 1];
        const uint32_t smaller = std::min(a, b);
        if (smaller < low || smaller >= high) continue;
        AccumulateEdge(part.edges, normals_[t], threshold, corner + k, a, b);
      }
    }
    part.edgesInRange.assign(pieces, 0);
    part.sharpInRange.assign(pieces, 0);
    for (const EdgeRecord& edge : part.edges.edges) {
      const uint64_t corner = edge.cornerAndState >> 2;
      const bool sharp = IsSharp(edge);
      // The triangle range the corner is in, as `range` cuts them.
      const uint64_t r = ((corner / 3 + 1) * pieces - 1) / triangleCount;
      ++part.edgesInRange[r];
      part.sharpInRange[r] += sharp;
      cornerEdges_[corner] = sharp ? kCornerSharpEdge : kCornerEdge;
    }
  });

  // The lists in the order the edges' first corners come, as one thread makes them: each
  // piece writes the edges its range of triangles starts.
  size_t edgeCount = 0;
  size_t sharpCount = 0;
  for (uint32_t r = 0; r < pieces; ++r) {
    parts_[r].allStart = edgeCount;
    parts_[r].sharpStart = sharpCount;
    for (uint32_t p = 0; p < pieces; ++p) {
      edgeCount += parts_[p].edgesInRange[r];
      sharpCount += parts_[p].sharpInRange[r];
    }
  }
  mesh.allEdges.resize(2 * edgeCount);
  mesh.sharpEdges.resize(2 * sharpCount);
  RunPieces([&](uint32_t r) {
    const auto [begin, end] = range(triangleCount, r);
    uint32_t* all = mesh.allEdges.data() + 2 * parts_[r].allStart;
    uint32_t* sharp = mesh.sharpEdges.data() + 2 * parts_[r].sharpStart;
    for (uint64_t corner = 3 * uint64_t{begin}; corner < 3 * uint64_t{end}; ++corner) {
      const uint8_t edge = cornerEdges_[corner];
      if (edge == 0) continue;
      const uint32_t a = indices[corner];
      const uint32_t b = indices[NextCorner(corner)];
      *all++ = a;
      *all++ = b;
      if (edge == kCornerSharpEdge) {
        *sharp++ = a;
        *sharp++ = b;
      }
    }
  });
  return true;
}

void FeatureEdgeWorker::ComputeMeshEdges(double threshold, RenderMesh& mesh) {
  if (mesh.isPolyline || mesh.isPoints || mesh.vertices.empty() || mesh.indices.empty()) return;
  if (pieces_ > 1 && mesh.indices.size() / 3 >= kSpreadTriangles &&
      SpreadMeshEdges(threshold, mesh)) {
    return;
  }
  (void)WeldVertices(mesh.vertices.data(), mesh.vertices.size() / 6, mesh.boxMin, mesh.boxMax);
  ExtractFeatureEdges(mesh, threshold);
}

void RunEdgeTask(std::vector<RenderMesh>& meshes, size_t start, size_t stride, double threshold,
                 FeatureEdgeWorker& worker) {
  for (size_t i = start; i < meshes.size(); i += stride)
    worker.ComputeMeshEdges(threshold, meshes[i]);
}

void ComputeFeatureEdges(RenderScene& scene, uint32_t threadCount, ifc_shared::WorkerCrew* crew) {
  const double threshold = std::cos(3.14159265358979323846 / 3.0);
  const uint32_t threads = std::clamp<uint32_t>(threadCount, 1, kMaxEdgeThreads);
  const size_t tasks = std::min<size_t>(threads, scene.meshes.size());
  if (tasks <= 1) {
    FeatureEdgeWorker worker;
    RunEdgeTask(scene.meshes, 0, 1, threshold, worker);
    return;
  }
  // The tasks take the meshes largest first, one at a time, so that a few large meshes do not
  // all fall to one task while the others wait. Each mesh is taken once, so the tasks write
  // disjoint meshes.
  std::vector<uint32_t> order(scene.meshes.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&scene](uint32_t a, uint32_t b) {
    return scene.meshes[a].indices.size() > scene.meshes[b].indices.size();
  });
  // The next place of `order` to take; every task increments it.
  std::atomic<size_t> next{0};
  std::vector<FeatureEdgeWorker> workers(tasks);
  std::vector<ifc_shared::WorkerTask> taskList;
  taskList.reserve(tasks);
  for (size_t k = 0; k < tasks; ++k) {
    taskList.push_back([&scene, &workers, &order, &next, k, threshold] {
      for (size_t i = next.fetch_add(1); i < order.size(); i = next.fetch_add(1)) {
        workers[k].ComputeMeshEdges(threshold, scene.meshes[order[i]]);
      }
    });
  }
  const std::vector<std::exception_ptr> errorSlots(tasks);
  // The load's crew spares a launch of threads, which is dear under Wine; the members that
  // have run out of meshes help with a large one.
  if (crew != nullptr && crew->Size() >= tasks) {
    for (FeatureEdgeWorker& worker : workers)
      worker.LendThrough(crew, static_cast<uint32_t>(tasks));
    crew->Run(std::move(taskList), errorSlots);
  } else {
    ifc_shared::LaunchAndWaitWorkers(std::move(taskList), errorSlots);
  }
}

}  // namespace model
