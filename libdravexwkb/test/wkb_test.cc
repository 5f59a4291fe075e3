/*
 * Tests the WKB walker and the line-string writer on hand-built bytes: which segments come out,
 * how many bytes are used, and what is printed on failure. Writer encodes a geometry, Wkb::Walk
 * runs the walker over a heap copy with Collect gathering the segments, and ExpectSegs compares
 * them with the expected list. The fixture points the global ErrorPrint hook at CaptureLine, so
 * diagnostics land in g_lines, which a test has to clear between cases when it counts lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "dravex/error.h"
#include "dravex/wkb.h"

// Defined in a C source, hence the C linkage; calling it shows that the header also works from C.
extern "C" int c_header_walk_line(void);

namespace {

struct Seg {
  double x0, y0, x1, y1;
};

// The user pointer must be a vector of Seg; it is cast without a check.
void Collect(void* user, double x0, double y0, double x1, double y1) {
  static_cast<std::vector<Seg>*>(user)->push_back({x0, y0, x1, y1});
}

// Diagnostics printed through the hook while a test runs.
std::vector<std::string> g_lines;
// Keeps only the formatted message, cut at 255 characters; the four arguments before the format
// are ignored.
void CaptureLine(int, int, const char*, int, const char* fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  g_lines.push_back(text);
}

struct Wkb : ::testing::Test {
  // Read when the fixture is constructed, before SetUp replaces the hook, so TearDown can put the
  // earlier one back.
  dravex_error_print_fn saved = ErrorPrint;
  void SetUp() override {
    g_lines.clear();
    ErrorPrint = CaptureLine;
  }
  void TearDown() override { ErrorPrint = saved; }

  // Walks exactly these bytes from a buffer of their size, so that any read
  // past them is a heap overflow under AddressSanitizer.
  const uint8_t* Walk(const std::vector<uint8_t>& bytes, std::vector<Seg>* segs,
                      size_t* used = nullptr) {
    // Empty input still gets a non-null address, so it is walked as a geometry of no bytes and not
    // rejected as null.
    uint8_t* copy = new uint8_t[bytes.size() ? bytes.size() : 1];
    if (!bytes.empty()) memcpy(copy, bytes.data(), bytes.size());
    const uint8_t* end = dravex_wkb_process_wkb(nullptr, copy, bytes.size(), Collect, segs);
    // Measured before the copy is freed. The pointer returned below dangles, so callers may only
    // compare it with null and must take the length from used.
    if (used) *used = end ? (size_t)(end - copy) : 0;
    delete[] copy;
    return end;
  }
};

// Writes WKB in either byte order.
struct Writer {
  bool big;
  std::vector<uint8_t> b;
  explicit Writer(bool big_endian) : big(big_endian) {}
  // Takes one number per call, because the reversal covers all n bytes: a 2 stored as 02 00 00 00
  // becomes 00 00 00 02. Passing a whole point at once would also swap x and y.
  void Raw(const void* p, size_t n) {
    const uint8_t* q = static_cast<const uint8_t*>(p);
    std::vector<uint8_t> v(q, q + n);
    // The test machine is little-endian (checked in EndiansOfThisMachine).
    if (big) std::reverse(v.begin(), v.end());
    b.insert(b.end(), v.begin(), v.end());
  }
  // Starts a geometry with its byte-order byte, 0 for big-endian and 1 for little-endian, and then
  // the type. The methods return the writer so that calls can be chained.
  Writer& Head(uint32_t type) {
    b.push_back(big ? 0 : 1);
    Raw(&type, 4);
    return *this;
  }
  Writer& U32(uint32_t v) {
    Raw(&v, 4);
    return *this;
  }
  Writer& Pt(double x, double y) {
    Raw(&x, 8);
    Raw(&y, 8);
    return *this;
  }
  // Writes a count and its points with no header, so it serves both as the body of a line string
  // and as a ring of a polygon.
  Writer& Line(std::initializer_list<std::pair<double, double>> pts) {
    U32((uint32_t)pts.size());
    for (auto& p : pts) Pt(p.first, p.second);
    return *this;
  }
  // Copies the bytes unchanged: a member carries its own byte order, which may differ from that of
  // the geometry around it.
  Writer& Append(const std::vector<uint8_t>& more) {
    b.insert(b.end(), more.begin(), more.end());
    return *this;
  }
};

void ExpectSegs(const std::vector<Seg>& got, const std::vector<Seg>& want) {
  // A mismatch ends this helper, which keeps the indexing below in range, but the calling test
  // goes on.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    // Compares with a tolerance of a few units in the last place, since cross ends such as 1 - 0.1
    // are computed and may not equal the literal.
    EXPECT_DOUBLE_EQ(got[i].x0, want[i].x0) << i;
    EXPECT_DOUBLE_EQ(got[i].y0, want[i].y0) << i;
    EXPECT_DOUBLE_EQ(got[i].x1, want[i].x1) << i;
    EXPECT_DOUBLE_EQ(got[i].y1, want[i].y1) << i;
  }
}

TEST_F(Wkb, EndiansOfThisMachine) {
  // 7 is no valid order, so the checks below also show that both fields were written.
  dravex_wkb_byte_orders_t o{7, 7};
  ASSERT_EQ(dravex_wkb_endians_detect(&o), 0);
  EXPECT_EQ(o.int_order, 1);
  EXPECT_EQ(o.double_order, 1);
  EXPECT_EQ(dravex_wkb_create_processor(), nullptr);
  dravex_wkb_destroy_processor(nullptr);
}

TEST_F(Wkb, PointIsACrossInEitherByteOrder) {
  for (bool big : {true, false}) {
    std::vector<uint8_t> w = Writer(big).Head(1).Pt(1, 2).b;
    // One byte of order, four of type and two doubles of eight make 21.
    ASSERT_EQ(w.size(), 21u);
    EXPECT_EQ(w[big ? 4 : 1], 1);  // the type's low byte
    std::vector<Seg> segs;
    size_t used;
    ASSERT_NE(Walk(w, &segs, &used), nullptr);
    EXPECT_EQ(used, 21u);
    ExpectSegs(segs, {{0.9, 2, 1.1, 2}, {1, 1.9, 1, 2.1}});
  }
  EXPECT_TRUE(g_lines.empty());
}

TEST_F(Wkb, ShapesGiveTheirSegmentsInOrder) {
  struct Case {
    const char* name;
    std::vector<uint8_t> wkb;
    std::vector<Seg> segs;
  };
  // The walker does not close rings: the polygon's second segment returns to the start only
  // because the ring repeats its first point. Three points therefore give two segments.
  std::vector<Case> cases = {
      {"three-point line", Writer(false).Head(2).Line({{0, 0}, {1, 0}, {1, 1}}).b,
       {{0, 0, 1, 0}, {1, 0, 1, 1}}},
      {"one-point line", Writer(true).Head(2).Line({{3, 4}}).b,
       {{2.9, 4, 3.1, 4}, {3, 3.9, 3, 4.1}}},
      {"empty line", Writer(true).Head(2).U32(0).b, {}},
      {"polygon, empty ring skipped, not closed",
       Writer(true).Head(3).U32(2).Line({{0, 0}, {2, 0}, {0, 0}}).U32(0).b,
       {{0, 0, 2, 0}, {2, 0, 0, 0}}},
      {"multi-line-string of mixed byte orders",
       Writer(false).Head(5).U32(2)
           .Append(Writer(true).Head(2).Line({{0, 0}, {1, 1}}).b)
           .Append(Writer(false).Head(2).Line({{5, 5}, {6, 6}}).b).b,
       {{0, 0, 1, 1}, {5, 5, 6, 6}}},
      {"collection of a point and a multi-point",
       Writer(true).Head(7).U32(2)
           .Append(Writer(true).Head(1).Pt(0, 0).b)
           .Append(Writer(true).Head(4).U32(1).Append(Writer(true).Head(1).Pt(1, 1).b).b).b,
       {{-0.1, 0, 0.1, 0}, {0, -0.1, 0, 0.1}, {0.9, 1, 1.1, 1}, {1, 0.9, 1, 1.1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Seg> segs;
    size_t used;
    ASSERT_NE(Walk(c.wkb, &segs, &used), nullptr);
    EXPECT_EQ(used, c.wkb.size());
    ExpectSegs(segs, c.segs);
  }
  // Trailing bytes belong to the caller: the walk ends where the geometry does.
  std::vector<uint8_t> padded = Writer(true).Head(2).U32(0).b;
  // The empty line string takes 1 + 4 + 4 = 9 bytes, so the filler starts right where the walk
  // should stop.
  padded.resize(20, 0xEE);
  std::vector<Seg> segs;
  size_t used;
  ASSERT_NE(Walk(padded, &segs, &used), nullptr);
  EXPECT_EQ(used, 9u);
  EXPECT_TRUE(g_lines.empty());
}

TEST_F(Wkb, BadInputFailsWithOneLine) {
  // The byte-order case is spelled out by hand because Writer can only produce 0 or 1. In the last
  // case the failure lies one level down, which shows that the enclosing collection does not print
  // a second line.
  struct Case {
    const char* name;
    std::vector<uint8_t> wkb;
    const char* line;
  } cases[] = {
      {"type 0", Writer(true).Head(0).b, "warning : unknown wkb feature type!\n"},
      {"type 8", Writer(true).Head(8).U32(0).b, "warning : unknown wkb feature type!\n"},
      {"byte order 2", {2, 0, 0, 0, 1}, "error   : invalid wkb: unknown endians, 2\n"},
      {"unknown member", Writer(true).Head(7).U32(1).Append(Writer(true).Head(9).b).b,
       "warning : unknown wkb feature type!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_lines.clear();
    std::vector<Seg> segs;
    EXPECT_EQ(Walk(c.wkb, &segs), nullptr);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], c.line);
  }
  g_lines.clear();
  // The null check comes before the callback is used, so a null user pointer does no harm here.
  EXPECT_EQ(dravex_wkb_process_wkb(nullptr, nullptr, 10, Collect, nullptr), nullptr);
  EXPECT_EQ(g_lines, std::vector<std::string>{"error   : NULL wkb\n"});

  // Segments before the failing part stay reported.
  std::vector<uint8_t> half = Writer(true).Head(5).U32(2)
                                  .Append(Writer(true).Head(2).Line({{0, 0}, {1, 0}}).b)
                                  .Append(Writer(true).Head(0).b).b;
  std::vector<Seg> segs;
  EXPECT_EQ(Walk(half, &segs), nullptr);
  ExpectSegs(segs, {{0, 0, 1, 0}});
}

TEST_F(Wkb, EveryTruncatedPrefixFailsInsideItsBytes) {
  std::vector<std::vector<uint8_t>> shapes = {
      Writer(true).Head(1).Pt(1, 2).b,
      Writer(false).Head(2).Line({{0, 0}, {1, 0}, {1, 1}}).b,
      Writer(true).Head(3).U32(2).Line({{0, 0}, {2, 0}, {0, 0}}).Line({{1, 1}}).b,
      Writer(true).Head(7).U32(2)
          .Append(Writer(false).Head(1).Pt(0, 0).b)
          .Append(Writer(true).Head(5).U32(1).Append(Writer(true).Head(2).Line({{0, 0}, {1, 1}}).b).b).b,
  };
  for (const auto& w : shapes) {
    // Cuts at each length from 0 to one byte short. A point cut at 5, for example, has its order
    // and type but no coordinates.
    for (size_t cut = 0; cut < w.size(); cut++) {
      SCOPED_TRACE(cut);
      g_lines.clear();
      std::vector<Seg> segs;
      std::vector<uint8_t> prefix(w.begin(), w.begin() + (long)cut);
      EXPECT_EQ(Walk(prefix, &segs), nullptr);
      EXPECT_LE(g_lines.size(), 1u);
    }
    std::vector<Seg> segs;
    // The uncut shape must walk, which shows that the failures above come from the cut and not
    // from a malformed encoding.
    EXPECT_NE(Walk(w, &segs), nullptr);
  }
  // Counts far beyond the bytes fail at once, without walking them.
  for (uint32_t type : {2u, 3u, 7u}) {
    std::vector<Seg> segs;
    EXPECT_EQ(Walk(Writer(true).Head(type).U32(0xFFFFFFFFu).b, &segs), nullptr) << type;
  }
}

TEST_F(Wkb, NestingIsCapped) {
  // Wraps one point in the given number of collections. The outermost geometry is at depth 1, so
  // the point sits at collections + 1: 63 put it at 64, the deepest level allowed, and 64 put it
  // at 65, which fails.
  auto nested = [](int collections) {
    Writer w(true);
    for (int i = 0; i < collections; i++) w.Head(7).U32(1);
    w.Head(1).Pt(5, 5);
    return w.b;
  };
  std::vector<Seg> segs;
  ASSERT_NE(Walk(nested(DRAVEX_WKB_MAX_DEPTH - 1), &segs), nullptr);
  EXPECT_EQ(segs.size(), 2u);
  for (int depth : {DRAVEX_WKB_MAX_DEPTH, 10000}) {
    g_lines.clear();
    segs.clear();
    EXPECT_EQ(Walk(nested(depth), &segs), nullptr) << depth;
    // The only point is innermost, so nothing can have been reported before the limit stops the
    // walk.
    EXPECT_TRUE(segs.empty());
    EXPECT_EQ(g_lines.size(), 1u);
  }
}

TEST_F(Wkb, LineStringIsWrittenBigEndianAndWalksBack) {
  const double pts[2][2] = {{1, 2}, {3, 4}};
  // 9 + 16 x 2 = 41. With a null destination the size limit of 0 is not looked at.
  EXPECT_EQ(dravex_wkb_create_linestring(nullptr, pts, 2, 10, 20, nullptr, 0), 41u);

  std::vector<uint8_t> buf(64, 0xAA);
  ASSERT_EQ(dravex_wkb_create_linestring(nullptr, pts, 2, 10, 20, buf.data(), 41), 41u);
  // The filler just past the 41 bytes must survive, or the writer went beyond its size.
  EXPECT_EQ(buf[41], 0xAA);
  std::vector<uint8_t> head(buf.begin(), buf.begin() + 9);
  EXPECT_EQ(head, (std::vector<uint8_t>{0, 0, 0, 0, 2, 0, 0, 0, 2}));
  // 11.0 big-endian.
  EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 9, buf.begin() + 17),
            (std::vector<uint8_t>{0x40, 0x26, 0, 0, 0, 0, 0, 0}));

  std::vector<Seg> segs;
  size_t used;
  ASSERT_NE(Walk(std::vector<uint8_t>(buf.begin(), buf.begin() + 41), &segs, &used), nullptr);
  EXPECT_EQ(used, 41u);
  // The offset is added to each point: (1 + 10, 2 + 20) and (3 + 10, 4 + 20).
  ExpectSegs(segs, {{11, 22, 13, 24}});

  // Too small, too few points or none: nothing written.
  std::vector<uint8_t> small(40, 0xAA);
  EXPECT_EQ(dravex_wkb_create_linestring(nullptr, pts, 2, 0, 0, small.data(), small.size()), 0u);
  EXPECT_EQ(small, std::vector<uint8_t>(40, 0xAA));
  // A limit of 0 with a real destination is a failure, not a request for the size.
  EXPECT_EQ(dravex_wkb_create_linestring(nullptr, pts, 2, 0, 0, buf.data(), 0), 0u);
  EXPECT_EQ(dravex_wkb_create_linestring(nullptr, pts, 1, 0, 0, buf.data(), buf.size()), 0u);
  // Null points are the one rejection here that prints a line; a short buffer or too few points
  // return 0 silently.
  g_lines.clear();
  EXPECT_EQ(dravex_wkb_create_linestring(nullptr, nullptr, 2, 0, 0, buf.data(), buf.size()), 0u);
  EXPECT_EQ(g_lines, std::vector<std::string>{"error   : NULL shape\n"});

  // Two points make one segment; the C function returns -1 if the walk does not end where the line
  // string does.
  EXPECT_EQ(c_header_walk_line(), 1);
}

}  // namespace
