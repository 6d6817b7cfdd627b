// Linked and buffered streams: link handling, fill, flush, peek and seek rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "foundation/core/error_log.h"
#include "foundation/stream/stream_buffered.h"
#include "tests/stream/probe_stream.h"

namespace {

using S = cmnStream;

TEST(StreamLinked, AccessModesMustOverlap) {
  ProbeStream link(iota(4), S::accessRead);
  try {
    cmnStreamBuffered b(&link, S::accessWrite, 16);
    FAIL() << "no exception";
  } catch (const cmnException& e) {
    EXPECT_STREQ(e.what(), "cmnStreamLinked::_setLink: Incompatible access modes; lam: 1, acm: 2");
  }
  EXPECT_EQ(link.refCount(), 1);  // nothing retained
}

TEST(StreamLinked, LinkIsRetainedFlagsCopiedAndReleased) {
  auto* link = new ProbeStream(iota(4));
  link->setError(0, false);
  {
    cmnStreamBuffered b(link, S::accessRead, 16);
    EXPECT_EQ(link->refCount(), 2);
    EXPECT_EQ(b.getLink(), link);
    // Random access and re-readable come over; the end bit and subclass bits do not.
    EXPECT_EQ(b.flags(), S::flagRandomAccess | S::flagRereadable);
    EXPECT_TRUE(b.close());
    EXPECT_EQ(link->closes, 0);  // someone else still holds the link
    EXPECT_EQ(link->refCount(), 1);
    EXPECT_EQ(b.getLink(), nullptr);
  }
  EXPECT_EQ(link->release(), 0);
}

TEST(StreamLinked, SetLinkReplacesAndNextSegmentForwards) {
  struct Segmented : ProbeStream {
    using ProbeStream::ProbeStream;
    uint32_t last = 0;
    bool nextSegment(uint32_t argument) noexcept override {
      last = argument;
      return true;
    }
  };
  Segmented first(iota(8)), second(iota(8));
  first.seek(0, S::seekEnd);  // sets the end flag, which is not taken over
  cmnStreamBuffered b(&first, S::accessRead, 16);
  EXPECT_FALSE(b.hasFlag(S::flagEnd));
  EXPECT_TRUE(b.nextSegment(7));
  EXPECT_EQ(first.last, 7u);
  unsigned char x[4];
  uint32_t n;
  b.setLink(&second);
  EXPECT_EQ(first.refCount(), 1);
  EXPECT_EQ(second.refCount(), 2);
  EXPECT_EQ(b.tell(), 0);
  EXPECT_TRUE(b.nextSegment(9));
  EXPECT_EQ(second.last, 9u);
  b.setLink(nullptr);
  EXPECT_EQ(second.refCount(), 1);
  EXPECT_FALSE(b.nextSegment(1));
  EXPECT_FALSE(b.read(x, 4, n));
  EXPECT_EQ(b.lastError(), S::errNoLink);
}

TEST(StreamLinked, CloseClosesALinkNobodyElseHolds) {
  bool destroyed = false;
  int closes = 0;
  auto* link = new ProbeStream(iota(4));
  link->destroyed = &destroyed;
  link->closesOut = &closes;
  auto* b = new cmnStreamBuffered(link, S::accessRead, 16);
  link->release();  // the buffered stream holds the only reference now
  EXPECT_TRUE(b->close());
  EXPECT_TRUE(destroyed);  // closed, then released
  EXPECT_EQ(closes, 1);
  b->release();
}

TEST(StreamBuffered, ReadReturnsBufferedBytesThenZeroWithEnd) {
  ProbeStream link(iota(100), S::accessRead);
  cmnStreamBuffered b(&link, S::accessRead, 64);
  std::vector<unsigned char> out(100);
  uint32_t n = 0;
  ASSERT_TRUE(b.read(out.data(), 30, n));
  EXPECT_EQ(n, 30u);
  EXPECT_EQ(link.reads, 1);  // one fill brought a whole block
  ASSERT_TRUE(b.read(out.data() + 30, 70, n));
  EXPECT_EQ(n, 70u);
  EXPECT_EQ(out, link.bytes);
  EXPECT_EQ(b.tell(), 100);
  ASSERT_TRUE(b.read(out.data(), 10, n));
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(b.hasFlag(S::flagEnd));
}

// With direct reads on, a read that finds the buffer empty reads the whole blocks of the rest straight
// into the caller's memory, in link reads of all of them, and only its tail through a fill: the block and
// the position end as after fills of one block each, so seeks within the block stay in memory as before.
TEST(StreamBuffered, LongReadsGoStraightToTheLink) {
  {
    // Off by default: every byte comes through fills (a derived stream may make its bytes there).
    ProbeStream link(iota(1000));
    cmnStreamBuffered b(&link, S::accessRead, 16);
    std::vector<unsigned char> got(400);
    uint32_t n = 0;
    ASSERT_TRUE(b.read(got.data(), 400, n));
    EXPECT_EQ(link.reads, 25);
  }
  ProbeStream link(iota(1000));
  cmnStreamBuffered b(&link, S::accessRead, 16);
  b.setDirectReads(true);
  std::vector<unsigned char> got(600);
  uint32_t n = 0;
  ASSERT_TRUE(b.read(got.data(), 5, n));
  EXPECT_EQ(link.reads, 1);  // one fill of 16
  ASSERT_TRUE(b.read(got.data(), 400, n));
  ASSERT_EQ(n, 400u);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 400, iota(1000).begin() + 5));
  EXPECT_EQ(link.reads, 3);  // 11 from the buffer, 384 in one link read, 5 from a fill of 400..415
  EXPECT_EQ(b.seek(-5, S::seekCurrent), 400);
  ASSERT_TRUE(b.read(got.data(), 16, n));
  EXPECT_EQ(n, 16u);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 16, iota(1000).begin() + 400));
  EXPECT_EQ(link.seeks, 0);
  EXPECT_EQ(link.reads, 3);
  EXPECT_EQ(b.seek(-17, S::seekCurrent), 399);  // before the block: the link seeks
  EXPECT_EQ(link.seeks, 1);
  ASSERT_TRUE(b.read(got.data(), 600, n));
  EXPECT_EQ(n, 600u);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 600, iota(1000).begin() + 399));
  EXPECT_EQ(link.reads, 6);  // 592 straight, a fill of the last 9 bytes and the read that finds the end
  // The last byte, then the end.
  ASSERT_TRUE(b.read(got.data(), 100, n));
  EXPECT_EQ(n, 1u);
  ASSERT_TRUE(b.read(got.data(), 100, n));
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(b.hasFlag(S::flagEnd));
}

TEST(StreamBuffered, PeekIsBoundedByTheCapacityAndDoesNotConsume) {
  ProbeStream link(iota(500), S::accessRead);
  cmnStreamBuffered b(&link, S::accessRead, 64);
  std::vector<unsigned char> out(500);
  uint32_t n = 0;
  ASSERT_TRUE(b.peek(out.data(), 500, n));
  EXPECT_EQ(n, 64u);
  EXPECT_EQ(b.tell(), 0);
  ASSERT_TRUE(b.read(out.data(), 500, n));
  EXPECT_EQ(n, 500u);
  EXPECT_EQ(out, link.bytes);
}

struct SeekCase {
  const char* what;
  int64_t readFirst;  // bytes read before the seek
  int64_t offset;
  uint32_t origin;
  bool touchesLink;
  int64_t expect;
};

// Buffer of 64 bytes over 1000: after reading 100 bytes the block holds 64..127 with the position at 100.
const SeekCase kSeekCases[] = {
    {"back a few bytes just read", 100, 96, S::seekBegin, false, 96},
    {"back to the block start", 100, 64, S::seekBegin, false, 64},
    {"back before the block start", 100, 63, S::seekBegin, true, 63},
    {"ahead within the buffered bytes", 100, 120, S::seekBegin, false, 120},
    {"to the end of the buffered bytes", 100, 128, S::seekBegin, false, 128},
    {"beyond the buffered bytes", 100, 129, S::seekBegin, true, 129},
    {"relative back", 100, -10, S::seekCurrent, false, 90},
    {"relative below 0 becomes 0", 10, -50, S::seekCurrent, false, 0},
    {"from the end", 100, -1, S::seekEnd, true, 999},
};

TEST(StreamBuffered, SeekStaysInMemoryWithinTheBlock) {
  for (const SeekCase& c : kSeekCases) {
    SCOPED_TRACE(c.what);
    ProbeStream link(iota(1000), S::accessRead);
    cmnStreamBuffered b(&link, S::accessRead, 64);
    std::vector<unsigned char> tmp(static_cast<size_t>(c.readFirst));
    uint32_t n = 0;
    ASSERT_TRUE(b.read(tmp.data(), static_cast<uint32_t>(c.readFirst), n));
    link.resetCounts();
    EXPECT_EQ(b.seek(c.offset, c.origin), c.expect);
    EXPECT_EQ(link.seeks, c.touchesLink ? 1 : 0);
    EXPECT_EQ(b.tell(), c.expect);
    unsigned char one = 0;
    ASSERT_TRUE(b.read(&one, 1, n));
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(one, link.bytes[static_cast<size_t>(c.expect)]);
  }
}

TEST(StreamBuffered, SeekErrors) {
  cmnStreamBuffered noLink(nullptr, S::accessRead, 16);
  EXPECT_EQ(noLink.seek(0, S::seekBegin), -1);
  EXPECT_EQ(noLink.lastError(), S::errNoLink);
  unsigned char b[4];
  uint32_t n;
  EXPECT_FALSE(noLink.read(b, 4, n));
  EXPECT_EQ(noLink.lastError(), S::errNoLink);

  ProbeStream link(iota(10), S::accessRead | S::accessWrite);
  cmnStreamBuffered r(&link, S::accessRead, 16);
  EXPECT_EQ(r.seek(50, S::seekBegin), -1);  // the link refuses it
  EXPECT_EQ(r.lastError(), S::errBadArgument);
  EXPECT_FALSE(r.write(b, 4, n));
  EXPECT_EQ(r.lastError(), S::errAccess);
}

TEST(StreamBuffered, WritesReachTheLinkOnlyAtTheBufferEdges) {
  ProbeStream link({}, S::accessWrite);
  cmnStreamBuffered w(&link, S::accessWrite, 64);
  const auto data = iota(1000);
  uint32_t n = 0;
  for (size_t at = 0; at < data.size(); at += 10) {
    ASSERT_TRUE(w.write(data.data() + at, 10, n));
    ASSERT_EQ(n, 10u);
  }
  EXPECT_EQ(link.writes, 15);  // 15 full blocks of 64 flushed, 40 bytes still held
  EXPECT_EQ(link.bytes.size(), 960u);
  EXPECT_EQ(w.tell(), 1000);
  ASSERT_TRUE(w.flush());
  EXPECT_EQ(link.flushes, 1);
  EXPECT_EQ(link.bytes, data);
}

TEST(StreamBuffered, ShortLinkWritesKeepTheRestBuffered) {
  ProbeStream link({}, S::accessWrite);
  link.writeCap = 5;
  cmnStreamBuffered w(&link, S::accessWrite, 16);
  const auto data = iota(100);
  uint32_t n = 0;
  ASSERT_TRUE(w.write(data.data(), 100, n));
  EXPECT_EQ(n, 100u);
  while (link.bytes.size() < 100) {
    const size_t before = link.bytes.size();
    ASSERT_TRUE(w.flushBuffer());
    ASSERT_GT(link.bytes.size(), before);
  }
  EXPECT_EQ(link.bytes, data);
}

// A link that takes a few bytes per call and answers true: close and flush still deliver every byte, and a
// link that takes nothing makes them fail instead of reporting success with data left behind.
TEST(StreamBuffered, CloseAndFlushDeliverEverythingThroughShortWrites) {
  struct Case {
    const char* name;
    uint32_t writeCap;
    bool viaClose;
    bool ok;
  };
  const Case cases[] = {
      {"close, 3 bytes a call", 3, true, true},   {"flush, 3 bytes a call", 3, false, true},
      {"close, 1 byte a call", 1, true, true},    {"close, takes nothing", 0, true, false},
      {"flush, takes nothing", 0, false, false},
  };
  for (const Case& c : cases) {
    ProbeStream link({}, S::accessWrite);
    link.retain();
    cmnStreamBuffered w(&link, S::accessWrite, 64);
    const auto data = iota(40);
    uint32_t n = 0;
    ASSERT_TRUE(w.write(data.data(), 40, n)) << c.name;
    link.writeCap = c.writeCap;
    const bool ok = c.viaClose ? w.close() : w.flush();
    EXPECT_EQ(ok, c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(link.bytes, data) << c.name;
    } else {
      EXPECT_EQ(w.lastError(), S::errSystem) << c.name;
    }
  }
}

TEST(StreamBuffered, FlushFailureAndCloseFlushes) {
  ProbeStream link({}, S::accessWrite);
  link.failWriteAt = 20;
  cmnStreamBuffered w(&link, S::accessWrite, 16);
  const auto data = iota(100);
  uint32_t n = 0;
  EXPECT_FALSE(w.write(data.data(), 100, n));
  EXPECT_EQ(n, 32u);  // one block flushed, the second block's flush failed
  EXPECT_EQ(w.lastError(), S::errSystem);
  EXPECT_TRUE(w.failed());

  ProbeStream link2({}, S::accessWrite);
  cmnStreamBuffered w2(&link2, S::accessWrite, 64);
  ASSERT_TRUE(w2.write(data.data(), 10, n));
  EXPECT_TRUE(link2.bytes.empty());
  EXPECT_TRUE(w2.close());
  EXPECT_EQ(link2.bytes.size(), 10u);
}

TEST(StreamBuffered, ReadAheadIsNeverWrittenBack) {
  ProbeStream link(iota(40), S::accessRead | S::accessWrite);
  cmnStreamBuffered b(&link, S::accessRead | S::accessWrite, 16);
  unsigned char tmp[4];
  uint32_t n;
  ASSERT_TRUE(b.read(tmp, 4, n));
  EXPECT_TRUE(b.close());
  EXPECT_EQ(link.writes, 0);
  EXPECT_EQ(link.bytes, iota(40));
}

TEST(StreamBuffered, FailedFillPassesTheLinkErrorUp) {
  ProbeStream link(iota(100), S::accessRead);
  link.failReadAt = 20;
  cmnStreamBuffered b(&link, S::accessRead, 16);
  unsigned char tmp[100];
  uint32_t n = 0;
  EXPECT_FALSE(b.read(tmp, 100, n));
  EXPECT_EQ(b.lastError(), S::errSystem);
  EXPECT_TRUE(b.failed());
  EXPECT_FALSE(b.peek(tmp, 1, n));
}

}  // namespace

// ---- Streams opened for reading and writing ------------------------------------------------------

namespace {

// One operation of a script: read, peek or write n bytes, or seek to an absolute offset.
struct Op {
  char kind;  // 'r', 'p', 'w', 's'
  uint32_t n;
};

// The plain model of a read-write byte stream: what every operation must see and leave.
struct Model {
  std::vector<unsigned char> bytes;
  size_t pos = 0;
};

// Runs the script on a buffered stream over `link` and on the model side by side; returns the first
// disagreement ("" when none). Written bytes carry a running counter so misplaced ones show.
std::string runScript(const std::vector<Op>& ops, cmnStreamBuffered& b, ProbeStream& link, uint32_t capacity) {
  Model m{link.bytes, 0};
  unsigned char counter = 0x80;
  std::vector<unsigned char> got(4096);
  for (size_t i = 0; i < ops.size(); ++i) {
    const Op& op = ops[i];
    const std::string where = "op " + std::to_string(i) + " '" + op.kind + "' " + std::to_string(op.n) + ": ";
    uint32_t n = 0;
    if (op.kind == 'r' || op.kind == 'p') {
      const size_t left = m.bytes.size() - m.pos;
      size_t expect = std::min<size_t>(op.n, left);
      const bool ok = op.kind == 'r' ? b.read(got.data(), op.n, n) : b.peek(got.data(), op.n, n);
      if (!ok) return where + "failed, error " + std::to_string(b.lastError());
      if (op.kind == 'p') expect = std::min<size_t>(expect, capacity);
      if (n != expect) return where + "moved " + std::to_string(n) + ", expected " + std::to_string(expect);
      if (!std::equal(got.begin(), got.begin() + n, m.bytes.begin() + static_cast<std::ptrdiff_t>(m.pos)))
        return where + "wrong bytes";
      if (op.kind == 'r') m.pos += n;
    } else if (op.kind == 'w') {
      std::vector<unsigned char> data(op.n);
      for (auto& c : data) c = counter++;
      if (!b.write(data.data(), op.n, n) || n != op.n)
        return where + "write failed, error " + std::to_string(b.lastError());
      if (m.bytes.size() < m.pos + n) m.bytes.resize(m.pos + n);
      std::copy(data.begin(), data.end(), m.bytes.begin() + static_cast<std::ptrdiff_t>(m.pos));
      m.pos += n;
    } else {
      if (op.n > m.bytes.size()) continue;  // kept within the data, where every stream can go
      if (b.seek(op.n, S::seekBegin) != static_cast<int64_t>(op.n)) return where + "seek failed";
      m.pos = op.n;
    }
    if (b.tell() != static_cast<int64_t>(m.pos)) return where + "position " + std::to_string(b.tell());
  }
  if (!b.close()) return "close failed";
  if (link.bytes != m.bytes) return "link holds other bytes than the model";
  return "";
}

TEST(StreamBufferedReadWrite, ScriptsMatchThePlainModel) {
  struct Case {
    const char* name;
    uint32_t capacity;
    std::vector<Op> ops;
  };
  const Case cases[] = {
      {"write after a short read lands where the read stopped", 16, {{'r', 5}, {'w', 3}}},
      {"write after two fills", 16, {{'r', 20}, {'w', 4}, {'r', 4}}},
      {"read after a write sees the link's bytes after it", 16, {{'w', 4}, {'r', 4}, {'w', 2}}},
      {"peek then write", 16, {{'p', 3}, {'w', 2}, {'p', 40}}},
      {"seek back within the block, then write", 16, {{'r', 10}, {'s', 6}, {'w', 2}, {'r', 3}}},
      {"write, peek, write", 16, {{'w', 3}, {'p', 4}, {'w', 3}}},
      {"write at the end after reading everything", 16, {{'r', 40}, {'w', 5}, {'s', 38}, {'r', 10}}},
      {"long write after a read crosses several flushes", 8, {{'r', 3}, {'w', 30}, {'r', 5}}},
      {"one-byte buffer", 1, {{'r', 2}, {'w', 2}, {'p', 1}, {'r', 1}, {'w', 1}}},
  };
  for (const Case& c : cases) {
    for (uint32_t readCap : {0xFFFFFFFFu, 3u})
      for (bool direct : {false, true}) {
        ProbeStream link(iota(40), S::accessRead | S::accessWrite);
        link.readCap = readCap;
        link.retain();  // the close below must not destroy it
        cmnStreamBuffered b(&link, S::accessRead | S::accessWrite, c.capacity);
        b.setDirectReads(direct);
        EXPECT_EQ(runScript(c.ops, b, link, c.capacity), "")
            << c.name << ", link reads capped at " << readCap << (direct ? ", direct reads" : "");
      }
  }
}

TEST(StreamBufferedReadWrite, RandomScriptsMatchThePlainModel) {
  std::mt19937 rng(20261221);
  for (int run = 0; run < 400; ++run) {
    const uint32_t capacity = std::uniform_int_distribution<uint32_t>(1, 24)(rng);
    std::vector<Op> ops;
    std::string text;
    for (int i = 0; i < 25; ++i) {
      const char kind = "rrppwws"[rng() % 7];
      const uint32_t n = std::uniform_int_distribution<uint32_t>(0, kind == 's' ? 70 : 30)(rng);
      ops.push_back({kind, n});
      text += std::string(1, kind) + std::to_string(n) + " ";
    }
    ProbeStream link(iota(60), S::accessRead | S::accessWrite);
    link.readCap = std::uniform_int_distribution<uint32_t>(1, 40)(rng);
    link.retain();
    cmnStreamBuffered b(&link, S::accessRead | S::accessWrite, capacity);
    b.setDirectReads(run % 2 == 1);
    ASSERT_EQ(runScript(ops, b, link, capacity), "") << "capacity " << capacity << ", link reads capped at "
                                                      << link.readCap << (run % 2 ? ", direct reads" : "")
                                                      << ", script " << text;
  }
}

TEST(StreamBufferedReadWrite, LinkThatCannotMoveBackRefusesTheWrite) {
  struct NoSeek : ProbeStream {
    using ProbeStream::ProbeStream;
    int64_t seek(int64_t, uint32_t) noexcept override {
      setError(errNotSupported, false);
      return -1;
    }
  };
  NoSeek link(iota(40), S::accessRead | S::accessWrite);
  cmnStreamBuffered b(&link, S::accessRead | S::accessWrite, 16);
  unsigned char tmp[4] = {1, 2, 3, 4};
  uint32_t n = 9;
  ASSERT_TRUE(b.read(tmp, 4, n));
  EXPECT_FALSE(b.write(tmp, 4, n));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(b.lastError(), S::errNotSupported);
  // Nothing was lost: reading goes on from the read-ahead.
  ASSERT_TRUE(b.read(tmp, 4, n));
  ASSERT_EQ(n, 4u);
  const auto data = iota(40);
  EXPECT_EQ(std::vector<unsigned char>(tmp, tmp + 4), std::vector<unsigned char>(data.begin() + 4, data.begin() + 8));
  EXPECT_EQ(link.writes, 0);
}

TEST(StreamLinked, SetLinkWithTheLinkItHolds) {
  // The buffered stream holds the only reference: re-setting the same link must keep it alive.
  bool destroyed = false;
  auto* link = new ProbeStream(iota(8), S::accessRead);
  link->destroyed = &destroyed;
  cmnStreamBuffered b(link, S::accessRead, 4);
  EXPECT_EQ(link->release(), 1);
  unsigned char tmp[8];
  uint32_t n;
  ASSERT_TRUE(b.read(tmp, 3, n));
  b.setLink(link);
  ASSERT_FALSE(destroyed);
  EXPECT_EQ(b.getLink(), link);
  EXPECT_EQ(link->refCount(), 1);
  EXPECT_EQ(b.tell(), 0);  // a set link starts at position 0
  // An incompatible link still drops the current one first, and is not retained.
  ProbeStream writer({}, S::accessWrite);
  EXPECT_THROW(b.setLink(&writer), cmnException);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(b.getLink(), nullptr);
  EXPECT_EQ(writer.refCount(), 1);
}

}  // namespace
