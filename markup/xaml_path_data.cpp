// The abbreviated path-data language of Data, Clip and Figures, the PathGeometry element and its
// PathFigure and segment children, and the writers of both forms.
#include <cstddef>
#include <cstring>
#include <exception>
#include <new>

#include "foundation/core/error_log.h"
#include "foundation/xml/xml_name.h"
#include "foundation/xml/xml_writer.h"
#include "markup/xaml_attributes.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_parse.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_scan.h"
#include "markup/xaml_states.h"

namespace {

// Turns path text and attributes into three linked arrays of figures, segments and points, and
// writes those arrays back as markup. Abbreviated text goes through FigureParser, one call per
// figure, into scratch buffers shared through the parse context, and parseAbbreviated then hands
// the finished arrays to the geometry. The element form uses attribute grammars that fill small
// records, while its segment points are appended to the same point scratch buffer. Errors go
// through one helper that adds the part name and line, so each message format has to begin with
// those two fields. Writing chooses either the compact Figures attribute or child elements.
template <class... A>
[[noreturn]] void fail(xamlStParse* ctx, int facility, int code, const char* source, const char* format,
                       const A&... args) {
  cmnErrorLog::Add(facility, code, 2, source, format, ctx->partName(), ctx->line(), args...);
  throw cmnException(source, format, ctx->partName(), ctx->line(), args...);  // not reached: severity 2 throws
}

const char* const kFigure = "xamlFigure_t::ParseAbbr";
const char* const kGeom = "xamlGeometry::_ParseAbbrGeomF";

// Accepts ASCII letters only. A letter outside the command set still passes here, becomes the
// current command and ends in the unrecognized command error.
bool isLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// The figures of one path-data text, parsed into the context's scratch buffers. The parser works on typed
// views of the three buffers and their element counts, which it writes back to the buffers (finish)
// around every growth and at the end: stores of points and records then cannot be taken by the compiler
// for writes to the buffers' own bookkeeping, and the counts stay in registers.
class FigureParser {
 public:
  // load() runs in the constructor body because it reads through m_geometry. Whatever lengths the
  // buffers have at this moment become the starting counts, so a caller that wants an empty result
  // has to clear them first.
  FigureParser(xamlStParse* ctx, xamlPoint_t& current) : m_ctx(ctx), m_geometry(ctx->geometry()), m_cur(current) { load(); }

  const char16_t* parse(const char16_t* p);
  // Writes the element counts back to the buffers.
  void finish() noexcept {
    // Buffer lengths are in bytes while the counts are in elements: 3 figures become 36 bytes and
    // 3 points become 24.
    figures().setLength(size_t(m_nf) * sizeof(xamlFigure_t));
    segments().setLength(size_t(m_ns) * sizeof(xamlSegment_t));
    points().setLength(size_t(m_np) * sizeof(xamlPoint_t));
  }

 private:
  cmnBuffer<unsigned char>& figures() noexcept { return m_geometry.figures; }
  cmnBuffer<unsigned char>& segments() noexcept { return m_geometry.segments; }
  cmnBuffer<unsigned char>& points() noexcept { return m_geometry.points; }
  // Derives the typed pointers, capacities and counts from the buffers again. Growth may move a
  // buffer, so pointers taken before it must not be used afterwards.
  void load() noexcept {
    m_figs = reinterpret_cast<xamlFigure_t*>(figures().begin());
    m_figCap = figures().capacity() / sizeof(xamlFigure_t);
    m_nf = static_cast<uint32_t>(figures().length() / sizeof(xamlFigure_t));
    m_segs = reinterpret_cast<xamlSegment_t*>(segments().begin());
    m_segCap = segments().capacity() / sizeof(xamlSegment_t);
    m_ns = static_cast<uint32_t>(segments().length() / sizeof(xamlSegment_t));
    m_pts = reinterpret_cast<xamlPoint_t*>(points().begin());
    m_ptCap = points().capacity() / sizeof(xamlPoint_t);
    m_np = static_cast<uint32_t>(points().length() / sizeof(xamlPoint_t));
  }
  // The counts are written back first, because the buffers otherwise hold stale lengths while
  // growing and load() would then read those stale lengths. The views are reloaded even when
  // growth fails. 4096 bytes add room for 512 points or 341 records.
  bool grow(cmnBuffer<unsigned char>& buffer) noexcept {
    finish();
    const bool ok = buffer.grow(4096);
    load();
    return ok;
  }
  // Valid only once parse has pushed its figure record; with a count of zero this would point
  // before the array. The same holds for lastSegment() and last() with their own counts.
  xamlFigure_t* figure() { return m_figs + m_nf - 1; }
  xamlSegment_t* lastSegment() { return m_segs + m_ns - 1; }
  xamlPoint_t last() { return m_pts[m_np - 1]; }
  void addPoint(const xamlPoint_t& p) { m_pts[m_np++] = p; }
  // The figure's last segment when it is of this kind and can take more points, else a new one.
  xamlSegment_t* segment(uint8_t kind) {
    // The segmentCount test keeps a new figure from extending the last segment of the figure
    // before it. Runs of one kind merge, so "L 1,1 2,2 H 5" gives one line segment with a word of
    // 4: the start and three points. Arcs never merge, since their word holds an angle and not a
    // count.
    if (figure()->segmentCount && kind != xamlSegArc && lastSegment()->kind == kind) return lastSegment();
    return newSegment(kind);
  }
  xamlSegment_t* newSegment(uint8_t kind);
  const char16_t* readPoint(const char16_t* p, xamlPoint_t& out, bool relative, const char* message);

  xamlStParse* m_ctx;
  xamlStParse::Geometry& m_geometry;  // made before the noexcept loads below touch it
  xamlPoint_t& m_cur;
  xamlFigure_t* m_figs = nullptr;
  xamlSegment_t* m_segs = nullptr;
  xamlPoint_t* m_pts = nullptr;
  size_t m_figCap = 0, m_segCap = 0, m_ptCap = 0;  // capacities in elements
  uint32_t m_nf = 0, m_ns = 0, m_np = 0;           // elements in use
};

xamlSegment_t* FigureParser::newSegment(uint8_t kind) {
  // Room is checked before the record is stored, and the pointer is taken afresh on return, as
  // growth may have moved the array.
  if (m_segCap - m_ns < 1 && !grow(segments()))
    fail(m_ctx, 4, 5, kFigure, "%ls[%u]: Failed to grow segment buffer to accomodate new segment; id: %d",
         static_cast<int32_t>(kind));
  xamlSegment_t s{};
  s.kind = kind;
  s.flags = xamlSegStroked;
  // The segment starts at the last point already stored, so callers must ask for the segment
  // before they add its points. The start is shared with the previous segment and not stored
  // twice.
  s.firstPoint = m_np - 1;
  // The count begins at 1 for the shared start point; callers add the number of points they
  // append. For an arc the caller replaces this value with the angle bits.
  s.word = 1;
  m_segs[m_ns++] = s;
  ++figure()->segmentCount;
  return lastSegment();
}

const char16_t* FigureParser::readPoint(const char16_t* p, xamlPoint_t& out, bool relative, const char* message) {
  const char16_t* end;
  if (!xamlScanPointInline(xamlSkipSpace(p), out, end)) fail(m_ctx, 2, 1, kFigure, message);
  // Relative coordinates are offset from the last stored point. In a run such as "l 1,0 1,0" from
  // 0,0 each pair builds on the one before, giving 1,0 and then 2,0.
  if (relative) {
    const xamlPoint_t c = last();
    out.x += c.x;
    out.y += c.y;
  }
  return end;
}

// Parses one figure and returns where the next one begins: at an unconsumed move command, just
// after a close command, or at the end of the text. m_cur carries the current point from one call
// to the next.
const char16_t* FigureParser::parse(const char16_t* p) {
  if (m_figCap - m_nf < 1 && !grow(figures()))
    fail(m_ctx, 4, 5, kFigure, "%ls[%u]: Failed to grow buffer to accomodate an additional figure");
  // The figure's segments begin at the present segment count. Figures start out filled, as this
  // language has no command to change that.
  m_figs[m_nf++] = xamlFigure_t{xamlFigureFilled, {}, m_ns, 0};

  p = xamlSkipSpace(p);
  const char16_t* end;
  // The move is optional here, because after a close command the next figure may go straight on
  // with a drawing command. It then starts at m_cur, the start point of the closed figure.
  if (*p == u'M' || *p == u'm') {
    const bool rel = *p == u'm';
    xamlPoint_t q;
    if (!xamlScanPointInline(xamlSkipSpace(p + 1), q, end))
      fail(m_ctx, 2, 1, kFigure, "%ls[%u]: Failed to parse point following Move command");
    p = end;
    if (rel) {
      q.x += m_cur.x;
      q.y += m_cur.y;
    }
    m_cur = q;
  }
  // Remembered so that the start point can be taken out again if the figure turns out to have no
  // segments.
  const uint32_t startIndex = m_np;
  if (m_ptCap - m_np < 1 && !grow(points()))
    fail(m_ctx, 4, 5, kFigure, "%ls[%u]: Failed to grow point buffer; sz: %u",
         static_cast<uint32_t>(points().capacity()));
  addPoint(m_cur);
  const xamlPoint_t figureStart = m_cur;

  // No command is in force after the move, so bare numbers following it reach the default case and
  // are rejected.
  char16_t cmd = 0;
  bool closed = false;
  for (;;) {
    p = xamlSkipSpace(p);
    if (!*p) break;
    // Three points are the most a single command appends (a cubic), so this one check covers the
    // unchecked addPoint calls in all the cases below.
    if (m_ptCap - m_np < 3 && !grow(points()))
      fail(m_ctx, 4, 5, kFigure, "%ls[%u]: Failed to grow point buffer; sz: %u",
           static_cast<uint32_t>(points().capacity()));
    if (isLetter(*p)) {
      // Left unconsumed, so that the next parse call reads the move as the start of its own
      // figure.
      if (*p == u'M' || *p == u'm') break;
      cmd = *p;
      p = xamlSkipSpace(p + 1);
    }
    // Taken from the remembered command and not from the text, so repeated arguments without a
    // letter keep the same relative or absolute meaning.
    const bool rel = cmd >= u'a' && cmd <= u'z';
    switch (cmd) {
      case u'L':
      case u'l': {
        xamlPoint_t q;
        p = readPoint(p, q, rel, "%ls[%u]: Failed to parse point following Line command");
        // The segment has to be fetched before the point is added, since a new segment takes the
        // last stored point as its start.
        segment(xamlSegLine)->word += 1;
        addPoint(q);
        break;
      }
      case u'H':
      case u'h':
      case u'V':
      case u'v': {
        const bool h = cmd == u'H' || cmd == u'h';
        float v;
        if (!xamlScanNumberInline(xamlSkipSpace(p), v, end))
          fail(m_ctx, 2, 1, kFigure,
               h ? "%ls[%u]: Failed to parse value following Horizontal command"
                 : "%ls[%u]: Failed to parse value following Vertical command");
        p = end;
        // Starting from the last point keeps the coordinate that the command does not give. From
        // 3,4 the text "H 10" yields 10,4 and "v 2" yields 3,6.
        xamlPoint_t q = last();
        if (h)
          q.x = rel ? q.x + v : v;
        else
          q.y = rel ? q.y + v : v;
        segment(xamlSegLine)->word += 1;
        addPoint(q);
        break;
      }
      case u'C':
      case u'c':
      case u'S':
      case u's': {
        const bool smooth = cmd == u'S' || cmd == u's';
        const char* msg = smooth ? "%ls[%u]: Failed to parse points following Smooth Cubic command"
                                 : "%ls[%u]: Failed to parse points following Cubic command";
        const xamlPoint_t c0 = last();
        xamlPoint_t q[3];
        int i = 0;
        if (smooth) {
          // Without a preceding cubic in this figure, the first control point coincides with the
          // current point.
          q[0] = c0;
          if (figure()->segmentCount && lastSegment()->kind == xamlSegCubic && lastSegment()->word >= 4) {
            // The second control point of the previous curve sits just before its end point. It is
            // mirrored through the current point: a control point of 2,4 and an end of 4,0 give
            // 6,-4.
            const xamlPoint_t prev = m_pts[m_np - 2];
            q[0] = {2 * c0.x - prev.x, 2 * c0.y - prev.y};
          }
          i = 1;
        }
        for (; i < 3; ++i) {
          const char16_t* e;
          if (!xamlScanPointInline(xamlSkipSpace(p), q[i], e)) fail(m_ctx, 2, 1, kFigure, msg);
          p = e;
          // All points of one curve are relative to the curve's start c0, not to the control point
          // before them. A repeated set of arguments takes a new c0 from the end of the previous
          // curve.
          if (rel) {
            q[i].x += c0.x;
            q[i].y += c0.y;
          }
        }
        // Two merged curves give a word of 7, the start plus two groups of three. The word minus
        // one therefore stays a multiple of three.
        segment(xamlSegCubic)->word += 3;
        for (const xamlPoint_t& x : q) addPoint(x);
        break;
      }
      case u'Q':
      case u'q': {
        const xamlPoint_t c0 = last();
        xamlPoint_t q[2];
        for (int i = 0; i < 2; ++i) {
          const char16_t* e;
          if (!xamlScanPointInline(xamlSkipSpace(p), q[i], e))
            fail(m_ctx, 2, 1, kFigure, "%ls[%u]: Failed to parse points following Quadratic command");
          p = e;
          if (rel) {
            q[i].x += c0.x;
            q[i].y += c0.y;
          }
        }
        // Each curve adds a control point and an end point, so the word stays odd: 3 for one
        // curve, 5 for two.
        segment(xamlSegQuad)->word += 2;
        addPoint(q[0]);
        addPoint(q[1]);
        break;
      }
      case u'A':
      case u'a': {
        xamlPoint_t size, to;
        float angle;
        int32_t large, sweep;
        if (!xamlScanPoint(xamlSkipSpace(p), size, end)) fail(m_ctx, 2, 1, kFigure, "%ls[%u]: Failed to parse Arc size point");
        p = end;
        if (size.x < 0 || size.y < 0)
          fail(m_ctx, 5, 1, kFigure, "%ls[%u]: Arc size cannot be negative: sz: (%.4g,%.4g)", double(size.x),
               double(size.y));
        // From here on white space is required before each argument, unlike in the other commands,
        // which skip it only if it is there.
        if (!xamlIsSpace(*p) || !xamlScanNumber(xamlSkipSpace(p), angle, end))
          fail(m_ctx, 2, 1, kFigure, "%ls[%u]: Failed to parse Arc angle");
        p = end;
        if (!xamlIsSpace(*p) || !xamlScanInteger(xamlSkipSpace(p), large, end))
          fail(m_ctx, 2, 1, kFigure, "%ls[%u]: Failed to parse large Arc value");
        p = end;
        // The scanner accepts any integer, so the flag's range is checked separately; only 0 and 1
        // pass.
        if (large != 0 && large != 1) fail(m_ctx, 2, 1, kFigure, "%ls[%u]: Unrecognized large Arc value; val: %d", large);
        if (!xamlIsSpace(*p) || !xamlScanInteger(xamlSkipSpace(p), sweep, end))
          fail(m_ctx, 2, 1, kFigure, "%ls[%u]: Failed to parse Arc sweep direction");
        p = end;
        if (sweep != 0 && sweep != 1)
          fail(m_ctx, 2, 1, kFigure, "%ls[%u]: Unrecognized Arc sweep direction; val: %d", sweep);
        if (!xamlIsSpace(*p)) fail(m_ctx, 2, 1, kFigure, "%ls[%u]: Failed to parse Arc endpoint");
        p = readPoint(p, to, rel, "%ls[%u]: Failed to parse Arc endpoint");
        // For an arc this always makes a new segment. The pointer stays valid over the two
        // addPoint calls, because they write to a different buffer and do not grow it.
        xamlSegment_t* s = segment(xamlSegArc);
        s->setAngle(angle);
        if (large) s->flags |= xamlSegLargeArc;
        if (sweep) s->flags |= xamlSegClockwise;
        // The radii are stored as if they were a point, between the start and the end. This gives
        // the three entries that readers expect of an arc.
        addPoint(size);
        addPoint(to);
        break;
      }
      case u'Z':
      case u'z':
        // Closing adds no point back to the start; only the flag records it. The loop ends here,
        // so anything that follows belongs to a new figure.
        closed = true;
        figure()->flags |= xamlFigureClosed;
        break;
      default:
        fail(m_ctx, 2, 1, kFigure, "%ls[%u]: Unrecognized command; cmd: %lc", cmd);
    }
    if (closed) break;
  }
  xamlFigure_t* f = figure();
  if (!f->segmentCount) {
    // A lone move: the figure and its start point go.
    --m_nf;
    // Only the stored point is withdrawn; m_cur keeps the moved position. In "M 5,5 m 1,1 L 9,9"
    // the first figure disappears, yet the second still starts at 6,6.
    m_np = startIndex;
    return p;
  }
  // After a close the current point returns to the figure's start, which matters for a relative
  // move or a figure without a move that comes next.
  m_cur = closed ? figureStart : last();
  return p;
}

// PathGeometry's parse record.
struct GeometryRecord {
  xamlGeometry* geometry;  // made before the grammar runs, so Figures can parse into it
  uint32_t fillRule;
  xamlNode* transform;
  const char16_t* key;
};
// The third column is the attribute's bit number in the mask of attributes seen: Key has 3, which
// Parse tests as 0x8. Key's namespace index 9 is the one that write uses for it.
const xamlAttribute_t kGeometryEntries[] = {
    {u"Figures", -1, 0, 0, offsetof(GeometryRecord, geometry), xamlGeometry::ParseAbbrGeom},
    {u"FillRule", -1, 1, 0, offsetof(GeometryRecord, fillRule), xamlGeometry::ParseFillRule},
    {u"Transform", -1, 2, 0, offsetof(GeometryRecord, transform), xamlMatrix::ParseRscRefMatrix},
    {u"Key", 9, 3, 0, offsetof(GeometryRecord, key), xamlAttribute_t::ParseKey},
};
const xamlAttributes_t kGeometryGrammar = {4, 0, kGeometryEntries};

struct FigureRecord {
  uint8_t closed;
  uint8_t filled;
  xamlPoint_t start;
};
const xamlAttribute_t kFigureEntries[] = {
    {u"IsClosed", -1, 0, 0, offsetof(FigureRecord, closed), xamlAttribute_t::ParseBoolean},
    {u"StartPoint", -1, 1, xamlAttribute_t::flagRequired, offsetof(FigureRecord, start), xamlAttribute_t::ParsePoint},
    {u"IsFilled", -1, 2, 0, offsetof(FigureRecord, filled), xamlAttribute_t::ParseBoolean},
};
// The mask names the required attributes by bit: 0x2 is bit 1, StartPoint.
const xamlAttributes_t kFigureGrammar = {3, 0x2, kFigureEntries};

// Segment attributes; points go straight into the context's point buffer.
struct SegmentRecord {
  // One record serves both arcs and the poly segments; each grammar fills only its own fields and
  // the others keep the defaults set in ParseSegment.
  xamlPoint_t point;
  xamlPoint_t size;
  float angle;
  uint8_t large;
  uint8_t clockwise;
  uint8_t stroked;
  uint32_t added;  // points appended by Points
};

// Appends each point to the context's buffer and adds the number appended to the record.
// ParseSegment uses that number to trim incomplete curves.
void parseSegPoints(xamlStParse* ctx, const char16_t* value, void* dest) {
  static const char* const kSource = "xamlSegment_t::ParseSegPoints";
  const size_t len = cmnWcsLen(value);
  // An estimate of one point per four characters, three for the shortest pair and one for the
  // separator. "1,2 3,4" has 7 characters, so (7+1)/4 gives 2 points, or 16 bytes.
  const size_t need = (len + 1) / 4 * sizeof(xamlPoint_t);
  cmnBuffer<unsigned char>& pts = ctx->points();
  if (pts.available() < need && !pts.grow(need - pts.available() > 4096 ? need - pts.available() : 4096))
    fail(ctx, 4, 5, kSource, "%ls[%u]: Failed to grow point buffer to accomodate segment points; sz: %u",
         static_cast<uint32_t>(need));
  const char16_t* p = xamlSkipSpace(value);
  uint32_t n = 0;
  while (*p) {
    xamlPoint_t q;
    const char16_t* end;
    // A point must be followed by white space or the end of the text, so a pair with trailing
    // characters is an error and not a shorter match.
    if (!xamlScanPoint(p, q, end) || (*end && !xamlIsSpace(*end)))
      fail(ctx, 2, 1, kSource, "%ls[%u]: Bad point format; val: %ls", value);
    // Checked again for each point, so that correctness does not depend on the estimate above.
    if (pts.available() < sizeof q && !pts.grow(4096))
      fail(ctx, 4, 5, kSource, "%ls[%u]: Failed to grow point buffer to accomodate segment points; sz: %u",
           static_cast<uint32_t>(pts.capacity()));
    std::memcpy(pts.cursor(), &q, sizeof q);
    pts.setLength(pts.length() + sizeof q);
    ++n;
    p = xamlSkipSpace(end);
  }
  static_cast<SegmentRecord*>(dest)->added += n;
}

void parseSweep(xamlStParse* ctx, const char16_t* value, void* dest) {
  if (cmnWcsCmp(value, u"Clockwise") == 0)
    *static_cast<uint8_t*>(dest) = 1;
  else if (cmnWcsCmp(value, u"Counterclockwise") == 0)
    *static_cast<uint8_t*>(dest) = 0;
  else
    fail(ctx, 2, 1, "xamlArcSegment_t::ParseSegArcSweep", "%ls[%u]: Unrecognized sweep direction; val: %ls", value);
}

const xamlAttribute_t kArcEntries[] = {
    {u"Point", -1, 0, xamlAttribute_t::flagRequired, offsetof(SegmentRecord, point), xamlAttribute_t::ParsePoint},
    {u"Size", -1, 1, xamlAttribute_t::flagRequired, offsetof(SegmentRecord, size), xamlAttribute_t::ParsePointGEZero},
    {u"RotationAngle", -1, 2, xamlAttribute_t::flagRequired, offsetof(SegmentRecord, angle),
     xamlAttribute_t::ParseDouble},
    {u"IsLargeArc", -1, 3, xamlAttribute_t::flagRequired, offsetof(SegmentRecord, large), xamlAttribute_t::ParseBoolean},
    {u"SweepDirection", -1, 4, xamlAttribute_t::flagRequired, offsetof(SegmentRecord, clockwise), parseSweep},
    {u"IsStroked", -1, 5, 0, offsetof(SegmentRecord, stroked), xamlAttribute_t::ParseBoolean},
};
// The mask 0x1F covers bits 0 to 4, so everything but IsStroked is required.
const xamlAttributes_t kArcGrammar = {6, 0x1F, kArcEntries};
// Points has offset 0 because its parser needs the whole record as destination: the points go to
// the context's buffer and only the count goes into the record.
const xamlAttribute_t kPolyEntries[] = {
    {u"Points", -1, 0, xamlAttribute_t::flagRequired, 0, parseSegPoints},
    {u"IsStroked", -1, 1, 0, offsetof(SegmentRecord, stroked), xamlAttribute_t::ParseBoolean},
};
const xamlAttributes_t kPolyGrammar = {2, 0x1, kPolyEntries};

void appendPoint(cmnString& out, const xamlPoint_t& p) {
  out.appendFloat(p.x);
  out.appendChar(u',');
  out.appendFloat(p.y);
}

// The leading space is wanted after a command letter, as in "L 1,2 3,4", but not at the start of a
// Points attribute.
void appendPoints(cmnString& out, const xamlPoint_t* p, uint32_t n, bool leadingSpace) {
  for (uint32_t i = 0; i < n; ++i) {
    if (i || leadingSpace) out.appendChar(u' ');
    appendPoint(out, p[i]);
  }
}

}  // namespace

// ---- Abbreviated path data ------------------------------------------------------------------------

void xamlGeometry::parseAbbreviated(xamlStParse* ctx, const char16_t* text, size_t length, bool allowFillRule) {
  cmnBuffer<unsigned char>& pts = ctx->points();
  // A rough reservation of one point per four characters to save later growth; the figure parser
  // still grows the buffer when text packs points more densely. Total capacity is compared, not
  // free space, because the buffer is cleared below.
  const size_t need = length / 4 * sizeof(xamlPoint_t);
  if (pts.capacity() < need && !pts.grow(need - pts.capacity() > 4096 ? need - pts.capacity() : 4096))
    fail(ctx, 4, 5, kGeom, "%ls[%u]: Failed to grow parse scratch buffer to accomodate points; sz: %u",
         static_cast<uint32_t>(need));
  const char16_t* p = xamlSkipSpace(text);
  if (*p == u'F') {
    // The Figures attribute passes false here, since the element has a FillRule attribute of its
    // own.
    if (!allowFillRule) fail(ctx, 2, 1, kGeom, "%ls[%u]: Abbreviated geometry cannot specify fill rule");
    int32_t v;
    const char16_t* end;
    if (!xamlScanInteger(xamlSkipSpace(p + 1), v, end))
      fail(ctx, 2, 1, kGeom, "%ls[%u]: Unrecognized integer format for fill rule");
    if (v != 0 && v != 1) fail(ctx, 2, 1, kGeom, "%ls[%u]: Unrecognized fill rule; val: %u", static_cast<uint32_t>(v));
    m_fillRule = v == 0 ? xamlFillEvenOdd : xamlFillNonZero;
    p = xamlSkipSpace(end);
  }
  // Only the first figure is held to this rule, as no current point has been set yet. Empty text
  // fails here as well.
  if (*p != u'M' && *p != u'm') fail(ctx, 2, 1, kGeom, "%ls[%u]: First figure in geometry must begin with a move command");
  // Clearing must come before the FigureParser is built, because its constructor takes over the
  // buffer lengths as its counts. Earlier contents of these shared scratch buffers are lost.
  ctx->figures().clear();
  ctx->segments().clear();
  pts.clear();
  xamlPoint_t cur{0, 0};
  FigureParser fp(ctx, cur);
  while (*(p = xamlSkipSpace(p))) p = fp.parse(p);
  // The buffers' lengths are out of date until this call, and the counts below are read from them.
  fp.finish();
  const uint32_t nf = static_cast<uint32_t>(ctx->figures().length() / sizeof(xamlFigure_t));
  // Text made up only of moves leaves no figures. That is not an error: the geometry gets no path
  // data but keeps a fill rule that was given.
  if (!nf) return;
  const uint32_t ns = static_cast<uint32_t>(ctx->segments().length() / sizeof(xamlSegment_t));
  const uint32_t np = static_cast<uint32_t>(pts.length() / sizeof(xamlPoint_t));
  if (!setPathData(nf, reinterpret_cast<const xamlFigure_t*>(ctx->figures().begin()), ns,
                   reinterpret_cast<const xamlSegment_t*>(ctx->segments().begin()), np,
                   reinterpret_cast<const xamlPoint_t*>(pts.begin())))
    fail(ctx, 4, 5, kGeom, "%ls[%u]: Failed to allocate space for figure data; sz: %u", 12 * (nf + ns) + 8 * np);
}

// Accepts either a resource reference in braces or path data. On success the destination holds the
// geometry found or a new one; on failure it is not written.
void xamlGeometry::ParseRscRefAbbrGeomF(xamlStParse* ctx, const char16_t* value, void* dest) {
  static const char* const kSource = "xamlGeometry::ParseRscRefAbbrGeomF";
  size_t len = cmnWcsLen(value);
  const char16_t* t = xamlTrimSpace(value, len);
  xamlNode*& result = *static_cast<xamlNode**>(dest);
  if (len && t[0] == u'{') {
    // Copied because the trimmed text is a pointer and a length, while the reference parser takes
    // a terminated string.
    std::u16string trimmed(t, len), key;
    if (!parseStaticResourceRef(trimmed.c_str(), key))
      fail(ctx, 2, 1, kSource, "%ls[%u]: Invalid resource reference format; ref: %ls", value);
    xamlNode* g = ctx->findGeometry(key.c_str());
    if (!g) fail(ctx, 5, 2, kSource, "%ls[%u]: Failed to resolve named geometry; nm: %ls", key.c_str());
    result = g;
    return;
  }
  xamlGeometry* g = nullptr;
  try {
    // An allocation failure is caught and leaves g null, so that it is reported like the other
    // errors, with part name and line.
    g = new xamlGeometry();
  } catch (const std::bad_alloc&) {
  }
  if (!g) fail(ctx, 4, 5, kSource, "%ls[%u]: Failed to create new geometry object");
  try {
    g->parseAbbreviated(ctx, t, len, true);
  } catch (...) {
    // Nothing else holds the new geometry yet, so it has to be deleted before the error travels
    // on.
    delete g;
    throw;
  }
  result = g;
}

void xamlGeometry::ParseAbbrGeom(xamlStParse* ctx, const char16_t* value, void* dest) {
  // The destination already holds a geometry, which Parse creates before the grammar runs; the
  // text is parsed into that object and the pointer is left as it is.
  xamlGeometry* g = *static_cast<xamlGeometry**>(dest);
  size_t len = cmnWcsLen(value);
  g->parseAbbreviated(ctx, xamlTrimSpace(value, len), len, false);
}

void xamlGeometry::ParseFillRule(xamlStParse* ctx, const char16_t* value, void* dest) {
  // The rule goes into the parse record and not the geometry. Parse applies it at the end, so the
  // order of the attributes does not matter.
  if (cmnWcsCmp(value, u"EvenOdd") == 0)
    *static_cast<uint32_t*>(dest) = xamlFillEvenOdd;
  else if (cmnWcsCmp(value, u"NonZero") == 0)
    *static_cast<uint32_t*>(dest) = xamlFillNonZero;
  else
    fail(ctx, 2, 1, "xamlGeometry::ParseFillRule", "%ls[%u]: Invalid fill rule; val: %ls", value);
}

// ---- Element form ---------------------------------------------------------------------------------

xamlNode* xamlGeometry::Parse(xamlStParse* ctx, const xmlAttributes& attributes, bool inDictionary) {
  static const char* const kSource = "xamlGeometry::Parse";
  GeometryRecord rec{new xamlGeometry(), xamlFillEvenOdd, nullptr, nullptr};
  uint32_t seen = 0;
  auto cleanup = [&] {
    // A transform that is a resource is not this record's to delete; only a private one is.
    if (rec.transform && !rec.transform->isResource()) delete rec.transform;
    delete rec.geometry;
  };
  const bool ok = kGeometryGrammar.parse(ctx, attributes, &rec, &seen);
  const bool hasKey = (seen & 0x8) != 0;
  try {
    if (!ok) fail(ctx, 2, 1, kSource, "%ls[%u]: Failed to parse element attributes");
    // A key is required inside a dictionary and refused outside one, so the two tests together
    // make inDictionary and hasKey agree.
    if (inDictionary && !hasKey) fail(ctx, 2, 1, kSource, "%ls[%u]: %ls missing resource Key attribute", u"PathGeometry");
    if (!inDictionary && hasKey)
      fail(ctx, 2, 1, kSource, "%ls[%u]: %ls cannot have a Key outside a resource dictionary", u"PathGeometry");
  } catch (...) {
    cleanup();
    throw;
  }
  xamlGeometry* g = rec.geometry;
  if (inDictionary) {
    xamlGeometryRsc* r;
    try {
      // The keyed object is built as a copy of the plain one, which is then deleted. This happens
      // before the transform is attached, so the copy concerns only what the grammar parsed into
      // the geometry itself.
      r = new xamlGeometryRsc(*g, rec.key);
    } catch (...) {
      cleanup();
      throw;
    }
    delete g;
    g = r;
  }
  // Set last, on whichever object is returned. From here on the geometry holds the transform, and
  // no step that can throw follows.
  g->m_fillRule = rec.fillRule;
  g->m_transform = static_cast<xamlMatrix*>(rec.transform);
  return g;
}

bool xamlGeometry::ParseFigure(xamlStParse* ctx, const xmlAttributes& attributes, uint32_t& flags, xamlPoint_t& start) {
  // A figure is open and filled unless its attributes say otherwise. When the grammar fails, the
  // outputs are left unwritten.
  FigureRecord rec{0, 1, {0, 0}};
  uint32_t seen = 0;
  if (!kFigureGrammar.parse(ctx, attributes, &rec, &seen)) return false;
  flags = (rec.closed ? xamlFigureClosed : 0u) | (rec.filled ? xamlFigureFilled : 0u);
  start = rec.start;
  return true;
}

bool xamlGeometry::ParseSegment(uint32_t id, xamlStParse* ctx, const xmlAttributes& attributes, uint8_t& flags,
                                uint32_t& word) {
  // Segments are stroked by default, hence the 1; the zero after it is the number of points added.
  SegmentRecord rec{{0, 0}, {0, 0}, 0, 0, 0, 1, 0};
  uint32_t seen = 0;
  cmnBuffer<unsigned char>& pts = ctx->points();
  // Kept so that a failed parse or an incomplete curve can be cut back to this length.
  const size_t before = pts.length();
  if (id == xamlIdArcSegment) {
    if (!kArcGrammar.parse(ctx, attributes, &rec, &seen)) return false;
    if (pts.available() < 2 * sizeof(xamlPoint_t) && !pts.grow(4096)) return false;
    // Radii first, then the end point, whatever the order of the attributes, to match the arc
    // layout. The start is not appended, because it is the previous segment's last point.
    std::memcpy(pts.cursor(), &rec.size, sizeof rec.size);
    std::memcpy(pts.cursor() + sizeof rec.size, &rec.point, sizeof rec.point);
    pts.setLength(before + 2 * sizeof(xamlPoint_t));
    flags = static_cast<uint8_t>((rec.stroked ? xamlSegStroked : 0) | (rec.large ? xamlSegLargeArc : 0) |
                                 (rec.clockwise ? xamlSegClockwise : 0));
    // For an arc the word carries the bits of the angle; for the other kinds it is a point count.
    std::memcpy(&word, &rec.angle, sizeof word);
    return true;
  }
  if (!kPolyGrammar.parse(ctx, attributes, &rec, &seen)) {
    pts.setLength(before);
    return false;
  }
  uint32_t c = 1 + rec.added;
  // Whole cubics need three points each after the start. Five points give c = 6, and 5 % 3 = 2 is
  // taken off, leaving 4: the start and one curve.
  if (id == xamlIdPolyBezierSegment && c >= 2) c -= (c - 1) % 3;
  // Whole quadratics make the count odd. Three points give c = 4, which becomes 3: the start and
  // one curve.
  if (id == xamlIdPolyQuadraticBezierSegment && c % 2 == 0) c -= 1;
  // Points beyond the counted ones are dropped, so the next segment starts at this one's end.
  pts.setLength(before + size_t(c - 1) * sizeof(xamlPoint_t));
  flags = rec.stroked ? xamlSegStroked : 0;
  word = c;
  return true;
}

// ---- Writing --------------------------------------------------------------------------------------

void xamlGeometry::appendAbbreviated(cmnString& out) const {
  const xamlFigure_t* f = figures();
  const xamlSegment_t* s = segments();
  const xamlPoint_t* pts = points();
  for (uint32_t i = 0; i < m_figureCount; ++i) {
    if (i) out.appendChar(u' ');
    out.append(u"M ");
    const uint32_t s0 = f[i].firstSegment;
    // A figure stores no start point of its own; it comes from its first segment. A figure without
    // segments has none and is written at 0,0.
    const xamlPoint_t start = f[i].segmentCount && s0 < m_segmentCount ? pts[s[s0].firstPoint] : xamlPoint_t{0, 0};
    appendPoint(out, start);
    // The second bound keeps a figure record from reaching past the end of the segment array.
    for (uint32_t j = s0; j < s0 + f[i].segmentCount && j < m_segmentCount; ++j) {
      const xamlSegment_t& g = s[j];
      const xamlPoint_t* p = pts + g.firstPoint;
      out.appendChar(u' ');
      if (g.kind == xamlSegArc) {
        out.append(u"A ");
        // p[0] is the start and has already been written, so output begins with the radii p[1] and
        // ends with the end point p[2].
        appendPoint(out, p[1]);
        out.appendChar(u' ');
        out.appendFloat(g.angle());
        out.append((g.flags & xamlSegLargeArc) ? u" 1 " : u" 0 ");
        out.append((g.flags & xamlSegClockwise) ? u"1 " : u"0 ");
        appendPoint(out, p[2]);
      } else {
        // One letter covers the whole segment, since the parser repeats a command for further
        // arguments. A closed triangle comes out as "M 0,0 L 10,0 10,10 Z". Fill and stroke flags
        // have no place in this form.
        out.append(g.kind == xamlSegCubic ? u"C" : g.kind == xamlSegQuad ? u"Q" : u"L");
        appendPoints(out, p + 1, g.word - 1, true);
      }
    }
    if (f[i].flags & xamlFigureClosed) out.append(u" Z");
  }
}

bool xamlGeometry::write(xamlStWrite* st) {
  try {
    xmlNamespace* fixed = st->ns(1);
    xmlNamespace* keyNs = st->ns(9);
    xmlAttributes attrs(4);
    cmnString figures{size_t(0)};
    // Decides between the two forms: one Figures attribute, or PathFigure children that can also
    // carry the fill and stroke flags.
    const bool abbreviated = isAbbreviable();
    if (abbreviated && m_figureCount) {
      appendAbbreviated(figures);
      attrs.add(u"Figures", nullptr, figures.c_str(), false, true);
    }
    // Written only when it differs from the default that Parse assumes. The flags of figures and
    // segments below follow the same rule.
    if (fillRule() != xamlFillEvenOdd) st->addString(attrs, u"FillRule", nullptr, u"NonZero");
    if (m_transform) {
      // A shared transform is written as a reference to its resource, a private one as its matrix
      // values.
      if (m_transform->isResource())
        st->addResourceRef(attrs, u"Transform", nullptr, m_transform);
      else
        st->addMatrix(attrs, u"Transform", nullptr, m_transform->matrix());
    }
    const char16_t* k = key();
    if (k) st->addString(attrs, u"Key", keyNs, k);
    // The key namespace is declared only when a key is written; otherwise its place in the list is
    // null.
    xmlNamespace* declare[2] = {fixed, k ? keyNs : nullptr};
    xmlWriter* w = st->m_writer;
    if (!w->beginElement(u"PathGeometry", fixed, std::span<xmlNamespace* const>(declare, 2), &attrs)) return false;
    if (!abbreviated) {
      // The local string named figures hides the member function, hence the explicit this.
      const xamlFigure_t* f = this->figures();
      const xamlSegment_t* s = segments();
      const xamlPoint_t* pts = points();
      for (uint32_t i = 0; i < m_figureCount; ++i) {
        const uint32_t s0 = f[i].firstSegment;
        xmlAttributes fa(4);
        if (f[i].flags & xamlFigureClosed) st->addBoolean(fa, u"IsClosed", nullptr, true);
        if (!(f[i].flags & xamlFigureFilled)) st->addBoolean(fa, u"IsFilled", nullptr, false);
        const xamlPoint_t start = f[i].segmentCount && s0 < m_segmentCount ? pts[s[s0].firstPoint] : xamlPoint_t{0, 0};
        st->addPoint(fa, u"StartPoint", nullptr, start);
        if (!w->beginElement(u"PathFigure", fixed, {}, &fa)) return false;
        for (uint32_t j = s0; j < s0 + f[i].segmentCount && j < m_segmentCount; ++j) {
          const xamlSegment_t& g = s[j];
          const xamlPoint_t* p = pts + g.firstPoint;
          xmlAttributes sa(8);
          const char16_t* name;
          cmnString list{size_t(0)};
          if (g.kind == xamlSegArc) {
            name = u"ArcSegment";
            // Point is the end and Size the radii, which are stored in the opposite order.
            st->addPoint(sa, u"Point", nullptr, p[2]);
            st->addPoint(sa, u"Size", nullptr, p[1]);
            st->addFloat(sa, u"RotationAngle", nullptr, g.angle());
            st->addBoolean(sa, u"IsLargeArc", nullptr, (g.flags & xamlSegLargeArc) != 0);
            st->addString(sa, u"SweepDirection", nullptr,
                          (g.flags & xamlSegClockwise) ? u"Clockwise" : u"Counterclockwise");
          } else {
            name = g.kind == xamlSegCubic ? u"PolyBezierSegment"
                   : g.kind == xamlSegQuad ? u"PolyQuadraticBezierSegment"
                                           : u"PolyLineSegment";
            appendPoints(list, p + 1, g.word - 1, false);
            sa.add(u"Points", nullptr, list.c_str(), false, true);
          }
          if (!(g.flags & xamlSegStroked)) st->addBoolean(sa, u"IsStroked", nullptr, false);
          if (!w->beginElement(name, fixed, {}, &sa) || !w->endElement(name, fixed)) return false;
        }
        if (!w->endElement(u"PathFigure", fixed)) return false;
      }
    }
    return w->endElement(u"PathGeometry", fixed);
  } catch (const std::exception&) {
    // Exceptions raised while building attributes are turned into the same false result as a
    // writer failure, so callers have a single outcome to check.
    return false;
  }
}

// ---- Resource form --------------------------------------------------------------------------------

xamlNode* xamlGeometryRsc::clone(xamlStClone* state) {
  // The clone state is applied once, while making the temporary plain copy; the keyed object is
  // then built from that copy with the same key.
  xamlGeometry plain(*this, state);
  return new xamlGeometryRsc(plain, m_key.c_str());
}

// Returns a new plain geometry that carries no key; the resource itself is left as it is.
xamlNode* xamlGeometryRsc::privatize() { return new xamlGeometry(*this); }
