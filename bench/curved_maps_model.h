// A model of product fixtures held only in representation maps, as fittings and furniture are
// exported: advanced B-reps of prisms whose bulging sides are B-spline surfaces, most of them
// rational, the other sides and the caps planar. No element places the maps, so a load meshes
// them through its representation-map fallback. With a large first fixture, the first map is one
// B-rep holding most of the model's vertices beside the small ones, as a product's main body is.
// Its elements form places each B-rep by a terminal element instead.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// The shape of the generated model; the defaults give 27 B-reps with 256 faces of which 60 lie
// on B-spline surfaces (40 of them rational), about 1.2 MB and 240,000 triangles.
struct CurvedMapsShape {
  uint32_t brepCount = 27;
  uint32_t edgePoints = 15;      // points of each horizontal edge's polyline, corners included
  uint32_t verticalPoints = 16;  // likewise for the vertical edges
  // Sides of the first fixture, every third one curved; 0 gives it the sides of the others.
  uint32_t firstSides = 0;
  // Each B-rep the representation of a terminal element of its own instead of a map, so that
  // a load meshes them as elements.
  bool asElements = false;
};

// One large B-rep first (60 % of the vertices: 240 sides, 80 of them curved) and 26 small
// fixtures beside it; `asElements` gives the form placed by elements.
inline CurvedMapsShape LargeFirstShape(bool asElements = false) {
  CurvedMapsShape shape;
  shape.firstSides = 240;
  shape.asElements = asElements;
  return shape;
}

class CurvedMapsWriter {
 public:
  explicit CurvedMapsWriter(const CurvedMapsShape& shape) : shape_(shape) {}

  std::string Write() {
    text_.clear();
    text_ +=
        "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition [NotAssigned]'),'2;1');\n"
        "FILE_NAME('curved-maps.ifc','2026-01-01T00:00:00',(''),(''),'','','');\n"
        "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
        "#1=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,0.0001,#3,$);\n"
        "#2=IFCCARTESIANPOINT((0.,0.,0.));\n#3=IFCAXIS2PLACEMENT3D(#2,$,$);\n"
        "#5=IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*,#1,$,.MODEL_VIEW.,$);\n"
        "#100=IFCPROJECT('0$WU4A9R19$vKWO$AdOnKA',$,'Fixtures',$,$,$,$,(#1),#101);\n"
        "#101=IFCUNITASSIGNMENT((#102,#103));\n"
        "#102=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n"
        "#103=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n";
    next_ = 1000;
    std::vector<uint32_t> maps;
    for (uint32_t b = 0; b < shape_.brepCount; ++b) maps.push_back(WriteFixture(b));
    if (shape_.asElements) maps.clear();
    // Each type holds the maps of three fixtures, as a library of product types would.
    for (size_t first = 0; first < maps.size(); first += 3) {
      std::string list;
      for (size_t i = first; i < maps.size() && i < first + 3; ++i) {
        list += (list.empty() ? "#" : ",#") + std::to_string(maps[i]);
      }
      // A GUID is 22 characters: six digits of the type's number keep it so.
      char guid[32];
      std::snprintf(guid, sizeof guid, "2Vk5O9OO94lfvLVH%06u",
                    static_cast<unsigned>(first % 1000000));
      Line("IFCSANITARYTERMINALTYPE('" + std::string(guid) + "',$,'Fixture " +
           std::to_string(first / 3) + "',$,$,$,(" + list + "),$,$,.WASHHANDBASIN.)");
    }
    text_ += "ENDSEC;\nEND-ISO-10303-21;\n";
    return text_;
  }

 private:
  struct Point {
    double x, y, z;
  };
  struct Vertex {
    uint32_t point = 0;
    uint32_t vertex = 0;
  };

  uint32_t Line(const std::string& entity) {
    const uint32_t id = next_++;
    text_ += '#' + std::to_string(id) + '=' + entity + ";\n";
    return id;
  }

  static std::string Number(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.4f", value);
    return buffer;
  }

  static std::string Ref(uint32_t id) { return '#' + std::to_string(id); }

  uint32_t PointLine(const Point& p) {
    return Line("IFCCARTESIANPOINT((" + Number(p.x) + ',' + Number(p.y) + ',' + Number(p.z) + "))");
  }

  static Point Mix(const Point& a, const Point& b, double t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
  }

  // A straight edge between two vertices as a polyline of `count` points, which starts and ends
  // at the vertices' own points.
  uint32_t EdgeLine(const Point& a, const Point& b, const Vertex& va, const Vertex& vb,
                    uint32_t count) {
    std::string points = Ref(va.point);
    for (uint32_t i = 1; i + 1 < count; ++i) {
      points += ',' + Ref(PointLine(Mix(a, b, static_cast<double>(i) / (count - 1))));
    }
    points += ',' + Ref(vb.point);
    const uint32_t curve = Line("IFCPOLYLINE((" + points + "))");
    return Line("IFCEDGECURVE(" + Ref(va.vertex) + ',' + Ref(vb.vertex) + ',' + Ref(curve) +
                ",.T.)");
  }

  uint32_t Oriented(uint32_t edge, bool forward) {
    return Line("IFCORIENTEDEDGE(*,*," + Ref(edge) + (forward ? ",.T.)" : ",.F.)"));
  }

  uint32_t FaceBound(const std::vector<uint32_t>& oriented) {
    std::string list;
    for (uint32_t e : oriented) list += (list.empty() ? "" : ",") + Ref(e);
    const uint32_t loop = Line("IFCEDGELOOP((" + list + "))");
    return Line("IFCFACEOUTERBOUND(" + Ref(loop) + ",.T.)");
  }

  uint32_t PlaneThrough(const Point& origin, const Point& normal) {
    const uint32_t location = PointLine(origin);
    const uint32_t axis = Line("IFCDIRECTION((" + Number(normal.x) + ',' + Number(normal.y) + ',' +
                               Number(normal.z) + "))");
    const uint32_t placement =
        Line("IFCAXIS2PLACEMENT3D(" + Ref(location) + ',' + Ref(axis) + ",$)");
    return Line("IFCPLANE(" + Ref(placement) + ')');
  }

  // Clamped uniform knots of a cubic direction with `count` control points.
  static void Knots(uint32_t count, std::string& multiplicities, std::string& knots) {
    const uint32_t spans = count - 3;
    multiplicities.clear();
    knots.clear();
    for (uint32_t i = 0; i <= spans; ++i) {
      multiplicities += (i == 0 ? "" : ",") + std::to_string(i == 0 || i == spans ? 4 : 1);
      knots += (i == 0 ? "" : ",") + Number(static_cast<double>(i) / spans);
    }
  }

  // A side from the bottom edge a-b up by `height`, bulging outwards along `out` inside its
  // straight boundary, so that its sides are the polylines of the neighbouring faces.
  uint32_t SideSurface(const Point& a, const Point& b, double height, const Point& out,
                       double bulge, uint32_t rows, uint32_t columns, bool rational,
                       uint32_t seed) {
    constexpr double kPi = 3.14159265358979323846;
    std::string grid;
    std::string weights;
    for (uint32_t i = 0; i < rows; ++i) {
      const double s = static_cast<double>(i) / (rows - 1);
      std::string row;
      std::string weightRow;
      for (uint32_t j = 0; j < columns; ++j) {
        const double t = static_cast<double>(j) / (columns - 1);
        const double wave = 1.0 + 0.25 * std::sin(3.0 * kPi * s + seed) * std::cos(2.0 * kPi * t);
        const double lift = bulge * std::sin(kPi * s) * std::sin(kPi * t) * wave;
        Point p = Mix(a, b, s);
        p = {p.x + out.x * lift, p.y + out.y * lift, t * height + out.z * lift};
        row += (j == 0 ? "" : ",") + Ref(PointLine(p));
        const double w = 1.0 + 0.45 * std::sin(kPi * s * 2.0 + seed) * std::sin(kPi * t);
        weightRow += (j == 0 ? "" : ",") + Number(w);
      }
      grid += (i == 0 ? "(" : ",(") + row + ')';
      weights += (i == 0 ? "(" : ",(") + weightRow + ')';
    }
    std::string uMultiplicities, uKnots, vMultiplicities, vKnots;
    Knots(rows, uMultiplicities, uKnots);
    Knots(columns, vMultiplicities, vKnots);
    const std::string common = "3,3,(" + grid + "),.UNSPECIFIED.,.F.,.F.,.F.,(" + uMultiplicities +
                               "),(" + vMultiplicities + "),(" + uKnots + "),(" + vKnots +
                               "),.UNSPECIFIED.";
    if (rational)
      return Line("IFCRATIONALBSPLINESURFACEWITHKNOTS(" + common + ",(" + weights + "))");
    return Line("IFCBSPLINESURFACEWITHKNOTS(" + common + ')');
  }

  // Fixture `index`: a prism of seven or eight sides, two or three of them curved, placed on a
  // grid so that the maps do not overlap; the large first one has `firstSides`.
  uint32_t WriteFixture(uint32_t index) {
    constexpr double kPi = 3.14159265358979323846;
    const bool large = index == 0 && shape_.firstSides != 0;
    const uint32_t sides = large ? shape_.firstSides : index % 2 == 0 ? 7 : 8;
    const uint32_t curvedSides = large ? sides / 3 : index % 9 < 2 ? 3 : 2;
    const double radius = large ? 1500.0 : 300.0 + 40.0 * (index % 5);
    const double height = 450.0 + 60.0 * (index % 7);
    const Point centre = large ? Point{-2500.0, -2500.0, 0.0}
                               : Point{2000.0 * (index % 6), 2000.0 * (index / 6), 0.0};
    std::vector<Point> bottom, top;
    std::vector<Vertex> bottomVertex, topVertex;
    for (uint32_t i = 0; i < sides; ++i) {
      const double angle = 2.0 * kPi * i / sides + 0.1 * index;
      const Point p{centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle), 0.0};
      bottom.push_back(p);
      top.push_back({p.x, p.y, height});
    }
    for (uint32_t i = 0; i < sides; ++i) {
      for (auto [p, list] :
           {std::pair{&bottom[i], &bottomVertex}, std::pair{&top[i], &topVertex}}) {
        const uint32_t point = PointLine(*p);
        list->push_back({point, Line("IFCVERTEXPOINT(" + Ref(point) + ')')});
      }
    }
    std::vector<uint32_t> bottomEdge, topEdge, upEdge;
    for (uint32_t i = 0; i < sides; ++i) {
      const uint32_t k = (i + 1) % sides;
      bottomEdge.push_back(
          EdgeLine(bottom[i], bottom[k], bottomVertex[i], bottomVertex[k], shape_.edgePoints));
      topEdge.push_back(EdgeLine(top[i], top[k], topVertex[i], topVertex[k], shape_.edgePoints));
      upEdge.push_back(
          EdgeLine(bottom[i], top[i], bottomVertex[i], topVertex[i], shape_.verticalPoints));
    }
    std::vector<uint32_t> faces;
    std::vector<uint32_t> loop;
    for (uint32_t i = sides; i-- > 0;) loop.push_back(Oriented(bottomEdge[i], false));
    faces.push_back(Line("IFCADVANCEDFACE((" + Ref(FaceBound(loop)) + ")," +
                         Ref(PlaneThrough(bottom[0], {0, 0, -1})) + ",.T.)"));
    loop.clear();
    for (uint32_t i = 0; i < sides; ++i) loop.push_back(Oriented(topEdge[i], true));
    faces.push_back(Line("IFCADVANCEDFACE((" + Ref(FaceBound(loop)) + ")," +
                         Ref(PlaneThrough(top[0], {0, 0, 1})) + ",.T.)"));
    for (uint32_t i = 0; i < sides; ++i) {
      const uint32_t k = (i + 1) % sides;
      loop = {Oriented(bottomEdge[i], true), Oriented(upEdge[k], true), Oriented(topEdge[i], false),
              Oriented(upEdge[i], false)};
      const uint32_t bound = FaceBound(loop);
      const Point mid = Mix(bottom[i], bottom[k], 0.5);
      const double length = std::hypot(mid.x - centre.x, mid.y - centre.y);
      const Point out{(mid.x - centre.x) / length, (mid.y - centre.y) / length, 0.0};
      // Curved sides every few sides, so that a curved side has planar neighbours.
      const bool curved = i % 3 == 0 && i / 3 < curvedSides;
      uint32_t surface = 0;
      if (curved) {
        const uint32_t serial = surfaceCount_++;
        surface = SideSurface(bottom[i], bottom[k], height, out, 0.18 * radius, 10 + serial % 3,
                              11 + serial % 2, serial % 3 != 2, serial);
      } else {
        surface = PlaneThrough(mid, out);
      }
      faces.push_back(Line("IFCADVANCEDFACE((" + Ref(bound) + ")," + Ref(surface) + ",.T.)"));
    }
    std::string list;
    for (uint32_t f : faces) list += (list.empty() ? "" : ",") + Ref(f);
    const uint32_t shell = Line("IFCCLOSEDSHELL((" + list + "))");
    const uint32_t brep = Line("IFCADVANCEDBREP(" + Ref(shell) + ')');
    const uint32_t representation =
        Line("IFCSHAPEREPRESENTATION(#5,'Body','AdvancedBrep',(" + Ref(brep) + "))");
    const uint32_t origin = Line("IFCAXIS2PLACEMENT3D(#2,$,$)");
    if (shape_.asElements) {
      const uint32_t placement = Line("IFCLOCALPLACEMENT($," + Ref(origin) + ')');
      const uint32_t product = Line("IFCPRODUCTDEFINITIONSHAPE($,$,(" + Ref(representation) + "))");
      char guid[32];
      std::snprintf(guid, sizeof guid, "3Vk5O9OO94lfvLVH%06u", static_cast<unsigned>(index));
      return Line("IFCSANITARYTERMINAL('" + std::string(guid) + "',$,'Fixture " +
                  std::to_string(index) + "',$,$," + Ref(placement) + ',' + Ref(product) +
                  ",$,.WASHHANDBASIN.)");
    }
    return Line("IFCREPRESENTATIONMAP(" + Ref(origin) + ',' + Ref(representation) + ')');
  }

  CurvedMapsShape shape_;
  std::string text_;
  uint32_t next_ = 1000;
  uint32_t surfaceCount_ = 0;
};

inline std::string CurvedMapsModel(const CurvedMapsShape& shape = {}) {
  return CurvedMapsWriter(shape).Write();
}

}  // namespace bench
