// Helpers of the scene-pass tests: hand-made meshes over a model parsed from inline lines, and
// whole loads with small tape chunks.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <glm/vec3.hpp>
#include <string>
#include <vector>

#include "model_internal.h"
#include "parsed_model.h"
#include "temp_files.h"

namespace test_support {

// A triangle mesh of one element: the positions (normals +z) and three indices per triangle.
inline model::RenderMesh MakeMesh(reader::ExpressID elementId, reader::ExpressID geometryId,
                                  const std::vector<glm::vec3>& positions,
                                  std::vector<uint32_t> indices) {
  model::RenderMesh mesh;
  mesh.elementId = elementId;
  mesh.geometryId = geometryId;
  for (const glm::vec3& p : positions) {
    mesh.vertices.insert(mesh.vertices.end(), {p.x, p.y, p.z, 0.0f, 0.0f, 1.0f});
  }
  mesh.indices = std::move(indices);
  model::ComputeMeshBox(mesh);
  return mesh;
}

// Loads the model file through the whole pipeline with small tape chunks and two workers.
inline bool LoadForTest(const std::filesystem::path& path, model::RenderScene& scene,
                        model::LoadReport* report = nullptr,
                        model::SceneUse use = model::SceneUse::kViewer) {
  model::LoadOptions options;
  options.tapeChunkSize = 1u << 20;
  options.report = report;
  options.use = use;
  options.workerCount = 2;
  return model::LoadModel(platform::Utf8ToUtf16(path.string()), scene, nullptr, options);
}

}  // namespace test_support
