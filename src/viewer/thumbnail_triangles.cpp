// The triangles a thumbnail can show: its meshes rasterised on the processor over cells of the
// picture's pixel centres, once for how deep what surely covers a whole cell lies at most, then
// for every triangle that may cover a centre of a cell no deeper than that. The bounds take in
// the roundings of an OpenGL that transforms in single precision, snaps corners to 1/256 pixel
// and interpolates depth from the snapped corners, so that the picture of the kept triangles is
// the picture of them all.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <glm/gtc/matrix_transform.hpp>
#include <optional>

#include "flat_table.h"
#include "ifc_shared.h"
#include "viewer.h"

namespace viewer {

namespace {

// Relative error of a single-precision transform and matrix product: eight times the rounding
// of the few steps between a vertex and its clip coordinates.
constexpr double kClipRelativeError = 1.0 / (1 << 19);
// Corners are snapped to 1/256 pixel, at most half a step away; a whole step is allowed.
constexpr double kSnapPixels = 1.0 / 256.0;
// Rounding of window coordinates held in single precision, relative to their size.
constexpr double kWindowRelativeError = 1.0 / (1 << 22);
// Rounding of a depth interpolated in single precision, relative to the terms summed.
constexpr double kDepthRelativeError = 1.0 / (1 << 20);
// How near the near and far planes, relative to w, a corner counts as clipped.
constexpr double kPlaneMargin = 1.0 / (1 << 16);
// Cells are made about this many to the picture at most: a large picture's cells hold several
// centres, which keeps the passes' work near the triangles' count.
constexpr int64_t kMaxCells = int64_t{1} << 16;

// The corners a thread holds projected at once (24 bytes each): a mesh of more is drawn whole
// rather than doubled in memory by every thread that takes it.
constexpr size_t kMaxProjectedCorners = size_t{1} << 20;

// A corner in window coordinates.
struct WindowPoint {
  double x = 0;
  double y = 0;
  double z = 0;
};

// Bounds on how far an OpenGL's corners may lie from ours.
struct CornerError {
  double xy = 0;  // pixels
  double z = 0;   // depth units
};

class Projector {
 public:
  Projector(const ThumbnailCamera& camera, int width, int height, int depthBits)
      : clip_(camera.clip), magnitude_(camera.magnitude), width_(width), height_(height) {
    // A depth buffer of `depthBits` holds steps of 2^-bits: four of them are allowed.
    depthStep_ = std::ldexp(4.0, -std::clamp(depthBits, 8, 32));
  }

  // The corners of `count` vertices (six floats each) in window coordinates, and one bound
  // for all of them on how far an OpenGL's may lie, from their largest magnitudes and their
  // least distance from the eye. False when a corner lies outside the near or far plane or
  // behind the eye (its triangles are clipped) or does not project to finite values.
  bool Project(const float* vertices, size_t count, WindowPoint* points, CornerError& bound) const {
    glm::dvec4 largest(0.0, 0.0, 0.0, 1.0);  // of each coordinate, and w = 1
    double leastW = INFINITY;
    double largestNdc[3] = {0.0, 0.0, 0.0};
    double check = 0.0;  // not finite once any value is not
    // A position met again a few vertices later gives its point again, and nothing it would
    // add to the bounds is new.
    reader::RecentPositions<8> recent;
    recent.Reset(count);
    for (size_t i = 0; i < count; ++i) {
      const float* p = vertices + 6 * i;
      if (const uint32_t earlier = recent.Find(vertices, static_cast<uint32_t>(i))) {
        points[i] = points[earlier - 1];
        continue;
      }
      const glm::dvec4 v(p[0], p[1], p[2], 1.0);
      const glm::dvec4 c = clip_ * v;
      // Within rounding of the near or far plane an OpenGL may clip what this one keeps whole.
      const double plane = (1.0 - kPlaneMargin) * c.w;
      if (!(c.w > 0.0) || !(c.z > -plane) || !(c.z < plane)) return false;
      const double invW = 1.0 / c.w;
      const double nx = c.x * invW;
      const double ny = c.y * invW;
      const double nz = c.z * invW;
      points[i] =
          WindowPoint{(nx + 1.0) * 0.5 * width_, (ny + 1.0) * 0.5 * height_, (nz + 1.0) * 0.5};
      largest = glm::max(largest, glm::abs(v));
      leastW = std::min(leastW, c.w);
      largestNdc[0] = std::max(largestNdc[0], std::fabs(nx));
      largestNdc[1] = std::max(largestNdc[1], std::fabs(ny));
      largestNdc[2] = std::max(largestNdc[2], std::fabs(nz));
      check += nx + ny + nz;
    }
    if (!std::isfinite(check) || count == 0) return count == 0;
    const glm::dvec4 error = kClipRelativeError * (magnitude_ * largest);
    const double invW = 1.0 / leastW;
    const double ex = (error.x + largestNdc[0] * error.w) * invW * 0.5 * width_;
    const double ey = (error.y + largestNdc[1] * error.w) * invW * 0.5 * height_;
    // The window coordinates' size and the picture's, as the per-corner bound takes them.
    const double extent =
        (largestNdc[0] + 3.0) * 0.5 * width_ + (largestNdc[1] + 3.0) * 0.5 * height_;
    bound.xy = std::max(ex, ey) + kSnapPixels + kWindowRelativeError * extent;
    bound.z = (error.z + largestNdc[2] * error.w) * invW * 0.5 + depthStep_ + kWindowRelativeError;
    return std::isfinite(bound.xy) && std::isfinite(bound.z);
  }

 private:
  glm::dmat4 clip_;
  glm::dmat4 magnitude_;
  int width_;
  int height_;
  double depthStep_ = 0;
};

// The picture's pixel centres in square cells of `size` a side (the last row and column of
// cells may hold fewer).
struct CellGrid {
  int width = 0;
  int height = 0;
  int size = 1;
  int columns = 0;
  int rows = 0;
};

// One triangle ready to be tested at pixel centres.
struct TriangleSetup {
  int x0 = 0, x1 = -1, y0 = 0, y1 = -1;  // the centres in its box, grown by its corners' error
  // Whether its least height is within a few corner errors: snapped corners may then turn it
  // over or change its depth gradient many times over, so it may show wherever its box holds a
  // centre, and hides nothing.
  bool thin = true;
  double ex[3], ey[3], e0[3];     // edge i: ex * x + ey * y + e0, positive inside
  double grow[3];                 // edge i's least value at a centre an OpenGL's may cover
  double sure[3];                 // edge i's value past which every OpenGL's covers the centre
  double zx = 0, zy = 0, z0 = 0;  // depth = zx * x + zy * y + z0
  double zError = 0;              // how far an OpenGL's depth at a covered centre may lie
  bool Empty() const { return x0 > x1 || y0 > y1; }
};

// The centres in the box of a, b and c grown by their error.
void SetUpBox(const WindowPoint& a, const WindowPoint& b, const WindowPoint& c,
              const CornerError& bound, int width, int height, TriangleSetup& t) {
  const double error = bound.xy;
  // Centre i + 0.5 lies in [min, max] for ceil(min - 0.5) <= i <= floor(max - 0.5); the ends
  // are held to the picture before they become whole numbers, however far the corners lie.
  // Rounded through whole numbers inside the picture: without SSE4.1 std::ceil and std::floor
  // are calls, twice a corner.
  auto first = [](double low, int size) {
    const double v = low - 0.5;
    if (!(v > 0.0)) return 0;
    if (v >= size) return size;
    const int whole = static_cast<int>(v);
    return whole < v ? whole + 1 : whole;
  };
  auto last = [](double high, int size) {
    const double v = high - 0.5;
    if (!(v > -1.0)) return -1;
    if (v >= size - 1) return size - 1;
    const int whole = static_cast<int>(v);  // towards zero
    return whole > v ? whole - 1 : whole;
  };
  t.x0 = first(std::min({a.x, b.x, c.x}) - error, width);
  t.x1 = last(std::max({a.x, b.x, c.x}) + error, width);
  t.y0 = first(std::min({a.y, b.y, c.y}) - error, height);
  t.y1 = last(std::max({a.y, b.y, c.y}) + error, height);
}

// The rest of `t`, whose box holds centres.
void SetUpEdges(const WindowPoint& a, const WindowPoint& b, const WindowPoint& c,
                const CornerError& bound, int width, int height, TriangleSetup& t) {
  const double error = bound.xy;
  const double minX = std::min({a.x, b.x, c.x}) - error;
  const double maxX = std::max({a.x, b.x, c.x}) + error;
  const double minY = std::min({a.y, b.y, c.y}) - error;
  const double maxY = std::max({a.y, b.y, c.y}) + error;
  const double area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  const WindowPoint* corners[3] = {&a, &b, &c};
  double lengths[3];
  for (int i = 0; i < 3; ++i) {
    const double dx = corners[(i + 1) % 3]->x - corners[i]->x;
    const double dy = corners[(i + 1) % 3]->y - corners[i]->y;
    lengths[i] = std::sqrt(dx * dx + dy * dy);
  }
  // |area| is the longest edge times the least height.
  t.thin = !(std::fabs(area) > 4.0 * error * std::max({lengths[0], lengths[1], lengths[2]}));
  if (t.thin) return;
  const double sign = area > 0 ? 1.0 : -1.0;
  // Corners moved by up to `error` move every point of the triangle by up to `error`, which a
  // centre no further than that outside each edge line keeps in; and change edge (p, q)'s value
  // at a centre s by at most error * (|p - s| + |q - s|) + error^2, with the box's diagonal for
  // both distances.
  const double diagonal = std::sqrt((maxX - minX) * (maxX - minX) + (maxY - minY) * (maxY - minY));
  for (int i = 0; i < 3; ++i) {
    const WindowPoint& p = *corners[i];
    const WindowPoint& q = *corners[(i + 1) % 3];
    t.ex[i] = -(q.y - p.y) * sign;
    t.ey[i] = (q.x - p.x) * sign;
    t.e0[i] = -(t.ex[i] * p.x + t.ey[i] * p.y);
    t.grow[i] = -error * lengths[i];
    t.sure[i] = error * (2.0 * diagonal + error);
  }
  const double invArea = 1.0 / area;
  t.zx = ((b.z - a.z) * (c.y - a.y) - (c.z - a.z) * (b.y - a.y)) * invArea;
  t.zy = ((c.z - a.z) * (b.x - a.x) - (b.z - a.z) * (c.x - a.x)) * invArea;
  t.z0 = a.z - t.zx * a.x - t.zy * a.y;
  // Inside the snapped triangle the planes through the snapped and the unsnapped corners differ
  // by no more than at its corners; its gradient is within twice this one's, as its least
  // height is within half of this one's.
  const double slope = std::fabs(t.zx) + std::fabs(t.zy);
  t.zError = bound.z + slope * error +
             kDepthRelativeError * (1.0 + std::fabs(t.z0) + slope * std::max(width, height));
  if (!std::isfinite(t.zError) || !std::isfinite(t.z0)) t.thin = true;
}

// The cells whose centres all lie in the box of `t`: a cell's first centre at or after the
// box's, its last at or before.
struct CellRange {
  int c0, c1, r0, r1;
  bool Empty() const { return c0 > c1 || r0 > r1; }
};
CellRange CellsWithin(const TriangleSetup& t, const CellGrid& grid) {
  const int s = grid.size;
  return CellRange{
      (t.x0 + s - 1) / s, t.x1 == grid.width - 1 ? grid.columns - 1 : (t.x1 + 1) / s - 1,
      (t.y0 + s - 1) / s, t.y1 == grid.height - 1 ? grid.rows - 1 : (t.y1 + 1) / s - 1};
}

// Each cell is taken whole, s x s centres about its middle, also where the picture ends inside
// it: holding more centres, it is surely covered less often and may be reached more often.
// Along a row of cells the linear functions step by their slope times s.
struct CellStep {
  double half;  // half the span of a cell's centres
  double s;
  double Middle(int cell) const { return cell * s + 0.5 * s; }
};

// Lowers the cells of `cells` whose every centre `t` surely covers to the most depth it has
// there, error added, rounded up to single precision.
void MarkSureDepths(const TriangleSetup& t, const CellRange& cells, const CellGrid& grid,
                    std::vector<float>& depths) {
  if (t.thin) return;
  const CellStep step{0.5 * (grid.size - 1), static_cast<double>(grid.size)};
  // A cell is inside edge i when the edge's least value over it passes `sure`; the triangle is
  // convex, so holding the cell's corners it holds the cell.
  const double need0 = t.sure[0] + (std::fabs(t.ex[0]) + std::fabs(t.ey[0])) * step.half;
  const double need1 = t.sure[1] + (std::fabs(t.ex[1]) + std::fabs(t.ey[1])) * step.half;
  const double need2 = t.sure[2] + (std::fabs(t.ex[2]) + std::fabs(t.ey[2])) * step.half;
  const double zReach = (std::fabs(t.zx) + std::fabs(t.zy)) * step.half + t.zError;
  const double d0 = t.ex[0] * step.s, d1 = t.ex[1] * step.s, d2 = t.ex[2] * step.s;
  const double dz = t.zx * step.s;
  for (int row = cells.r0; row <= cells.r1; ++row) {
    const double x = step.Middle(cells.c0);
    const double y = step.Middle(row);
    double e0 = t.ex[0] * x + t.ey[0] * y + t.e0[0];
    double e1 = t.ex[1] * x + t.ey[1] * y + t.e0[1];
    double e2 = t.ex[2] * x + t.ey[2] * y + t.e0[2];
    double z = t.zx * x + t.zy * y + t.z0;
    float* depth = depths.data() + static_cast<size_t>(row) * grid.columns + cells.c0;
    for (int column = cells.c0; column <= cells.c1; ++column, ++depth) {
      if (e0 > need0 && e1 > need1 && e2 > need2) {
        const double bound = z + zReach;
        if (bound < *depth) {
          float rounded = static_cast<float>(bound);
          if (rounded < bound) rounded = std::nextafter(rounded, 2.0f);
          *depth = std::min(*depth, rounded);
        }
      }
      e0 += d0;
      e1 += d1;
      e2 += d2;
      z += dz;
    }
  }
}

// Whether `t` may cover a centre of some cell no deeper than what surely covers that cell.
bool MayShow(const TriangleSetup& t, const CellGrid& grid, const std::vector<float>& depths) {
  if (t.thin) return true;
  const CellStep step{0.5 * (grid.size - 1), static_cast<double>(grid.size)};
  // Some centre of a cell is inside every edge's grown half-plane only if the cell reaches into
  // each: the edge's most over it is at least `grow`.
  const double need0 = t.grow[0] - (std::fabs(t.ex[0]) + std::fabs(t.ey[0])) * step.half;
  const double need1 = t.grow[1] - (std::fabs(t.ex[1]) + std::fabs(t.ey[1])) * step.half;
  const double need2 = t.grow[2] - (std::fabs(t.ex[2]) + std::fabs(t.ey[2])) * step.half;
  const double zReach = (std::fabs(t.zx) + std::fabs(t.zy)) * step.half + t.zError;
  const double d0 = t.ex[0] * step.s, d1 = t.ex[1] * step.s, d2 = t.ex[2] * step.s;
  const double dz = t.zx * step.s;
  const int c0 = t.x0 / grid.size;
  const int c1 = t.x1 / grid.size;
  for (int row = t.y0 / grid.size; row <= t.y1 / grid.size; ++row) {
    const double x = step.Middle(c0);
    const double y = step.Middle(row);
    double e0 = t.ex[0] * x + t.ey[0] * y + t.e0[0];
    double e1 = t.ex[1] * x + t.ey[1] * y + t.e0[1];
    double e2 = t.ex[2] * x + t.ey[2] * y + t.e0[2];
    double z = t.zx * x + t.zy * y + t.z0;
    const float* depth = depths.data() + static_cast<size_t>(row) * grid.columns + c0;
    for (int column = c0; column <= c1; ++column, ++depth) {
      if (e0 >= need0 && e1 >= need1 && e2 >= need2 && z - zReach <= *depth) return true;
      e0 += d0;
      e1 += d1;
      e2 += d2;
      z += dz;
    }
  }
  return false;
}

bool IsTriangleMesh(const model::RenderMesh& mesh) {
  return !mesh.isPolyline && !mesh.isPoints && !mesh.vertices.empty() && !mesh.indices.empty();
}

// The scratch of one thread: a mesh's corners in window coordinates, the bounds of their
// errors, the cells' depths its meshes surely cover, and the kept indices.
struct CullScratch {
  std::vector<WindowPoint> points;
  CornerError error;
  std::vector<float> depths;
  std::vector<uint32_t> kept;
};

// Projects the mesh's corners; false when any is clipped, an index is out of range or the mesh
// has more corners than a thread projects at once: the mesh is then drawn as it is and hides
// nothing.
bool ProjectMesh(const model::RenderMesh& mesh, const Projector& projector, CullScratch& scratch) {
  const size_t count = mesh.vertices.size() / 6;
  if (count > kMaxProjectedCorners) return false;
  scratch.points.resize(count);
  if (!projector.Project(mesh.vertices.data(), count, scratch.points.data(), scratch.error)) {
    return false;
  }
  for (uint32_t index : mesh.indices) {
    if (index >= count) return false;
  }
  return true;
}

}  // namespace

ThumbnailCamera MakeThumbnailCamera(const model::RenderScene& scene, int width, int height) {
  const double distance = 3.0 * scene.radius;
  // The steps in the order the picture's matrices are made, each as OpenGL makes it.
  const glm::dmat4 steps[] = {
      glm::perspective(glm::radians(45.0), static_cast<double>(width) / height, 0.01 * distance,
                       100.0 * distance),
      glm::translate(glm::dmat4(1.0), glm::dvec3(0.0, 0.0, -distance)),
      glm::rotate(glm::dmat4(1.0), glm::radians(30.0), glm::dvec3(1.0, 0.0, 0.0)),
      glm::rotate(glm::dmat4(1.0), glm::radians(-45.0), glm::dvec3(0.0, 1.0, 0.0)),
      glm::translate(glm::dmat4(1.0), -scene.centre)};
  ThumbnailCamera camera{glm::dmat4(1.0), glm::dmat4(1.0)};
  for (const glm::dmat4& step : steps) {
    glm::dmat4 magnitude;
    for (int column = 0; column < 4; ++column) {
      for (int row = 0; row < 4; ++row) magnitude[column][row] = std::fabs(step[column][row]);
    }
    camera.clip = camera.clip * step;
    camera.magnitude = camera.magnitude * magnitude;
  }
  return camera;
}

bool SelectThumbnailTriangles(const model::RenderScene& scene, const ThumbnailCamera& camera,
                              int width, int height, int depthBits, uint32_t threads,
                              ThumbnailTriangles& out) {
  const size_t meshCount = scene.meshes.size();
  out.drawn.assign(meshCount, {});
  out.lists.clear();
  for (size_t m = 0; m < meshCount; ++m) out.drawn[m] = scene.meshes[m].indices;
  if (width <= 0 || height <= 0) return false;
  const Projector projector(camera, width, height, depthBits);
  CellGrid grid{width, height, 1, 0, 0};
  while (int64_t{(width + grid.size - 1) / grid.size} * ((height + grid.size - 1) / grid.size) >
         kMaxCells) {
    ++grid.size;
  }
  grid.columns = (width + grid.size - 1) / grid.size;
  grid.rows = (height + grid.size - 1) / grid.size;
  const uint32_t taskCount = std::clamp<uint32_t>(threads, 1, 8);
  const size_t cellCount = static_cast<size_t>(grid.columns) * grid.rows;
  std::vector<CullScratch> scratch(taskCount);
  // The least of the threads' depths of each cell, read by every thread of the second pass.
  std::vector<float> depths;
  // Per mesh: where its kept indices lie in its thread's list, unless it is drawn whole.
  struct Kept {
    uint32_t list = 0;
    size_t first = 0;
    size_t count = 0;
    bool whole = true;
  };
  std::vector<Kept> kept(meshCount);
  // Set by any task that fails (out of memory); every mesh is then drawn whole.
  std::atomic<bool> failed{false};
  // The next mesh of each pass; the meshes go one at a time to whichever thread is free.
  std::atomic<size_t> nextToMark{0};
  std::atomic<size_t> nextToSelect{0};
  auto task = [&](uint32_t k, bool marking) {
    return [&, k, marking] {
      try {
        CullScratch& mine = scratch[k];
        // Above every depth: nothing surely covers the cell yet.
        if (marking) mine.depths.assign(cellCount, 2.0f);
        std::atomic<size_t>& next = marking ? nextToMark : nextToSelect;
        TriangleSetup t;
        for (size_t m = next.fetch_add(1); m < meshCount; m = next.fetch_add(1)) {
          const model::RenderMesh& mesh = scene.meshes[m];
          if (!IsTriangleMesh(mesh) || !ProjectMesh(mesh, projector, mine)) continue;
          const uint32_t* indices = mesh.indices.data();
          const size_t whole = mesh.indices.size() - mesh.indices.size() % 3;
          const size_t first = mine.kept.size();
          for (size_t i = 0; i < whole; i += 3) {
            const WindowPoint& a = mine.points[indices[i]];
            const WindowPoint& b = mine.points[indices[i + 1]];
            const WindowPoint& c = mine.points[indices[i + 2]];
            SetUpBox(a, b, c, mine.error, width, height, t);
            if (t.Empty()) continue;  // covers no centre: neither hides nor shows
            if (marking) {
              const CellRange cells = CellsWithin(t, grid);
              if (cells.Empty()) continue;
              SetUpEdges(a, b, c, mine.error, width, height, t);
              MarkSureDepths(t, cells, grid, mine.depths);
            } else {
              SetUpEdges(a, b, c, mine.error, width, height, t);
              if (MayShow(t, grid, depths)) {
                mine.kept.insert(mine.kept.end(), indices + i, indices + i + 3);
              }
            }
          }
          if (marking) continue;
          // A mesh that keeps all its whole triangles is drawn from its own list.
          if (mine.kept.size() - first == whole) {
            mine.kept.resize(first);
            continue;
          }
          kept[m] = Kept{k, first, mine.kept.size() - first, false};
        }
      } catch (...) {
        failed.store(true);
      }
    };
  };
  auto mergeDepths = [&] {
    depths = std::move(scratch[0].depths);
    for (uint32_t k = 1; k < taskCount; ++k) {
      const std::vector<float>& theirs = scratch[k].depths;
      for (size_t cell = 0; cell < cellCount; ++cell)
        depths[cell] = std::min(depths[cell], theirs[cell]);
    }
  };
  std::vector<ifc_shared::WorkerTask> marking;
  std::vector<ifc_shared::WorkerTask> selecting;
  for (uint32_t k = 0; k < taskCount; ++k) {
    marking.push_back(task(k, true));
    selecting.push_back(task(k, false));
  }
  std::optional<ifc_shared::WorkerCrew> crew;
  if (taskCount > 1) crew.emplace(taskCount);
  auto run = [&crew](std::vector<ifc_shared::WorkerTask> tasks) {
    if (crew) {
      crew->Run(std::move(tasks));
    } else {
      for (ifc_shared::WorkerTask& task : tasks) task();
    }
  };
  run(std::move(marking));
  if (!failed.load()) {
    mergeDepths();
    run(std::move(selecting));
  }
  if (failed.load()) return false;
  out.lists.resize(taskCount);
  for (uint32_t k = 0; k < taskCount; ++k) out.lists[k] = std::move(scratch[k].kept);
  // The lists moved keep their storage, so the views into them hold.
  for (size_t m = 0; m < meshCount; ++m) {
    if (kept[m].whole) continue;
    const std::vector<uint32_t>& list = out.lists[kept[m].list];
    out.drawn[m] = std::span<const uint32_t>(list.data() + kept[m].first, kept[m].count);
  }
  return true;
}

}  // namespace viewer
