// Faces on curved surfaces: B-spline faces through the parameter-space tessellation, and whole
// patches of cylinders, surfaces of revolution and of linear extrusion over the range the
// face's bound points span.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "geometry.h"
#include "tessellation.h"

namespace tessellation {
namespace {

using geometry::BoundLoop;
using geometry::MeshBuffer;
using geometry::SurfaceDef;

constexpr double kPi = 3.1415926535897932384626433832795;
// Limit: more rings than this give no patch; the meshing asks for CircleSegments (12).
constexpr double kMaxRings = 1 << 20;

void LogLiteral(std::string_view text) {
  spdlog::default_logger_raw()->log(spdlog::level::debug, spdlog::string_view_t(text));
}

double ToRadians(double degrees) { return degrees / 180.0 * kPi; }

// Axes normalised by the length of all four components of their column; origin as it is.
struct SurfaceFrame {
  glm::dvec3 a0, a1, a2, origin;
};

SurfaceFrame FrameOf(const glm::dmat4& frame) {
  auto axis = [&](int c) { return glm::dvec3(frame[c] / glm::length(frame[c])); };
  return {axis(0), axis(1), axis(2), glm::dvec3(frame[3])};
}

// About a2 from a1 towards a0, in degrees.
double AngleDeg(const SurfaceFrame& f, const glm::dvec3& p) {
  const glm::dvec3 w = p - f.origin;
  return geometry::SinCosToAngleDeg(glm::dot(w, f.a0), glm::dot(w, f.a1));
}

double WrapDeg(double angle) {
  while (angle < 0.0) angle += 360.0;
  while (angle > 360.0) angle -= 360.0;
  return angle;
}

// Unwraps the angles in order, each step the shorter way round, and returns the smallest and
// largest angle reached. The list must not be empty.
std::pair<double, double> UnwrappedRange(const std::vector<double>& angles) {
  double sum = angles[0];
  double start = sum;
  double end = sum;
  for (size_t i = 0; i + 1 < angles.size(); ++i) {
    const double d = angles[i] - angles[i + 1];
    double step = angles[i + 1] - angles[i];
    if (d > 180.0) {
      step = 360.0 - d;
    } else if (d < -180.0) {
      step = -(d + 360.0);
    }
    sum += step;
    start = std::min(start, sum);
    end = std::max(end, sum);
  }
  return {start, end};
}

// Sorts the bound points into edge groups: group e holds the points of edge number e of every
// bound, bounds in order, points in order. A point without an edge number (a polygon loop's)
// lies on a straight edge of its own and makes a group of one after the numbered groups.
void BuildEdgeGroups(const std::vector<BoundLoop>& bounds, CurvedFaceScratch& scratch) {
  uint32_t largest = 0;
  size_t loose = 0;
  for (const BoundLoop& bound : bounds) {
    const geometry::SampledCurve& loop = bound.loop;
    const size_t numbered = std::min(loop.points.size(), loop.edgeNumbers.size());
    for (size_t i = 0; i < numbered; ++i) {
      largest = std::max<uint32_t>(largest, loop.edgeNumbers[i]);
    }
    loose += loop.points.size() - numbered;
  }
  const size_t numberedGroups = size_t{largest} + 1;
  std::vector<uint32_t>& starts = scratch.groupStarts;
  starts.assign(numberedGroups + loose + 1, 0);
  for (const BoundLoop& bound : bounds) {
    const geometry::SampledCurve& loop = bound.loop;
    const size_t numbered = std::min(loop.points.size(), loop.edgeNumbers.size());
    for (size_t i = 0; i < numbered; ++i) ++starts[size_t{loop.edgeNumbers[i]} + 1];
  }
  for (size_t g = numberedGroups; g < numberedGroups + loose; ++g) starts[g + 1] = 1;
  for (size_t g = 1; g < starts.size(); ++g) starts[g] += starts[g - 1];

  std::vector<glm::dvec3>& points = scratch.groupPoints;
  points.resize(starts.back());
  std::vector<uint32_t>& fill = scratch.groupFill;
  fill.assign(starts.begin(), starts.end() - 1);
  size_t nextLoose = numberedGroups;
  for (const BoundLoop& bound : bounds) {
    const geometry::SampledCurve& loop = bound.loop;
    const size_t numbered = std::min(loop.points.size(), loop.edgeNumbers.size());
    for (size_t i = 0; i < loop.points.size(); ++i) {
      const size_t group = i < numbered ? loop.edgeNumbers[i] : nextLoose++;
      points[fill[group]++] = loop.points[i];
    }
  }
}

size_t GroupCount(const CurvedFaceScratch& scratch) { return scratch.groupStarts.size() - 1; }
size_t GroupSize(const CurvedFaceScratch& scratch, size_t g) {
  return scratch.groupStarts[g + 1] - scratch.groupStarts[g];
}

// The points of one run of curved edges: after the first group of fewer than three points, up
// to the next one, walking the groups cyclically. Every point when there is no such run.
void CollectCurvedRun(CurvedFaceScratch& scratch) {
  std::vector<glm::dvec3>& collected = scratch.collected;
  collected.clear();
  const size_t groups = GroupCount(scratch);
  bool collecting = false;
  for (size_t step = 0; step < 3 * groups; ++step) {
    const size_t g = step % groups;
    const size_t size = GroupSize(scratch, g);
    if (size < 3) {
      if (collecting) break;
      collecting = true;
    } else if (collecting) {
      const glm::dvec3* first = &scratch.groupPoints[scratch.groupStarts[g]];
      collected.insert(collected.end(), first, first + size);
    }
  }
  if (collected.empty()) collected = scratch.groupPoints;
}

// ---- Grid builders ----
// They append to any buffer: the triangulators build their patch straight into the output,
// which gives the same corners and normals as copying a separate patch with AddFace.

void BuildCylinderPatchInto(MeshBuffer& mesh, const glm::dmat4& frame, double startDeg,
                            double endDeg, double h0, double h1, int32_t rings, double radius) {
  if (rings < 2 || rings > kMaxRings) return;
  const SurfaceFrame f = FrameOf(frame);
  const double alpha = ToRadians(startDeg);
  const double delta = (ToRadians(endDeg) - alpha) / (rings - 1);
  const glm::dvec3 bottom = f.origin + h0 * f.a2;
  const glm::dvec3 top = f.origin + h1 * f.a2;
  auto radial = [&](int32_t i) {
    const double theta = alpha + i * delta;
    return radius * std::cos(theta) * f.a1 + radius * std::sin(theta) * f.a0;
  };
  glm::dvec3 r0 = radial(0);
  for (int32_t i = 0; i + 1 < rings; ++i) {
    const glm::dvec3 r1 = radial(i + 1);
    const glm::dvec3 b0 = bottom + r0, t0 = top + r0, b1 = bottom + r1, t1 = top + r1;
    mesh.AddFace(b0, t0, b1);
    mesh.AddFace(b1, t0, t1);
    r0 = r1;
  }
}

// `ringScratch` keeps the profile's polar coordinates and two rings, reused between calls.
void RevolveProfileRangeInto(MeshBuffer& mesh, const glm::dmat4& frame, double startDeg,
                             double endDeg, const std::vector<glm::dvec3>& profile, double rings,
                             std::vector<glm::dvec3>& ringScratch) {
  if (profile.size() < 2 || !(rings >= 2.0 && rings <= kMaxRings)) return;
  const SurfaceFrame f = FrameOf(frame);
  const double alpha = ToRadians(startDeg);
  const double delta = (ToRadians(endDeg) - alpha) / (rings - 1.0);
  const size_t n = profile.size();
  // Per profile point its distance from the axis and its height along it, then the rings.
  // Every ring places the whole profile at its own angle; a point's own angle is not kept.
  ringScratch.resize(3 * n);
  glm::dvec3* polar = ringScratch.data();
  glm::dvec3* current = polar + n;
  glm::dvec3* next = current + n;
  for (size_t j = 0; j < n; ++j) {
    const glm::dvec3 w = profile[j] - f.origin;
    const double x = glm::dot(w, f.a1);
    const double y = glm::dot(w, f.a0);
    polar[j] = glm::dvec3(std::sqrt(x * x + y * y), glm::dot(w, f.a2), 0.0);
  }
  auto place = [&](double k, glm::dvec3* ring) {
    const double theta = alpha + k * delta;
    const glm::dvec3 radial = std::cos(theta) * f.a1 + std::sin(theta) * f.a0;
    for (size_t j = 0; j < n; ++j) ring[j] = f.origin + polar[j].x * radial + polar[j].y * f.a2;
  };
  place(0.0, current);
  for (double k = 0.0; k + 1.0 < rings; k += 1.0) {
    place(k + 1.0, next);
    for (size_t j = 1; j < n; ++j) {
      mesh.AddFace(current[j - 1], current[j], next[j - 1]);
      mesh.AddFace(next[j - 1], current[j], next[j]);
    }
    std::swap(current, next);
  }
}

void ExtrudePolylineInto(MeshBuffer& mesh, const std::vector<glm::dvec3>& points,
                         const glm::dvec3& direction, double length) {
  const glm::dvec3 offset = length * direction;
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    const glm::dvec3& p0 = points[i];
    const glm::dvec3& p1 = points[i + 1];
    mesh.AddFace(p0, p1, p0 + offset);
    mesh.AddFace(p1, p1 + offset, p0 + offset);
  }
}

}  // namespace

// ---- Grid builders ----

MeshBuffer BuildCylinderPatch(const glm::dmat4& frame, double startDeg, double endDeg, double h0,
                              double h1, int32_t rings, double radius) {
  MeshBuffer mesh;
  BuildCylinderPatchInto(mesh, frame, startDeg, endDeg, h0, h1, rings, radius);
  return mesh;
}

MeshBuffer RevolveProfileRange(const glm::dmat4& frame, double startDeg, double endDeg,
                               std::vector<glm::dvec3> profile, double rings) {
  MeshBuffer mesh;
  std::vector<glm::dvec3> ringScratch;
  RevolveProfileRangeInto(mesh, frame, startDeg, endDeg, profile, rings, ringScratch);
  return mesh;
}

MeshBuffer ExtrudePolyline(const std::vector<glm::dvec3>& points, const glm::dvec3& direction,
                           double length) {
  MeshBuffer mesh;
  ExtrudePolylineInto(mesh, points, direction, length);
  return mesh;
}

// ---- Triangulators ----

void TriangulateCylindricalSurface(MeshBuffer& output, const std::vector<BoundLoop>& bounds,
                                   const SurfaceDef& surface, double segments,
                                   CurvedFaceScratch& scratch) {
  LogLiteral("[TriangulateCylindricalSurface({})]");
  const SurfaceFrame f = FrameOf(surface.placement);
  BuildEdgeGroups(bounds, scratch);
  double h0 = 1e10;
  double h1 = -1e10;
  for (const glm::dvec3& p : scratch.groupPoints) {
    const double t = glm::dot(p - f.origin, f.a2);
    h0 = std::min(h0, t);
    h1 = std::max(h1, t);
  }
  CollectCurvedRun(scratch);
  std::vector<double>& angles = scratch.angles;
  angles.clear();
  for (const glm::dvec3& p : scratch.collected) angles.push_back(WrapDeg(AngleDeg(f, p)));
  if (angles.empty()) return;
  auto [start, end] = UnwrappedRange(angles);
  // Both ends move, so the patch keeps its span.
  while (start < -360.0) {
    start += 360.0;
    end += 360.0;
  }
  const int32_t rings =
      segments >= 0.0 && segments <= kMaxRings ? static_cast<int32_t>(segments) : 0;
  BuildCylinderPatchInto(output, surface.placement, start, end, h0, h1, rings,
                         surface.cylinder.radius);
}

void TriangulateRevolution(MeshBuffer& output, const std::vector<BoundLoop>& bounds,
                           const SurfaceDef& surface, double segments, CurvedFaceScratch& scratch) {
  LogLiteral("[TriangulateRevolution({})]");
  // The axis and the profile lie in the surface's Position.
  const glm::dmat4 axis = surface.placement * surface.revolution.axisPlacement;
  const SurfaceFrame f = FrameOf(axis);
  BuildEdgeGroups(bounds, scratch);
  std::vector<double>& angles = scratch.angles;
  angles.clear();
  for (size_t g = 0; g < GroupCount(scratch); ++g) {
    const size_t size = GroupSize(scratch, g);
    if (size < 2) continue;
    // The last point of a group usually starts the next edge, so it is left out of the mean.
    const glm::dvec3* first = &scratch.groupPoints[scratch.groupStarts[g]];
    glm::dvec3 sum(0.0);
    for (size_t i = 0; i + 1 < size; ++i) sum += first[i];
    angles.push_back(WrapDeg(AngleDeg(f, sum / static_cast<double>(size - 1))));
  }
  if (angles.empty()) return;
  const auto [start, end] = UnwrappedRange(angles);
  std::vector<glm::dvec3>& profile = scratch.profile;
  profile.clear();
  for (const glm::dvec3& p : surface.revolution.profile.outerCurve.points) {
    profile.push_back(glm::dvec3(surface.placement * glm::dvec4(p, 1.0)));
  }
  RevolveProfileRangeInto(output, axis, start, end, profile, segments, scratch.rings);
}

void TriangulateExtrusion(MeshBuffer& output, const SurfaceDef& surface,
                          CurvedFaceScratch& scratch) {
  LogLiteral("[TriangulateExtrusion({})]");
  const geometry::LinearExtrusionSurfacePart& part = surface.linearExtrusion;
  // The profile and the direction lie in the surface's Position.
  const glm::dvec3 direction = glm::dmat3(surface.placement) * part.direction;
  auto extrude = [&](const geometry::SampledCurve& curve) {
    std::vector<glm::dvec3>& points = scratch.profile;
    points.clear();
    for (const glm::dvec3& p : curve.points) {
      points.push_back(glm::dvec3(surface.placement * glm::dvec4(p, 1.0)));
    }
    ExtrudePolylineInto(output, points, direction, part.depth);
  };
  if (part.profile.isComposite) {
    for (const geometry::ProfileOutline& member : part.profile.memberProfiles) {
      extrude(member.outerCurve);
    }
  } else {
    extrude(part.profile.outerCurve);
  }
}

void TriangulateBspline(MeshBuffer& output, const std::vector<BoundLoop>& bounds,
                        const SurfaceDef& surface, double scale, CurvedFaceScratch& scratch) {
  LogLiteral("[TriangulateBspline({})]");
  BSplineFaceContext& context = scratch.bspline;
  StartBSplineFace(context, &output, &bounds, surface.bspline, scale);
  // The worker keeps the surface between faces and lends it to each face's context.
  if (!scratch.surface) scratch.surface = std::make_shared<geometry::BSplineSurface>();
  context.surface = scratch.surface;
  struct Release {
    BSplineFaceContext& context;
    ~Release() { ReleaseBsplineContext(context); }
  } release{context};
  MakeBSplineSurface(context);
  TessellateBSplineSurface(context);
}

void ReleaseBsplineContext(BSplineFaceContext& context) {
  context.surface.reset();
  context.mesh = nullptr;
  context.bounds = nullptr;
  context.surfacePart = nullptr;
  context.active = false;
}

// ---- One-off forms ----

void TriangulateBspline(MeshBuffer& output, const std::vector<BoundLoop>& bounds,
                        const SurfaceDef& surface, double scale) {
  CurvedFaceScratch scratch;
  TriangulateBspline(output, bounds, surface, scale, scratch);
}

void TriangulateCylindricalSurface(MeshBuffer& output, const std::vector<BoundLoop>& bounds,
                                   const SurfaceDef& surface, double segments) {
  CurvedFaceScratch scratch;
  TriangulateCylindricalSurface(output, bounds, surface, segments, scratch);
}

void TriangulateRevolution(MeshBuffer& output, const std::vector<BoundLoop>& bounds,
                           const SurfaceDef& surface, double segments) {
  CurvedFaceScratch scratch;
  TriangulateRevolution(output, bounds, surface, segments, scratch);
}

void TriangulateExtrusion(MeshBuffer& output, const SurfaceDef& surface) {
  CurvedFaceScratch scratch;
  TriangulateExtrusion(output, surface, scratch);
}

}  // namespace tessellation
