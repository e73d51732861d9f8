/*
 * Pins the numbers that stand for type keywords and what can be looked up from them. A keyword is
 * hashed byte for byte into a code, and that code alone is then the key for its printable name,
 * its upper-case name and the element test, so a keyword in another case is a different type
 * throughout.
 */
#include <gtest/gtest.h>

#include <string>

#include "reader.h"

namespace {

using reader::GetTypeName;
using reader::TypeCodeOf;

TEST(SchemaRegistryTest, CodesAreCrc32OfTheKeywordAsWritten) {
  reader::SchemaRegistry registry;
  struct Case {
    const char* keyword;
    reader::TypeCode code;
  };
  const Case cases[] = {
      {"IFCWALL", 0x8E89F962u},
      {"IfcWall", 0xDE4391DAu},
      {"IFCOPENINGELEMENT", 0xD5E158A7u},
      {"IFCSPACE", 0xE5E3CAB9u},
      {"IFCREPRESENTATIONMAP", 0x62F28DB0u},
      {"FILE_DESCRIPTION", 599546466u},
      {"FILE_NAME", 1390159747u},
      {"FILE_SCHEMA", 1109904537u},
      {"", 0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    // The member and the free function must agree, since codes from either are compared with each
    // other. The empty keyword gives 0, the CRC-32 of no bytes.
    EXPECT_EQ(registry.ComputeTypeCode(c.keyword), c.code);
    EXPECT_EQ(TypeCodeOf(c.keyword), c.code);
  }
  EXPECT_NE(TypeCodeOf("ifcwall"), TypeCodeOf("IFCWALL"));
}

TEST(SchemaRegistryTest, TypeNames) {
  EXPECT_EQ(GetTypeName(0x8E89F962u), "IfcWall");
  EXPECT_EQ(GetTypeName(1109904537u), "FILE_SCHEMA");
  EXPECT_EQ(GetTypeName(0), "<stravo-type-unknown>");
  // "IfcWall" is the name returned for 0x8E89F962, but hashing that spelling gives 0xDE4391DA,
  // which has no name.
  EXPECT_EQ(GetTypeName(TypeCodeOf("IfcWall")), "<stravo-type-unknown>");  // no case folding
  EXPECT_EQ(GetTypeName(TypeCodeOf("IFCWALLSTANDARDCASE")), "IfcWallStandardCase");
  EXPECT_EQ(GetTypeName(TypeCodeOf("IFCLENGTHMEASURE")), "IfcLengthMeasure");
  EXPECT_EQ(GetTypeName(TypeCodeOf("IFC2DCOMPOSITECURVE")), "Ifc2DCompositeCurve");
  EXPECT_EQ(GetTypeName(TypeCodeOf("IFCZSHAPEPROFILEDEF")), "IfcZShapeProfileDef");
  EXPECT_EQ(reader::GetUpperTypeName(TypeCodeOf("IFCBSPLINECURVEWITHKNOTS")),
            "IFCBSPLINECURVEWITHKNOTS");
  // An unknown code gives an empty string here, not the placeholder GetTypeName returns.
  EXPECT_EQ(reader::GetUpperTypeName(TypeCodeOf("IFCNOSUCHTHING")), "");
}

TEST(SchemaRegistryTest, ElementTypes) {
  reader::SchemaRegistry registry = reader::MakeSchemaRegistry();
  for (const char* name :
       {"IFCWALLSTANDARDCASE", "IFCBUILDINGSTOREY", "IFCOPENINGELEMENT", "IFCSPACE", "IFCWALL",
        "IFCACTUATOR", "IFCWINDOWSTANDARDCASE", "IFCALIGNMENT", "IFCGEOSLICE"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(registry.IsElementType(TypeCodeOf(name)));
  }
  // Near misses: IFCWALLTYPE begins like an element keyword, and IfcWall differs from one only in
  // case.
  for (const char* name : {"IFCWALLTYPE", "IFCREPRESENTATIONMAP", "IFCPROJECT", "IfcWall",
                           "IFCCARTESIANPOINT", "FILE_NAME"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(registry.IsElementType(TypeCodeOf(name)));
  }
}

}  // namespace
