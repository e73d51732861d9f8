// A parsed model for tests: the text, schema registry and line store at fixed addresses, made
// from inline STEP data lines or a file's text; and point comparisons for the geometry checks.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <glm/glm.hpp>
#include <memory>
#include <sstream>
#include <string>

#include "reader.h"

namespace test_support {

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

class ParsedModel {
 public:
  explicit ParsedModel(std::string fileText)
      : text_(std::move(fileText)), registry_(reader::MakeSchemaRegistry()) {
    // Far smaller chunks than a load's: the sanitiser build pays for every mapped megabyte,
    // and the larger fixtures then read across chunk ends too.
    reader::TokenTape tape(uint64_t{1} << 20);
    tokenized_ = tape.TokenizeInput(reader::MemorySource(text_));
    store_ = std::make_unique<reader::LineStore>(registry_, std::move(tape));
    if (tokenized_) store_->ParseLines();
  }
  ParsedModel(const ParsedModel&) = delete;
  ParsedModel& operator=(const ParsedModel&) = delete;

  bool Tokenized() const { return tokenized_; }
  reader::LineStore& Store() { return *store_; }
  const reader::SchemaRegistry& Registry() const { return registry_; }

 private:
  std::string text_;
  reader::SchemaRegistry registry_;
  bool tokenized_ = false;
  std::unique_ptr<reader::LineStore> store_;
};

// Points compare within `tolerance` on every axis.
inline ::testing::AssertionResult NearPoint(const glm::dvec3& actual, const glm::dvec3& expected,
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

}  // namespace test_support
