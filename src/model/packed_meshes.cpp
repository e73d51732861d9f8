// The packed vertices of a load's meshes: packed as the meshing workers make them, and turned
// back into render meshes, with their boxes, once the tape and the index are gone.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <functional>
#include <vector>

#include "model_internal.h"

namespace model {

namespace {

// Where the parts of PackedMesh::bytes start: the position numbers at 0, then the normal
// numbers, then the indices. Position numbers and indices take 32 bits when the vertices pass
// 16-bit numbers.
struct PackedLayout {
  PackedLayout(size_t vertexCount, size_t indexCount)
      : fourByteNumbers(vertexCount > 0x10000),
        normalIds((fourByteNumbers ? 4 : 2) * vertexCount),
        indices(normalIds + 2 * vertexCount),
        size(indices + (fourByteNumbers ? 4 : 2) * indexCount) {}
  bool fourByteNumbers;
  size_t normalIds;
  size_t indices;
  size_t size;
};

void WriteNumber(uint8_t* at, size_t i, uint32_t value, bool fourBytes) {
  if (fourBytes) {
    std::memcpy(at + 4 * i, &value, 4);
  } else {
    const uint16_t narrow = static_cast<uint16_t>(value);
    std::memcpy(at + 2 * i, &narrow, 2);
  }
}

uint32_t ReadNumber(const uint8_t* at, size_t i, bool fourBytes) {
  if (fourBytes) {
    uint32_t value;
    std::memcpy(&value, at + 4 * i, 4);
    return value;
  }
  uint16_t narrow;
  std::memcpy(&narrow, at + 2 * i, 2);
  return narrow;
}

}  // namespace

bool PackMeshVertices(RenderMesh& mesh, PackedMesh& packed) {
  constexpr size_t kMaxNormals = 0x10000;
  const size_t vertexCount = mesh.vertices.size() / 6;
  const size_t indexCount = mesh.indices.size();
  const PackedLayout layout(vertexCount, indexCount);
  packed.bytes.reserve(layout.size);
  packed.bytes.resize(layout.size);
  uint8_t* bytes = packed.bytes.data();
  // A repeat the tables have forgotten takes a new number, which costs only room.
  reader::RecentPositions<6> recentNormals;
  recentNormals.Reset(64);
  reader::RecentPositions<10> recentPositions;
  recentPositions.Reset(vertexCount);
  // The numbers first: their counts size the lists.
  uint32_t normalCount = 0;
  uint32_t positionCount = 0;
  const float* in = mesh.vertices.data();
  for (size_t v = 0; v < vertexCount; ++v, in += 6) {
    uint32_t normal = recentNormals.Number(in + 3, normalCount);
    if (normal == 0) {
      if (normalCount == kMaxNormals) {
        packed = PackedMesh();
        return false;
      }
      normal = ++normalCount;
    }
    WriteNumber(bytes + layout.normalIds, v, normal - 1, false);
    uint32_t position = recentPositions.Number(in, positionCount);
    if (position == 0) position = ++positionCount;
    WriteNumber(bytes, v, position - 1, layout.fourByteNumbers);
  }
  // Numbers are given in the order the vertices first show them.
  packed.normals.reserve(3 * size_t{normalCount});
  packed.positions.reserve(3 * size_t{positionCount});
  in = mesh.vertices.data();
  for (size_t v = 0; v < vertexCount; ++v, in += 6) {
    if (ReadNumber(bytes, v, layout.fourByteNumbers) == packed.positions.size() / 3) {
      packed.positions.insert(packed.positions.end(), in, in + 3);
    }
    if (ReadNumber(bytes + layout.normalIds, v, false) == packed.normals.size() / 3) {
      packed.normals.insert(packed.normals.end(), in + 3, in + 6);
    }
  }
  uint8_t* out = bytes + layout.indices;
  for (size_t i = 0; i < indexCount; ++i)
    WriteNumber(out, i, mesh.indices[i], layout.fourByteNumbers);
  packed.vertexCount = static_cast<uint32_t>(vertexCount);
  packed.indexCount = static_cast<uint32_t>(indexCount);
  std::vector<float>().swap(mesh.vertices);
  std::vector<uint32_t>().swap(mesh.indices);
  return true;
}

void UnpackMeshVertices(PackedMesh& packed, RenderMesh& mesh) {
  const size_t vertexCount = packed.vertexCount;
  const PackedLayout layout(packed.vertexCount, packed.indexCount);
  const uint8_t* bytes = packed.bytes.data();
  // Written through pointers into lists sized once: a push per value costs more than the copy.
  mesh.vertices.resize(vertexCount * 6);
  float* out = mesh.vertices.data();
  const float* positions = packed.positions.data();
  const float* normals = packed.normals.data();
  // Every vertex's position is one of these, so they give the box of them all.
  SetMeshBox(positions, packed.positions.size() / 3, 3, mesh);
  for (size_t v = 0; v < vertexCount; ++v, out += 6) {
    std::memcpy(out, positions + 3 * size_t{ReadNumber(bytes, v, layout.fourByteNumbers)}, 12);
    std::memcpy(out + 3, normals + 3 * size_t{ReadNumber(bytes + layout.normalIds, v, false)}, 12);
  }
  mesh.indices.resize(packed.indexCount);
  const uint8_t* in = bytes + layout.indices;
  if (layout.fourByteNumbers) {
    std::memcpy(mesh.indices.data(), in, 4 * size_t{packed.indexCount});
  } else {
    uint32_t* index = mesh.indices.data();
    for (size_t i = 0; i < packed.indexCount; ++i) index[i] = ReadNumber(in, i, false);
  }
  packed = PackedMesh();
}

void PackMeshesFrom(size_t first, RenderScene& scene, std::vector<PackedMesh>& packed) {
  for (size_t i = first; i < scene.meshes.size(); ++i) {
    PackedMesh mesh;
    if (!PackMeshVertices(scene.meshes[i], mesh)) continue;
    mesh.mesh = static_cast<uint32_t>(i);
    packed.push_back(std::move(mesh));
  }
}

void UnpackAndBoxMeshes(RenderScene& scene, std::vector<PackedMesh>& packed,
                        const reader::PassThreads& threads) {
  assert(std::is_sorted(packed.begin(), packed.end(),
                        [](const PackedMesh& a, const PackedMesh& b) { return a.mesh < b.mesh; }) &&
         "packed meshes in scene order");
  // A mesh's share of the work goes with its vertices and indices, packed or not; `firstPacked`
  // of a mesh is the first packed mesh at or past it.
  std::vector<size_t> firstPacked(scene.meshes.size() + 1);
  std::vector<size_t> costs(scene.meshes.size());
  size_t total = 0;
  for (size_t i = 0, p = 0; i < scene.meshes.size(); ++i) {
    firstPacked[i] = p;
    const RenderMesh& mesh = scene.meshes[i];
    const bool isPacked = p < packed.size() && packed[p].mesh == i;
    costs[i] = isPacked ? size_t{packed[p].vertexCount} + packed[p].indexCount
                        : mesh.vertices.size() / 6 + mesh.indices.size();
    total += costs[i];
    if (isPacked) ++p;
  }
  firstPacked[scene.meshes.size()] = packed.size();
  if (total == 0) {
    packed.clear();
    return;
  }
  // Shares of about equal size: the unpacked lists take fresh pages, which the threads fault
  // in side by side.
  const size_t shares = threads.run ? std::max<uint32_t>(threads.count, 1) : 1;
  std::vector<size_t> starts{0};
  size_t done = 0;
  for (size_t i = 0; i < scene.meshes.size() && starts.size() < shares; ++i) {
    done += costs[i];
    if (done * shares >= total * starts.size()) starts.push_back(i + 1);
  }
  starts.push_back(scene.meshes.size());
  std::vector<std::function<void()>> tasks;
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    if (starts[k] == starts[k + 1]) continue;
    // Each share reads its own packed meshes only.
    tasks.push_back([&scene, &packed, begin = starts[k], end = starts[k + 1],
                     p = firstPacked[starts[k]], pEnd = firstPacked[starts[k + 1]]]() mutable {
      RunGuardedPass("vertices and mesh boxes", [&] {
        for (size_t i = begin; i < end; ++i) {
          RenderMesh& mesh = scene.meshes[i];
          if (p < pEnd && packed[p].mesh == i) {
            UnpackMeshVertices(packed[p++], mesh);
          } else {
            ComputeMeshBox(mesh);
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
  packed.clear();
}

}  // namespace model
