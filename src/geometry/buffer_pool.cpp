// The per-worker pool of list storage: a few finished lists of each element type, lent again
// to the lists a worker fills next.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "geometry.h"

namespace geometry {
namespace {

// Lists kept per element type, and the largest list kept: a worker's few large meshes are
// the ones worth keeping, and a handful of each size covers the lists of one element.
constexpr size_t kListsPerShelf = 24;
constexpr uint64_t kMaxKeptListBytes = uint64_t{64} << 20;

template <typename T>
class Shelf {
 public:
  void Take(std::vector<T>& values, size_t count) {
    values.clear();
    if (values.capacity() >= count) return;
    // The smallest kept list with room enough.
    size_t best = lists_.size();
    for (size_t i = 0; i < lists_.size(); ++i) {
      const size_t room = lists_[i].capacity();
      if (room >= count && (best == lists_.size() || room < lists_[best].capacity())) best = i;
    }
    if (best == lists_.size()) {
      Give(values);
      values.reserve(count);
      return;
    }
    std::vector<T> taken = std::move(lists_[best]);
    lists_[best] = std::move(lists_.back());
    lists_.pop_back();
    Give(values);
    values = std::move(taken);
  }

  void Give(std::vector<T>& values) {
    const size_t room = values.capacity();
    if (room == 0) return;
    std::vector<T> list;
    list.swap(values);
    if (uint64_t{room} * sizeof(T) > kMaxKeptListBytes) return;
    list.clear();
    if (lists_.size() < kListsPerShelf) {
      if (lists_.capacity() < kListsPerShelf) lists_.reserve(kListsPerShelf);
      lists_.push_back(std::move(list));
      return;
    }
    // Full: the smallest kept list makes way for a larger one.
    size_t smallest = 0;
    for (size_t i = 1; i < lists_.size(); ++i) {
      if (lists_[i].capacity() < lists_[smallest].capacity()) smallest = i;
    }
    if (lists_[smallest].capacity() < room) lists_[smallest] = std::move(list);
  }

  uint64_t KeptBytes() const {
    uint64_t bytes = 0;
    for (const std::vector<T>& list : lists_) bytes += uint64_t{list.capacity()} * sizeof(T);
    return bytes;
  }

 private:
  std::vector<std::vector<T>> lists_;
};

}  // namespace

struct BufferPool::Shelves {
  Shelf<double> doubles;
  Shelf<uint32_t> indices;
  Shelf<int32_t> planeIds;
  Shelf<FacePlane> planes;
  Shelf<glm::dvec3> points;

  Shelf<double>& Of(double*) { return doubles; }
  Shelf<uint32_t>& Of(uint32_t*) { return indices; }
  Shelf<int32_t>& Of(int32_t*) { return planeIds; }
  Shelf<FacePlane>& Of(FacePlane*) { return planes; }
  Shelf<glm::dvec3>& Of(glm::dvec3*) { return points; }
};

BufferPool::BufferPool() : shelves_(std::make_unique<Shelves>()) {}
BufferPool::~BufferPool() = default;

template <typename T>
void BufferPool::Take(std::vector<T>& values, size_t count) {
  shelves_->Of(static_cast<T*>(nullptr)).Take(values, count);
}

template <typename T>
void BufferPool::Give(std::vector<T>& values) {
  shelves_->Of(static_cast<T*>(nullptr)).Give(values);
}

template void BufferPool::Take(std::vector<double>&, size_t);
template void BufferPool::Take(std::vector<uint32_t>&, size_t);
template void BufferPool::Take(std::vector<int32_t>&, size_t);
template void BufferPool::Take(std::vector<FacePlane>&, size_t);
template void BufferPool::Take(std::vector<glm::dvec3>&, size_t);
template void BufferPool::Give(std::vector<double>&);
template void BufferPool::Give(std::vector<uint32_t>&);
template void BufferPool::Give(std::vector<int32_t>&);
template void BufferPool::Give(std::vector<FacePlane>&);
template void BufferPool::Give(std::vector<glm::dvec3>&);

void BufferPool::Give(MeshBuffer& mesh) {
  Give(mesh.vertexData);
  Give(mesh.indexData);
  Give(mesh.planeIds);
  Give(mesh.planes);
  mesh.vertexCount = 0;
  mesh.triangleCount = 0;
  mesh.planesBuilt = false;
}

void BufferPool::Give(ShapeMesh& mesh) {
  Give(static_cast<MeshBuffer&>(mesh));
  for (ShapeMesh& part : mesh.parts) Give(part);
  mesh.parts.clear();
}

void BufferPool::Copy(const ShapeMesh& source, ShapeMesh& target) {
  for (ShapeMesh& part : target.parts) Give(part);
  target.parts.clear();
  // A list copied into one with room enough keeps that room, so the assignment below takes no
  // new storage for the four lists of the buffer.
  Take(target.vertexData, source.vertexData.size());
  Take(target.indexData, source.indexData.size());
  Take(target.planeIds, source.planeIds.size());
  Take(target.planes, source.planes.size());
  target = source;
}

uint64_t BufferPool::KeptBytes() const {
  return shelves_->doubles.KeptBytes() + shelves_->indices.KeptBytes() +
         shelves_->planeIds.KeptBytes() + shelves_->planes.KeptBytes() +
         shelves_->points.KeptBytes();
}

}  // namespace geometry
