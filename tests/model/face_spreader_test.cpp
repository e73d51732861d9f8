// The crew's lending of faces: idle members take the tasks of an item's faces, each with a face
// reader over a line store of its own, made on its first task and kept for the next items.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ifc_shared.h"
#include "model_internal.h"
#include "parsed_model.h"

namespace {

TEST(CrewFaceSpreaderTest, IdleMembersTakeTasksWithFaceReadersOfTheirOwn) {
  test_support::ParsedModel model(test_support::StepFile(
      "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCAXIS2PLACEMENT3D(#1,$,$);\n"));
  ASSERT_TRUE(model.Tokenized());
  ifc_shared::WorkerCrew crew(3);
  model::CrewFaceSpreader spreader(crew, model.Store(), reader::SourceCallback(),
                                   model::ShapeProcessorMeshing());
  while (spreader.IdleThreads() < 3) std::this_thread::yield();
  model::ElementMeshingFactory makeMeshing = model::ShapeProcessorMeshing();
  std::unique_ptr<model::ElementMeshing> own = makeMeshing(model.Store(), false, nullptr);
  meshing::FaceReader& ownFaces = own->Processor()->Faces();

  std::mutex mutex;
  std::set<const meshing::FaceReader*> lentReaders;
  for (int item = 0; item < 2; ++item) {
    std::vector<std::atomic<int>> runs(8);
    std::atomic<int> lent{0};
    // The caller's own tasks wait until a member has taken one.
    spreader.Run(runs.size(), ownFaces, [&](meshing::FaceReader& faces, size_t index) {
      if (&faces == &ownFaces) {
        while (lent == 0) std::this_thread::yield();
      } else {
        std::lock_guard<std::mutex> lock(mutex);
        lentReaders.insert(&faces);
        ++lent;
      }
      ++runs[index];
    });
    for (const std::atomic<int>& count : runs) EXPECT_EQ(count, 1);
    EXPECT_GT(lent, 0);
  }
  EXPECT_GT(spreader.LentTasks(), 0u);
  // One reader per member at most, whichever items it took part in.
  EXPECT_LE(lentReaders.size(), 3u);
  EXPECT_EQ(lentReaders.count(&ownFaces), 0u);
}

}  // namespace
