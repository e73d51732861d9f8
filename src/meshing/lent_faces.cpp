// The faces of one large item as tasks of the load's idle threads: each face, or for items of
// many faces each run of faces of about equal weight, meshed into a buffer of its own by
// whichever thread takes it, and the buffers joined in face order.
#include <algorithm>
#include <exception>
#include <vector>

#include "brep_internal.h"

namespace meshing {
namespace {

using geometry::MeshBuffer;

// A face on a curved surface is sampled into some thousands of triangles where one on a plane
// gives a few: so much it weighs against a planar face.
constexpr uint32_t kCurvedFaceWeight = 256;
// Items lighter than this (four curved faces, a thousand planar ones) stay one task: waking
// threads and joining buffers would cost more than the faces.
constexpr uint64_t kLendWeight = 1024;
// A run holds faces up to this weight at least, so planar faces go in runs of dozens and each
// curved face alone; items of many faces are cut into about this many runs.
constexpr uint64_t kMinRunWeight = 64;
constexpr uint64_t kMaxRuns = 256;

// A run's buffer past this many bytes goes once joined: an item that large is rare, and its
// buffers would stay for the rest of the load.
constexpr size_t kKeptRunBytes = size_t{1} << 20;

// Empties `part`, its lists kept for the next item unless they are large.
void ClearPart(MeshBuffer& part) {
  if (part.vertexData.capacity() * sizeof(double) > kKeptRunBytes) {
    part = MeshBuffer();
    return;
  }
  part.vertexData.clear();
  part.indexData.clear();
  part.planeIds.clear();
  part.planes.clear();
  part.planesBuilt = false;
  part.vertexCount = 0;
  part.triangleCount = 0;
  part.isLine = false;
  part.isPoints = false;
}

// Gives the pages of part k's room in a joined list (reserved, not yet written) to this thread.
template <typename T>
void PrefaultRange(const FaceSpreader& spreader, T* data, const std::vector<size_t>& starts,
                   size_t k) {
  spreader.PrefaultForWriting(data + starts[k], (starts[k + 1] - starts[k]) * sizeof(T));
}

// Where each of the first `count` parts goes after what `mesh` holds.
void MeasureParts(const std::vector<MeshBuffer>& parts, size_t count, const MeshBuffer& mesh,
                  RunStarts& starts) {
  size_t values = mesh.vertexData.size();
  size_t indices = mesh.indexData.size();
  size_t triangles = mesh.planeIds.size();
  uint32_t vertices = mesh.vertexCount;
  for (auto* list : {&starts.values, &starts.indices, &starts.triangles}) list->clear();
  starts.vertices.clear();
  for (size_t k = 0; k < count; ++k) {
    const MeshBuffer& part = parts[k];
    starts.values.push_back(values);
    starts.indices.push_back(indices);
    starts.triangles.push_back(triangles);
    starts.vertices.push_back(vertices);
    values += part.vertexData.size();
    indices += part.indexData.size();
    triangles += part.planeIds.size();
    vertices += part.vertexCount;
  }
  starts.values.push_back(values);
  starts.indices.push_back(indices);
  starts.triangles.push_back(triangles);
  starts.vertices.push_back(vertices);
}

// Copies part `k` into its place, its indices moved past the vertices before it.
void PlacePart(const MeshBuffer& part, const RunStarts& starts, size_t k, MeshBuffer& mesh) {
  std::copy(part.vertexData.begin(), part.vertexData.end(),
            mesh.vertexData.begin() + static_cast<std::ptrdiff_t>(starts.values[k]));
  const uint32_t base = starts.vertices[k];
  uint32_t* indices = mesh.indexData.data() + starts.indices[k];
  for (size_t i = 0; i < part.indexData.size(); ++i) indices[i] = base + part.indexData[i];
  std::copy(part.planeIds.begin(), part.planeIds.end(),
            mesh.planeIds.begin() + static_cast<std::ptrdiff_t>(starts.triangles[k]));
}

}  // namespace

uint32_t FaceReader::ShellFaceWeight(ExpressID faceId) {
  reader::LineStore& store = *store_;
  const reader::TypeCode type = store.GetLineType(faceId);
  if (type != ifc::IFCFACESURFACE && type != ifc::IFCADVANCEDFACE) return 1;
  store.SeekLineArgument(faceId, 1);
  return store.GetLineType(store.GetRefArgument()) == ifc::IFCPLANE ? 1 : kCurvedFaceWeight;
}

void FaceReader::AddFaces(size_t count, const FaceWeight& weight, const AddOneFace& add,
                          MeshBuffer& mesh) {
  const uint32_t idle = spreader_ != nullptr && count * kCurvedFaceWeight >= kLendWeight
                            ? spreader_->IdleThreads()
                            : 0;
  std::vector<size_t>& runStarts = runStarts_;  // the first face of every run, then `count`
  runStarts.clear();
  if (idle > 0) {
    std::vector<uint32_t>& weights = faceWeights_;
    weights.resize(count);
    uint64_t total = 0;
    for (size_t k = 0; k < count; ++k) total += weights[k] = weight(k);
    if (total >= kLendWeight) {
      const uint64_t runWeight = std::max(kMinRunWeight, total / kMaxRuns);
      uint64_t sum = 0;
      for (size_t k = 0; k < count; ++k) {
        if (runStarts.empty() || (sum > 0 && sum + weights[k] > runWeight)) {
          runStarts.push_back(k);
          sum = 0;
        }
        sum += weights[k];
      }
      runStarts.push_back(count);
    }
  }
  if (runStarts.size() < 3) {
    for (size_t k = 0; k < count; ++k) add(*this, k, mesh);
    return;
  }
  const size_t runs = runStarts.size() - 1;
  std::vector<MeshBuffer>& parts = lentParts_;
  if (parts.size() < runs) parts.resize(runs);
  for (size_t k = 0; k < runs; ++k) ClearPart(parts[k]);
  std::vector<std::exception_ptr>& failures = lentFailures_;
  failures.assign(runs, nullptr);
  spreader_->Run(runs, *this, [&](FaceReader& faces, size_t run) {
    try {
      for (size_t k = runStarts[run]; k < runStarts[run + 1]; ++k) add(faces, k, parts[run]);
    } catch (...) {
      failures[run] = std::current_exception();
    }
  });
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  RunStarts& starts = lentStarts_;
  MeasureParts(parts, runs, mesh, starts);
  // The parts are copied into place by the same threads, which first give the joined lists
  // their pages: an item's lists are tens of megabytes, whose first writes on one thread cost
  // more than all the copying.
  mesh.vertexData.reserve(starts.values.back());
  mesh.indexData.reserve(starts.indices.back());
  mesh.planeIds.reserve(starts.triangles.back());
  spreader_->Run(runs, *this, [&](FaceReader&, size_t k) {
    PrefaultRange(*spreader_, mesh.vertexData.data(), starts.values, k);
    PrefaultRange(*spreader_, mesh.indexData.data(), starts.indices, k);
    PrefaultRange(*spreader_, mesh.planeIds.data(), starts.triangles, k);
  });
  mesh.vertexData.resize(starts.values.back());
  mesh.indexData.resize(starts.indices.back());
  mesh.planeIds.resize(starts.triangles.back());
  spreader_->Run(runs, *this, [&](FaceReader&, size_t k) { PlacePart(parts[k], starts, k, mesh); });
  mesh.vertexCount = starts.vertices.back();
  for (size_t k = 0; k < runs; ++k) {
    mesh.triangleCount += parts[k].triangleCount;
    ClearPart(parts[k]);
  }
}

}  // namespace meshing
