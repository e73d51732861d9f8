// A parsed model with a shape processor over it, from inline STEP data lines or a file, and
// helpers that measure placed shapes in viewer coordinates.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "geometry.h"
#include "mesh_check.h"
#include "meshing.h"
#include "parsed_model.h"
#include "reader.h"

namespace meshing_test {

// A project in metres, added to data lines that have no IfcProject of their own.
inline const std::string kMetreProject =
    "#90000=IFCPROJECT('0$WU4A9R19$vKWO$AdOnKA',$,'P',$,$,$,$,$,#90001);\n"
    "#90001=IFCUNITASSIGNMENT((#90002));\n#90002=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n";

// Wraps data-section lines in a minimal STEP file, with the metre project when they have none.
inline std::string StepFile(const std::string& lines) {
  return test_support::StepFile(
      lines.find("IFCPROJECT(") == std::string::npos ? kMetreProject + lines : lines);
}

using test_support::ReadFileText;

// Owns the parsed model and the processor over it at fixed addresses.
class MeshingModel : public test_support::ParsedModel {
 public:
  explicit MeshingModel(std::string fileText, bool coordinateToOrigin = false)
      : ParsedModel(std::move(fileText)),
        processor_(std::make_unique<meshing::ShapeProcessor>(
            Store(), Registry(), coordinateToOrigin, 1e-4, 3e-4, 3e-4, 1e-10, 1e-4, 10.0, 150.0)) {}
  static std::unique_ptr<MeshingModel> FromData(const std::string& dataLines,
                                                bool coordinateToOrigin = false) {
    return std::make_unique<MeshingModel>(StepFile(dataLines), coordinateToOrigin);
  }
  static std::unique_ptr<MeshingModel> FromFile(const std::string& path) {
    return std::make_unique<MeshingModel>(ReadFileText(path));
  }

  meshing::ShapeProcessor& Processor() { return *processor_; }
  meshing::MeshNode Mesh(reader::ExpressID id) {
    return processor_->GetMesh(id, Store().GetLineType(id));
  }
  // The geometry stored for `id`; a test failure and an empty mesh when there is none.
  const geometry::ShapeMesh& Geometry(reader::ExpressID id) {
    static const geometry::ShapeMesh kNone;
    const geometry::ShapeMesh* mesh = processor_->geometryMap.find(id);
    EXPECT_NE(mesh, nullptr) << "no geometry under #" << id;
    return mesh ? *mesh : kNone;
  }

 private:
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

using test_support::NearPoint;

}  // namespace meshing_test
