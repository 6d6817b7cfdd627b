// The ICC profile object: every profile Debian installs reads, equals LittleCMS's raw tags and writes back
// byte for byte; edits give profiles LittleCMS reads; hostile profiles are refused without leaks.
#include <gtest/gtest.h>

#include "color/cmm_profile.h"
#include "color/cmm_spaces.h"
#include "color/cmm_stream.h"
#include "tests/color/color_kit.h"
#include "tests/color/profile_kit.h"

namespace {

using ptest::Bytes;

// Drives a profile object through its interface table and judges it by the bytes that went in, by
// LittleCMS's reading of the written file and by offsets worked out by hand. Bytes enter through
// ptest::read and leave through ptest::write. The context, the counting heap and the pending error
// come from the Engine base; a test that provokes an error clears it before writing again, and
// releases the handles it read or created.
class Profile : public ctest::Engine {
 protected:
  cmmProfileIface* iface(cmmHandle* p) { return cmmProfileOf(p); }
  // Asks twice: a null buffer yields just the size in n, then a buffer of that size is filled. A
  // missing tag leaves n at 0 and gives an empty result.
  Bytes tag(cmmHandle* p, uint32_t sig) {
    uint32_t n = 0;
    iface(p)->getTag(&ctx, p, sig, &n, nullptr);
    Bytes b(n);
    if (n) iface(p)->getTag(&ctx, p, sig, &n, b.data());
    return b;
  }
  cmmIccHeader header(cmmHandle* p) {
    cmmIccHeader h;
    iface(p)->getHeader(&ctx, p, &h);
    return h;
  }
  // Writes the profile to a file of the test's folder; answers LittleCMS's tags of it.
  ptest::LcmsTags lcmsOf(cmmHandle* p) {
    const std::string path = dir.file("p" + std::to_string(++files) + ".icc");
    ptest::save(path, ptest::write(&ctx, p));
    return ptest::lcmsTags(path);
  }
  tsupport::TempDir dir{"tovrel_profile_"};
  int files = 0;
};

TEST_F(Profile, EverySystemProfileReadsAndWritesBackAsLittleCmsSeesIt) {
  const auto paths = ptest::systemProfiles();
  // Without this floor an empty package listing would let the loop run zero times and the test
  // pass unchecked.
  ASSERT_GE(paths.size(), 30u) << "icc-profiles-free and colord-data are expected";
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    const Bytes file = ptest::load(path);
    cmmHandle p;
    // read takes its bytes by value and they are gone when it returns, so the writes below also
    // show that the profile keeps its own copy.
    ASSERT_EQ(ptest::read(&ctx, &p, file), 0u);
    const cmmIccHeader h = header(&p);
    // The comparison below slices the file at h.size; a larger size would form a range past the
    // vector's end.
    ASSERT_LE(h.size, file.size());
    // Untouched, the profile writes back as it was read (its declared bytes).
    const Bytes back = ptest::write(&ctx, &p);
    EXPECT_TRUE(back == Bytes(file.begin(), file.begin() + h.size));
    const ptest::LcmsTags theirs = ptest::lcmsTags(path);
    ASSERT_GE(theirs.count, 0);
    uint32_t count = 0;
    iface(&p)->getTagCount(&ctx, &p, &count);
    EXPECT_EQ(int(count), theirs.count);
    for (const auto& [sig, hex] : theirs.raw) {
      const Bytes mine = tag(&p, sig);
      EXPECT_EQ(ctest::hex(mine.data(), mine.size()), hex) << ptest::sigText(sig);
    }
    const ptest::LcmsTags again = lcmsOf(&p);
    EXPECT_EQ(again.count, theirs.count);
    EXPECT_TRUE(again.raw == theirs.raw);
    cmmHandleRelease(&ctx, &p);
  }
}

TEST_F(Profile, EmptyProfileAndTagEditsKeepTheLayout) {
  cmmHandle p;
  cmmProfileCreate(&ctx, &p, 0);
  ASSERT_FALSE(cmmFailed(&ctx));
  Bytes empty = ptest::write(&ctx, &p);
  ASSERT_EQ(empty.size(), 132u);
  EXPECT_EQ(empty[0] << 24 | empty[1] << 16 | empty[2] << 8 | empty[3], 132);
  EXPECT_EQ(std::string(empty.begin() + 36, empty.begin() + 40), "acsp");

  const uint32_t a = cmmSig("aaaa"), b = cmmSig("bbbb");
  iface(&p)->setTag(&ctx, &p, a, 5, "hello");
  uint32_t size, offset, sig;
  iface(&p)->getTagByIndex(&ctx, &p, 0, &sig, &size, &offset);
  // 132 fixed bytes, one 12-byte entry and 5 data bytes padded to 8 make 152. The data starts
  // behind the table at 144, and the entry keeps the unpadded size.
  EXPECT_EQ(header(&p).size, 152u);
  EXPECT_EQ(offset, 144u);
  EXPECT_EQ(size, 5u);
  Bytes w = ptest::write(&ctx, &p);
  ASSERT_EQ(w.size(), 152u);
  EXPECT_EQ(Bytes(w.begin() + 144, w.end()), (Bytes{'h', 'e', 'l', 'l', 'o', 0, 0, 0}));

  iface(&p)->setTag(&ctx, &p, b, 5, "xyzzy");
  iface(&p)->findTag(&ctx, &p, b, &size, &offset);
  // The second entry moves the table's end to 132 + 24 = 156, and the new data goes there, ahead
  // of the older tag. That one shifts from 144 by 12 + 8 to 164, so offsets taken before an edit
  // are stale after it.
  EXPECT_EQ(offset, 156u);
  iface(&p)->findTag(&ctx, &p, a, &size, &offset);
  EXPECT_EQ(offset, 164u);

  iface(&p)->setTag(&ctx, &p, a, 10, "0123456789");
  EXPECT_EQ(header(&p).size, 132u + 24 + 8 + 12);
  EXPECT_EQ(tag(&p, a), Bytes({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));
  EXPECT_EQ(tag(&p, b), Bytes({'x', 'y', 'z', 'z', 'y'}));

  // A buffer larger than the tag is filled with zeros behind it.
  uint8_t big[8];
  std::memset(big, 0xee, sizeof big);
  // n carries the capacity in and the tag's true size out; the 0xee fill proves that the trailing
  // zeros come from the call.
  uint32_t n = sizeof big;
  iface(&p)->getTag(&ctx, &p, b, &n, big);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(Bytes(big, big + 8), (Bytes{'x', 'y', 'z', 'z', 'y', 0, 0, 0}));

  // A second entry sharing b's data: removing b keeps the data for it.
  iface(&p)->findTag(&ctx, &p, b, &size, &offset);
  iface(&p)->setTagEntry(&ctx, &p, cmmSig("cccc"), size, offset);
  // Size 0 with a null pointer removes a tag; its data must stay while another entry points at it.
  iface(&p)->setTag(&ctx, &p, b, 0, nullptr);
  EXPECT_EQ(tag(&p, cmmSig("cccc")), Bytes({'x', 'y', 'z', 'z', 'y'}));
  EXPECT_TRUE(tag(&p, b).empty());
  iface(&p)->setTag(&ctx, &p, a, 0, nullptr);
  uint32_t count = 0;
  iface(&p)->getTagCount(&ctx, &p, &count);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(header(&p).size, 132u + 12 + 8);
  EXPECT_FALSE(cmmFailed(&ctx));
  cmmHandleRelease(&ctx, &p);
}

TEST_F(Profile, EditedProfilesReadInLittleCms) {
  // sRGB from colord, edited: a tag replaced, one removed, one added, one shared, one reserved.
  cmmHandle p;
  ASSERT_EQ(ptest::read(&ctx, &p, ptest::load("/usr/share/color/icc/colord/sRGB.icc")), 0u);
  const Bytes red = tag(&p, cmmSig("rXYZ"));
  ASSERT_EQ(red.size(), 20u);
  const Bytes wtpt = tag(&p, cmmSig("wtpt"));
  iface(&p)->setTag(&ctx, &p, cmmSig("bkpt"), uint32_t(wtpt.size()), wtpt.data());
  iface(&p)->setTag(&ctx, &p, cmmSig("cprt"), 0, nullptr);
  // The type signature, four reserved zeros and a NUL-terminated string, 17 bytes. Padding in the
  // file must not show in the raw tag compared below.
  Bytes text = {'t', 'e', 'x', 't', 0, 0, 0, 0, 'n', 'e', 'w', ' ', 'd', 'e', 's', 'c', 0};
  iface(&p)->setTag(&ctx, &p, cmmSig("dmnd"), uint32_t(text.size()), text.data());
  uint32_t size, offset;
  // Looked up after the other edits, since they may shift the data and leave an earlier offset
  // pointing at other bytes.
  iface(&p)->findTag(&ctx, &p, cmmSig("rXYZ"), &size, &offset);
  iface(&p)->setTagEntry(&ctx, &p, cmmSig("lumi"), size, offset);
  ASSERT_FALSE(cmmFailed(&ctx));
  const ptest::LcmsTags t = lcmsOf(&p);
  EXPECT_EQ(t.raw.count(cmmSig("cprt")), 0u);
  EXPECT_EQ(t.raw.at(cmmSig("bkpt")), ctest::hex(wtpt.data(), wtpt.size()));
  EXPECT_EQ(t.raw.at(cmmSig("dmnd")), ctest::hex(text.data(), text.size()));
  EXPECT_EQ(t.raw.at(cmmSig("lumi")), ctest::hex(red.data(), red.size()));
  EXPECT_EQ(t.raw.at(cmmSig("rXYZ")), ctest::hex(red.data(), red.size()));

  // A tag reserved without data counts in the declared size only; giving it data later makes it real.
  const uint32_t before = header(&p).size, held = cmmProfileHeld(&p);
  iface(&p)->setTag(&ctx, &p, cmmSig("A2B0"), 30, nullptr);
  // A size with a null pointer reserves room: the declared size grows by a 12-byte entry and 30
  // bytes padded to 32, the held bytes by the entry alone.
  EXPECT_EQ(header(&p).size, before + 12 + 32);
  EXPECT_EQ(cmmProfileHeld(&p), held + 12);
  iface(&p)->findTag(&ctx, &p, cmmSig("A2B0"), &size, &offset);
  EXPECT_EQ(offset, before + 12);
  iface(&p)->setTag(&ctx, &p, cmmSig("A2B0"), 0, nullptr);
  EXPECT_EQ(header(&p).size, before);
  EXPECT_EQ(cmmProfileHeld(&p), held);
  cmmHandleRelease(&ctx, &p);
}

TEST_F(Profile, ReservedBytesWriteBackAsRead) {
  Bytes file = ptest::makeProfile(cmmSig("mntr"), CMM_SPACE_RGB, CMM_SPACE_XYZ, {{cmmSig("zzzz"), {1, 2, 3, 4}}});
  // Each byte gets its own index as value, so a dropped, zeroed or shifted byte shows in the
  // comparison.
  for (size_t i = 100; i < 128; ++i) file[i] = uint8_t(i);
  cmmHandle p;
  ASSERT_EQ(ptest::read(&ctx, &p, file), 0u);
  EXPECT_TRUE(ptest::write(&ctx, &p) == file);
  cmmHandleRelease(&ctx, &p);
}

TEST_F(Profile, SpaceProfileIdentifierIsTheDigestOfItsBytes) {
  cmmHandle p;
  cmmSpaceProfileCreate(&ctx, &p, CMM_SPACE_SRGB);
  ASSERT_FALSE(cmmFailed(&ctx));
  const cmmIccHeader h = header(&p);
  EXPECT_EQ(h.deviceClass, cmmSig("spac"));
  EXPECT_EQ(h.colorSpace, CMM_SPACE_SRGB);
  EXPECT_EQ(h.pcs, CMM_SPACE_LAB);
  Bytes w = ptest::write(&ctx, &p);
  ASSERT_EQ(w.size(), 132u);
  const std::string id = ctest::hex(w.data() + 84, 16);
  // The digest is taken with its own field, bytes 84 to 99, set to zero. md5sum prints it as the
  // first 32 characters.
  std::fill(w.begin() + 84, w.begin() + 100, 0);
  const std::string path = dir.file("zeroed.icc");
  ptest::save(path, w);
  const std::string md5 = tsupport::run("md5sum " + tsupport::quote(path));
  EXPECT_EQ(md5.substr(0, 32), id);
  cmmHandleRelease(&ctx, &p);
  cmmSpaceProfileCreate(&ctx, &p, CMM_SPACE_RGB);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  EXPECT_EQ(p.payload, nullptr);
}

// One way to damage a valid profile, and the error the read must then report.
struct Hostile {
  const char* name;
  void (*mutate)(Bytes&);
  uint32_t code;
};

// Offsets refer to the two-tag profile of the test below: count at 128, first entry's offset at
// 136 and size at 140, data from 156, 188 bytes in all. The count 0x15555556 times 12 is 2^32 + 8,
// which wraps to 8 in 32 bits. A stream that ends inside the 128-byte header gives the read error;
// one that ends later falls short of the declared size instead.
const Hostile kHostile[] = {
    {"declared size beyond the stream", [](Bytes& b) { ptest::put32(b, 0, uint32_t(b.size() + 4)); },
     CMM_ERR_NOT_PROFILE},
    {"declared size below the table", [](Bytes& b) { ptest::put32(b, 0, 140); }, CMM_ERR_NOT_PROFILE},
    {"tag count overflowing the table size", [](Bytes& b) { ptest::put32(b, 128, 0x15555556); },
     CMM_ERR_NOT_PROFILE},
    {"huge tag count", [](Bytes& b) { ptest::put32(b, 128, 0xffffffff); }, CMM_ERR_NOT_PROFILE},
    {"entry offset outside", [](Bytes& b) { ptest::put32(b, 136, 0xfffffff0); }, CMM_ERR_NOT_PROFILE},
    {"entry size outside", [](Bytes& b) { ptest::put32(b, 140, 0x7fffffff); }, CMM_ERR_NOT_PROFILE},
    {"entry reaching one byte past", [](Bytes& b) { ptest::put32(b, 140, uint32_t(b.size()) - 144 + 1); },
     CMM_ERR_NOT_PROFILE},
    {"no magic", [](Bytes& b) { b[36] = 'x'; }, CMM_ERR_NOT_PROFILE},
    {"truncated before the magic", [](Bytes& b) { b.resize(30); }, CMM_ERR_READ},
    {"truncated after the magic", [](Bytes& b) { b.resize(100); }, CMM_ERR_READ},
    {"truncated table", [](Bytes& b) { b.resize(134); }, CMM_ERR_NOT_PROFILE},
    {"truncated data", [](Bytes& b) { b.pop_back(); }, CMM_ERR_NOT_PROFILE},
};

TEST_F(Profile, HostileProfilesAreRefused) {
  const Bytes good = ptest::makeProfile(cmmSig("mntr"), CMM_SPACE_RGB, CMM_SPACE_XYZ,
                                        {{cmmSig("aaaa"), Bytes(24, 7)}, {cmmSig("bbbb"), Bytes(8, 1)}});
  cmmHandle p;
  const long base = heap.live;  // the context's own block
  ASSERT_EQ(ptest::read(&ctx, &p, good), 0u);
  cmmHandleRelease(&ctx, &p);
  for (const Hostile& c : kHostile) {
    SCOPED_TRACE(c.name);
    Bytes b = good;
    c.mutate(b);
    EXPECT_EQ(ptest::read(&ctx, &p, b), c.code);
    // A refused read leaves no payload, so the loop releases nothing and the live count must be
    // back at the baseline.
    EXPECT_EQ(p.payload, nullptr);
    EXPECT_EQ(heap.live, base);
  }
  // Overlapping tags are legal (shared data) and read.
  Bytes shared = good;
  // The second entry's offset field is at 148; the value 156 lays its 8 bytes over the first tag's
  // 24.
  ptest::put32(shared, 148, 144 + 12);
  EXPECT_EQ(ptest::read(&ctx, &p, shared), 0u);
  cmmHandleRelease(&ctx, &p);
}

TEST_F(Profile, AllocationFailuresLeaveNothingAndEditsUnchanged) {
  const Bytes file = ptest::load("/usr/share/color/icc/colord/sRGB.icc");
  cmmHandle p;
  const long base = heap.live;
  // Each round fails a later allocation, until the read succeeds because it makes fewer than n;
  // that ends the loop.
  for (long n = 1; n < 4; ++n) {
    Bytes copy = file;
    cmmHandle stream;
    cmmStreamOpenMemory(&ctx, &stream, uint32_t(copy.size()), copy.data(), 0, 0);
    cmmHandleInit(&ctx, &p, 0);
    // Armed after the stream is open, so the failure falls in the read and not in the setup.
    heap.failNext(n);
    cmmProfileRead(&ctx, &p, &stream);
    heap.failAt = 0;
    const uint32_t code = cmmFailed(&ctx) ? error() : 0;
    clear();
    cmmHandleRelease(&ctx, &stream);
    if (code == 0) {
      cmmHandleRelease(&ctx, &p);
      break;
    }
    EXPECT_EQ(code, CMM_ERR_NOMEM);
    EXPECT_EQ(heap.live, base);
  }
  ASSERT_EQ(ptest::read(&ctx, &p, file), 0u);
  const Bytes before = ptest::write(&ctx, &p);
  heap.failNext(1);
  iface(&p)->setTag(&ctx, &p, cmmSig("newt"), 8, "12345678");
  heap.failAt = 0;
  EXPECT_EQ(error(), CMM_ERR_NOMEM);
  // write expects a context without an error, so the failure is cleared before the bytes are
  // compared.
  clear();
  EXPECT_TRUE(ptest::write(&ctx, &p) == before);
  cmmHandleRelease(&ctx, &p);
}

}  // namespace
