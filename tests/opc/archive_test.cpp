// Part operations of the archive over interleaved pieces: reading, sizing, seeking, discarding and
// writing pieces, copying parts and the archive comment, over random-access, re-readable and
// forward-only sources.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/opc/opc_archive.h"
#include "foundation/opc/opc_piece_stream.h"
#include "tests/opc/opc_test_util.h"

namespace {

using namespace opctest;

std::string fixturePart(const std::string& part) { return readFile(sourceDir() + "/tests/data/opc/minimal/" + part); }

std::string readAll(cmnStream* s, uint32_t chunk = 1000) {
  std::string out;
  std::string buf(chunk, '\0');
  for (;;) {
    uint32_t got = 0;
    if (!s->read(buf.data(), chunk, got)) return out + "<read failed>";
    if (got == 0) break;
    out.append(buf.data(), got);
  }
  return out;
}

// Runs python with a script given as text; answers its output.
std::string python(const TempDir& dir, const std::string& script, int* status = nullptr) {
  const std::string path = dir.file("script.py");
  writeFile(path, "import sys, zipfile\n" + script);
  return run("/usr/bin/python3 '" + path + "' 2>&1", status);
}

enum class Source { file, rereadable, pipe };
const char* sourceName(Source s) { return s == Source::file ? "file" : s == Source::rereadable ? "rereadable" : "pipe"; }

cmnStream* openSource(const std::string& path, Source s) {
  switch (s) {
    case Source::file: return ziptest::openFile(path);
    case Source::rereadable: return ziptest::openRereadable(path);
    case Source::pipe: return ziptest::openPipe(path, 4096);
  }
  return nullptr;
}

struct Reader {
  Reader(const std::string& path, Source s) : stream(openSource(path, s)), archive(stream, opcArchiveZip::modeRead) {}
  ~Reader() { stream->release(); }
  cmnStream* stream;
  opcArchiveZip archive;
};

class OpcPieces : public ::testing::TestWithParam<Source> {
 protected:
  void SetUp() override { ASSERT_TRUE(packFixture("minimal", path, "interleaved")); }
  TempDir dir;
  const std::string path = dir.file("pieces.xps");
  ActiveLog log;
};

// Interleaved parts read as the concatenation of their pieces, whatever the order of the members and
// the kind of source; names reach the same member with or without '/' and in any letter case.
TEST_P(OpcPieces, ReadAsConcatenation) {
  Reader r(path, GetParam());
  struct Case {
    const char16_t* name;
    const char* file;
  };
  const Case cases[] = {
      {u"/Documents/1/Pages/1.fpage", "Documents/1/Pages/1.fpage"},
      {u"/Documents/1/FixedDocument.fdoc", "Documents/1/FixedDocument.fdoc"},
      {u"/documents/1/pages/2.FPAGE", "Documents/1/Pages/2.fpage"},
      {u"Resources/shapes.dict", "Resources/shapes.dict"},
      {u"/_rels/.rels", "_rels/.rels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_TRUE(r.archive.partExists(c.name));
    cmnStream* s = r.archive.partOpen(c.name, cmnStream::accessRead | 0x8, -1);
    ASSERT_NE(s, nullptr) << log.texts();
    EXPECT_EQ(readAll(s, 777), fixturePart(c.file));
    EXPECT_TRUE(s->hasFlag(cmnStream::flagEnd));
    s->release();
  }
  EXPECT_EQ(r.archive.partOpen(u"/Documents/1/Pages/3.fpage", 1, -1), nullptr);
  EXPECT_FALSE(r.archive.partExists(u"/Documents/1/Pages/3.fpage"));
}

// Sizes are the sums of the pieces; discarding removes every piece and nothing else.
TEST_P(OpcPieces, SizeAndDiscard) {
  Reader r(path, GetParam());
  const char16_t* part = u"/Documents/1/Pages/1.fpage";
  uint64_t compressed = 0, size = 0;
  ASSERT_TRUE(r.archive.partSize(part, &compressed, &size));
  EXPECT_EQ(size, fixturePart("Documents/1/Pages/1.fpage").size());
  EXPECT_GT(compressed, 0u);
  EXPECT_LT(compressed, size);
  ASSERT_TRUE(r.archive.partDiscard(part));
  for (const char16_t* piece : {u"Documents/1/Pages/1.fpage/[0].piece", u"Documents/1/Pages/1.fpage/[1].piece",
                                u"Documents/1/Pages/1.fpage/[2].last.piece"})
    EXPECT_FALSE(r.archive.memberExists(piece));
  EXPECT_FALSE(r.archive.partExists(part));
  EXPECT_FALSE(r.archive.partSize(part, &compressed, &size));
  EXPECT_FALSE(r.archive.partDiscard(part));
  // Members after the discarded pieces are still there.
  cmnStream* s = r.archive.partOpen(u"/Resources/shapes.dict", 1, -1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(readAll(s), fixturePart("Resources/shapes.dict"));
  s->release();
}

// Without a piece among the members, parts open as their plain members only once every member is known;
// a source read forward still finds pieces it has not reached. The same names answer the same
// contents as in the interleaved package.
TEST_P(OpcPieces, PackagesWithoutPiecesOpenTheSameParts) {
  const std::string plainPath = dir.file("plain.xps");
  ASSERT_TRUE(packFixture("minimal", plainPath, "plain"));
  for (const std::string* file : {&plainPath, &path}) {
    SCOPED_TRACE(*file);
    Reader r(*file, GetParam());
    for (const char16_t* name : {u"/Documents/1/Pages/1.fpage", u"/documents/1/FIXEDDOCUMENT.fdoc", u"_rels/.rels",
                                 u"/Documents/1/Pages/2.fpage"}) {
      cmnStream* s = r.archive.partOpen(name, 1, -1);
      ASSERT_NE(s, nullptr) << log.texts();
      EXPECT_FALSE(readAll(s).empty());
      s->release();
    }
    EXPECT_EQ(r.archive.partOpen(u"/Documents/1/Pages/3.fpage", 1, -1), nullptr);
    EXPECT_EQ(r.archive.partOpen(u"/Documents/1/Pages/1.fpage/[0].piece/x", 1, -1), nullptr);
  }
  // Once the pieces of the one interleaved part left are discarded, the others still open.
  Reader r(path, GetParam());
  for (const char16_t* part : {u"/Documents/1/Pages/1.fpage", u"/Documents/1/FixedDocument.fdoc", u"/_rels/.rels",
                               u"/Resources/shapes.dict"})
    ASSERT_TRUE(r.archive.partDiscard(part)) << log.texts();
  cmnStream* s = r.archive.partOpen(u"/Documents/1/Pages/2.fpage", 1, -1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(readAll(s), fixturePart("Documents/1/Pages/2.fpage"));
  s->release();
  EXPECT_EQ(r.archive.partOpen(u"/Documents/1/Pages/1.fpage", 1, -1), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Opc, OpcPieces, ::testing::Values(Source::file, Source::rereadable, Source::pipe),
                         [](const ::testing::TestParamInfo<Source>& i) { return std::string(sourceName(i.param)); });

// Seeking a piece stream: every target inside each piece, at the piece boundaries and at the end.
TEST(OpcPieceStream, SeekFindsThePieceOfEveryOffset) {
  ActiveLog log;
  TempDir dir;
  const std::string path = dir.file("seek.xps");
  ASSERT_TRUE(packFixture("minimal", path, "interleaved"));
  const std::string whole = fixturePart("Documents/1/Pages/1.fpage");
  const int64_t third = int64_t(whole.size() / 3);
  // Random access (bit 0x4): member streams then seek anywhere within their piece.
  Reader r(path, Source::file);
  cmnStream* s = r.archive.partOpen(u"/Documents/1/Pages/1.fpage", cmnStream::accessRead | 0x4, -1);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(dynamic_cast<opcPieceStream*>(s), nullptr);
  uint64_t size = 0;
  ASSERT_TRUE(s->size(size));
  EXPECT_EQ(size, whole.size());
  const int64_t targets[] = {0, 5, third - 1, third, third + 1, 2 * third, 2 * third + 7, third / 2, 0,
                             int64_t(whole.size()) - 1};
  for (int64_t t : targets) {
    SCOPED_TRACE(t);
    ASSERT_EQ(s->seek(t, cmnStream::seekBegin), t);
    char buf[16] = {};
    uint32_t got = 0;
    ASSERT_TRUE(s->read(buf, sizeof buf, got));
    const size_t want = std::min<size_t>(sizeof buf, whole.size() - size_t(t));
    ASSERT_EQ(got, want);
    EXPECT_EQ(std::string(buf, got), whole.substr(size_t(t), got));
  }
  EXPECT_EQ(s->seek(-3, cmnStream::seekEnd), int64_t(whole.size()) - 3);
  EXPECT_EQ(s->seek(int64_t(whole.size()), cmnStream::seekBegin), int64_t(whole.size()));
  uint32_t got = 1;
  char c;
  EXPECT_TRUE(s->read(&c, 1, got));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(s->seek(int64_t(whole.size()) + 1, cmnStream::seekBegin), -1);
  EXPECT_EQ(s->lastError(), cmnStream::errBadArgument);
  EXPECT_EQ(s->seek(-1, cmnStream::seekBegin), -1);
  s->release();
}

// With access bit 0x10 a forward-only reader gets the bytes of the pieces already passed, without the
// end flag, and continues with nextSegment once the next piece may be searched for.
TEST(OpcPieceStream, KnownPiecesOnlyPausesAtMissingPiece) {
  ActiveLog log;
  TempDir dir;
  const std::string path = dir.file("known.xps");
  ASSERT_TRUE(packFixture("minimal", path, "interleaved"));
  const std::string whole = fixturePart("Documents/1/Pages/1.fpage");
  Reader r(path, Source::pipe);
  cmnStream* s = r.archive.partOpen(u"/Documents/1/Pages/1.fpage", cmnStream::accessRead | 0x8 | 0x10, -1);
  ASSERT_NE(s, nullptr);
  std::string got = readAll(s);
  EXPECT_EQ(got, whole.substr(0, whole.size() / 3));
  EXPECT_FALSE(s->hasFlag(cmnStream::flagEnd));
  EXPECT_FALSE(s->failed());
  int segments = 0;
  while (!s->hasFlag(cmnStream::flagEnd) && segments < 5) {
    ASSERT_TRUE(s->nextSegment(0xFFFFFFFFu)) << log.texts();
    ++segments;
    got += readAll(s);
  }
  EXPECT_EQ(segments, 2);
  EXPECT_EQ(got, whole);
  EXPECT_FALSE(s->nextSegment(0xFFFFFFFFu));  // nothing after the last piece
  EXPECT_EQ(s->lastError(), cmnStream::errSystem);
  EXPECT_FALSE(s->failed());
  s->release();
}

// A part stored as one "[0].last.piece" opens as the member itself, sizes and discards like one.
TEST(OpcPieceStream, SingleLastPieceIsAPlainMember) {
  ActiveLog log;
  TempDir dir;
  const std::string path = dir.file("last.xps");
  ASSERT_TRUE(packFixture("minimal", path, "lastpiece"));
  Reader r(path, Source::file);
  const char16_t* part = u"/Documents/1/Pages/2.fpage";
  EXPECT_FALSE(r.archive.memberExists(part));
  EXPECT_TRUE(r.archive.partExists(part));
  cmnStream* s = r.archive.partOpen(part, 1, -1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(dynamic_cast<opcPieceStream*>(s), nullptr);
  EXPECT_EQ(readAll(s), fixturePart("Documents/1/Pages/2.fpage"));
  s->release();
  uint64_t c = 0, size = 0;
  ASSERT_TRUE(r.archive.partSize(part, &c, &size));
  EXPECT_EQ(size, fixturePart("Documents/1/Pages/2.fpage").size());
  EXPECT_TRUE(r.archive.partDiscard(part));
  EXPECT_FALSE(r.archive.memberExists(u"Documents/1/Pages/2.fpage/[0].last.piece"));
  EXPECT_FALSE(r.archive.partExists(part));
}

// A missing middle piece: the size cannot be had and reading fails with error 9.
TEST(OpcPieceStream, MissingPieceFails) {
  ActiveLog log;
  TempDir dir;
  const std::string path = dir.file("gap.xps");
  int status = 0;
  python(dir,
         "z = zipfile.ZipFile(sys.argv[0].replace('script.py', 'gap.xps'), 'w')\n"
         "z.writestr('a.bin/[0].piece', b'first ')\n"
         "z.writestr('other.txt', b'x')\n"
         "z.writestr('a.bin/[2].last.piece', b'third')\n",
         &status);
  ASSERT_EQ(status, 0);
  Reader r(path, Source::file);
  uint64_t c = 0, size = 0;
  EXPECT_FALSE(r.archive.partSize(u"/a.bin", &c, &size));
  cmnStream* s = r.archive.partOpen(u"/a.bin", 1, -1);
  ASSERT_NE(s, nullptr);
  char buf[64];
  uint32_t got = 0;
  EXPECT_FALSE(s->read(buf, sizeof buf, got));
  EXPECT_EQ(s->lastError(), cmnStream::errSystem);
  EXPECT_TRUE(s->failed());
  s->release();
  // Discarding stops at the gap: the first piece went, the round that finds nothing answers false.
  EXPECT_FALSE(r.archive.partDiscard(u"/a.bin"));
  EXPECT_FALSE(r.archive.memberExists(u"a.bin/[0].piece"));
}

// Odd piece layouts of a hostile package: pieces are found only by their exact numbers, a piece wins
// over a last piece of the same number, long runs of empty pieces are crossed by read and seek, and a
// run that breaks off fails the read with error 9 and the discard with false.
TEST(OpcPieceStream, OddPieceLayouts) {
  struct Case {
    const char* name;
    const char* members;  // python expression: list of (name, bytes)
    const char* content;  // the part's bytes, or null when its pieces do not complete it
    bool discarded;       // partDiscard's answer
    const char16_t* left; // member still there after the discard, or null
  };
  const Case cases[] = {
      {"piece and last piece of one number",
       "[('a.bin/[0].piece', b'first '), ('a.bin/[0].last.piece', b'stray'), ('a.bin/[1].last.piece', b'second')]",
       "first second", true, u"a.bin/[0].last.piece"},
      {"empty pieces", "[('a.bin/[0].piece', b'head')] + [('a.bin/[%d].piece' % i, b'') for i in range(1, 3000)]"
                       " + [('a.bin/[3000].last.piece', b'tail')]",
       "headtail", true, nullptr},
      {"number with a leading zero", "[('a.bin/[0].piece', b'a'), ('a.bin/[01].last.piece', b'b')]", nullptr, false,
       u"a.bin/[01].last.piece"},
      {"no last piece", "[('a.bin/[0].piece', b'a'), ('a.bin/[1].piece', b'b')]", nullptr, false, nullptr},
      {"last piece before a piece of a higher number",
       "[('a.bin/[0].piece', b'a'), ('a.bin/[1].last.piece', b'b'), ('a.bin/[2].piece', b'c')]", "ab", true,
       u"a.bin/[2].piece"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActiveLog log;
    TempDir dir;
    const std::string path = dir.file("odd.xps");
    int status = 0;
    const std::string out = python(dir,
                                   "z = zipfile.ZipFile(sys.argv[0].replace('script.py', 'odd.xps'), 'w')\n"
                                   "for n, b in " + std::string(c.members) + ": z.writestr(n, b)\n",
                                   &status);
    ASSERT_EQ(status, 0) << out;
    for (Source src : {Source::file, Source::pipe}) {
      SCOPED_TRACE(sourceName(src));
      Reader r(path, src);
      uint64_t compressed = 0, size = 0;
      EXPECT_EQ(r.archive.partSize(u"/a.bin", &compressed, &size), c.content != nullptr);
      cmnStream* s = r.archive.partOpen(u"/a.bin", cmnStream::accessRead | 0x8, -1);
      ASSERT_NE(s, nullptr);
      if (c.content) {
        EXPECT_EQ(size, std::strlen(c.content));
        EXPECT_EQ(readAll(s, 3), c.content);
        EXPECT_TRUE(s->hasFlag(cmnStream::flagEnd));
        const int64_t middle = int64_t(std::strlen(c.content) / 2);
        if (src == Source::file) {
          ASSERT_EQ(s->seek(middle, cmnStream::seekBegin), middle);
          EXPECT_EQ(readAll(s), std::string(c.content + middle));
        }
      } else {
        const std::string got = readAll(s);
        EXPECT_NE(got.find("<read failed>"), std::string::npos) << got;
        EXPECT_EQ(s->lastError(), cmnStream::errSystem);
        EXPECT_TRUE(s->failed());
      }
      s->release();
      EXPECT_EQ(r.archive.partDiscard(u"/a.bin"), c.discarded);
      EXPECT_FALSE(r.archive.memberExists(u"a.bin/[0].piece"));
      if (c.left) {
        EXPECT_TRUE(r.archive.memberExists(c.left));
      }
    }
  }
}

// Writing a piece stream: flush and nextSegment end pieces, the closing mark sends the final bytes to
// the last piece, close ends the part in an empty last piece otherwise; python reads the members.
TEST(OpcPieceStream, WritesPieces) {
  ActiveLog log;
  TempDir dir;
  const std::string path = dir.file("written.zip");
  {
    cmnStream* out = ziptest::openFile(path, cmnStream::accessWrite);
    opcArchiveZip archive(out, opcArchiveZip::modeWrite);
    uint32_t moved = 0;
    auto put = [&](cmnStream* s, const std::string& text) { return s->write(text.data(), uint32_t(text.size()), moved); };

    cmnStream* a = archive.partCreate(u"/three", true, true);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(put(a, "one ") && put(a, "two ") && a->flush());
    EXPECT_TRUE(a->flush());  // nothing open: nothing happens
    EXPECT_TRUE(put(a, "three ") && a->nextSegment(0));
    static_cast<opcPieceStream*>(a)->setClosing();
    EXPECT_TRUE(put(a, "four"));
    EXPECT_TRUE(a->close());
    a->release();

    cmnStream* b = archive.partCreate(u"/open-end", true, true);
    EXPECT_TRUE(put(b, "data") && b->close());
    b->release();

    cmnStream* c = archive.partCreate(u"/nothing", true, true);
    EXPECT_TRUE(c->close());
    c->release();

    cmnStream* d = archive.partCreate(u"/closing-first", true, true);
    static_cast<opcPieceStream*>(d)->setClosing();
    EXPECT_TRUE(put(d, "all at once") && d->close());
    d->release();

    EXPECT_TRUE(archive.close());
    out->release();
  }
  int status = 0;
  const std::string listing = python(dir,
                                     "z = zipfile.ZipFile(sys.argv[0].replace('script.py', 'written.zip'))\n"
                                     "assert z.testzip() is None\n"
                                     "for i in z.infolist(): print('%s=%r' % (i.filename, z.read(i)))\n",
                                     &status);
  EXPECT_EQ(status, 0) << listing;
  EXPECT_EQ(listing,
            "three/[0].piece=b'one two '\n"
            "three/[1].piece=b'three '\n"
            "three/[2].last.piece=b'four'\n"
            "open-end/[0].piece=b'data'\n"
            "open-end/[1].last.piece=b''\n"
            "nothing=b''\n"
            "closing-first=b'all at once'\n");
  // Read back through the part operations.
  Reader r(path, Source::file);
  cmnStream* s = r.archive.partOpen(u"/three", 1, -1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(readAll(s, 3), "one two three four");
  s->release();
}

// Copying between archives of the same kind keeps the compressed bytes when the compress flag matches
// the source; an interleaved source becomes one plain member.
TEST(OpcArchiveCopy, RawWhenMethodsMatch) {
  ActiveLog log;
  TempDir dir;
  const std::string in = dir.file("in.xps"), out = dir.file("out.zip");
  ASSERT_TRUE(packFixture("minimal", in, "interleaved"));
  {
    Reader r(in, Source::file);
    cmnStream* s = ziptest::openFile(out, cmnStream::accessWrite);
    opcArchiveZip archive(s, opcArchiveZip::modeWrite);
    EXPECT_TRUE(archive.partCopy(&r.archive, u"/Documents/1/Pages/2.fpage", u"/raw.fpage", true));
    EXPECT_TRUE(archive.partCopy(&r.archive, u"/Documents/1/Pages/2.fpage", u"/stored.fpage", false));
    EXPECT_TRUE(archive.partCopy(&r.archive, u"/Documents/1/Pages/1.fpage", u"/joined.fpage", true));
    EXPECT_FALSE(archive.partCopy(&r.archive, u"/missing", u"/missing", true));
    EXPECT_TRUE(archive.commentSet(u"Tovrel", 20));
    EXPECT_TRUE(archive.close());
    s->release();
  }
  int status = 0;
  const std::string report = python(dir,
                                    "d = sys.argv[0].replace('script.py', '')\n"
                                    "a = zipfile.ZipFile(d + 'in.xps'); b = zipfile.ZipFile(d + 'out.zip')\n"
                                    "src = a.getinfo('Documents/1/Pages/2.fpage')\n"
                                    "def raw(z, i):\n"
                                    "    f = open(z.filename, 'rb'); f.seek(i.header_offset + 26)\n"
                                    "    n, e = [int.from_bytes(f.read(2), 'little') for _ in range(2)]\n"
                                    "    f.seek(i.header_offset + 30 + n + e); return f.read(i.compress_size)\n"
                                    "r = b.getinfo('raw.fpage')\n"
                                    "print(raw(a, src) == raw(b, r), r.compress_type, b.getinfo('stored.fpage').compress_type)\n"
                                    "print(b.read('joined.fpage') == b''.join(a.read('Documents/1/Pages/1.fpage/' + n) for n in ['[0].piece', '[1].piece', '[2].last.piece']))\n"
                                    "print(b.namelist())\n"
                                    "print(b.comment.hex())\n",
                                    &status);
  EXPECT_EQ(status, 0) << report;
  EXPECT_EQ(report,
            "True 8 0\nTrue\n['raw.fpage', 'stored.fpage', 'joined.fpage']\n"
            "54006f007600720065006c000000000000000000\n");
}

// The archive's "no relationships part" answer against python's listing of the same archive and against
// opening the relationships part: plain members in any letter case, parts stored in pieces (also in a
// "_rels" folder with no plain member), root parts, names no member can have. It answers only once
// every member is known: a forward-only source says "may" until it has been read to its end.
TEST(OpcArchive, RelationshipsAbsentAgreesWithPython) {
  ActiveLog log;
  TempDir dir;
  const std::string path = dir.file("rels.zip");
  const char16_t* const parts[] = {
      u"/Documents/1/Pages/1.fpage", u"/Documents/1/Pages/2.fpage", u"/documents/1/pages/3.FPAGE",
      u"/Documents/1/Pages/4.fpage", u"/Documents/1/Pages/5.fpage", u"/Documents/1/Pages/6.fpage",
      u"/Documents/2/4.fpage",       u"/Documents/2/5.fpage",       u"/Documents/3/Pages/9.fpage",
      u"/FixedDocumentSequence.fdseq", u"/x.bin",                   u"Documents/1/Pages/1.fpage",
      u"/Documents/1/Pages/\u0100.fpage", u"/Documents/1/Pages/",   u"",
  };
  std::string names;
  for (const char16_t* p : parts) {
    std::string n;
    for (const char16_t* c = p; *c; ++c) {
      char unit[8];
      std::snprintf(unit, sizeof unit, "\\u%04x", unsigned(*c));
      n += *c < 0x80 ? std::string(1, char(*c)) : std::string(unit);
    }
    names += "'" + n + "', ";
  }
  int status = 0;
  const std::string listing = python(dir,
      "z = zipfile.ZipFile(sys.argv[0].replace('script.py', 'rels.zip'), 'w')\n"
      "for n in ['_rels/.rels', '_rels/FixedDocumentSequence.fdseq.rels', 'Documents/1/Pages/1.fpage',\n"
      "          'Documents/1/Pages/_rels/1.fpage.rels', 'Documents/1/Pages/_RELS/2.FPAGE.RELS',\n"
      "          'Documents/1/Pages/_rels/3.fpage.rels/[0].piece', 'Documents/1/Pages/_rels/3.fpage.rels/[1].last.piece',\n"
      "          'Documents/1/Pages/_rels/5.fpage.rels/[0].last.piece', 'Documents/1/Pages/_rels/6.fpage.rels/[1].piece',\n"
      "          'Documents/2/_rels/4.fpage.rels/[0].piece', 'Documents/2/_rels/4.fpage.rels/[1].last.piece',\n"
      "          'Documents/3/Pages/9.fpage']:\n"
      "    z.writestr(n, b'<Relationships/>')\n"
      "z.close()\n"
      "have = set(n.lower() for n in zipfile.ZipFile(z.filename).namelist())\n"
      "for p in [" + names + "]:\n"
      "    m = p[1:] if p.startswith('/') else p\n"
      "    k = m.rfind('/') + 1\n"
      "    r = (m[:k] + '_rels/' + m[k:] + '.rels').lower()\n"
      "    print(int(any(x in have for x in (r, r + '/[0].piece', r + '/[0].last.piece'))), end='')\n",
      &status);
  ASSERT_EQ(status, 0) << listing;
  ASSERT_EQ(listing.size(), std::size(parts)) << listing;
  EXPECT_EQ(listing, "111010100101001");  // the expectation python's listing gives, as written out
  auto relsName = [](const char16_t* part) {
    std::u16string n(part);
    const size_t k = n.rfind(u'/') == std::u16string::npos ? 0 : n.rfind(u'/') + 1;
    return n.substr(0, k) + u"_rels/" + n.substr(k) + u".rels";
  };
  for (Source source : {Source::file, Source::rereadable, Source::pipe}) {
    SCOPED_TRACE(sourceName(source));
    Reader r(path, source);
    // A central directory makes every member known at once; a source read in order says "may" until
    // its end, and never "absent" for a part that has relationships.
    if (source == Source::pipe) {
      for (const char16_t* p : parts) EXPECT_FALSE(r.archive.relationshipsAbsent(p, cmnWcsLen(p)));
    }
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass);
      for (size_t i = 0; i < std::size(parts); ++i) {
        const char16_t* p = parts[i];
        SCOPED_TRACE(i);
        const bool has = listing[i] == '1';
        const bool absent = r.archive.relationshipsAbsent(p, cmnWcsLen(p));
        if (source == Source::file || pass == 1) {
          EXPECT_EQ(absent, !has);
        } else if (has) {
          EXPECT_FALSE(absent);
        }
        cmnStream* s = r.archive.partOpen(relsName(p).c_str(), 1, -1);
        EXPECT_EQ(s != nullptr, has);
        if (s) s->release();
      }
      EXPECT_EQ(r.archive.partOpen(u"/not/there", 1, -1), nullptr);  // every member known from here on
    }
  }
}

}  // namespace
