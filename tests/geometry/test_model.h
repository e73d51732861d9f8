// A parsed model for geometry tests: the line store, its geometry index and a reader over an
// inline STEP data section or a file's text.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "geometry.h"
#include "reader.h"

namespace geometry_test {

// Wraps data-section lines in a minimal STEP file.
inline std::string StepFile(const std::string& dataLines) {
  return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
         "FILE_NAME('t.ifc','',(''),(''),'','','');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n" +
         dataLines + "\nENDSEC;\nEND-ISO-10303-21;\n";
}

inline std::string ReadFileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Owns everything at a fixed address: the index and reader point into the store.
class TestModel {
 public:
  explicit TestModel(std::string fileText)
      : text_(std::move(fileText)), registry_(reader::MakeSchemaRegistry()) {
    // Far smaller chunks than a load's: the sanitiser build pays for every mapped megabyte,
    // and the larger fixtures then read across chunk ends too.
    reader::TokenTape tape(uint64_t{1} << 20);
    tokenized_ = tape.TokenizeInput(reader::MemorySource(text_));
    store_ = std::make_unique<reader::LineStore>(registry_, std::move(tape));
    if (tokenized_) store_->ParseLines();
    index_ = geometry::MakeGeometryIndex(*store_);
    reader_ = std::make_unique<geometry::GeometryReader>(*store_, index_);
  }
  // A model from data-section lines.
  static std::unique_ptr<TestModel> FromData(const std::string& dataLines) {
    return std::make_unique<TestModel>(StepFile(dataLines));
  }
  TestModel(const TestModel&) = delete;
  TestModel& operator=(const TestModel&) = delete;

  bool Tokenized() const { return tokenized_; }
  reader::LineStore& Store() { return *store_; }
  geometry::GeometryIndex& Index() { return index_; }
  geometry::GeometryReader& Reader() { return *reader_; }

 private:
  std::string text_;
  reader::SchemaRegistry registry_;
  bool tokenized_ = false;
  std::unique_ptr<reader::LineStore> store_;
  geometry::GeometryIndex index_;
  std::unique_ptr<geometry::GeometryReader> reader_;
};

// Points compare within `tolerance` on every axis.
inline ::testing::AssertionResult Near(const glm::dvec3& actual, const glm::dvec3& expected,
                                       double tolerance = 1e-9) {
  for (int axis = 0; axis < 3; ++axis) {
    if (!(std::fabs(actual[axis] - expected[axis]) <= tolerance)) {
      return ::testing::AssertionFailure()
             << "(" << actual.x << ", " << actual.y << ", " << actual.z << ") != (" << expected.x
             << ", " << expected.y << ", " << expected.z << ")";
    }
  }
  return ::testing::AssertionSuccess();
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
