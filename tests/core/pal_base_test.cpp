// Memory, Base64, files, mapping and the small system services of the platform layer.
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core_test_util.h"
#include "platform/pal.h"

using coretest::TempDir;

TEST(PalMemory, AlignedBlocksForEveryAlignment) {
  for (uint32_t k = 0; k <= 12; ++k) {
    const uintptr_t align = uintptr_t{1} << (k < 2 ? 2 : k);
    for (size_t size : {size_t{0}, size_t{1}, size_t{7}, size_t{100}, size_t{4096}}) {
      // Several blocks per case so different heap start addresses are seen.
      std::vector<void*> blocks;
      for (int i = 0; i < 8; ++i) {
        void* p = palAllocAligned(size, k);
        ASSERT_NE(p, nullptr) << "k=" << k;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u) << "k=" << k << " size=" << size;
        memset(p, 0xA5, size);  // the whole block is usable (ASan checks the bounds)
        uint32_t distance;
        memcpy(&distance, static_cast<char*>(p) - 4, 4);
        EXPECT_GE(distance, 4u);
        EXPECT_LE(distance, align + 4);
        blocks.push_back(p);
      }
      for (void* p : blocks) palFreeAligned(p);
    }
  }
  palFreeAligned(nullptr);
}

// Large blocks around the size from which they are taken in whole 2 MB extents, and alignments up to
// twice an extent: aligned as asked, usable to their last byte, and, where the extent can serve the
// alignment, stored from an extent boundary (no part of the block left to 4 KB pages).
TEST(PalMemory, LargeBlocksAreAlignedAndStartOnAnExtent) {
  constexpr size_t kExtent = size_t{2} << 20;
  for (uint32_t k : {2u, 4u, 12u, 21u, 22u}) {
    const uintptr_t align = uintptr_t{1} << k;
    for (size_t size : {2 * kExtent - 100, 2 * kExtent, 2 * kExtent + 1, 5 * kExtent + 12345}) {
      auto* p = static_cast<unsigned char*>(palAllocAligned(size, k));
      ASSERT_NE(p, nullptr) << "k=" << k << " size=" << size;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u) << "k=" << k << " size=" << size;
      memset(p, 0x5A, size);
      uint32_t distance;
      memcpy(&distance, p - 4, 4);
      EXPECT_GE(distance, 4u);
      EXPECT_LE(distance, align + 4);
      if (size + align + 4 >= 2 * kExtent && align <= kExtent) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p - distance) % kExtent, 0u) << "k=" << k << " size=" << size;
      }
      palFreeAligned(p);
    }
  }
}

TEST(PalMemory, CallocZeroes) {
  auto* p = static_cast<unsigned char*>(palCalloc(333));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 333; ++i) EXPECT_EQ(p[i], 0);
  palFree(p);
}

// ---- Base64 ---------------------------------------------------------------------------------

TEST(PalBase64, AgreesWithPythonForEveryLength) {
  std::mt19937 rng(12345);
  std::vector<std::string> inputs;
  std::string hexLines;
  for (int len = 0; len <= 300; ++len) {
    std::string b(static_cast<size_t>(len), '\0');
    for (char& c : b) c = static_cast<char>(rng() & 0xFF);
    inputs.push_back(b);
    static const char* hx = "0123456789abcdef";
    for (unsigned char c : b) {
      hexLines += hx[c >> 4];
      hexLines += hx[c & 15];
    }
    hexLines += '\n';
  }
  TempDir dir;
  coretest::writeFile(dir.file("in.txt"), hexLines);
  const std::string out = coretest::run(
      "/usr/bin/python3 -c \"import base64,sys\nfor l in open(sys.argv[1]):\n"
      " print(base64.b64encode(bytes.fromhex(l.strip())).decode())\" '" + dir.file("in.txt") + "'");
  std::vector<std::string> expected;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    expected.push_back(out.substr(pos, nl - pos));
    pos = nl + 1;
  }
  ASSERT_EQ(expected.size(), inputs.size());
  for (size_t len = 0; len < inputs.size(); ++len) {
    const std::string& b = inputs[len];
    std::u16string enc(palBase64EncodedSize(b.size()), u'?');
    const size_t n = palBase64EncodeW(palBase64Alphabet, b.data(), b.size(), enc.data());
    EXPECT_EQ(n, (len + 2) / 3 * 4);
    EXPECT_EQ(n % 4, 0u);
    EXPECT_EQ(coretest::u8(enc.substr(0, n)), expected[len]) << "length " << len;
    // Decode python's text back.
    std::u16string py = coretest::u16(expected[len]);
    std::string dec(py.size() / 4 * 3 + 1, '\0');
    const size_t m = palBase64DecodeW(palBase64DecodeTable, py.data(), py.size(), dec.data());
    ASSERT_EQ(m, b.size()) << "length " << len;
    EXPECT_EQ(dec.substr(0, m), b) << "length " << len;
  }
}

TEST(PalBase64, PaddingAndIncompleteGroups) {
  struct Case {
    const char16_t* text;
    std::string bytes;
  } cases[] = {
      {u"TQ==", "M"},
      {u"TWE=", "Ma"},
      {u"TWFu", "Man"},
      {u"TWFuTQ==", "ManM"},
      {u"TWFuTW", "Man"},   // trailing incomplete group ignored
      {u"TWF", ""},
      {u"", ""},
  };
  for (const Case& c : cases) {
    const size_t len = std::char_traits<char16_t>::length(c.text);
    unsigned char out[16] = {};
    const size_t n = palBase64DecodeW(palBase64DecodeTable, c.text, len, out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.bytes) << coretest::u8(c.text);
  }
  // Units are reduced to 7 bits: U+0154 reads as 'T' (0x54).
  const char16_t odd[] = {0x0154, u'Q', u'=', u'=', 0};
  unsigned char out[4];
  ASSERT_EQ(palBase64DecodeW(palBase64DecodeTable, odd, 4, out), 1u);
  EXPECT_EQ(out[0], 'M');
}

// ---- Files ----------------------------------------------------------------------------------

namespace {
std::string readAll(HANDLE h) {
  std::string s;
  char buf[64];
  DWORD got = 0;
  while (readFileHandle(h, buf, sizeof buf, &got) == 0 && got) s.append(buf, got);
  return s;
}
}  // namespace

TEST(PalFile, CreationValuesSeenThroughStat) {
  TempDir dir;
  struct Case {
    DWORD flags;
    bool existsBefore;
    DWORD error;        // expected result
    bool existsAfter;   // after close
    off_t sizeAfter;    // after writing "xy" when opened for writing
  } cases[] = {
      {PAL_OPEN_READ | PAL_OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, false, 0},
      {PAL_OPEN_READ | PAL_OPEN_EXISTING, true, 0, true, 5},
      {PAL_OPEN_WRITE | PAL_OPEN_ALWAYS, false, 0, true, 2},
      {PAL_OPEN_WRITE | PAL_OPEN_ALWAYS, true, 0, true, 5},  // "xy" over "hello": no truncation
      {PAL_OPEN_WRITE | PAL_OPEN_TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, false, 0},
      {PAL_OPEN_WRITE | PAL_OPEN_TRUNCATE_EXISTING, true, 0, true, 2},
      {PAL_OPEN_WRITE | PAL_OPEN_CREATE_ALWAYS, false, 0, true, 2},
      {PAL_OPEN_WRITE | PAL_OPEN_CREATE_ALWAYS, true, 0, true, 2},
      {PAL_OPEN_WRITE | PAL_OPEN_CREATE_NEW, false, 0, true, 2},
      {PAL_OPEN_WRITE | PAL_OPEN_CREATE_NEW, true, ERROR_FILE_EXISTS, true, 5},
      {PAL_OPEN_WRITE | 0x40, false, ERROR_INVALID_PARAMETER, false, 0},
      {PAL_OPEN_WRITE | 0x60, false, ERROR_INVALID_PARAMETER, false, 0},
      {PAL_OPEN_WRITE | 0x70, true, ERROR_INVALID_PARAMETER, true, 5},
      {PAL_OPEN_WRITE | PAL_OPEN_CREATE_ALWAYS | PAL_OPEN_TEMPORARY, false, 0, false, 0},
      {PAL_OPEN_READ | PAL_OPEN_WRITE | PAL_OPEN_EXISTING | PAL_OPEN_TEMPORARY, true, 0, false, 0},
  };
  int i = 0;
  for (const Case& c : cases) {
    const std::string name = dir.file("f" + std::to_string(i++));
    if (c.existsBefore) coretest::writeFile(name, "hello");
    HANDLE h = reinterpret_cast<HANDLE>(1);
    const DWORD e = palFileOpenA(name.c_str(), c.flags, &h);
    EXPECT_EQ(e, c.error) << "flags 0x" << std::hex << c.flags << " existing " << c.existsBefore;
    EXPECT_EQ(GetLastError(), c.error);
    if (e == 0) {
      if (c.flags & PAL_OPEN_WRITE) {
        DWORD w = 0;
        EXPECT_EQ(palFileWrite(h, "xy", 2, &w), 0u);
        EXPECT_EQ(w, 2u);
      }
      EXPECT_TRUE(coretest::exists(name));  // a temporary file lives until its handle closes
      EXPECT_EQ(palHandleClose(h), 0u);
    } else {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    }
    struct stat st;
    const bool there = stat(name.c_str(), &st) == 0;
    EXPECT_EQ(there, c.existsAfter) << "flags 0x" << std::hex << c.flags;
    if (there && c.existsAfter) {
      EXPECT_EQ(st.st_size, c.sizeAfter) << "flags 0x" << std::hex << c.flags;
    }
  }
}

TEST(PalFile, AppendOpensAtTheEnd) {
  TempDir dir;
  const std::string name = dir.file("a.txt");
  coretest::writeFile(name, "12345");
  HANDLE h;
  ASSERT_EQ(palFileOpenA(name.c_str(), PAL_OPEN_WRITE | PAL_OPEN_EXISTING | PAL_OPEN_APPEND, &h), 0u);
  uint64_t pos = 99;
  EXPECT_EQ(palFileSeek(h, 0, FILE_CURRENT, &pos), 0u);
  EXPECT_EQ(pos, 5u);
  DWORD w;
  EXPECT_EQ(palFileWrite(h, "678", 3, &w), 0u);
  palHandleClose(h);
  EXPECT_EQ(coretest::readFile(name), "12345678");
}

TEST(PalFile, ReadSeekSizeAndWideNames) {
  TempDir dir;
  const std::string name = dir.file("\xC3\xA9t\xC3\xA9.bin");  // "été.bin"
  coretest::writeFile(name, "0123456789");
  const std::u16string wide = coretest::u16(name);
  HANDLE h;
  ASSERT_EQ(palFileOpenW(wide.c_str(), PAL_OPEN_READ, &h), 0u);
  uint64_t size = 0;
  EXPECT_EQ(palFileSize(h, &size), 0u);
  EXPECT_EQ(size, 10u);
  uint64_t pos;
  EXPECT_EQ(palFileSeek(h, -3, FILE_END, &pos), 0u);
  EXPECT_EQ(pos, 7u);
  EXPECT_EQ(readAll(h), "789");
  DWORD got = 5;
  char buf[4];
  EXPECT_EQ(readFileHandle(h, buf, 4, &got), 0u);  // at the end: success, nothing read
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(palFileSeek(h, -20, FILE_BEGIN, &pos), ERROR_NEGATIVE_SEEK);
  DWORD w;
  EXPECT_NE(palFileWrite(h, "x", 1, &w), 0u);  // opened for reading only
  palHandleClose(h);
  EXPECT_EQ(palHandleClose(nullptr), ERROR_INVALID_HANDLE);
}

TEST(PalFile, ErrorsOfMissingPathsAndFolders) {
  TempDir dir;
  HANDLE h;
  EXPECT_EQ(palFileOpenA(dir.file("none/x").c_str(), PAL_OPEN_READ, &h), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(palFileOpenA(dir.file("x").c_str(), PAL_OPEN_READ, &h), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(palFileOpenA(dir.path().c_str(), PAL_OPEN_READ, &h), ERROR_ACCESS_DENIED);
}

TEST(PalFile, PrivateNewFilesAndNoSymlinks) {
  TempDir dir;
  const std::string name = dir.file("p");
  HANDLE h;
  ASSERT_EQ(palFileOpenA(name.c_str(), PAL_OPEN_WRITE | PAL_OPEN_CREATE_NEW | PAL_OPEN_PRIVATE, &h), 0u);
  palHandleClose(h);
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(symlink(name.c_str(), dir.file("link").c_str()), 0);
  EXPECT_NE(palFileOpenA(dir.file("link").c_str(), PAL_OPEN_WRITE | PAL_OPEN_ALWAYS | PAL_OPEN_PRIVATE, &h), 0u);
}

TEST(PalFile, LargeOffsetsInBothWidths) {
  TempDir dir;
  const std::string name = dir.file("big");
  HANDLE h;
  ASSERT_EQ(palFileOpenA(name.c_str(), PAL_OPEN_READ | PAL_OPEN_WRITE | PAL_OPEN_CREATE_ALWAYS, &h), 0u);
  const int64_t far = int64_t{5} << 30;  // 5 GiB, sparse
  uint64_t pos = 0;
  ASSERT_EQ(palFileSeek(h, far, FILE_BEGIN, &pos), 0u);
  EXPECT_EQ(pos, static_cast<uint64_t>(far));
  DWORD w;
  ASSERT_EQ(palFileWrite(h, "z", 1, &w), 0u);
  uint64_t size = 0;
  EXPECT_EQ(palFileSize(h, &size), 0u);
  EXPECT_EQ(size, static_cast<uint64_t>(far) + 1);
  palHandleClose(h);
}

TEST(PalFileMap, ReadOnlyReadWriteAndRefusals) {
  TempDir dir;
  const std::string name = dir.file("m.bin");
  coretest::writeFile(name, "mapped bytes");

  palFileMap* m = nullptr;
  ASSERT_EQ(palFileMapOpen(name.c_str(), PAL_OPEN_READ, uint64_t{0}, &m), 0u);
  EXPECT_EQ(m->size, 12u);
  EXPECT_EQ(std::string(static_cast<const char*>(m->view), 12), "mapped bytes");
  palFileMapClose(m);

  // The two-word size form, read-write: the view is writable and writes reach the file.
  m = nullptr;
  ASSERT_EQ(palFileMapOpen(name.c_str(), PAL_OPEN_READ | PAL_OPEN_WRITE, DWORD{0}, DWORD{0}, &m), 0u);
  memcpy(m->view, "MAPPED", 6);
  palFileMapClose(m);
  EXPECT_EQ(coretest::readFile(name), "MAPPED bytes");

  palFileMap* untouched = reinterpret_cast<palFileMap*>(0x1234);
  EXPECT_EQ(palFileMapOpen(name.c_str(), PAL_OPEN_READ | PAL_OPEN_APPEND, uint64_t{0}, &untouched),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(palFileMapOpen(dir.file("missing").c_str(), PAL_OPEN_READ, uint64_t{0}, &untouched),
            ERROR_FILE_NOT_FOUND);
  coretest::writeFile(dir.file("empty"), "");
  EXPECT_NE(palFileMapOpen(dir.file("empty").c_str(), PAL_OPEN_READ, uint64_t{0}, &untouched), 0u);
  EXPECT_EQ(untouched, reinterpret_cast<palFileMap*>(0x1234));  // not set on failure
  palFileMapClose(nullptr);
}

// ---- Threads, events, locks, TLS ------------------------------------------------------------

TEST(PalThreads, EventsLocksAndThreadLocalSlots) {
  DWORD slot;
  ASSERT_EQ(palTlsAlloc(&slot), 0u);
  int here = 1;
  palTlsSet(slot, &here);

  palLock* lock = nullptr;
  ASSERT_EQ(palLockCreate(&lock), 0u);
  EXPECT_EQ(palLockEnter(lock), 0u);
  EXPECT_EQ(palLockEnter(lock), 0u);  // recursive
  palLockLeave(lock);
  palLockLeave(lock);

  palEvent* go = nullptr;
  ASSERT_EQ(palEventCreate(true, false, &go), 0u);
  EXPECT_EQ(palEventWait(go, 10), WAIT_TIMEOUT);

  struct Shared {
    DWORD slot;
    palLock* lock;
    palEvent* go;
    int counter = 0;
    void* seenSlot = reinterpret_cast<void*>(1);
  } shared{slot, lock, go};
  auto worker = [](void* p) -> DWORD {
    auto* s = static_cast<Shared*>(p);
    void* seen = palTlsGet(s->slot);  // another thread sees its own (empty) slot
    palLockEnter(s->lock);
    s->seenSlot = seen;
    palLockLeave(s->lock);
    if (palEventWait(s->go, INFINITE) != WAIT_OBJECT_0) return 1;
    for (int i = 0; i < 1000; ++i) {
      palLockEnter(s->lock);
      ++s->counter;
      palLockLeave(s->lock);
    }
    return 7;
  };
  palThread* threads[4];
  for (auto& t : threads) ASSERT_EQ(palThreadCreate(worker, &shared, &t), 0u);
  palEventSet(go);
  for (auto& t : threads) {
    DWORD code = 0;
    EXPECT_EQ(palThreadWait(t, INFINITE, &code), WAIT_OBJECT_0);
    EXPECT_EQ(code, 7u);
    palThreadClose(t);
  }
  EXPECT_EQ(shared.counter, 4000);
  EXPECT_EQ(shared.seenSlot, nullptr);
  EXPECT_EQ(palTlsGet(slot), &here);

  // An auto-reset event lets one wait through per signal.
  palEvent* once = nullptr;
  ASSERT_EQ(palEventCreate(false, true, &once), 0u);
  EXPECT_EQ(palEventWait(once, 0), WAIT_OBJECT_0);
  EXPECT_EQ(palEventWait(once, 0), WAIT_TIMEOUT);
  palEventClose(once);
  palEventClose(go);
  palLockFree(lock);
  palLockFree(nullptr);
  palTlsFree(slot);
}

// ---- System information, GUIDs, temp folder, UTF --------------------------------------------

TEST(PalSystem, PhysicalMemoryOverrideAndCpuCount) {
  EXPECT_GE(palCpuCount(), 1u);
  MEMORYSTATUSEX s{};
  EXPECT_FALSE(GlobalMemoryStatusEx(&s));  // dwLength must be set
  s.dwLength = sizeof s;
  ASSERT_TRUE(GlobalMemoryStatusEx(&s));
  EXPECT_GT(s.ullTotalPhys, 0u);
  palSetPhysicalMemory(uint64_t{3} << 30, uint64_t{1} << 30);
  ASSERT_TRUE(GlobalMemoryStatusEx(&s));
  EXPECT_EQ(s.ullTotalPhys, uint64_t{3} << 30);
  EXPECT_EQ(s.ullAvailPhys, uint64_t{1} << 30);
  EXPECT_EQ(s.dwMemoryLoad, 67u);
  palSetPhysicalMemory(0, 0);
  ASSERT_TRUE(GlobalMemoryStatusEx(&s));
  EXPECT_NE(s.ullTotalPhys, uint64_t{3} << 30);
}

TEST(PalSystem, GuidsAreRandomVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    GUID g;
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    EXPECT_EQ(g.Data3 >> 12, 4);
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
    seen.insert(std::string(reinterpret_cast<const char*>(&g), sizeof g));
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(PalSystem, TempFolderAndWindowsPaths) {
  char16_t w[512];
  const DWORD n = palTempPathW(512, w);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(w[n - 1], u'/');
  EXPECT_GT(palTempPathW(1, w), 1u);  // too small: the needed size
  char t[512];
  palTempPathA(512, t);
  const std::string temp = t;
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"C:\\Temp", temp},
      {"c:\\temp\\job001.bmp", temp + "job001.bmp"},
      {"D:/TMP/a/b.txt", temp + "a/b.txt"},
      {"C:\\Other\\x", temp + "Other/x"},
      {"/usr/share/x", "/usr/share/x"},
      {"rel\\dir\\f", "rel/dir/f"},
  };
  for (const Case& c : cases) {
    char out[512];
    ASSERT_TRUE(palMapPathA(c.in, out, sizeof out)) << c.in;
    EXPECT_EQ(std::string(out), c.out) << c.in;
  }
  char tiny[4];
  EXPECT_FALSE(palMapPathA("/usr/share/x", tiny, sizeof tiny));
  // Files named by Windows paths land in the temp folder.
  GUID g;
  CoCreateGuid(&g);
  const std::string leaf = "core_map_" + std::to_string(g.Data1);
  HANDLE h;
  ASSERT_EQ(palFileOpenA(("C:\\Temp\\" + leaf).c_str(), PAL_OPEN_WRITE | PAL_OPEN_CREATE_NEW | PAL_OPEN_TEMPORARY, &h), 0u);
  EXPECT_TRUE(coretest::exists(temp + leaf));
  palHandleClose(h);
  EXPECT_FALSE(coretest::exists(temp + leaf));
}

TEST(PalText, Utf8ConversionsSizedThreeBytesPerUnit) {
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"abc", "abc"},
      {u"\u00e9", "\xC3\xA9"},
      {u"\u20ac\u20ac", "\xE2\x82\xAC\xE2\x82\xAC"},  // 3 bytes per unit: the worst case
      {u"\U0001F600", "\xF0\x9F\x98\x80"},           // a pair: 4 bytes for 2 units
      {std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD"},  // lone surrogate
  };
  for (const Case& c : cases) {
    std::string buf(c.in.size() * 3 + 1, '\xFF');
    const size_t n = palUtf16ToUtf8(c.in.data(), c.in.size(), buf.data(), buf.size());
    ASSERT_NE(n, static_cast<size_t>(-1));
    EXPECT_EQ(buf.substr(0, n), c.out);
    EXPECT_EQ(buf[n], '\0');
    // Back again (the lone surrogate comes back as U+FFFD).
    std::u16string back(c.out.size() + 1, u'\0');
    const size_t m = palUtf8ToUtf16(c.out.data(), c.out.size(), back.data(), back.size());
    back.resize(m);
    if (c.in[0] != 0xD800) {
      EXPECT_EQ(back, c.in);
    }
  }
  char small[3];
  EXPECT_EQ(palUtf16ToUtf8(u"\u20ac", 1, small, sizeof small), static_cast<size_t>(-1));
}
