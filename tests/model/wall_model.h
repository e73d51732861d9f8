// A small model of two extruded walls, padded with point lines to a given size, for the tests
// of loads whose file changes while it is read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

namespace test_support {

// Two walls of 12 triangles each, then unused points up to at least `bytes` of text.
inline std::string PaddedWallModel(size_t bytes) {
  std::string text =
      "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition'),'2;1');\n"
      "FILE_NAME('x.ifc','2024-01-01T00:00:00',(''),(''),'','','');\n"
      "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
      "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCDIRECTION((0.,0.,1.));\n"
      "#3=IFCDIRECTION((1.,0.,0.));\n#4=IFCAXIS2PLACEMENT3D(#1,#2,#3);\n"
      "#5=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#4,$);\n"
      "#6=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n#7=IFCUNITASSIGNMENT((#6));\n"
      "#8=IFCPROJECT('0fJo69Ck7R4Btr8UBs7FS7',$,'P',$,$,$,$,(#5),#7);\n"
      "#9=IFCLOCALPLACEMENT($,#4);\n#20=IFCCARTESIANPOINT((0.,0.));\n"
      "#21=IFCAXIS2PLACEMENT2D(#20,$);\n#22=IFCRECTANGLEPROFILEDEF(.AREA.,$,#21,4.,0.2);\n"
      "#23=IFCEXTRUDEDAREASOLID(#22,#4,#2,3.);\n"
      "#24=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#23));\n"
      "#25=IFCPRODUCTDEFINITIONSHAPE($,$,(#24));\n#30=IFCWALL('1',$,'W1',$,$,#9,#25,$,$);\n"
      "#33=IFCCARTESIANPOINT((0.,5.,0.));\n#32=IFCAXIS2PLACEMENT3D(#33,$,$);\n"
      "#31=IFCLOCALPLACEMENT(#9,#32);\n#34=IFCWALL('2',$,'W2',$,$,#31,#25,$,$);\n";
  for (int id = 100; text.size() < bytes; ++id) {
    text += "#" + std::to_string(id) + "=IFCCARTESIANPOINT((1.5,2.5,3.5));\n";
  }
  return text + "ENDSEC;\nEND-ISO-10303-21;\n";
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace test_support
