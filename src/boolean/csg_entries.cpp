// The entries of the CSG core: one run from registration through the split to classification,
// on a workspace's reused context or on one of its own.
#include "boolean.h"
#include "boolean_internal.h"

namespace boolean {

namespace {

// Forgets the operands when a run ends or throws, so the reused context holds no view of them.
struct RunScope {
  CsgContext& context;
  ~RunScope() {
    context.operandA = context.operandB = nullptr;
    context.bvhA.mesh = context.bvhB.mesh = nullptr;
    context.operandBvhA.mesh = context.operandBvhB.mesh = nullptr;
  }
};

CsgMesh RunCore(const CsgMesh& a, const CsgMesh& b, const CsgTolerances& tolerances,
                CsgOperation op, CsgContext& context) {
  RunScope scope{context};
  context.Reset(tolerances);
  context.RegisterOperands(a, b, op);
  SplitMeshes(a, b, context, op, context.split);
  // The result's lists come from the worker's pool when there is one: they leave the core.
  CsgMesh result;
  result.facePlanes.swap(context.spareFacePlanes);
  if (context.pool) {
    const size_t faces = context.split.faceCount;
    context.pool->Take(result.vertexData, 18 * faces);
    context.pool->Take(result.indexData, 3 * faces);
    context.pool->Take(result.faceTags, faces);
  }
  if (op == CsgOperation::Difference) {
    ClassifyForDifference(context.split, context.operandBvhA, context.operandBvhB, tolerances,
                          context.classify, result);
  } else {
    ClassifyForUnion(context.split, context.operandBvhA, context.operandBvhB, tolerances, result);
  }
  context.stats.planes = static_cast<uint32_t>(context.planes.size());
  context.stats.points = static_cast<uint32_t>(context.points.size());
  context.stats.splitFaces = context.split.faceCount;
  return result;
}

// Without a workspace of the caller's, the run makes its own.
CsgMesh RunIn(const CsgMesh& a, const CsgMesh& b, const CsgTolerances& tolerances, CsgOperation op,
              CsgWorkspace* workspace) {
  if (workspace) return RunCore(a, b, tolerances, op, workspace->Context());
  CsgWorkspace own;
  return RunCore(a, b, tolerances, op, own.Context());
}

}  // namespace

CsgMesh CsgDifference(const CsgMesh& a, const CsgMesh& b, const CsgTolerances& tolerances,
                      CsgWorkspace& workspace) {
  return RunIn(a, b, tolerances, CsgOperation::Difference, &workspace);
}

CsgMesh CsgDifference(const CsgMesh& a, const CsgMesh& b, const CsgTolerances& tolerances) {
  return RunIn(a, b, tolerances, CsgOperation::Difference, nullptr);
}

CsgMesh CsgUnion(const CsgMesh& a, const CsgMesh& b, const CsgTolerances& tolerances,
                 CsgWorkspace& workspace) {
  return RunIn(a, b, tolerances, CsgOperation::Union, &workspace);
}

CsgMesh CsgUnion(const CsgMesh& a, const CsgMesh& b, const CsgTolerances& tolerances) {
  return RunIn(a, b, tolerances, CsgOperation::Union, nullptr);
}

}  // namespace boolean
