// The meshing a load uses by default.
#include "model_internal.h"

namespace model {

namespace {

// Places nothing: the model's elements are listed and counted, but none is drawn.
class NoMeshing final : public ElementMeshing {
 public:
  bool PlacesShapes(ExpressID) override { return false; }
  glm::dmat4 CoordinationMatrix() const override { return glm::dmat4(1.0); }
  void AddElementMeshes(ExpressID, TypeCode, const std::string&, RenderScene&) override {}
};

}  // namespace

ElementMeshingFactory ShapeProcessorMeshing() {
  return [](reader::LineStore&, bool, const glm::dmat4*) {
    return std::unique_ptr<ElementMeshing>(std::make_unique<NoMeshing>());
  };
}

}  // namespace model
