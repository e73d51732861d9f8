// The case families' argument helpers: sweep parameters written plain or as typed values, each
// read as exactly one argument.
#include <gtest/gtest.h>

#include <string>

#include "meshing_internal.h"
#include "meshing_test_model.h"

namespace {

using meshing_test::MeshingModel;

// Each reader takes exactly one argument, whatever it holds, so the slot after it reads right.
TEST(ArgumentHelpers, SweepParameterReaders) {
  struct Case {
    const char* first;
    const char* second;
    double start;
    double end;
  };
  const Case cases[] = {
      {"IFCPARAMETERVALUE(0.25)", "IFCLENGTHMEASURE(3)", 0.25, 3.0},
      {"0.5", "2", 0.5, 2.0},
      {"$", "$", 0.0, 1.0},
      {"*", "$", 0.0, 1.0},
      {"IFCPLANEANGLEMEASURE(3.)", "IFCPARAMETERVALUE(0.75)", 0.0, 0.75},
      {"(1.,2.)", "'text'", 0.0, 1.0},
      {"IFCPARAMETERVALUE($)", ".T.", 0.0, 1.0},
      {"IFCPARAMETERVALUE((1.,2.))", "IFCPARAMETERVALUE(4.,5.)", 0.0, 4.0},
      {"IFCLENGTHMEASURE(1.E400)", "((1,2),(3,#4))", 0.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " " + c.second);
    auto model = MeshingModel::FromData("#1=IFCSURFACECURVESWEPTAREASOLID(#7,$,#8," +
                                        std::string(c.first) + "," + c.second + ",#9);");
    reader::LineStore& store = model->Store();
    store.SeekLineArgument(1, 3);
    EXPECT_EQ(meshing::ReadParameterOr(store, 0.0), c.start);
    EXPECT_EQ(meshing::ReadParameterOr(store, 1.0), c.end);
    ASSERT_EQ(store.ReadTokenKind(), reader::TokenKind::REF);
    EXPECT_EQ(store.Tape().ReadUInt32(), 9u);

    store.SeekLineArgument(1, 3);
    EXPECT_TRUE(store.SkipArgument());
    EXPECT_TRUE(store.SkipArgument());
    ASSERT_EQ(store.ReadTokenKind(), reader::TokenKind::REF);
    EXPECT_EQ(store.Tape().ReadUInt32(), 9u);
  }
  // At the end of the line nothing is consumed.
  auto model = MeshingModel::FromData("#1=IFCSURFACECURVESWEPTAREASOLID(#7,$,#8);");
  reader::LineStore& store = model->Store();
  store.SeekLineArgument(1, 2);
  EXPECT_TRUE(store.SkipArgument());
  EXPECT_EQ(meshing::ReadParameterOr(store, 7.0), 7.0);
  EXPECT_FALSE(store.SkipArgument());
  EXPECT_EQ(store.ReadTokenKind(), reader::TokenKind::SET_END);
}

}  // namespace
