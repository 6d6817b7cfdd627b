// Memory, file and window streams and the typed big-endian I/O.
#include "color/cmm_stream.h"

#include <cstring>

#include "color/cmm_buffer.h"
#include "color/cmm_stream_internal.h"

namespace {

// Implements three kinds of stream (a block of memory, a file and a window onto part of another
// stream) as function tables kept at the head of the handle's payload. An open function allocates
// the payload, fills the table and installs it in the handle's slots; the public calls then fetch
// the table from its slot and go through it. The tables work in raw positions, and the public tell
// and seek apply the origin on top. The typed read and write reverse the bytes of wider elements,
// moving them through the context's scratch in chunks. Failures are raised on the context.
template <class T>
T* payloadAs(cmmHandle* s) {
  return static_cast<T*>(s->payload);
}

void headRebase(cmmHandle*, cmmHandle* h) { cmmStreamInstall(h, static_cast<cmmStreamHead*>(h->payload)); }

// Memory stream.
void memRead(cmmHandle* ctx, cmmHandle* s, void* buffer, uint32_t n) {
  auto* m = payloadAs<cmmMemoryStream>(s);
  // Nothing read at the end is no failure (a profile of a header and an empty tag table ends there).
  if (m->position > m->size || m->size - m->position < n) {
    cmmRaise(ctx, CMM_ERR_READ);
    return;
  }
  if (n) std::memcpy(buffer, m->current, n);
  // Position and pointer move together; n was checked against what is left, so neither passes the
  // end.
  m->position += n;
  m->current += n;
}

void memWrite(cmmHandle* ctx, cmmHandle* s, const void* buffer, uint32_t n) {
  auto* m = payloadAs<cmmMemoryStream>(s);
  // The block does not grow, so a write has to fit in what is left: with size 100 and position 96,
  // 4 bytes go in, while 5 raise the error with nothing copied. The first test keeps the
  // subtraction from wrapping when a seek has left the position beyond the size.
  if (m->position > m->size || m->size - m->position < n) {
    cmmRaise(ctx, CMM_ERR_WRITE);
    return;
  }
  if (n) std::memcpy(m->current, buffer, n);
  m->position += n;
  m->current += n;
}

int32_t memAtEnd(cmmHandle*, cmmHandle* s) {
  auto* m = payloadAs<cmmMemoryStream>(s);
  return m->position == m->size;
}

// No bounds check here: a later read or write fails instead. The pointer is only used while the
// position lies inside the block.
void memSeek(cmmHandle*, cmmHandle* s, int64_t offset, int32_t mode) {
  auto* m = payloadAs<cmmMemoryStream>(s);
  // Mode 2 counts back from the end: size 100 and offset 10 give position 90. An unknown mode
  // leaves position and pointer as they were.
  if (mode == 0)
    m->position = uint32_t(offset);
  else if (mode == 1)
    m->position = uint32_t(int64_t(m->position) + offset);
  else if (mode == 2)
    m->position = uint32_t(int64_t(m->size) - offset);
  else
    return;
  m->current = m->position <= m->size ? m->start + m->position : m->start;
}

int64_t memTell(cmmHandle*, cmmHandle* s) { return payloadAs<cmmMemoryStream>(s)->position; }

void memRebase(cmmHandle* ctx, cmmHandle* h) {
  headRebase(ctx, h);
  auto* m = payloadAs<cmmMemoryStream>(h);
  // A buffer of the stream's own lies right behind this record and moves with it, so both pointers
  // are derived again from the new address. A caller's buffer stays where it is and its pointers
  // remain valid.
  if (m->ownsBuffer) {
    m->start = reinterpret_cast<uint8_t*>(m + 1);
    m->current = m->position <= m->size ? m->start + m->position : m->start;
  }
}

// File stream.
void fileOpen(cmmHandle* ctx, cmmHandle* s) {
  auto* f = payloadAs<cmmFileStream>(s);
  if (!f->source.fileName) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  // Both tables are indexed by the CMM_FILE_ modes 0 to 4, so their order has to follow those
  // constants.
  static const char* const binary[] = {"rb", "wb", "rb+", "ab", "ab+"};
  static const char* const text[] = {"r", "w", "r+", "a", "a+"};
  const uint32_t mode = f->head.mode;
  if (mode > 4) {
    cmmRaise(ctx, CMM_ERR_FILE_OPEN);
    return;
  }
  const char* const* modes = f->head.text ? text : binary;
  f->file = std::fopen(f->source.fileName, modes[mode]);
  // "rb+" and "r+" open only a file that exists, so update mode needs this second attempt, which
  // creates one.
  if (!f->file && mode == CMM_FILE_UPDATE) {
    f->file = std::fopen(f->source.fileName, f->head.text ? "w+" : "wb+");
    if (f->file) {
      // Information only: the caller learns that the file is new.
      if (cmmContext* c = cmmContextOf(ctx)) c->lastError = CMM_ERR_FILE_CREATED;
      return;
    }
  }
  if (!f->file) cmmRaise(ctx, CMM_ERR_FILE_OPEN);
}

void fileRead(cmmHandle* ctx, cmmHandle* s, void* buffer, uint32_t n) {
  auto* f = payloadAs<cmmFileStream>(s);
  // A short count is a failure, whether it comes from the end of the file or from an I/O error.
  // Reading 0 bytes from an open file passes.
  if (!f->file || std::fread(buffer, 1, n, f->file) != n) cmmRaise(ctx, CMM_ERR_READ);
}

void fileWrite(cmmHandle* ctx, cmmHandle* s, const void* buffer, uint32_t n) {
  auto* f = payloadAs<cmmFileStream>(s);
  if (!f->file || std::fwrite(buffer, 1, n, f->file) != n) cmmRaise(ctx, CMM_ERR_WRITE);
}

int32_t fileAtEnd(cmmHandle*, cmmHandle* s) {
  auto* f = payloadAs<cmmFileStream>(s);
  // feof turns true only after a read has tried to go past the end, not when the last byte has
  // just been read. A stream without a file counts as ended.
  return !f->file || std::feof(f->file) != 0;
}

void fileSeek(cmmHandle*, cmmHandle* s, int64_t offset, int32_t mode) {
  auto* f = payloadAs<cmmFileStream>(s);
  if (f->file && mode >= 0 && mode <= 2) fseeko(f->file, off_t(offset), mode == 0 ? SEEK_SET : mode == 1 ? SEEK_CUR : SEEK_END);
}

int64_t fileTell(cmmHandle*, cmmHandle* s) {
  auto* f = payloadAs<cmmFileStream>(s);
  return f->file ? int64_t(ftello(f->file)) : 0;
}

void fileClose(cmmHandle*, cmmHandle* s) {
  auto* f = payloadAs<cmmFileStream>(s);
  if (f->file) std::fclose(f->file);
  // Cleared so that fileDestroy after an explicit close does not close the file twice; later reads
  // and writes then raise their error.
  f->file = nullptr;
}

void fileDestroy(cmmHandle* ctx, cmmHandle* s) { fileClose(ctx, s); }

// A copy of a file stream cannot share the open file (it would be closed twice): it has none.
void fileCopy(cmmHandle*, cmmHandle*, cmmHandle* copy) { payloadAs<cmmFileStream>(copy)->file = nullptr; }

// Window stream.
void windowPlaceParent(cmmHandle* ctx, cmmWindowStream* w) {
  cmmStreamIface* p = cmmStreamOf(&w->parent);
  // The parent's own seek knows nothing of its origin, so it is added here. A parent with origin
  // 128 and a window starting at 100 with position 4 is placed at 232.
  if (p && p->seek) p->seek(ctx, &w->parent, int64_t(p->origin) + w->start + w->position, 0);
}

void windowRead(cmmHandle* ctx, cmmHandle* s, void* buffer, uint32_t n) {
  auto* w = payloadAs<cmmWindowStream>(s);
  if (w->position >= w->length || w->length - w->position < n) {
    cmmRaise(ctx, CMM_ERR_READ);
    return;
  }
  // The bytes come from wherever the parent stands, which is where the last window seek, read or
  // write left it. Code that moves the parent in between has to seek the window again before
  // reading.
  cmmStreamReadTyped(ctx, &w->parent, buffer, CMM_TYPE_UINT8, n);
  if (cmmErrorPending(ctx)) return;
  w->position += n;
}

void windowWrite(cmmHandle* ctx, cmmHandle* s, const void* buffer, uint32_t n) {
  auto* w = payloadAs<cmmWindowStream>(s);
  if (w->position > w->length || w->length - w->position < n) {
    cmmRaise(ctx, CMM_ERR_WRITE);
    return;
  }
  cmmStreamIface* p = cmmStreamOf(&w->parent);
  if (!p || !p->write) {
    cmmRaise(ctx, CMM_ERR_WRITE);
    return;
  }
  p->write(ctx, &w->parent, buffer, n);
  if (cmmErrorPending(ctx)) return;
  // Counted only after the parent took the bytes, so a failed write leaves the window's position
  // unchanged.
  w->position += n;
}

int32_t windowAtEnd(cmmHandle*, cmmHandle* s) {
  auto* w = payloadAs<cmmWindowStream>(s);
  return w->position >= w->length;
}

void windowSeek(cmmHandle* ctx, cmmHandle* s, int64_t offset, int32_t mode) {
  auto* w = payloadAs<cmmWindowStream>(s);
  int64_t at;
  // Mode 2 counts back from the window's end and stops at its start: length 50 with offset 20
  // gives 30, and offset 80 gives 0. The limits below then keep any result between 0 and the
  // length.
  if (mode == 0)
    at = offset;
  else if (mode == 1)
    at = int64_t(w->position) + offset;
  else if (mode == 2)
    at = int64_t(w->length) - (offset < int64_t(w->length) ? offset : int64_t(w->length));
  else
    return;
  if (at > int64_t(w->length)) at = w->length;
  if (at < 0) at = 0;
  w->position = uint32_t(at);
  // Moving the window also moves the parent, because reads and writes do not place it themselves.
  windowPlaceParent(ctx, w);
}

int64_t windowTell(cmmHandle*, cmmHandle* s) { return payloadAs<cmmWindowStream>(s)->position; }

}  // namespace

// Both slots receive addresses inside the payload, so this has to be repeated when the payload
// moves; the rebase functions do that.
void cmmStreamInstall(cmmHandle* h, cmmStreamHead* head) {
  auto* slots = static_cast<void**>(h->header);
  slots[CMM_SLOT_OPS] = &head->ops;
  slots[CMM_SLOT_STREAM] = &head->iface;
}

cmmStreamIface* cmmStreamOf(const cmmHandle* s) noexcept {
  if (!s || !s->header) return nullptr;
  return static_cast<cmmStreamIface*>(static_cast<void**>(s->header)[CMM_SLOT_STREAM]);
}

void cmmStreamOpenMemory(cmmHandle* ctx, cmmHandle* h, uint32_t size, void* data, int32_t origin,
                         uint32_t reserved) noexcept {
  cmmHandleInit(ctx, h, CMM_OBJ_STREAM);
  // With no data from the caller, the buffer is allocated in one piece with the record. The sum is
  // taken in 64 bits, as a size near 4 GiB plus the record would wrap in 32 and pass as a small
  // allocation.
  uint64_t payload = sizeof(cmmMemoryStream) + (data ? 0 : uint64_t(size));
  if (payload > UINT32_MAX) {
    cmmRaise(ctx, CMM_ERR_NOMEM);
    return;
  }
  auto* m = static_cast<cmmMemoryStream*>(cmmHandleAlloc(ctx, h, uint32_t(payload)));
  if (!m) return;
  m->head.mode = 2;
  m->head.text = 0;
  m->head.reserved = reserved;
  m->head.ops.rebase = memRebase;
  m->head.iface = {origin, nullptr, memRead, memWrite, memAtEnd, memSeek, memTell, nullptr};
  m->ownsBuffer = data ? 0 : 1;
  // A caller's block is used in place and not copied, so it has to stay valid as long as the
  // stream is used.
  m->start = data ? static_cast<uint8_t*>(data) : reinterpret_cast<uint8_t*>(m + 1);
  m->current = m->start;
  m->size = size;
  cmmStreamInstall(h, &m->head);
}

void cmmStreamOpenFile(cmmHandle* ctx, cmmHandle* h, const cmmSource* source, uint32_t mode, uint32_t text,
                       int32_t origin, uint32_t reserved) noexcept {
  cmmHandleInit(ctx, h, CMM_OBJ_STREAM);
  auto* f = static_cast<cmmFileStream*>(cmmHandleAlloc(ctx, h, sizeof(cmmFileStream)));
  if (!f) return;
  // Copies the record but not the characters of the file name, which remain the caller's.
  if (source) f->source = *source;
  f->head.mode = mode;
  f->head.text = text;
  f->head.reserved = reserved;
  f->head.ops.destroy = fileDestroy;
  f->head.ops.copy = fileCopy;
  f->head.ops.rebase = headRebase;
  f->head.iface = {origin, fileOpen, fileRead, fileWrite, fileAtEnd, fileSeek, fileTell, fileClose};
  cmmStreamInstall(h, &f->head);
  fileOpen(ctx, h);
  if (cmmFailed(ctx)) {
    // The code is fetched before the cleanup and raised after it, so the caller ends up with a
    // freshly initialised handle and the error of the failed open.
    const uint32_t code = cmmLastError(ctx);
    cmmHandleRelease(ctx, h);
    cmmHandleInit(ctx, h, CMM_OBJ_STREAM);
    cmmRaise(ctx, code);
  }
}

void cmmStreamOpenWindow(cmmHandle* ctx, cmmHandle* h, cmmHandle* parent, uint32_t start, uint32_t length) noexcept {
  cmmHandleInit(ctx, h, CMM_OBJ_STREAM);
  if (!cmmStreamOf(parent)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  auto* w = static_cast<cmmWindowStream*>(cmmHandleAlloc(ctx, h, sizeof(cmmWindowStream)));
  if (!w) return;
  // Copies the handle, not the stream: window and parent share one payload and therefore one
  // position.
  w->parent = *parent;
  {
    // Reading the parent's payload as a cmmStreamHead works because the head is the first member
    // of the stream payload records; it has to stay there.
    const auto* ph = static_cast<const cmmStreamHead*>(parent->payload);
    w->head.mode = ph->mode;
    w->head.text = ph->text;
  }
  w->start = start;
  w->length = length;
  w->head.ops.rebase = headRebase;
  w->head.iface = {0, nullptr, windowRead, windowWrite, windowAtEnd, windowSeek, windowTell, nullptr};
  cmmStreamInstall(h, &w->head);
  windowPlaceParent(ctx, w);
}

void cmmStreamOpenSource(cmmHandle* ctx, cmmHandle* h, const cmmSource* source) noexcept {
  cmmHandleInit(ctx, h, CMM_OBJ_STREAM);
  cmmClearError(ctx);
  if (!source) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  if (source->isMemory) {
    // The profile's first word is its length; it must lie within the caller's block.
    if (!source->data || source->size < 4) {
      cmmRaise(ctx, CMM_ERR_READ);
      return;
    }
    const auto* b = static_cast<const uint8_t*>(source->data);
    // Big-endian: the bytes 00 00 02 0C declare 524.
    const uint32_t declared = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    if (declared > source->size) {
      cmmRaise(ctx, CMM_ERR_READ);
      return;
    }
    // The stream gets the declared length rather than the block's, so bytes behind the profile
    // cannot be reached through it.
    cmmStreamOpenMemory(ctx, h, declared, const_cast<void*>(source->data), 0, 0);
    return;
  }
  cmmStreamOpenFile(ctx, h, source, CMM_FILE_READ, 0, 0, 0);
}

int64_t cmmStreamTell(cmmHandle* ctx, cmmHandle* s) noexcept {
  cmmStreamIface* i = cmmStreamOf(s);
  if (!i || !i->tell) return 0;
  // With origin 128, a raw position of 132 is reported as 4.
  return i->tell(ctx, s) - i->origin;
}

void cmmStreamSeek(cmmHandle* ctx, cmmHandle* s, int64_t offset, int32_t mode) noexcept {
  cmmStreamIface* i = cmmStreamOf(s);
  if (!i || !i->seek) return;
  // Only an absolute offset is shifted by the origin; relative offsets and those from the end do
  // not depend on it.
  i->seek(ctx, s, mode == 0 ? offset + i->origin : offset, mode);
}

int32_t cmmStreamAtEnd(cmmHandle* ctx, cmmHandle* s) noexcept {
  cmmStreamIface* i = cmmStreamOf(s);
  return i && i->atEnd ? i->atEnd(ctx, s) : 1;
}

uint32_t cmmStreamTypeSize(uint32_t type) noexcept {
  switch (type) {
    case CMM_TYPE_UINT8:
    case CMM_TYPE_INT8:
    case CMM_TYPE_BYTES:
      return 1;
    case CMM_TYPE_UINT16:
    case CMM_TYPE_INT16:
      return 2;
    case CMM_TYPE_UINT32:
    case CMM_TYPE_INT32:
    case CMM_TYPE_WORD32:
    case CMM_TYPE_S15F16:
    case CMM_TYPE_FLOAT32:
      return 4;
    case CMM_TYPE_FLOAT64:
      return 8;
    default:
      return 0;
  }
}

namespace {

// Reverses each `size`-byte element of `count` from `from` into `to` (which may not overlap).
void swapElements(const uint8_t* from, uint8_t* to, uint32_t size, uint32_t count) {
  // With size 4, the bytes 11 22 33 44 become 44 33 22 11. The same reversal serves reading and
  // writing.
  for (uint32_t e = 0; e < count; ++e, from += size, to += size)
    for (uint32_t b = 0; b < size; ++b) to[b] = from[size - 1 - b];
}

}  // namespace

void cmmStreamReadTyped(cmmHandle* ctx, cmmHandle* s, void* destination, uint32_t type, uint32_t count) noexcept {
  // An earlier error is wiped here, so a caller making several typed calls has to check after each
  // one or keep the first code itself.
  cmmClearError(ctx);
  cmmStreamIface* i = cmmStreamOf(s);
  const uint32_t size = cmmStreamTypeSize(type);
  if (!i || !i->read || size == 0) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const uint64_t bytes = uint64_t(count) * size;
  if (bytes > UINT32_MAX) {
    cmmRaise(ctx, CMM_ERR_READ);
    return;
  }
  if (!destination) {
    // Skipping is a relative seek, so nothing is read and running past the end is not reported as
    // a read error at this point.
    if (i->seek) i->seek(ctx, s, int64_t(bytes), 1);
    return;
  }
  // Single bytes have no order to convert and go straight to the destination without the scratch.
  if (size == 1) {
    i->read(ctx, s, destination, uint32_t(bytes));
    return;
  }
  cmmContext* c = cmmContextOf(ctx);
  if (!c) return;
  // Whole elements only, so none is split between two chunks. When a later chunk fails, the
  // elements of the earlier ones are already in the destination.
  const uint32_t perChunk = uint32_t(CMM_SCRATCH_BYTES) / size;
  auto* out = static_cast<uint8_t*>(destination);
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = count - done < perChunk ? count - done : perChunk;
    i->read(ctx, s, c->scratch, n * size);
    // The first failure stands; the scratch bytes of a failed chunk are never converted.
    if (cmmErrorPending(ctx)) return;
    swapElements(c->scratch, out + size_t(done) * size, size, n);
    done += n;
  }
}

void cmmStreamWriteTyped(cmmHandle* ctx, cmmHandle* s, const void* source, uint32_t type, uint32_t count) noexcept {
  cmmClearError(ctx);
  cmmStreamIface* i = cmmStreamOf(s);
  const uint32_t size = cmmStreamTypeSize(type);
  if (!i || !i->write || size == 0 || !source) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  // This type is written as a zero-terminated string and count is not used: "abc" puts out 4
  // bytes, the terminator included.
  if (type == CMM_TYPE_BYTES) {
    const size_t length = std::strlen(static_cast<const char*>(source)) + 1;
    if (length > UINT32_MAX) {
      cmmRaise(ctx, CMM_ERR_WRITE);
      return;
    }
    i->write(ctx, s, source, uint32_t(length));
    return;
  }
  if (size == 1) {
    i->write(ctx, s, source, count);
    return;
  }
  cmmContext* c = cmmContextOf(ctx);
  if (!c) return;
  const uint32_t perChunk = uint32_t(CMM_SCRATCH_BYTES) / size;
  const auto* in = static_cast<const uint8_t*>(source);
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = count - done < perChunk ? count - done : perChunk;
    // The swap goes into the scratch, so the caller's data is left unchanged.
    swapElements(in + size_t(done) * size, c->scratch, size, n);
    i->write(ctx, s, c->scratch, n * size);
    if (cmmErrorPending(ctx)) return;
    done += n;
  }
}
