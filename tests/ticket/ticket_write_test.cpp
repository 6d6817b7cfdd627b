// Writing tickets back: node markup, value texts, declarations, formatting and the part's write.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "foundation/opc/opc_archive.h"
#include "tests/ticket/ticket_test_util.h"

namespace {

using tickettest::Job;
using tickettest::markup;
using tickettest::SinkStream;
using tickettest::written;

// Digests small tickets, or builds them directly, and compares the serialized text with exact
// expectations. Text tests go through written(), which collects the bytes in a string; the part
// test goes through write() into an in-memory archive, with counting parts attached as relations.
// Each test makes its own Job, and the value test makes one per case, so namespaces and options
// set for one ticket do not reach the next. Parts that live on the stack have to be detached
// before the Job goes away.
const char kBomProlog[] = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// Skips the two characters of "?>" and the single separator character after them, hence 3. Text
// without a prolog comes back whole, so the "<write failed>" marker shows up in the failed
// comparison instead of being cut.
std::string afterProlog(const std::string& s) {
  const size_t p = s.find("?>");
  return p == std::string::npos ? s : s.substr(p + 3);
}

// The written text comes from the parsed value, not from the input characters: -12.25e1 is stored
// as -122.5 and printed with six decimals, 0x1F comes back as 31, and a Value without a type is
// trimmed and gains xsd:string.
TEST(TicketWrite, ValueTexts) {
  struct {
    const char* value;  // the Value element as read
    const char* out;    // as written
  } cases[] = {
      {"<psf:Value xsi:type=\"xsd:string\">a &amp; b &lt;c&gt; \"d\"</psf:Value>",
       "<psf:Value xsi:type=\"xsd:string\">a &amp; b &lt;c&gt; \"d\"</psf:Value>"},
      {"<psf:Value>  untyped  </psf:Value>", "<psf:Value xsi:type=\"xsd:string\">untyped</psf:Value>"},
      {"<psf:Value xsi:type=\"xsd:string\"> </psf:Value>", "<psf:Value xsi:type=\"xsd:string\" />"},
      {"<psf:Value xsi:type=\"xsd:decimal\">0.5</psf:Value>", "<psf:Value xsi:type=\"xsd:decimal\">0.500000</psf:Value>"},
      {"<psf:Value xsi:type=\"xsd:decimal\">-12.25e1</psf:Value>",
       "<psf:Value xsi:type=\"xsd:decimal\">-122.500000</psf:Value>"},
      {"<psf:Value xsi:type=\"xsd:integer\">-3</psf:Value>", "<psf:Value xsi:type=\"xsd:integer\">-3</psf:Value>"},
      {"<psf:Value xsi:type=\"xsd:integer\">0x1F</psf:Value>", "<psf:Value xsi:type=\"xsd:integer\">31</psf:Value>"},
      {"<psf:Value xsi:type=\"xsd:QName\">psk:ISOA4</psf:Value>", "<psf:Value xsi:type=\"xsd:QName\">psk:ISOA4</psf:Value>"},
      {"<psf:Value xsi:type=\"xsd:QName\">Plain</psf:Value>", "<psf:Value xsi:type=\"xsd:QName\">Plain</psf:Value>"},
      // QName texts are not checked as names: markup characters in them are escaped like a string's.
      {"<psf:Value xsi:type=\"xsd:QName\">psk:a&amp;b&lt;c&gt;</psf:Value>",
       "<psf:Value xsi:type=\"xsd:QName\">psk:a&amp;b&lt;c&gt;</psf:Value>"},
      {"<psf:Value xsi:type=\"xsd:QName\">zz:x&amp;y</psf:Value>",
       "<psf:Value xsi:type=\"xsd:QName\">zz:x&amp;y</psf:Value>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Job job;
    ptTicket* t = job.ticket(markup(std::string("<psf:Property name=\"psk:JobX\">") + c.value + "</psf:Property>"));
    ASSERT_TRUE(t->digest()) << job.messages();
    const std::string out = written(*t);
    // Both Property tags are part of the searched text, so anything extra written before or after
    // the Value inside the Property fails the case.
    EXPECT_NE(out.find(std::string("<psf:Property name=\"psk:JobX\">") + c.out + "</psf:Property>"),
              std::string::npos)
        << out;
  }
}

// The input uses a default namespace and its own prefixes, k, xs, xi and v, so an exact match
// proves that prefixes are chosen by namespace and not copied. It also shows that version 7 is
// written as 1, that an Option without a name is kept, and that v becomes the generated ns0000.
TEST(TicketWrite, DocumentShape) {
  Job job;
  ptTicket* t = job.ticket(
      "<?xml version=\"1.0\"?><PrintTicket xmlns=\"http://schemas.microsoft.com/windows/2003/08/printing/"
      "printschemaframework\" xmlns:k=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
      "version=\"7\"><Feature name=\"k:JobA\"><Option/><Option name=\"k:B\"><ScoredProperty name=\"Bare\">"
      "<ParameterRef name=\"k:JobP\"/></ScoredProperty></Option></Feature>"
      "<ParameterInit name=\"k:JobP\"><Value xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:xi=\"http://www.w3.org/2001/XMLSchema-instance\" xi:type=\"xs:integer\">5</Value></ParameterInit>"
      "<Property name=\"v:JobV\" xmlns:v=\"http://example.com/v\"/></PrintTicket>");
  ASSERT_TRUE(t->digest()) << job.messages();
  const std::string out = written(*t);
  // The array size counts the terminating NUL, which the output does not contain at that place, so
  // one is subtracted. This is an ASSERT because the comparison below relies on the prolog.
  ASSERT_EQ(out.compare(0, sizeof kBomProlog - 1, kBomProlog), 0) << out;
  // The input's declarations (psf, psk), the private namespace, then what the markup uses besides.
  const std::string expected =
      "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
      "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
      "xmlns:orv=\"urn:tovrel:printschema:keywords\" xmlns:ns0000=\"http://example.com/v\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "version=\"1\">"
      "<psf:Feature name=\"psk:JobA\"><psf:Option /><psf:Option name=\"psk:B\"><psf:ScoredProperty name=\"Bare\">"
      "<psf:ParameterRef name=\"psk:JobP\" /></psf:ScoredProperty></psf:Option></psf:Feature>"
      "<psf:ParameterInit name=\"psk:JobP\"><psf:Value xsi:type=\"xsd:integer\">5</psf:Value></psf:ParameterInit>"
      "<psf:Property name=\"ns0000:JobV\" /></psf:PrintTicket>";
  EXPECT_EQ(afterProlog(out), expected);
}

TEST(TicketWrite, PackageTicketAndFormatting) {
  Job job;
  // No digest is needed: a ticket made from the package alone starts with five declarations, in
  // the order checked below, and an empty root. The Job's destructor deletes the package, which
  // purges its tickets, so the test does not delete them.
  auto* t = new ptTicket(job.package);
  std::string out = written(*t);
  EXPECT_EQ(afterProlog(out),
            "<psf:PrintTicket xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
            "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
            "xmlns:orv=\"urn:tovrel:printschema:keywords\" version=\"1\" />");

  // A ticket that declares nothing still declares the framework.
  auto* bare = new ptTicket(u"/bare.xml", job.package);
  EXPECT_EQ(afterProlog(written(*bare)),
            "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
            "version=\"1\" />");

  job.setFormattedXml(true);
  ptTicket* f = job.ticket(markup("<psf:Feature name=\"psk:JobA\"><psf:Option name=\"psk:B\"/></psf:Feature>"));
  ASSERT_TRUE(f->digest());
  out = written(*f);
  // Indentation is one tab per level below the root: the Feature at level one gets one tab and its
  // Option gets two.
  EXPECT_NE(out.find("\n\t<psf:Feature name=\"psk:JobA\">\n\t\t<psf:Option name=\"psk:B\" />\n\t</psf:Feature>\n"),
            std::string::npos)
      << out;
  job.setFormattedXml(false);
  // The same digested ticket is written again without tabs, so the switch takes effect at write
  // time and is not fixed when the ticket is read.
  EXPECT_EQ(written(*f).find('\t'), std::string::npos);
}

// The four settings mix element kinds and their names are not in alphabetical order, so a writer
// that grouped by kind or sorted by name would fail.
TEST(TicketWrite, UnknownSettingsKeepTheirOrder) {
  Job job;
  const std::string body =
      "<psf:Property name=\"psk:JobThird\"><psf:Value>3</psf:Value></psf:Property>"
      "<psf:Feature name=\"v:JobFirst\" xmlns:v=\"http://example.com/v\"><psf:Option name=\"v:O\"/></psf:Feature>"
      "<psf:ParameterInit name=\"psk:JobSecond\"><psf:Value xsi:type=\"xsd:integer\">2</psf:Value></psf:ParameterInit>"
      "<psf:Feature name=\"psk:JobFourth\"><psf:Option name=\"psk:O\"/></psf:Feature>";
  ptTicket* t = job.ticket(markup(body));
  ASSERT_TRUE(t->digest());
  const std::string out = written(*t);
  const size_t a = out.find("JobThird"), b = out.find("JobFirst"), c = out.find("JobSecond"), d = out.find("JobFourth");
  // Checking the last position is enough: find returns the largest size_t for a missing name, so a
  // missing a, b or c breaks one of the comparisons below.
  ASSERT_NE(d, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_LT(c, d);
}

// An archive that keeps each created member's bytes.
class MemoryArchive : public opcArchive {
 public:
  MemoryArchive() : opcArchive(99) {}
  ~MemoryArchive() override {
    // Gives back the reference that memberCreate took for the map, one for each stored stream.
    for (auto& m : members) m.second->release();
  }
  bool checkIntegrity() override { return true; }
  bool close() override { return true; }
  bool commentSet(const char16_t*, uint32_t) override { return true; }
  bool memberCopy(opcArchive*, const char16_t*, const char16_t*, bool) override { return false; }
  cmnStream* memberCreate(const char16_t* name, bool) override {
    if (failCreate) return nullptr;
    ++creates;
    auto* s = new SinkStream();
    // The map needs a reference of its own beside the one handed to the caller, so that the bytes
    // can still be read after the writer has released its stream.
    s->retain();
    SinkStream*& slot = members[tickettest::narrow(name)];
    // A second member of the same name replaces the first, whose reference must be dropped here
    // because the map loses its pointer. The creates counter still goes up, so it can exceed the
    // number of members.
    if (slot) slot->release();
    slot = s;
    return s;
  }
  bool memberDiscard(const char16_t* const*, uint32_t, uint32_t*) override { return false; }
  bool memberExists(const char16_t*) override { return false; }
  cmnStream* memberOpen(const char16_t* const*, uint32_t, uint32_t, uint32_t*, int32_t) override { return nullptr; }
  bool memberSize(const char16_t* const*, uint32_t, uint32_t*, uint64_t*, uint64_t*) override { return false; }

  std::map<std::string, SinkStream*> members;
  int creates = 0;
  bool failCreate = false;
};

// A related part that writes nothing and returns a preset result. It does not set the written flag
// itself, so every call made on it is counted.
class CountingPart : public opcPart {
 public:
  CountingPart(opcPackage* package, bool ok) : opcPart(u"/profile.icc", 11, package), ok(ok) {}
  bool write(opcPackage*) override {
    ++writes;
    return ok;
  }
  int writes = 0;
  bool ok;
};

TEST(TicketWrite, PartIsWrittenOnce) {
  Job job;
  MemoryArchive archive;
  // The destination is a separate package over the memory archive; the ticket stays owned by the
  // Job's package. The archive is declared first so that it outlives the package using it.
  opcPackage out(job.table, &archive, job.cache, cfgPackageOptions(&job.config), &job.log, &job.progress);
  ptTicket* t = job.ticket(markup("<psf:Property name=\"psk:JobX\"/>"));
  ASSERT_TRUE(t->digest());
  CountingPart profile(job.package, true);
  ASSERT_TRUE(t->relationAdd(&profile));

  EXPECT_TRUE(t->write(&out));
  EXPECT_TRUE(t->flags() & opcPart::flagWritten);
  ASSERT_EQ(archive.members.size(), 1u);
  // The archived member must hold the same bytes as a direct write of the ticket, BOM and prolog
  // included.
  EXPECT_EQ(archive.members.begin()->second->bytes, written(*t));
  EXPECT_EQ(profile.writes, 1);
  // The second time only the related parts are asked again (they keep their own written flag).
  EXPECT_TRUE(t->write(&out));
  EXPECT_EQ(archive.creates, 1);
  EXPECT_EQ(profile.writes, 2);
  // The profile is declared after the Job and so is destroyed before it. The ticket lives until
  // the Job deletes its package, so it must let go of the profile first.
  t->relationsRelease();

  // A member that cannot be created fails the write, leaves the related parts alone and still counts as written.
  ptTicket* u = job.ticket(markup(""));
  ASSERT_TRUE(u->digest());
  CountingPart other(job.package, true);
  ASSERT_TRUE(u->relationAdd(&other));
  archive.failCreate = true;
  EXPECT_FALSE(u->write(&out));
  EXPECT_EQ(other.writes, 0);
  EXPECT_TRUE(u->flags() & opcPart::flagWritten);
  u->relationsRelease();

  // A failing related part fails the write.
  archive.failCreate = false;
  // With creation working again, the only thing left to fail is the related part. Its count of 1
  // below, against 0 for the part above, shows that relations are reached only once the ticket's
  // own member could be created.
  ptTicket* v = job.ticket(markup(""));
  ASSERT_TRUE(v->digest());
  CountingPart bad(job.package, false);
  ASSERT_TRUE(v->relationAdd(&bad));
  EXPECT_FALSE(v->write(&out));
  EXPECT_EQ(bad.writes, 1);
  v->relationsRelease();
}

// The sink refuses the first byte, and writeXml must pass that on as false. A null stream must
// give the same result.
TEST(TicketWrite, WriteFailureOfTheStream) {
  class FailingSink : public SinkStream {
   public:
    bool write(const void*, uint32_t, uint32_t& moved) noexcept override {
      moved = 0;
      setError(errSystem, true);
      return false;
    }
  };
  Job job;
  ptTicket* t = job.ticket(markup("<psf:Property name=\"psk:JobX\"/>"));
  ASSERT_TRUE(t->digest());
  FailingSink sink;
  EXPECT_FALSE(t->writeXml(&sink));
  EXPECT_FALSE(t->writeXml(nullptr));
}

}  // namespace
