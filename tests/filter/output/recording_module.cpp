// The recording output module: a test library with the module entries. At initialisation it reads a
// script (the file named by TOVREL_RECORDING_SCRIPT) saying which callback slots to fill, how to answer
// queries and which calls fail, and it logs every call with its records' raw bytes to the script's log.
//
// Script lines (one command each; '#' starts a comment):
//   log PATH                    binary call log (none: nothing is logged)
//   slots all|plain|N...        the slots to fill ("plain": 0-17; "all": 0-35; 6 and 18 never)
//   init RC                     the initialisation's result
//   query CODE RC [HEX]         answer of a query: RC, and HEX copied into the answer (-5 when too small)
//   fail SLOT NTH RC            the NTH call (1-based) of the slot answers RC
//   rc SLOT RC                  every call of the slot answers RC
//   write SLOT HEX              each call of the slot writes these job bytes through VyxJobDataWrite
//   busy MICROSECONDS           the band callback keeps the processor busy that long
//
// Log: "VYOLOG", a 32-bit pointer size, then per call: 32-bit slot (100 initialize, 101 extended initialize,
// 102 deinitialize, 103 module leftovers), 32-bit item count, items {8-bit tag, 32-bit length, bytes}.
// Tags: 'i' 32-bit value, 'r' a record as the module got it with its pointer fields zeroed, 'b' the bytes
// a pointer named, 's' a string (no terminator), 'n' a null pointer. Little-endian throughout.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "services/api/vyo_module.h"
#include "services/api/vyx_api.h"
#ifdef RECORDING_PLAIN
#include "platform/pal_library.h"
#endif

// C linkage keeps the entry names unmangled, and default visibility exports them even when the
// library is built with hidden symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The bytes reach the caller only when rc is 0; with another rc, cbQuery returns the code alone.
struct Answer {
  int32_t rc;
  std::vector<uint8_t> bytes;
};

// Callbacks build an Entry on their own stack without a lock and hand it over whole to write().
// With an empty path, or a file that cannot be opened, m_file stays null and write() does nothing.
class Log {
 public:
  explicit Log(const std::string& path) {
    if (path.empty()) return;
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file) return;
    std::fwrite("VYOLOG", 1, 6, m_file);
    // The records are logged as raw memory, so their size and field offsets depend on the pointer
    // size; a reader needs it to take them apart.
    const uint32_t ptr = sizeof(void*);
    std::fwrite(&ptr, 4, 1, m_file);
  }
  ~Log() {
    if (m_file) std::fclose(m_file);
  }
  bool on() const { return m_file != nullptr; }

  // The items are kept as one run of bytes already in log form. For example i(5) appends the tag,
  // the length 4 and the value 5, nine bytes in all, and raises count by one.
  struct Entry {
    uint32_t slot;
    std::vector<uint8_t> items;
    uint32_t count = 0;
    void add(char tag, const void* p, size_t n) {
      items.push_back(uint8_t(tag));
      const uint32_t len = uint32_t(n);
      const auto* l = reinterpret_cast<const uint8_t*>(&len);
      items.insert(items.end(), l, l + 4);
      // With n at 0 the item is just a tag and a zero length, and p is not touched, so it may be
      // null.
      if (n) items.insert(items.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
      ++count;
    }
    // Keeps the low 32 bits. A negative result survives as two's complement (-5 is stored as
    // 0xFFFFFFFB), while a pointer-sized argument loses its upper half.
    Entry& i(int64_t v) {
      const uint32_t x = uint32_t(v);
      add('i', &x, 4);
      return *this;
    }
    // A null string and an empty one stay distinct: the first is tagged 'n', the second 's' with
    // length 0.
    Entry& s(const char* t) {
      if (t)
        add('s', t, std::strlen(t));
      else
        add('n', nullptr, 0);
      return *this;
    }
    // A null pointer is logged as 'n' whatever n says, so a size that disagrees with it shows only
    // in the separately logged size item.
    Entry& b(const void* p, size_t n) {
      if (p)
        add('b', p, n);
      else
        add('n', nullptr, 0);
      return *this;
    }
    // A record with the pointer fields at the given offsets zeroed.
    template <class R>
    Entry& r(const R& rec, std::initializer_list<size_t> pointers) {
      // The record belongs to the caller and is const, so the pointers are cleared in a copy.
      // Addresses would differ from run to run, and what they name is logged as items of its own.
      uint8_t copy[sizeof(R)];
      std::memcpy(copy, &rec, sizeof(R));
      for (size_t at : pointers) std::memset(copy + at, 0, sizeof(void*));
      add('r', copy, sizeof copy);
      return *this;
    }
  };

  void write(const Entry& e) {
    if (!m_file) return;
    // The lock spans all the writes of an entry. Without it, calls from the worker thread could
    // land between another entry's header and its items.
    std::lock_guard<std::mutex> g(m_lock);
    std::fwrite(&e.slot, 4, 1, m_file);
    std::fwrite(&e.count, 4, 1, m_file);
    if (!e.items.empty()) std::fwrite(e.items.data(), 1, e.items.size(), m_file);
    // Flushing after each entry lets the log be read while the module is still loaded, and keeps
    // the calls made before a crash.
    std::fflush(m_file);
  }

 private:
  std::FILE* m_file = nullptr;
  std::mutex m_lock;
};

using JobDataWriteFn = int32_t (*)(void*, const void*, uint32_t);

// One context belongs to each successful initialisation and lives until VyoDeinitialize deletes
// it. The script's settings are filled in before the callbacks are handed out and are only read
// afterwards; calls, blocks and unknownFrees change later and need the lock.
struct Context {
  std::unique_ptr<Log> log;
  void* writer = nullptr;
  JobDataWriteFn jobDataWrite = nullptr;
  std::set<uint32_t> slots;
  std::map<uint32_t, Answer> answers;
  std::map<uint32_t, std::map<uint32_t, int32_t>> fails;  // slot -> nth -> rc
  std::map<uint32_t, int32_t> rcs;
  std::map<uint32_t, std::vector<uint8_t>> writes;
  std::map<uint32_t, uint32_t> calls;
  uint32_t busyMicros = 0;
  int32_t initRc = 0;
  std::mutex lock;                     // calls and blocks: the band slots run on the worker thread
  std::set<void*> blocks;              // band blocks from slot 34 not yet freed
  // Counts the blocks given to slot 35 that are not in the set above; VyoDeinitialize logs the
  // total.
  uint32_t unknownFrees = 0;

  // The answer of this call of the slot (counts the call), after any scripted job write.
  int32_t result(uint32_t slot, Log::Entry& e) {
    int32_t rc = 0;
    {
      // The lock covers the counting and lookup only. It is released before the job write below,
      // which runs code outside the module: if that led to another callback on this thread, the
      // mutex could not be taken twice.
      std::lock_guard<std::mutex> g(lock);
      const uint32_t n = ++calls[slot];
      // The slot's standing result is taken first and an answer for this very call replaces it.
      // With "rc 1 -3" and "fail 1 2 -7" the first three bands answer -3, -7, -3.
      if (auto r = rcs.find(slot); r != rcs.end()) rc = r->second;
      if (auto f = fails.find(slot); f != fails.end())
        if (auto nth = f->second.find(n); nth != f->second.end()) rc = nth->second;
    }
    // The result of a job write becomes an item just before rc, so calls of such a slot have one
    // item more. Without a write function the line in the script has no effect.
    if (auto w = writes.find(slot); w != writes.end() && jobDataWrite)
      e.i(jobDataWrite(writer, w->second.data(), uint32_t(w->second.size())));
    e.i(rc);
    if (log) log->write(e);
    return rc;
  }
};

// Takes two digits at a time and drops an odd last one, so "0A1" gives the single byte 10. A pair
// that does not start as a number makes stoul throw, which ends in the handler of initialize().
std::vector<uint8_t> hexBytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Without the environment variable no slot is chosen and nothing is logged, so the module
// initialises with every callback null. Unknown commands are skipped without an error.
void readScript(Context& c) {
  const char* path = std::getenv("TOVREL_RECORDING_SCRIPT");
  std::string logPath;
  if (path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
      std::istringstream words(line);
      std::string cmd;
      if (!(words >> cmd)) continue;
      if (cmd == "log") {
        words >> logPath;
      } else if (cmd == "slots") {
        std::string w;
        // Words and repeated lines add up: "slots plain 34 35" fills 0 to 17 and the two band
        // memory slots.
        while (words >> w) {
          if (w == "all" || w == "plain")
            for (uint32_t i = 0; i < (w == "all" ? 36u : 18u); ++i) c.slots.insert(i);
          else
            c.slots.insert(uint32_t(std::stoul(w)));
        }
      } else if (cmd == "init") {
        words >> c.initRc;
      } else if (cmd == "query") {
        // A missing HEX leaves the answer empty, which suits queries answered by their code alone.
        // A later line for the same code replaces the earlier one.
        uint32_t code;
        Answer a{};
        std::string hex;
        words >> code >> a.rc >> hex;
        a.bytes = hexBytes(hex);
        c.answers[code] = a;
      } else if (cmd == "fail") {
        uint32_t slot, nth;
        int32_t rc;
        words >> slot >> nth >> rc;
        // Lines for the same slot add up as long as NTH differs, so several separate calls can be
        // made to fail.
        c.fails[slot][nth] = rc;
      } else if (cmd == "rc") {
        uint32_t slot;
        int32_t rc;
        words >> slot >> rc;
        c.rcs[slot] = rc;
      } else if (cmd == "write") {
        uint32_t slot;
        std::string hex;
        words >> slot >> hex;
        c.writes[slot] = hexBytes(hex);
      } else if (cmd == "busy") {
        words >> c.busyMicros;
      }
    }
  }
  // The callback table has no function for these two slots, so they are taken out even if "all" or
  // a number named them.
  c.slots.erase(6);
  c.slots.erase(18);
  // The log is opened after the whole script is read, since the log line may stand anywhere in it.
  // From here on the log object exists, though it may be switched off.
  c.log = std::make_unique<Log>(logPath);
}

Context* ctxOf(void* p) { return static_cast<Context*>(p); }
Log::Entry entry(uint32_t slot) { return Log::Entry{slot, {}, 0}; }

// ---- the callbacks ----

void cbFinish(void* ctx) {
  // This callback returns nothing, so a scripted result for slot 0 shows up in the log but cannot
  // reach the caller.
  auto e = entry(0);
  ctxOf(ctx)->result(0, e);
}

int32_t cbBand(void* ctx, const VyoRaster* r) {
  Context& c = *ctxOf(ctx);
  auto e = entry(1);
  // The rows are gathered only when there is a log, so a run without one does not pay for copying
  // each band.
  if (c.log && c.log->on()) {
    VyoRaster copy = *r;
    // The plane pointers are cleared here in a loop, which is why r() gets no offsets below.
    for (uint32_t i = 0; i < kVyxMaxPlanes; ++i) copy.planes[i].data = nullptr;
    e.r(copy, {});
    for (uint32_t i = 0; i < r->count && i < kVyxMaxPlanes; ++i) {
      const VyoPlane& p = r->planes[i];
      std::vector<uint8_t> rows;
      // Bytes of a row that hold pixels, rounded up: 100 pixels of 1 bit need (100 + 7) / 8 = 13.
      // The rest of the stride is padding with no defined content and stays out of the log.
      const size_t used = (size_t(p.width) * p.bits + 7) / 8;
      if (p.data)
        for (uint32_t y = 0; y < p.height; ++y) {
          const uint8_t* row = static_cast<const uint8_t*>(p.data) + size_t(y) * p.stride;
          rows.insert(rows.end(), row, row + used);
        }
      e.b(p.data ? rows.data() : nullptr, rows.size());
    }
  }
  if (c.busyMicros) {
    // A loop on the clock, not a sleep, so the thread really uses processor time. It runs before
    // result(), so the call is counted and logged after the delay.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(c.busyMicros);
    while (std::chrono::steady_clock::now() < until) {
    }
  }
  return c.result(1, e);
}

int32_t cbColorConvert(void* ctx, uint32_t format, uint8_t* hint, uint32_t count, const uint8_t* color,
                       uint8_t* device) {
  auto e = entry(2);
  // Three colour bytes are logged whatever count says, so item 3 has a fixed length. A null hint
  // is logged as 0, the same as a hint of 0.
  e.i(format).i(hint ? *hint : 0).i(count).b(color, 3);
  // One recognisable device byte: the blue byte inverted, as a gray module's ink would be.
  if (device) device[0] = uint8_t(color[0] ^ 0xFF);
  return ctxOf(ctx)->result(2, e);
}
// The rasters are neither logged nor written: the destination keeps what the caller put there,
// even when the answer is 0. The texture callbacks and the extended colour and image ones leave
// their outputs alone in the same way.
int32_t cbImageConvert(void* ctx, uint32_t hint, const VyoRaster*, VyoRaster*) {
  auto e = entry(3);
  e.i(hint);
  return ctxOf(ctx)->result(3, e);
}
int32_t cbDocumentBegin(void* ctx, const char* jobName, uint32_t color, uint32_t reserved, uint32_t copies,
                        uint32_t size, void* data) {
  auto e = entry(4);
  e.s(jobName).i(color).i(reserved).i(copies).i(size).b(data, size);
  return ctxOf(ctx)->result(4, e);
}
int32_t cbDocumentEnd(void* ctx, uint32_t size, void* data) {
  auto e = entry(5);
  e.i(size).b(data, size);
  return ctxOf(ctx)->result(5, e);
}
int32_t cbJobBegin(void* ctx, uint32_t jobId) {
  auto e = entry(7);
  e.i(jobId);
  return ctxOf(ctx)->result(7, e);
}
int32_t cbJobEnd(void* ctx) {
  auto e = entry(8);
  return ctxOf(ctx)->result(8, e);
}
int32_t cbSideBegin(void* ctx, uint32_t color, VyoRect rect, uint32_t hint, uint32_t size, void* data) {
  auto e = entry(9);
  e.i(color).r(rect, {}).i(hint).i(size).b(data, size);
  return ctxOf(ctx)->result(9, e);
}
int32_t cbSideBlank(void* ctx, uint32_t size, void* data) {
  auto e = entry(10);
  e.i(size).b(data, size);
  return ctxOf(ctx)->result(10, e);
}
int32_t cbSideEnd(void* ctx) {
  auto e = entry(11);
  return ctxOf(ctx)->result(11, e);
}
// Does not go through result(), so "rc", "fail" and "write" lines have no effect on slot 12; its
// answers come from the "query" lines.
int32_t cbQuery(void* ctx, uint32_t code, uint32_t inSize, const void* input, uint32_t* outSize, void* out) {
  Context& c = *ctxOf(ctx);
  auto e = entry(12);
  e.i(code).i(inSize);
  // These requests hold pointers, so they are logged as a cleared record followed by the data they
  // name. The size check keeps a shorter input from being read as a full record; it is logged as
  // plain bytes instead.
  if ((code == VYO_QUERY_MEDIA_FORMAT || code == VYO_QUERY_SIDE_MEDIA_OVERRIDE) && input &&
      inSize >= sizeof(VyoMediaRequest)) {
    const auto& m = *static_cast<const VyoMediaRequest*>(input);
    e.r(m, {offsetof(VyoMediaRequest, driverData), offsetof(VyoMediaRequest, ticket)})
        .b(m.driverData, m.driverDataSize)
        .b(m.ticket, m.ticketSize);
  } else {
    e.b(input, inSize);
  }
  // Logged before the answer overwrites it, so this is the room the caller offered.
  e.i(outSize ? *outSize : 0);
  // The answer to a code the script does not mention.
  int32_t rc = VYO_ERR_BADQUERY;
  if (auto a = c.answers.find(code); a != c.answers.end()) {
    rc = a->second.rc;
    if (rc == 0 && outSize) {
      // For an answer of 12 bytes and room for 8, the caller gets 12 in *outSize and the error, so
      // it can ask again with enough room. Nothing is copied in that case.
      if (a->second.bytes.size() > *outSize) {
        *outSize = uint32_t(a->second.bytes.size());
        rc = VYO_ERR_BUFTOOSMALL;
      } else if (out) {
        std::memcpy(out, a->second.bytes.data(), a->second.bytes.size());
        *outSize = uint32_t(a->second.bytes.size());
      }
    }
  }
  {
    std::lock_guard<std::mutex> g(c.lock);
    // Counted by hand because result() is not used here.
    ++c.calls[12];
  }
  e.i(rc);
  if (c.log) c.log->write(e);
  return rc;
}
// Shared by sheet begin and blank sheet, whose arguments are the same; the slot number tells the
// entries apart.
int32_t cbSheet(uint32_t slot, void* ctx, VyoPoint res, VyoPoint size, uint32_t bin, const char* media,
                uint32_t duplex, uint32_t copies) {
  auto e = entry(slot);
  e.i(res.x).i(res.y).i(size.x).i(size.y).i(bin).s(media).i(duplex).i(copies);
  return ctxOf(ctx)->result(slot, e);
}
int32_t cbSheetBegin(void* ctx, VyoPoint res, VyoPoint size, uint32_t bin, const char* media, uint32_t duplex,
                     uint32_t copies) {
  return cbSheet(13, ctx, res, size, bin, media, duplex, copies);
}
int32_t cbSheetBlank(void* ctx, VyoPoint res, VyoPoint size, uint32_t bin, const char* media, uint32_t duplex,
                     uint32_t copies) {
  return cbSheet(14, ctx, res, size, bin, media, duplex, copies);
}
int32_t cbSheetEnd(void* ctx) {
  auto e = entry(15);
  return ctxOf(ctx)->result(15, e);
}
int32_t cbTextureImage(void* ctx, uint32_t hint, const VyoRaster*, VyoTexture*) {
  auto e = entry(16);
  e.i(hint);
  return ctxOf(ctx)->result(16, e);
}
int32_t cbTextureColor(void* ctx, uint32_t format, uint8_t* hint, const uint8_t*, VyoTexture*) {
  auto e = entry(17);
  e.i(format).i(hint ? *hint : 0);
  return ctxOf(ctx)->result(17, e);
}
int32_t cbNotify(void* ctx, uint32_t kind, uintptr_t a, uintptr_t b) {
  auto e = entry(19);
  // Both arguments are logged as numbers and never followed, so it does not matter whether they
  // hold pointers.
  e.i(kind).i(int64_t(a)).i(int64_t(b));
  return ctxOf(ctx)->result(19, e);
}
int32_t cbColorConvertEx(void* ctx, uint32_t space, const VyoColor*, uint32_t kind, VyoColor*, VyoHintRecord* h) {
  auto e = entry(20);
  e.i(space).i(kind).i(h ? h->hint : 0);
  return ctxOf(ctx)->result(20, e);
}
int32_t cbImageConvertEx(void* ctx, const VyoRaster*, VyoRaster*, VyoHintRecord* h) {
  auto e = entry(21);
  e.i(h ? h->hint : 0);
  return ctxOf(ctx)->result(21, e);
}
int32_t cbProfileLoad(void* ctx, uint32_t id, uint32_t size, const void* bytes) {
  auto e = entry(22);
  e.i(id).i(size).b(bytes, size);
  return ctxOf(ctx)->result(22, e);
}
int32_t cbProfileUnload(void* ctx, uint32_t id) {
  auto e = entry(23);
  e.i(id);
  return ctxOf(ctx)->result(23, e);
}
int32_t cbDocument(uint32_t slot, void* ctx, const VyoDocumentInfo* d) {
  auto e = entry(slot);
  // The order of the items is relied on by readers of the log: record, document name, job name,
  // driver data, ticket as items 0 to 4.
  e.r(*d, {offsetof(VyoDocumentInfo, documentName), offsetof(VyoDocumentInfo, jobName),
           offsetof(VyoDocumentInfo, driverData), offsetof(VyoDocumentInfo, ticket)})
      .s(d->documentName)
      .s(d->jobName)
      .b(d->driverData, d->driverDataSize)
      .b(d->ticket, d->ticketSize);
  return ctxOf(ctx)->result(slot, e);
}
int32_t cbDocumentBeginEx(void* ctx, const VyoDocumentInfo* d) { return cbDocument(24, ctx, d); }
int32_t cbDocumentEndEx(void* ctx, const VyoDocumentInfo* d) { return cbDocument(25, ctx, d); }
int32_t cbJobBeginEx(void* ctx, const VyoJobInfo* j) {
  auto e = entry(26);
  // The user token is logged as 1 or 0 for set or null, since its value means nothing outside the
  // process.
  e.r(*j, {offsetof(VyoJobInfo, jobName), offsetof(VyoJobInfo, jobComment), offsetof(VyoJobInfo, ticket),
           offsetof(VyoJobInfo, userToken)})
      .s(j->jobName)
      .s(j->jobComment)
      .b(j->ticket, j->ticketSize)
      .i(j->userToken != nullptr);
  return ctxOf(ctx)->result(26, e);
}
int32_t cbSheetEx(uint32_t slot, void* ctx, const VyoSheetInfo* s) {
  auto e = entry(slot);
  // Item 1 is the media type and item 2 the ticket; there is no driver data here.
  e.r(*s, {offsetof(VyoSheetInfo, mediaType), offsetof(VyoSheetInfo, ticket)}).s(s->mediaType).b(s->ticket, s->ticketSize);
  return ctxOf(ctx)->result(slot, e);
}
int32_t cbSheetBeginEx(void* ctx, const VyoSheetInfo* s) { return cbSheetEx(27, ctx, s); }
int32_t cbSheetBlankEx(void* ctx, const VyoSheetInfo* s) { return cbSheetEx(28, ctx, s); }
int32_t cbSideEx(uint32_t slot, void* ctx, const VyoSideInfo* s) {
  auto e = entry(slot);
  // Item 1 is the driver data and item 2 the ticket.
  e.r(*s, {offsetof(VyoSideInfo, driverData), offsetof(VyoSideInfo, ticket)})
      .b(s->driverData, s->driverDataSize)
      .b(s->ticket, s->ticketSize);
  return ctxOf(ctx)->result(slot, e);
}
int32_t cbSideBeginEx(void* ctx, const VyoSideInfo* s) { return cbSideEx(29, ctx, s); }
int32_t cbSideBlankEx(void* ctx, const VyoSideInfo* s) { return cbSideEx(30, ctx, s); }
int32_t cbTextureColorEx(void* ctx, uint32_t format, const VyoColor*, VyoTexture*, VyoHintRecord* h) {
  auto e = entry(31);
  e.i(format).i(h ? h->hint : 0);
  return ctxOf(ctx)->result(31, e);
}
int32_t cbTextureImageEx(void* ctx, const VyoRaster*, VyoTexture*, VyoHintRecord* h) {
  auto e = entry(32);
  e.i(h ? h->hint : 0);
  return ctxOf(ctx)->result(32, e);
}
int32_t cbImageTransform(void* ctx, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t f) {
  auto e = entry(33);
  e.i(int64_t(a)).i(int64_t(b)).i(int64_t(c)).i(int64_t(d)).i(int64_t(f));
  return ctxOf(ctx)->result(33, e);
}
int32_t cbBandAlloc(void* ctx, uint32_t size, uint32_t alignment, void** block) {
  Context& c = *ctxOf(ctx);
  auto e = entry(34);
  e.i(size).i(alignment);
  // Logged before the allocation, so a scripted failure returns with *block untouched, and a real
  // lack of memory below does not show in the log.
  const int32_t rc = c.result(34, e);
  if (rc != 0) return rc;
  // The alignment arrives as a power of two: 4 means 16 bytes. Values under 3 are raised to 3,
  // that is 8 bytes.
  const size_t align = size_t(1) << (alignment < 3 ? 3 : alignment);
  // The size is rounded up to a multiple of the alignment, as aligned_alloc asks: 100 bytes at 16
  // become 112.
  void* p = std::aligned_alloc(align, (size_t(size) + align - 1) / align * align);
  if (!p) return VYO_ERR_OUTOFMEMORY;
  std::lock_guard<std::mutex> g(c.lock);
  c.blocks.insert(p);
  *block = p;
  return 0;
}
int32_t cbBandFree(void* ctx, void* block) {
  Context& c = *ctxOf(ctx);
  auto e = entry(35);
  {
    // The lock has to be given up before result() below, which takes the same mutex and would
    // otherwise deadlock.
    std::lock_guard<std::mutex> g(c.lock);
    // Only a pointer found in the set is freed. Another one, such as a block already returned, is
    // counted and logged as 0 instead of being passed to free(). A scripted failure does not keep
    // the block: it is gone by the time rc is chosen.
    if (c.blocks.erase(block)) {
      std::free(block);
      e.i(1);
    } else {
      ++c.unknownFrees;
      e.i(0);
    }
  }
  return c.result(35, e);
}

void fill(Context& c, VyoCallbacks* cb) {
  // The position in the table is the slot number, so the order must not change. The casts only
  // give the functions one type for storage; each must be called with its real signature.
  void (*table[kVyoCallbackSlots])() = {
      reinterpret_cast<void (*)()>(&cbFinish),         reinterpret_cast<void (*)()>(&cbBand),
      reinterpret_cast<void (*)()>(&cbColorConvert),   reinterpret_cast<void (*)()>(&cbImageConvert),
      reinterpret_cast<void (*)()>(&cbDocumentBegin),  reinterpret_cast<void (*)()>(&cbDocumentEnd),
      nullptr,                                         reinterpret_cast<void (*)()>(&cbJobBegin),
      reinterpret_cast<void (*)()>(&cbJobEnd),         reinterpret_cast<void (*)()>(&cbSideBegin),
      reinterpret_cast<void (*)()>(&cbSideBlank),      reinterpret_cast<void (*)()>(&cbSideEnd),
      reinterpret_cast<void (*)()>(&cbQuery),          reinterpret_cast<void (*)()>(&cbSheetBegin),
      reinterpret_cast<void (*)()>(&cbSheetBlank),     reinterpret_cast<void (*)()>(&cbSheetEnd),
      reinterpret_cast<void (*)()>(&cbTextureImage),   reinterpret_cast<void (*)()>(&cbTextureColor),
      nullptr,                                         reinterpret_cast<void (*)()>(&cbNotify),
      reinterpret_cast<void (*)()>(&cbColorConvertEx), reinterpret_cast<void (*)()>(&cbImageConvertEx),
      reinterpret_cast<void (*)()>(&cbProfileLoad),    reinterpret_cast<void (*)()>(&cbProfileUnload),
      reinterpret_cast<void (*)()>(&cbDocumentBeginEx), reinterpret_cast<void (*)()>(&cbDocumentEndEx),
      reinterpret_cast<void (*)()>(&cbJobBeginEx),     reinterpret_cast<void (*)()>(&cbSheetBeginEx),
      reinterpret_cast<void (*)()>(&cbSheetBlankEx),   reinterpret_cast<void (*)()>(&cbSideBeginEx),
      reinterpret_cast<void (*)()>(&cbSideBlankEx),    reinterpret_cast<void (*)()>(&cbTextureColorEx),
      reinterpret_cast<void (*)()>(&cbTextureImageEx), reinterpret_cast<void (*)()>(&cbImageTransform),
      reinterpret_cast<void (*)()>(&cbBandAlloc),      reinterpret_cast<void (*)()>(&cbBandFree),
  };
  for (uint32_t i = 0; i < kVyoCallbackSlots; ++i)
    if (!c.slots.count(i)) table[i] = nullptr;
  // Copies the table over the structure as a whole, which relies on VyoCallbacks being the same
  // run of function pointers in slot order. Slots not chosen are written as null.
  std::memcpy(cb, table, sizeof table);
}

int32_t initialize(uint32_t slot, const char* options, void* writer, VyoCallbacks* callbacks, void** context,
                   JobDataWriteFn write, uint32_t tableSize) noexcept {
  // Nothing may be thrown out of a noexcept function, as that would end the process. A malformed
  // number in the script therefore also comes back as the out-of-memory code.
  try {
    auto* c = new Context;
    readScript(*c);
    c->writer = writer;
    c->jobDataWrite = write;
    auto e = entry(slot);
    // Logged before the result is acted on, so a refused initialisation is recorded too.
    e.s(options).i(tableSize).i(write != nullptr).i(c->initRc);
    if (c->log) c->log->write(e);
    // On a scripted refusal the callbacks and *context stay untouched, and deleting the context
    // closes the log. The caller has nothing to deinitialise.
    if (const int32_t rc = c->initRc; rc != 0) {
      delete c;
      return rc;
    }
    fill(*c, callbacks);
    *context = c;
    return 0;
  } catch (...) {
    return VYO_ERR_OUTOFMEMORY;
  }
}

}  // namespace

#ifndef RECORDING_PLAIN
EXPORT int32_t VyoInitializeEx(const char* options, const VyxServiceTable* services, void* writer,
                               VyoCallbacks* callbacks, void** context) noexcept {
  // A null service table is accepted: the module then has no job write function and logs a table
  // size of 0.
  return initialize(101, options, writer, callbacks, context, services ? services->jobDataWrite : nullptr,
                    services ? services->size : 0);
}
#endif

EXPORT int32_t VyoInitialize(const char* options, void* writer, VyoCallbacks* callbacks, void** context) noexcept {
  JobDataWriteFn write = nullptr;
#ifdef RECORDING_PLAIN
  // As a shipped module does: the job-data service by ordinal from the filter's library.
  void* address = nullptr;
  // If the lookup fails, write stays null: the module still initialises, logs 0 for the function
  // and skips the scripted job writes.
  if (palOrdinalLookup(kVyxOrdinalLibrary, 10, &address) == 0) write = reinterpret_cast<JobDataWriteFn>(address);
#endif
  return initialize(100, options, writer, callbacks, context, write, 0);
}

EXPORT int32_t VyoDeinitialize(void* context) noexcept {
  Context* c = ctxOf(context);
  // Without a context there is no log to write to, so this call leaves no trace.
  if (!c) return VYO_ERR_INVALIDPARAM;
  auto e = entry(102);
  {
    std::lock_guard<std::mutex> g(c->lock);
    // Item 0 is the number of band blocks never given back and item 1 the number of unknown ones;
    // both are 0 when each allocation was matched by one free.
    e.i(int64_t(c->blocks.size())).i(c->unknownFrees);
    // Blocks still held are freed here after being counted, so a leak is reported through the log
    // and the memory is not lost.
    for (void* b : c->blocks) std::free(b);
    c->blocks.clear();
  }
  if (c->log) c->log->write(e);
  // The mutex is part of the context, so the guard above has to be gone by now. Deleting the
  // context also closes the log file.
  delete c;
  return 0;
}
