// Ear-clipping polygon triangulation over a circular node list: holes bridged to the outer ring
// through a chunked box index, z-order (Morton) ear tests above 80 points, and staged repair
// (drop redundant nodes, cure local self-intersections, split along a diagonal) of stuck rings.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "tessellation.h"

namespace tessellation {

namespace {

constexpr uint32_t kIndexMask = 0x7FFFFFFFu;
constexpr uint32_t kSinglePointHoleFlag = 0x80000000u;
constexpr int kChunkEdges = 16;
constexpr size_t kZOrderThreshold = 80;
constexpr size_t kMinBlockSize = 256;
// Candidate diagonals plus edge tests the diagonal search of one run may spend. Valid polygons
// seldom reach the split stage at all; a self-overlapping ring of many thousand points can need a
// cubic number of tests there, which this bound turns into a partial result instead of minutes of
// work.
constexpr uint64_t kSplitWorkLimit = uint64_t{1} << 28;

struct Node {
  double x = 0.0;
  double y = 0.0;
  Node* prev = nullptr;
  Node* next = nullptr;
  int32_t z = 0;
  uint32_t index = 0;  // low 31 bits: vertex number; bit 31: single-point-hole flag
  Node* prevZ = nullptr;
  Node* nextZ = nullptr;

  uint32_t Vertex() const { return index & kIndexMask; }
  bool IsSinglePointHole() const { return (index & kSinglePointHoleFlag) != 0; }
  bool InRing() const { return prev->next == this; }
};

// Positive when (p, q, r) turns clockwise in a y-up frame; negative for a convex corner of
// the counter-clockwise rings built here.
double Area(const Node* p, const Node* q, const Node* r) {
  return (q->y - p->y) * (r->x - q->x) - (q->x - p->x) * (r->y - q->y);
}

bool Equal(const Node* p, const Node* q) { return p->x == q->x && p->y == q->y; }

bool InTriangle(double ax, double ay, double bx, double by, double cx, double cy, double px,
                double py) {
  return (cx - px) * (ay - py) >= (ax - px) * (cy - py) &&
         (ax - px) * (by - py) >= (bx - px) * (ay - py) &&
         (bx - px) * (cy - py) >= (cx - px) * (by - py);
}

bool InTriangle(const Node* a, const Node* b, const Node* c, const Node* p) {
  return InTriangle(a->x, a->y, b->x, b->y, c->x, c->y, p->x, p->y);
}

int Sign(double v) { return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0); }

bool InSegmentBox(const Node* p, const Node* q, const Node* r) {
  return r->x <= std::max(p->x, q->x) && r->x >= std::min(p->x, q->x) &&
         r->y <= std::max(p->y, q->y) && r->y >= std::min(p->y, q->y);
}

bool SegmentsCross(const Node* p1, const Node* q1, const Node* p2, const Node* q2,
                   bool countTouching) {
  const int o1 = Sign(Area(p1, q1, p2));
  const int o2 = Sign(Area(p1, q1, q2));
  const int o3 = Sign(Area(p2, q2, p1));
  const int o4 = Sign(Area(p2, q2, q1));
  if (o1 * o2 < 0 && o3 * o4 < 0) return true;
  if (!countTouching) return false;
  if (o1 == 0 && InSegmentBox(p1, q1, p2)) return true;
  if (o2 == 0 && InSegmentBox(p1, q1, q2)) return true;
  if (o3 == 0 && InSegmentBox(p2, q2, p1)) return true;
  if (o4 == 0 && InSegmentBox(p2, q2, q1)) return true;
  return false;
}

bool DiagonalLocallyInside(const Node* a, const Node* b) {
  if (Area(a->prev, a, a->next) < 0.0) {
    return Area(a, b, a->next) >= 0.0 && Area(a, a->prev, b) >= 0.0;
  }
  return Area(a, b, a->prev) < 0.0 || Area(a, a->next, b) < 0.0;
}

// A total order on doubles (NaN last) so that sorting stays well defined on junk coordinates.
bool LessTotal(double a, double b) {
  const bool aNan = std::isnan(a);
  const bool bNan = std::isnan(b);
  if (aNan || bNan) return !aNan && bNan;
  return a < b;
}

struct NodePool {
  explicit NodePool(size_t size) : blockSize(size) { AllocateNodeBlock(); }

  Node* Take() {
    if (used == blockSize) {
      ++current;
      used = 0;
      if (current == blocks.size()) AllocateNodeBlock();
    }
    ++total;
    return &blocks[current][used++];
  }
  void AllocateNodeBlock() { blocks.push_back(std::make_unique<Node[]>(blockSize)); }
  void ResetNodePool() {
    current = 0;
    used = 0;
    total = 0;
  }

  size_t blockSize;
  std::vector<std::unique_ptr<Node[]>> blocks;
  size_t current = 0;
  size_t used = 0;
  size_t total = 0;
};

struct Chunk {
  double minX, minY, maxX, maxY;
  Node* first;
  Node* end;
  bool wholeRing;  // the ring had at most 16 edges: the chunk ends where it starts
};

}  // namespace

struct EarClipTriangulator::Impl {
  std::vector<uint32_t> output;
  uint32_t vertexCount = 0;
  bool zOrderMode = false;
  bool nodesRemoved = false;
  double minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0, invSize = 0.0;
  std::unique_ptr<NodePool> pool;
  std::vector<Node*> holeQueue;
  std::vector<Node*> zSortScratch;
  std::vector<Chunk> chunks;
  bool maintainChunks = false;
  // Rings still to be clipped after a split; an explicit stack in place of recursion, since
  // pathological rings can split thousands of times on a 2 MiB worker stack.
  std::vector<Node*> pendingRings;
  mutable uint64_t splitWork = 0;

  template <typename Point>
  void Run(const std::vector<std::vector<Point>>& rings);

  template <typename Point>
  Node* BuildRing(const std::vector<Point>& points, bool wantCounterClockwise);
  template <typename Point>
  Node* MergeHolesIntoOuter(const std::vector<std::vector<Point>>& rings, Node* outer);

  Node* NewNode(uint32_t index, double x, double y);
  Node* LinkNewNode(uint32_t index, double x, double y, Node* last);
  void UnlinkNode(Node* p);
  Node* SplitRingByDiagonal(Node* a, Node* b);
  Node* DropRedundantNodes(Node* start, Node* stop);

  void BuildChunkBounds(Node* start, Node* stop);
  template <typename Visit>
  bool WalkChunk(Chunk& chunk, Visit&& visit);
  Node* FindBridgeVertex(Node* hole, Node* outer);

  int32_t ZOrderKey(double x, double y) const;
  void SortNodesByZOrder(Node* start);
  bool IsClippableEar(const Node* ear) const;
  bool IsClippableEarZOrder(const Node* ear) const;
  bool IsUsableDiagonal(const Node* a, const Node* b) const;

  void ClipEars(Node* start);
  void ClipRing(Node* q);
  void Emit(const Node* a, const Node* b, const Node* c) {
    output.push_back(a->Vertex());
    output.push_back(b->Vertex());
    output.push_back(c->Vertex());
  }
};

EarClipTriangulator::EarClipTriangulator() : impl_(std::make_unique<Impl>()) {}
EarClipTriangulator::~EarClipTriangulator() = default;

void EarClipTriangulator::TriangulateRings(const std::vector<std::vector<glm::dvec2>>& rings) {
  impl_->Run(rings);
}
void EarClipTriangulator::TriangulateRings(const std::vector<std::vector<glm::dvec3>>& rings) {
  impl_->Run(rings);
}
const std::vector<uint32_t>& EarClipTriangulator::Output() const { return impl_->output; }
std::vector<uint32_t> EarClipTriangulator::TakeOutput() { return std::move(impl_->output); }

std::vector<uint32_t> TriangulatePolygon(const std::vector<std::vector<glm::dvec2>>& rings) {
  EarClipTriangulator triangulator;
  triangulator.TriangulateRings(rings);
  return triangulator.TakeOutput();
}

template <typename Point>
void EarClipTriangulator::Impl::Run(const std::vector<std::vector<Point>>& rings) {
  output.clear();
  vertexCount = 0;
  splitWork = 0;
  if (rings.empty()) return;

  int64_t budget = static_cast<int64_t>(kZOrderThreshold);
  size_t pointCount = 0;
  for (const auto& ring : rings) {
    budget -= static_cast<int64_t>(ring.size());
    pointCount += ring.size();
    if (budget < 0) break;
  }
  zOrderMode = budget < 0;
  if (!pool) pool = std::make_unique<NodePool>(std::max(kMinBlockSize, pointCount * 3 / 2));
  output.reserve(pointCount + rings[0].size());

  // Every exit rewinds the pool, so a triangulator reused on degenerate input does not grow.
  struct Rewind {
    Impl* self;
    ~Rewind() {
      self->pool->ResetNodePool();
      self->holeQueue.clear();
      self->pendingRings.clear();
      self->chunks.clear();
      self->maintainChunks = false;
    }
  } rewind{this};

  Node* outer = BuildRing(rings[0], true);
  if (outer == nullptr || outer->next == outer->prev) return;
  if (rings.size() >= 2) outer = MergeHolesIntoOuter(rings, outer);

  if (zOrderMode) {
    minX = maxX = outer->x;
    minY = maxY = outer->y;
    const Node* p = outer->next;
    while (p != outer) {
      minX = std::min(minX, p->x);
      minY = std::min(minY, p->y);
      maxX = std::max(maxX, p->x);
      maxY = std::max(maxY, p->y);
      p = p->next;
    }
    const double size = std::max(maxX - minX, maxY - minY);
    invSize = size != 0.0 ? 32767.0 / size : 0.0;
  }
  ClipEars(outer);
}

Node* EarClipTriangulator::Impl::NewNode(uint32_t index, double x, double y) {
  Node* node = pool->Take();
  *node = Node{};
  node->x = x;
  node->y = y;
  node->index = index;
  return node;
}

Node* EarClipTriangulator::Impl::LinkNewNode(uint32_t index, double x, double y, Node* last) {
  Node* node = NewNode(index, x, y);
  if (last == nullptr) {
    node->prev = node;
    node->next = node;
  } else {
    node->next = last->next;
    node->prev = last;
    last->next->prev = node;
    last->next = node;
  }
  return node;
}

template <typename Point>
Node* EarClipTriangulator::Impl::BuildRing(const std::vector<Point>& points,
                                           bool wantCounterClockwise) {
  const uint32_t base = vertexCount;
  const size_t n = points.size();
  assert(base + n <= kIndexMask && "more points than 31-bit vertex numbers hold");
  double sum = 0.0;
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    sum += (points[j].x - points[i].x) * (points[i].y + points[j].y);
  }
  Node* last = nullptr;
  if (wantCounterClockwise == (sum > 0.0)) {
    for (size_t i = 0; i < n; ++i) {
      last = LinkNewNode(base + static_cast<uint32_t>(i), points[i].x, points[i].y, last);
    }
  } else {
    for (size_t i = n; i-- > 0;) {
      last = LinkNewNode(base + static_cast<uint32_t>(i), points[i].x, points[i].y, last);
    }
  }
  if (last != nullptr && Equal(last, last->next)) {
    UnlinkNode(last);
    last = last->next;
  }
  vertexCount += static_cast<uint32_t>(n);
  return last;
}

void EarClipTriangulator::Impl::UnlinkNode(Node* p) {
  p->next->prev = p->prev;
  p->prev->next = p->next;
  if (p->prevZ != nullptr) p->prevZ->nextZ = p->nextZ;
  if (p->nextZ != nullptr) p->nextZ->prevZ = p->prevZ;
  if (maintainChunks) {
    const int32_t number = p->prev->z;
    if (number >= 0 && static_cast<size_t>(number) < chunks.size()) {
      Chunk& chunk = chunks[number];
      chunk.minX = std::min(chunk.minX, p->next->x);
      chunk.minY = std::min(chunk.minY, p->next->y);
      chunk.maxX = std::max(chunk.maxX, p->next->x);
      chunk.maxY = std::max(chunk.maxY, p->next->y);
    }
  }
}

Node* EarClipTriangulator::Impl::SplitRingByDiagonal(Node* a, Node* b) {
  Node* a2 = NewNode(a->Vertex(), a->x, a->y);
  Node* b2 = NewNode(b->Vertex(), b->x, b->y);
  Node* an = a->next;
  Node* bp = b->prev;
  a->next = b;
  b->prev = a;
  a2->next = an;
  an->prev = a2;
  b2->next = a2;
  a2->prev = b2;
  bp->next = b2;
  b2->prev = bp;
  return b2;
}

Node* EarClipTriangulator::Impl::DropRedundantNodes(Node* start, Node* stop) {
  if (start == nullptr) return nullptr;
  Node* result = stop != nullptr ? stop : start;
  Node* p = start;
  for (;;) {
    Node* n = p->next;
    const bool keep =
        p == n || p->IsSinglePointHole() || (!Equal(p, n) && Area(p->prev, p, n) != 0.0);
    if (keep) {
      if ((stop != nullptr && p == result) || (stop == nullptr && n == result)) return result;
      p = n;
    } else {
      if (stop == nullptr || p == result) result = p->prev;
      nodesRemoved = true;
      UnlinkNode(p);
      p = p->prev;
    }
  }
}

template <typename Point>
Node* EarClipTriangulator::Impl::MergeHolesIntoOuter(const std::vector<std::vector<Point>>& rings,
                                                     Node* outer) {
  holeQueue.clear();
  for (size_t r = 1; r < rings.size(); ++r) {
    Node* h = BuildRing(rings[r], false);
    if (h == nullptr) continue;
    if (h->next == h) h->index |= kSinglePointHoleFlag;
    Node* leftmost = h;
    for (Node* p = h->next; p != h; p = p->next) {
      if (p->x < leftmost->x || (p->x == leftmost->x && p->y < leftmost->y)) leftmost = p;
    }
    holeQueue.push_back(leftmost);
  }

  // The order among holes sharing a leftmost point decides which bridge forms first; the
  // keys below give a strict weak order even for non-finite coordinates.
  auto directionRank = [](const Node* node, double& angle) {
    const double dx = node->next->x - node->x;
    const double dy = node->next->y - node->y;
    if (dx == 0.0 && dy == 0.0) return 0;
    angle = std::atan2(dy, dx);
    return 1;
  };
  std::sort(holeQueue.begin(), holeQueue.end(), [&](const Node* a, const Node* b) {
    if (LessTotal(a->x, b->x)) return true;
    if (LessTotal(b->x, a->x)) return false;
    if (LessTotal(a->y, b->y)) return true;
    if (LessTotal(b->y, a->y)) return false;
    double angleA = 0.0, angleB = 0.0;
    const int rankA = directionRank(a, angleA);
    const int rankB = directionRank(b, angleB);
    if (rankA != rankB) return rankA < rankB;
    return rankA == 1 && LessTotal(angleA, angleB);
  });

  chunks.clear();
  const size_t queued = holeQueue.size();
  chunks.reserve(queued + (vertexCount + 2 * queued + 15) / 16 + 2);
  BuildChunkBounds(outer, outer);
  maintainChunks = true;

  for (Node* h : holeQueue) {
    Node* bridge = FindBridgeVertex(h, outer);
    if (bridge == nullptr) continue;
    Node* c = SplitRingByDiagonal(bridge, h);
    BuildChunkBounds(bridge, c->next->next);
    DropRedundantNodes(c, c->next);
    outer = DropRedundantNodes(bridge, bridge->next);
  }
  maintainChunks = false;
  return DropRedundantNodes(outer, nullptr);
}

void EarClipTriangulator::Impl::BuildChunkBounds(Node* start, Node* stop) {
  Node* p = start;
  do {
    const int32_t number = static_cast<int32_t>(chunks.size());
    Chunk chunk{p->x, p->y, p->x, p->y, p, nullptr, false};
    int steps = 0;
    do {
      p->z = number;
      p = p->next;
      chunk.minX = std::min(chunk.minX, p->x);
      chunk.minY = std::min(chunk.minY, p->y);
      chunk.maxX = std::max(chunk.maxX, p->x);
      chunk.maxY = std::max(chunk.maxY, p->y);
      ++steps;
    } while (steps < kChunkEdges && p != stop);
    chunk.end = p;
    chunk.wholeRing = p == chunk.first;
    chunks.push_back(chunk);
  } while (p != stop);
}

// Visits the ring nodes of one chunk until `visit` returns false (then returns false).
template <typename Visit>
bool EarClipTriangulator::Impl::WalkChunk(Chunk& chunk, Visit&& visit) {
  while (!chunk.first->InRing()) chunk.first = chunk.first->next;
  while (!chunk.end->InRing()) chunk.end = chunk.end->next;
  Node* p = chunk.first;
  // Bridges insert hole stretches inside a chunk's range; the walk then covers them too, and
  // stops at the latest when it comes round to where it began.
  if (p == chunk.end && !chunk.wholeRing) return true;
  do {
    if (p->InRing() && !visit(p)) return false;
    p = p->next;
  } while (p != chunk.end && p != chunk.first);
  return true;
}

Node* EarClipTriangulator::Impl::FindBridgeVertex(Node* hole, Node* outer) {
  if (Equal(hole, outer)) return outer;
  const double hx = hole->x;
  const double hy = hole->y;
  double qx = -std::numeric_limits<double>::max();
  Node* m = nullptr;
  Node* found = nullptr;

  for (Chunk& chunk : chunks) {
    if (hy < chunk.minY || hy > chunk.maxY || hx < chunk.minX || qx >= chunk.maxX) continue;
    const bool finished = !WalkChunk(chunk, [&](Node* p) {
      Node* s = p->next;
      if (Equal(hole, s)) {
        found = s;
        return false;
      }
      if (hy <= p->y && hy >= s->y && s->y != p->y) {
        const double x = (s->x - p->x) * (hy - p->y) / (s->y - p->y) + p->x;
        if (x <= hx && x > qx) {
          m = s->x > p->x ? p : s;
          if (x == hx) {
            found = m;
            return false;
          }
          qx = x;
        }
      }
      return true;
    });
    if (finished) return found;
  }
  if (m == nullptr) return nullptr;

  double tanMin = std::numeric_limits<double>::max();
  Node* best = m;
  const double mx = m->x;
  const double my = m->y;
  const double topY = std::max(hy, my);
  const double bottomY = std::min(hy, my);
  const bool below = hy < my;
  const double ax = below ? hx : qx;
  const double cx = below ? qx : hx;
  for (Chunk& chunk : chunks) {
    if (chunk.minX > hx || chunk.maxX < mx || chunk.minY > topY || chunk.maxY < bottomY) continue;
    WalkChunk(chunk, [&](Node* p) {
      if (!(hx >= p->x && p->x >= mx && hx != p->x)) return true;
      if (!InTriangle(ax, hy, mx, my, cx, hy, p->x, p->y)) return true;
      const bool qualifies =
          DiagonalLocallyInside(p, hole) || (p->y == hy && p->next->y == hy && hx < p->next->x);
      if (!qualifies) return true;
      const double tan = std::fabs(hy - p->y) / (hx - p->x);
      if (tan < tanMin ||
          (tan == tanMin &&
           (p->x > best->x || (p->x == best->x && Area(best->prev, best, p->prev) < 0.0 &&
                               Area(p->next, best, best->next) < 0.0)))) {
        best = p;
        tanMin = tan;
      }
      return true;
    });
  }
  return best;
}

int32_t EarClipTriangulator::Impl::ZOrderKey(double x, double y) const {
  auto toInt = [](double v) -> uint32_t {
    // Out of range (and NaN) maps to the lowest signed value, as a hardware conversion does.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return 0x80000000u;
    return static_cast<uint32_t>(static_cast<int32_t>(v));
  };
  auto spread = [](uint32_t v) {
    v = (v | (v << 8)) & 0x00FF00FFu;
    v = (v | (v << 4)) & 0x0F0F0F0Fu;
    v = (v | (v << 2)) & 0x33333333u;
    v = (v | (v << 1)) & 0x55555555u;
    return v;
  };
  const uint32_t kx = toInt((x - minX) * invSize);
  const uint32_t ky = toInt((y - minY) * invSize);
  return static_cast<int32_t>(spread(kx) | (spread(ky) << 1));
}

void EarClipTriangulator::Impl::SortNodesByZOrder(Node* start) {
  zSortScratch.clear();
  Node* p = start;
  do {
    p->z = ZOrderKey(p->x, p->y);
    zSortScratch.push_back(p);
    p = p->next;
  } while (p != start);
  std::sort(zSortScratch.begin(), zSortScratch.end(),
            [](const Node* a, const Node* b) { return a->z < b->z; });
  const size_t count = zSortScratch.size();
  for (size_t i = 0; i < count; ++i) {
    zSortScratch[i]->prevZ = i > 0 ? zSortScratch[i - 1] : nullptr;
    zSortScratch[i]->nextZ = i + 1 < count ? zSortScratch[i + 1] : nullptr;
  }
}

bool EarClipTriangulator::Impl::IsClippableEar(const Node* ear) const {
  const Node* a = ear->prev;
  const Node* b = ear;
  const Node* c = ear->next;
  const double x0 = std::min({a->x, b->x, c->x});
  const double y0 = std::min({a->y, b->y, c->y});
  const double x1 = std::max({a->x, b->x, c->x});
  const double y1 = std::max({a->y, b->y, c->y});
  for (const Node* p = c->next; p != a; p = p->next) {
    if (!(p->x >= x0 && p->x <= x1 && p->y >= y0 && p->y <= y1)) continue;
    if (Equal(p, a)) continue;
    if (InTriangle(a, b, c, p) && Area(p->prev, p, p->next) >= 0.0) return false;
  }
  return true;
}

bool EarClipTriangulator::Impl::IsClippableEarZOrder(const Node* ear) const {
  const Node* a = ear->prev;
  const Node* b = ear;
  const Node* c = ear->next;
  const double x0 = std::min({a->x, b->x, c->x});
  const double y0 = std::min({a->y, b->y, c->y});
  const double x1 = std::max({a->x, b->x, c->x});
  const double y1 = std::max({a->y, b->y, c->y});
  const int32_t minZ = ZOrderKey(x0, y0);
  const int32_t maxZ = ZOrderKey(x1, y1);
  auto blocks = [&](const Node* p) {
    if (p == c) return false;
    if (!(p->x >= x0 && p->x <= x1 && p->y >= y0 && p->y <= y1)) return false;
    if (Equal(p, a)) return false;
    return InTriangle(a, b, c, p) && Area(p->prev, p, p->next) >= 0.0;
  };
  for (const Node* p = ear->nextZ; p != nullptr && p->z <= maxZ; p = p->nextZ) {
    if (blocks(p)) return false;
  }
  for (const Node* p = ear->prevZ; p != nullptr && p->z >= minZ; p = p->prevZ) {
    if (blocks(p)) return false;
  }
  return true;
}

bool EarClipTriangulator::Impl::IsUsableDiagonal(const Node* a, const Node* b) const {
  ++splitWork;
  const bool zeroLength =
      Equal(a, b) && Area(a->prev, a, a->next) > 0.0 && Area(b->prev, b, b->next) > 0.0;
  if (a->next->Vertex() == b->Vertex()) return false;
  if (!zeroLength) {
    if (!(DiagonalLocallyInside(a, b) && DiagonalLocallyInside(b, a))) return false;
    if (Area(a->prev, a, b->prev) == 0.0 && Area(a, b->prev, b) == 0.0) return false;
  }
  const double x0 = std::min(a->x, b->x);
  const double x1 = std::max(a->x, b->x);
  const double y0 = std::min(a->y, b->y);
  const double y1 = std::max(a->y, b->y);
  const uint32_t ia = a->Vertex();
  const uint32_t ib = b->Vertex();
  const Node* p = a;
  do {
    ++splitWork;
    const Node* n = p->next;
    const bool apart = std::max(p->x, n->x) < x0 || std::min(p->x, n->x) > x1 ||
                       std::max(p->y, n->y) < y0 || std::min(p->y, n->y) > y1;
    if (!apart) {
      const uint32_t ip = p->Vertex();
      const uint32_t in = n->Vertex();
      if (ip != ia && ip != ib && in != ia && in != ib && SegmentsCross(p, n, a, b, true)) {
        return false;
      }
    }
    p = n;
  } while (p != a);
  if (zeroLength) return true;

  const double mx = (a->x + b->x) / 2.0;
  const double my = (a->y + b->y) / 2.0;
  bool inside = false;
  p = a;
  do {
    const Node* n = p->next;
    if ((my < p->y) != (my < n->y) && mx < (n->x - p->x) * (my - p->y) / (n->y - p->y) + p->x) {
      inside = !inside;
    }
    p = n;
  } while (p != a);
  return inside;
}

void EarClipTriangulator::Impl::ClipEars(Node* start) {
  pendingRings.clear();
  pendingRings.push_back(start);
  while (!pendingRings.empty()) {
    Node* q = pendingRings.back();
    pendingRings.pop_back();
    ClipRing(q);
  }
}

// Clips one ring; a split pushes the second ring and goes on with the first, which gives the
// triangle order of clipping the first ring wholly before the second.
void EarClipTriangulator::Impl::ClipRing(Node* q) {
  enum class Stage { First, Second };
  while (q != nullptr) {
    if (zOrderMode) SortNodesByZOrder(q);
    Stage stage = Stage::First;
    Node* next = nullptr;
    for (;;) {
      Node* s = q;
      for (;;) {
        Node* p = s->prev;
        Node* n = s->next;
        if (p == n) return;
        if (Area(p, s, n) < 0.0 && (zOrderMode ? IsClippableEarZOrder(s) : IsClippableEar(s))) {
          Emit(p, s, n);
          UnlinkNode(s);
          q = n;
          s = n;
          continue;
        }
        if (n == q) break;
        s = n;
      }

      nodesRemoved = false;
      q = DropRedundantNodes(q, nullptr);
      if (nodesRemoved) continue;

      if (stage == Stage::First) {
        Node* p = q;
        bool cut = false;
        do {
          Node* a = p->prev;
          Node* pn = p->next;
          Node* b = pn->next;
          if (SegmentsCross(a, p, pn, b, false) && DiagonalLocallyInside(a, b) &&
              DiagonalLocallyInside(b, a)) {
            Emit(a, p, b);
            UnlinkNode(p);
            UnlinkNode(pn);
            q = b;
            p = b;
            cut = true;
          }
          p = p->next;
        } while (p != q);
        if (cut) p = DropRedundantNodes(p, nullptr);
        q = p;
        stage = Stage::Second;
        continue;
      }

      Node* r = q;
      do {
        for (Node* t = r->next->next; t != r->prev && splitWork < kSplitWorkLimit; t = t->next) {
          if (r->Vertex() != t->Vertex() && IsUsableDiagonal(r, t)) {
            Node* c = SplitRingByDiagonal(r, t);
            r = DropRedundantNodes(r, r->next);
            next = DropRedundantNodes(c, c->next);
            break;
          }
        }
        if (next != nullptr) break;
        r = r->next;
      } while (r != q);
      if (next == nullptr) return;
      pendingRings.push_back(next);
      q = r;
      break;
    }
  }
}

}  // namespace tessellation
