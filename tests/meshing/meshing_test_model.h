// A parsed model with a shape processor over it, from inline STEP data lines or a file, and
// helpers that measure placed shapes in viewer coordinates.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "geometry.h"
#include "mesh_check.h"
#include "meshing.h"
#include "reader.h"

namespace meshing_test {

// A project in metres, added to data lines that have no IfcProject of their own.
inline const std::string kMetreProject =
    "#90000=IFCPROJECT('0$WU4A9R19$vKWO$AdOnKA',$,'P',$,$,$,$,$,#90001);\n"
    "#90001=IFCUNITASSIGNMENT((#90002));\n#90002=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n";

// Wraps data-section lines in a minimal STEP file.
inline std::string StepFile(const std::string& lines) {
  const std::string dataLines =
      lines.find("IFCPROJECT(") == std::string::npos ? kMetreProject + lines : lines;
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

// Owns the text, the registry, the store and the processor at fixed addresses.
class MeshingModel {
 public:
  explicit MeshingModel(std::string fileText, bool coordinateToOrigin = false)
      : text_(std::move(fileText)), registry_(reader::MakeSchemaRegistry()) {
    // Test models are small: a 1 MiB chunk instead of the 64 MiB default keeps each model
    // cheap to make, under the sanitizers above all.
    reader::TokenTape tape(uint64_t{1} << 20);
    tokenized_ = tape.TokenizeInput(reader::MemorySource(text_));
    store_ = std::make_unique<reader::LineStore>(registry_, std::move(tape));
    if (tokenized_) store_->ParseLines();
    processor_ = std::make_unique<meshing::ShapeProcessor>(
        *store_, registry_, coordinateToOrigin, 1e-4, 3e-4, 3e-4, 1e-10, 1e-4, 10.0, 150.0);
  }
  static std::unique_ptr<MeshingModel> FromData(const std::string& dataLines,
                                                bool coordinateToOrigin = false) {
    return std::make_unique<MeshingModel>(StepFile(dataLines), coordinateToOrigin);
  }
  static std::unique_ptr<MeshingModel> FromFile(const std::string& path) {
    return std::make_unique<MeshingModel>(ReadFileText(path));
  }
  MeshingModel(const MeshingModel&) = delete;
  MeshingModel& operator=(const MeshingModel&) = delete;

  bool Tokenized() const { return tokenized_; }
  reader::LineStore& Store() { return *store_; }
  const reader::SchemaRegistry& Registry() const { return registry_; }
  meshing::ShapeProcessor& Processor() { return *processor_; }
  meshing::MeshNode Mesh(reader::ExpressID id) {
    return processor_->GetMesh(id, store_->GetLineType(id));
  }
  // The geometry stored for `id`; a test failure and an empty mesh when there is none.
  const geometry::ShapeMesh& Geometry(reader::ExpressID id) {
    static const geometry::ShapeMesh kNone;
    const geometry::ShapeMesh* mesh = processor_->geometryMap.find(id);
    EXPECT_NE(mesh, nullptr) << "no geometry under #" << id;
    return mesh ? *mesh : kNone;
  }

 private:
  std::string text_;
  reader::SchemaRegistry registry_;
  bool tokenized_ = false;
  std::unique_ptr<reader::LineStore> store_;
  std::unique_ptr<meshing::ShapeProcessor> processor_;
};

// The geometry of a placed shape carried to viewer coordinates by its transformation, its
// indices kept as stored: what the renderer draws.
inline geometry::MeshBuffer PlacedGeometry(meshing::ShapeProcessor& processor,
                                           const meshing::PlacedShape& shape) {
  geometry::MeshBuffer out;
  const geometry::ShapeMesh* mesh = processor.geometryMap.find(shape.geometryExpressID);
  if (!mesh) return out;
  const glm::dmat3 normalMatrix = glm::transpose(glm::inverse(glm::dmat3(shape.transformation)));
  for (uint32_t v = 0; v < mesh->vertexCount; ++v) {
    const glm::dvec3 p(shape.transformation * glm::dvec4(mesh->Position(v), 1.0));
    out.AddPoint(p, glm::normalize(normalMatrix * mesh->Normal(v)));
  }
  for (uint32_t t = 0; t < mesh->triangleCount; ++t) {
    const uint32_t* c = &mesh->indexData[3 * size_t{t}];
    out.AddIndexedFace(c[0], c[1], c[2]);
  }
  out.isLine = mesh->isLine;
  out.isPoints = mesh->isPoints;
  return out;
}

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

}  // namespace meshing_test
