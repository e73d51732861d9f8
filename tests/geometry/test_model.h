// A parsed model for geometry tests: the line store with its geometry index and a reader, over
// an inline STEP data section or a file's text.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "geometry.h"
#include "parsed_model.h"
#include "reader.h"

namespace geometry_test {

using test_support::ReadFileText;
using test_support::StepFile;

// Owns everything at a fixed address: the index and reader point into the store.
class TestModel : public test_support::ParsedModel {
 public:
  explicit TestModel(std::string fileText)
      : ParsedModel(std::move(fileText)),
        index_(geometry::MakeGeometryIndex(Store())),
        reader_(std::make_unique<geometry::GeometryReader>(Store(), index_)) {}
  // A model from data-section lines.
  static std::unique_ptr<TestModel> FromData(const std::string& dataLines) {
    return std::make_unique<TestModel>(StepFile(dataLines));
  }

  geometry::GeometryIndex& Index() { return index_; }
  geometry::GeometryReader& Reader() { return *reader_; }

 private:
  geometry::GeometryIndex index_;
  std::unique_ptr<geometry::GeometryReader> reader_;
};

// Points compare within `tolerance` on every axis.
inline ::testing::AssertionResult Near(const glm::dvec3& actual, const glm::dvec3& expected,
                                       double tolerance = 1e-9) {
  return test_support::NearPoint(actual, expected, tolerance);
}

// The curve's points are `expected`, each within `tolerance` on every axis.
inline void ExpectPoints(const geometry::SampledCurve& curve,
                         const std::vector<glm::dvec3>& expected, double tolerance = 1e-9) {
  ASSERT_EQ(curve.points.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(Near(curve.points[i], expected[i], tolerance)) << "point " << i;
  }
}

inline ::testing::AssertionResult NearMatrix(const glm::dmat4& actual, const glm::dmat4& expected,
                                             double tolerance = 1e-9) {
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      if (!(std::fabs(actual[c][r] - expected[c][r]) <= tolerance)) {
        return ::testing::AssertionFailure() << "column " << c << " row " << r << ": "
                                             << actual[c][r] << " != " << expected[c][r];
      }
    }
  }
  return ::testing::AssertionSuccess();
}

inline bool AllFinite(const geometry::SampledCurve& curve) {
  for (const glm::dvec3& p : curve.points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  }
  return true;
}

}  // namespace geometry_test
