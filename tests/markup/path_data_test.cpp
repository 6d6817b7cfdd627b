// Abbreviated path data, the PathGeometry element form and both writers.
#include <fstream>

#include "geometry_fixture.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

using namespace mtest;

namespace {

struct DataCase {
  const char* name;
  const char* text;
  // Decides whether a leading F is accepted: F1 M 0,0 h 5 v 5 z parses when this is true and is
  // refused when it is false.
  bool fillPrefix;  // Data/Clip (true) or Figures (false)
  // In a dump, r is the fill rule: r2 after F1, r1 after F0 or with no prefix. The digit after f
  // adds 1 for a closed figure and 2 for a filled one, so f3 is closed and filled, f2 open and
  // filled, f0 open and unfilled.
  const char* expect;  // the dump, or "!" and the message
};

// Each segment in a dump starts with two digits. The first is the kind: 1 arc, 2 cubic, 3 line, 4
// quadratic. The second is 1 for a plain stroked segment, 0 for an unstroked one and 7 for a
// stroked arc with both flags set. The points follow, beginning with the point where the segment
// before it ended; an arc lists start, size and end, then its angle after @. Neighbouring lines or
// cubics share one segment, while arcs stay apart.
const DataCase kCases[] = {
    {"LinesClosed", "M 0,0 L 10,0 L 10,10 Z", true, "r1 f3{31:0,0 10,0 10,10;}"},
    {"LineRepeats", "M 0,0 L 10,0 10,10", true, "r1 f2{31:0,0 10,0 10,10;}"},
    {"NoCommandAfterMove", "M 0,0 10,10", true, "!Unrecognized command; cmd: "},
    {"PointsNeedCommas", "M 0 0 L 1 1", true, "!Failed to parse point following Move command"},
    {"FillPrefixRelative", "F1 M 0,0 h 5 v 5 z", true, "r2 f3{31:0,0 5,0 5,5;}"},
    {"FillPrefixZero", "F0 M 0,0 L 1,1", true, "r1 f2{31:0,0 1,1;}"},
    {"FiguresRefusePrefix", "F1 M 0,0 h 5 v 5 z", false, "!Abbreviated geometry cannot specify fill rule"},
    {"FillRuleValue", "F 2 M 0,0 L 1,1", true, "!Unrecognized fill rule; val: 2"},
    {"FillRuleInteger", "F x M 0,0", true, "!Unrecognized integer format for fill rule"},
    {"AfterCloseStartsAtStart", "M 1,2 L 3,3 Z L 5,5", true, "r1 f3{31:1,2 3,3;} f2{31:1,2 5,5;}"},
    {"SmoothCubicReflects", "M 0,0 C 1,1 2,2 3,3 S 5,5 6,6", true, "r1 f2{21:0,0 1,1 2,2 3,3 4,4 5,5 6,6;}"},
    {"SmoothAfterLine", "M 0,0 L 1,0 S 2,2 3,0", true, "r1 f2{31:0,0 1,0;21:1,0 1,0 2,2 3,0;}"},
    {"RelativeCurves", "m 1,1 l 2,0 c 1,0 1,1 0,1 q 1,1 2,0", true,
     "r1 f2{31:1,1 3,1;21:3,1 4,1 4,2 3,2;41:3,2 4,3 5,2;}"},
    {"Arc", "M 0,0 a 5,6 30 1 1 10,0", true, "r1 f2{17:0,0 5,6 10,0@30;}"},
    {"ArcsNeverMerge", "M 0,0 A 1,1 0 0 0 2,0 A 1,1 0 0 0 0,0", true, "r1 f2{11:0,0 1,1 2,0@0;11:2,0 1,1 0,0@0;}"},
    {"ArcNegativeRadius", "M 0,0 A -1,1 0 0 0 5,5", true, "!Arc size cannot be negative: sz: (-1,1)"},
    {"ArcLargeValue", "M 0,0 A 1,1 0 2 0 5,5", true, "!Unrecognized large Arc value; val: 2"},
    {"ArcSweepValue", "M 0,0 A 1,1 0 1 3 5,5", true, "!Unrecognized Arc sweep direction; val: 3"},
    {"ArcCommaBeforeAngle", "M 0,0 A 1,1,0 0 0 5,5", true, "!Failed to parse Arc angle"},
    {"ArcEnd", "M 0,0 A 1,1 0 0 0 5", true, "!Failed to parse Arc endpoint"},
    {"Empty", "", true, "!First figure in geometry must begin with a move command"},
    {"NoMove", "L 1,1", true, "!First figure in geometry must begin with a move command"},
    {"LoneMove", "M 1,1", true, "r1"},
    {"LoneMoveDropped", "M 5,5 m 1,1 L 2,2", true, "r1 f2{31:6,6 2,2;}"},
    {"SmoothQuadraticUnknown", "M 0,0 T 1,1", true, "!Unrecognized command; cmd: T"},
    {"HorizontalValue", "M 0,0 H", true, "!Failed to parse value following Horizontal command"},
    {"VerticalValue", "M 0,0 V x", true, "!Failed to parse value following Vertical command"},
    {"QuadraticPoints", "M 0,0 Q 1,1", true, "!Failed to parse points following Quadratic command"},
    {"CubicPoints", "M 0,0 C 1,1 2,2", true, "!Failed to parse points following Cubic command"},
    {"LinePoint", "M 0,0 L 1", true, "!Failed to parse point following Line command"},
    {"Tight", "M0,0L1,1H3V4z", true, "r1 f3{31:0,0 1,1 3,1 3,4;}"},
    {"WhiteSpaceAround", " \t\nM 0,0 L 1,1 \r\n", true, "r1 f2{31:0,0 1,1;}"},
    {"TwoFigures", "M 0,0 L 1,0 M 5,5 L 6,5 Z", true, "r1 f2{31:0,0 1,0;} f3{31:5,5 6,5;}"},
};

// Some results worth tracing: in SmoothCubicReflects the control point 2,2 is mirrored about 3,3
// to give 4,4, while SmoothAfterLine has no curve before it and uses the current point 1,0. In
// RelativeCurves all three points of c are measured from 3,1, giving 4,1 4,2 3,2, and q then
// starts from 3,2. In LoneMoveDropped the relative move still counts from the dropped move, so the
// figure starts at 6,6.
class PathData : public GeometryTest, public ::testing::WithParamInterface<DataCase> {};

}  // namespace

TEST_P(PathData, ParsesOrRefuses) {
  const DataCase& c = GetParam();
  std::string message;
  xamlGeometry* g = parseData(c.text, c.fillPrefix, &message);
  if (c.expect[0] == '!') {
    EXPECT_EQ(g, nullptr);
    // Only as much of the message is compared as the case spells out after the exclamation mark. A
    // case can thus stop early, as NoCommandAfterMove does by leaving open what follows "cmd: ".
    EXPECT_EQ(message.substr(0, strlen(c.expect + 1)), std::string(c.expect + 1));
  } else {
    ASSERT_NE(g, nullptr) << message;
    EXPECT_EQ(dumpGeometry(*g), c.expect);
  }
  // One delete serves both branches, since deleting null does nothing. The fatal assertion above
  // returns early only when g is null, so that path leaks nothing.
  delete g;
}

// The name of the case becomes part of the test name, so the names in the table must be unique and
// made only of letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Cases, PathData, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DataCase>& i) { return std::string(i.param.name); });

class PathGeometryElement : public GeometryTest {
 protected:
  // Parses with no part at all, unlike the dictionaries of the Parser tests. The result is a plain
  // pointer that the caller must delete, or null if the parse failed.
  xamlResourceDictionary* dict(const std::string& body) {
    return static_cast<xamlResourceDictionary*>(parse(dictText(body), nullptr, false));
  }
};

TEST_F(PathGeometryElement, FiguresAndSegmentElements) {
  xamlResourceDictionary* d = dict(
      "<PathGeometry x:Key='a' FillRule='NonZero' Figures='M 0,0 L 4,0 4,4 Z'/>"
      "<PathGeometry x:Key='b'><PathGeometry.Transform><MatrixTransform Matrix='2,0,0,2,1,1'/>"
      "</PathGeometry.Transform><PathFigure StartPoint='0,0' IsClosed='true'>"
      "<PolyLineSegment Points='1,0 1,1'/>"
      "<ArcSegment Point='2,2' Size='1,1' RotationAngle='10' IsLargeArc='true' SweepDirection='Clockwise'/>"
      "<PolyBezierSegment Points='3,3 4,4 5,5 6,6 7,7' IsStroked='false'/>"
      "<PolyQuadraticBezierSegment Points='8,8 9,9 10,10 11,11 12,12'/>"
      "</PathFigure><PathFigure StartPoint='9,9' IsFilled='false'><PolyLineSegment Points='9,10'/></PathFigure>"
      "</PathGeometry>");
  ASSERT_NE(d, nullptr) << lastMessage();
  auto* a = static_cast<xamlGeometry*>(d->find(u"a"));
  auto* b = static_cast<xamlGeometry*>(d->find(u"b"));
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->isResource());
  EXPECT_EQ(dumpGeometry(*a), "r2 f3{31:0,0 4,0 4,4;}");
  // Bezier counts cut to 1 + 3n and quadratic ones to 1 + 2n; surplus points are not kept.
  EXPECT_EQ(dumpGeometry(*b),
            "r1 f3{31:0,0 1,0 1,1;17:1,1 1,1 2,2@10;20:2,2 3,3 4,4 5,5;41:5,5 8,8 9,9 10,10 11,11;} f0{31:9,9 9,10;}");
  ASSERT_NE(b->transform(), nullptr);
  EXPECT_EQ(b->transform()->matrix().m11, 2.0f);
  EXPECT_EQ(b->contentFlags(true), xamlContentArcs | xamlContentBezier);
  // Abbreviated path data has no way to say that a segment is unstroked or a figure unfilled, and
  // b contains both, so it needs the element form.
  EXPECT_FALSE(b->isAbbreviable());
  EXPECT_TRUE(a->isAbbreviable());
  delete d;
}

TEST_F(PathGeometryElement, Refusals) {
  const struct {
    const char* body;
    const char* message;
  } cases[] = {
      {"<PathGeometry x:Key='a'><PathFigure StartPoint='0,0'><ArcSegment Point='2,2' Size='1,1' RotationAngle='0' "
       "IsLargeArc='false' SweepDirection='Left'/></PathFigure></PathGeometry>",
       "Unrecognized sweep direction; val: Left"},
      {"<PathGeometry x:Key='a'><PathFigure StartPoint='0,0'><ArcSegment Point='2,2' Size='-1,1' RotationAngle='0' "
       "IsLargeArc='false' SweepDirection='Clockwise'/></PathFigure></PathGeometry>",
       "Point values out of range; val: -1,1"},
      {"<PathGeometry x:Key='a'><PathFigure StartPoint='0,0'><PolyLineSegment Points='1,1 2'/></PathFigure>"
       "</PathGeometry>",
       "Bad point format; val: 1,1 2"},
      {"<PathGeometry/>", "PathGeometry missing resource Key attribute"},
      {"<PathGeometry x:Key='a' Figures='M 0,0 L 1,1'><PathFigure StartPoint='0,0'/></PathGeometry>",
       "Geometry already has figure data"},
      {"<PathGeometry x:Key='a' FillRule='Winding'/>", "Invalid fill rule; val: Winding"},
      {"<PathGeometry x:Key='a' Figures='F1 M 0,0 L 1,1'/>", "Abbreviated geometry cannot specify fill rule"},
  };
  for (const auto& c : cases) {
    // The message list keeps growing over the cases, so its size is noted first and only entries
    // added by this parse are searched. The wanted text may stand in any of them, not just in the
    // last.
    const size_t before = msgs().size();
    xamlResourceDictionary* d = dict(c.body);
    EXPECT_EQ(d, nullptr) << c.body;
    // Does nothing when the parse was refused, and frees the tree if a case parsed against
    // expectation.
    delete d;
    bool found = false;
    const auto all = msgs();
    for (size_t i = before; i < all.size(); ++i) found = found || all[i].find(c.message) != std::string::npos;
    EXPECT_TRUE(found) << c.body << " -> " << lastMessage();
  }
}

// Written geometries pass xmllint and read back to the same arrays, in both forms.
TEST_F(PathGeometryElement, WriteBackRoundTrips) {
  std::string big = "M 0,0";
  {
    // About 50 MB of Figures: lines, curves and arcs with fractional coordinates.
    char buf[400];
    for (uint32_t i = 0; big.size() < 50u * 1000 * 1000; ++i) {
      // The coordinates run along rows of 5000 steps: i = 5001 gives x = 0.25 and y = 0.5.
      // Quarters and halves are exact in binary, and the largest value, 1251.75, fits the six
      // digits that %g prints. The text therefore loses nothing, which the byte comparison at the
      // end depends on.
      const float x = float(i % 5000) * 0.25f, y = float(i / 5000) * 0.5f;
      // The two lowest bits of i drive the arc flags, so any four rounds in a row cover all four
      // pairs of large arc and sweep.
      std::snprintf(buf, sizeof buf, " L %g,%g C %g,%g %g,%g %g,%g Q %g,%g %g,%g A 3,2 15 %u %u %g,%g", x, y, x + 1,
                    y, x + 1, y + 1, x, y + 1, x + 0.5, y + 2, x, y + 3, i & 1, (i >> 1) & 1, x + 2, y);
      big += buf;
    }
    // Closes the one figure that the single move at the start opened; all the segments of this
    // geometry belong to it.
    big += " Z";
  }
  // The three geometries bring in both written forms: a and big can be written as Figures, while b
  // has an unfilled figure and an unstroked segment and needs elements.
  const std::string body = "<PathGeometry x:Key='a' FillRule='NonZero' Figures='M 0,0 L 4,0 4,4 Z M 1,1 A 2,3 45 1 0 "
                           "5,5 C 1,2 3,4 5,6 Q 7,8 9,10'/>"
                           "<PathGeometry x:Key='b'><PathFigure StartPoint='0.5,0.25' IsFilled='false'>"
                           "<PolyLineSegment Points='1,0 1,1' IsStroked='false'/><ArcSegment Point='2,2' Size='1,1' "
                           "RotationAngle='10' IsLargeArc='true' SweepDirection='Clockwise'/></PathFigure>"
                           "</PathGeometry>"
                           "<PathGeometry x:Key='big' Figures='" + big + "'/>";
  xamlResourceDictionary* d = dict(body);
  ASSERT_NE(d, nullptr) << lastMessage();
  opcPart* part = services.addPart(u"/r.dict", 0);
  const std::string written = writeDictionary(d, part);
  EXPECT_NE(written.find("Figures=\"M 0,0 L 4,0 4,4 Z M 1,1 A 2,3 45 1 0 5,5 C 1,2 3,4 5,6 Q 7,8 9,10\""),
            std::string::npos);
  // The inner expression is true when neither order of the two attributes is found, and the check
  // demands that it is not true. Either order in the written text therefore passes.
  EXPECT_NE(written.find("<PolyLineSegment IsStroked=\"false\" Points=\"1,0 1,1\"") == std::string::npos &&
                written.find("<PolyLineSegment Points=\"1,0 1,1\" IsStroked=\"false\"") == std::string::npos,
            true);
  tsupport::TempDir dir("markup_geom_");
  {
    // The block ends the life of the stream, so the file is flushed and closed before xmllint
    // opens it.
    std::ofstream f(dir.file("w.xml"), std::ios::binary);
    f << written;
  }
  int status = 0;
  // The --huge option lifts the default size limits of libxml2, which an attribute of about 50 MB
  // exceeds. Error output is joined to the normal output so that a failure can show it.
  const std::string lint = tsupport::run("xmllint --noout --huge " + tsupport::quote(dir.file("w.xml")) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << lint;
  auto* again = static_cast<xamlResourceDictionary*>(parse(written, nullptr, false));
  ASSERT_NE(again, nullptr) << lastMessage();
  for (const char16_t* k : {u"a", u"b", u"big"}) {
    auto* g1 = static_cast<xamlGeometry*>(d->find(k));
    auto* g2 = static_cast<xamlGeometry*>(again->find(k));
    ASSERT_TRUE(g1 && g2);
    // The counts are compared with fatal assertions first, because the memcmp calls below take
    // their lengths from g1 and would read past the arrays of a smaller g2.
    ASSERT_EQ(g1->figureCount(), g2->figureCount());
    ASSERT_EQ(g1->segmentCount(), g2->segmentCount());
    ASSERT_EQ(g1->pointCount(), g2->pointCount());
    EXPECT_EQ(g1->fillRule(), g2->fillRule());
    // The factors are the bytes per record: 12 for a figure, 12 for a segment and 8 for a point.
    // They must follow any change to those records, or part of the arrays goes uncompared.
    // Equality is bit for bit, with no tolerance for rounding.
    EXPECT_EQ(memcmp(g1->figures(), g2->figures(), 12 * size_t(g1->figureCount())), 0);
    EXPECT_EQ(memcmp(g1->segments(), g2->segments(), 12 * size_t(g1->segmentCount())), 0);
    EXPECT_EQ(memcmp(g1->points(), g2->points(), 8 * size_t(g1->pointCount())), 0);
  }
  // Guards the size of the test itself: the big geometry has to hold more than a million points
  // for the round trip to mean much.
  EXPECT_GT(static_cast<xamlGeometry*>(d->find(u"big"))->pointCount(), 1000000u);
  delete again;
  delete d;
}

class PathDataArrays : public GeometryTest {};

// Thousands of figures, so that the figure, segment and point buffers all grow while a figure is being
// parsed: the arrays come out as the same figures parsed one by one, lone moves dropped and smooth
// curves reflecting the point before the last across every growth.
TEST_F(PathDataArrays, ManyFiguresGrowEveryScratchBuffer) {
  // The unit has five moves but yields four figures, as M 9,9 is followed by another move and
  // dropped. In the last figure H 3, V 4, h 1 and v 1 lead from 1,2 through 3,2 3,4 and 4,4 to
  // 4,5.
  const std::string unit = "M 0,0 L 1,0 M 5,5 L 6,5 Z M 9,9 M 0,0 C 1,1 2,2 3,3 S 5,5 6,6 M 1,2 H 3 V 4 h 1 v 1 z";
  const std::string unitDump = " f2{31:0,0 1,0;} f3{31:5,5 6,5;} f2{21:0,0 1,1 2,2 3,3 4,4 5,5 6,6;} "
                               "f3{31:1,2 3,2 3,4 4,4 4,5;}";
  std::string text, expect = "r1";
  for (int i = 0; i < 3000; ++i) {
    text += (i ? " " : "") + unit;
    expect += unitDump;
  }
  std::string message;
  xamlGeometry* g = parseData(text, true, &message);
  ASSERT_NE(g, nullptr) << message;
  // 3000 units with four figures each.
  EXPECT_EQ(g->figureCount(), 12000u);
  EXPECT_EQ(dumpGeometry(*g), expect);
  delete g;
}

// Geometries small enough to keep their arrays in the object and larger ones: copies stand on their own
// once the original is gone, and one geometry moves between the two kinds of storage.
TEST_F(PathDataArrays, InlineAndBlockArraysCopyAndChange) {
  const struct {
    const char* text;
    const char* dump;
  } kShapes[] = {
      {"M 0,0 L 10,0 L 10,10 Z", "r1 f3{31:0,0 10,0 10,10;}"},
      {"M 28,76 V 77 H 29 V 76 Z", "r1 f3{31:28,76 28,77 29,77 29,76;}"},
      {"M 0,0 L 1,0 2,0 3,0 4,0 5,0 6,0 7,0 8,0", "r1 f2{31:0,0 1,0 2,0 3,0 4,0 5,0 6,0 7,0 8,0;}"},
      {"M 0,0 L 1,0 M 5,5 L 6,5 Z", "r1 f2{31:0,0 1,0;} f3{31:5,5 6,5;}"},
  };
  for (const auto& s : kShapes) {
    std::string message;
    xamlGeometry* g = parseData(s.text, true, &message);
    ASSERT_NE(g, nullptr) << message;
    ASSERT_EQ(dumpGeometry(*g), s.dump);
    xamlNode* copy = g->copy();
    // The original goes before the copy is dumped, so a copy that still pointed into its arrays
    // would be caught reading freed memory.
    delete g;
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(dumpGeometry(*static_cast<xamlGeometry*>(copy)), s.dump) << s.text;
    delete copy;
  }
  xamlGeometry* small = parseData(kShapes[0].text, true);
  xamlGeometry* large = parseData(kShapes[2].text, true);
  ASSERT_TRUE(small && large);
  // Hands over the counts and arrays of another geometry. The source keeps its arrays and is
  // deleted separately later, so the target has to hold copies of its own.
  auto take = [](xamlGeometry& to, const xamlGeometry& from) {
    return to.setPathData(from.figureCount(), from.figures(), from.segmentCount(), from.segments(),
                          from.pointCount(), from.points());
  };
  // Replaces three points by nine in the same object; the step after it goes back down to four.
  // Each dump must match the new shape alone, with nothing left of the longer one.
  ASSERT_TRUE(take(*small, *large));
  EXPECT_EQ(dumpGeometry(*small), kShapes[2].dump);
  xamlGeometry* back = parseData(kShapes[1].text, true);
  ASSERT_NE(back, nullptr);
  ASSERT_TRUE(take(*small, *back));
  EXPECT_EQ(dumpGeometry(*small), kShapes[1].dump);
  // Null arrays are accepted when all counts are zero, and the call empties the geometry.
  ASSERT_TRUE(small->setPathData(0, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(small->figureCount(), 0u);
  delete back;
  delete large;
  delete small;
}
