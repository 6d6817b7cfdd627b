// The MD5 sink: a write-only stream that digests what is written to it (RFC 1321).
#include <cstring>

#include "color/cmm_stream.h"
#include "color/cmm_stream_internal.h"

namespace {

// Computes an MD5 digest behind the stream interface, so code that writes to a stream can be
// pointed at a digest instead. Writes pass through a 64-byte block buffer into the transform,
// which updates four state words; full blocks skip the buffer when it is empty. Finishing pads and
// closes a copy of the sink, so a digest can be taken midway and writing can go on. Reading raises
// an error.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// The row is the round and the column the step modulo 4: step 17 is in round 1, column 1, and
// rotates by 9.
constexpr uint8_t kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n has to lie between 1 and 31, since a shift by 32 is undefined; the table holds 4 to 23.
uint32_t rotl(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

void transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  // Words are little-endian, so the bytes 01 02 03 04 give 0x04030201. Loading byte by byte also
  // lets the block lie at any address, which append relies on when it passes the caller's memory.
  for (int i = 0; i < 16; ++i)
    x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
           uint32_t(block[4 * i + 3]) << 24;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  // Unrolled, every round's function, word index and shift become constants.
#pragma GCC unroll 64
  for (int i = 0; i < 64; ++i) {
    const int round = i / 16;
    uint32_t f;
    int g;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        g = i;
        break;
      case 1:
        f = (b & d) | (c & ~d);
        // The first step of this round, i = 16, takes word 81 % 16 = 1; the next two rounds start
        // at words 5 and 0.
        g = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
        break;
    }
    // The registers move along by one. The sum for b still needs the old a, so a is replaced last,
    // from the saved d.
    const uint32_t next = d;
    d = c;
    c = b;
    b = b + rotl(a + f + kSine[i] + x[g], kShift[round][i % 4]);
    a = next;
  }
  // The block's result is added to the previous state, which chains the blocks together.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void append(cmmMd5Sink* m, const uint8_t* p, size_t n) {
  // freeBytes is 64 for an empty buffer and does not stay 0 after a pass. With 10 free and 100
  // bytes coming, 10 complete the buffer, 64 are digested directly and 26 stay buffered, leaving
  // 38 free.
  while (n) {
    // Whole blocks are digested where they lie.
    if (m->freeBytes == 64 && n >= 64) {
      transform(m->state, p);
      p += 64;
      n -= 64;
      continue;
    }
    const size_t used = 64 - m->freeBytes;
    const size_t take = n < m->freeBytes ? n : m->freeBytes;
    std::memcpy(m->block + used, p, take);
    m->freeBytes -= uint32_t(take);
    p += take;
    n -= take;
    if (m->freeBytes == 0) {
      transform(m->state, m->block);
      m->freeBytes = 64;
    }
  }
}

cmmMd5Sink* sinkOf(cmmHandle* s) { return static_cast<cmmMd5Sink*>(s->payload); }

void md5Read(cmmHandle* ctx, cmmHandle*, void*, uint32_t) { cmmRaise(ctx, CMM_ERR_READ); }

void md5Write(cmmHandle*, cmmHandle* s, const void* buffer, uint32_t n) {
  cmmMd5Sink* m = sinkOf(s);
  m->position += n;
  // end keeps the highest position reached, so a seek back does not lower it.
  if (m->position > m->end) m->end = m->position;
  append(m, static_cast<const uint8_t*>(buffer), n);
}

int32_t md5AtEnd(cmmHandle*, cmmHandle* s) { return sinkOf(s)->position >= sinkOf(s)->end; }

// Moves the counters only; the bytes digested stay as they are.
void md5Seek(cmmHandle*, cmmHandle* s, int64_t offset, int32_t mode) {
  cmmMd5Sink* m = sinkOf(s);
  if (mode == 0)
    m->position = uint32_t(offset);
  else if (mode == 1)
    m->position = uint32_t(int64_t(m->position) + offset);
  else if (mode == 2)
    m->position = uint32_t(int64_t(m->end) - offset);
}

int64_t md5Tell(cmmHandle*, cmmHandle* s) { return sinkOf(s)->position; }

void md5Rebase(cmmHandle*, cmmHandle* h) { cmmStreamInstall(h, &sinkOf(h)->head); }

}  // namespace

void cmmStreamOpenMd5(cmmHandle* ctx, cmmHandle* h) noexcept {
  cmmHandleInit(ctx, h, CMM_OBJ_STREAM);
  auto* m = static_cast<cmmMd5Sink*>(cmmHandleAlloc(ctx, h, sizeof(cmmMd5Sink)));
  if (!m) return;
  m->head.mode = 1;
  m->head.ops.rebase = md5Rebase;
  m->head.iface = {0, nullptr, md5Read, md5Write, md5AtEnd, md5Seek, md5Tell, nullptr};
  m->state[0] = 0x67452301;
  m->state[1] = 0xefcdab89;
  m->state[2] = 0x98badcfe;
  m->state[3] = 0x10325476;
  // The buffer starts empty. Starting at 0 would make append digest a block that nobody wrote.
  m->freeBytes = 64;
  cmmStreamInstall(h, &m->head);
}

void cmmMd5Finish(cmmHandle*, cmmHandle* sink, uint8_t out[16]) noexcept {
  if (!sink || !sink->payload) return;
  cmmMd5Sink* live = sinkOf(sink);
  // Pad a copy, so the sink goes on as if nothing happened.
  cmmMd5Sink m = *live;
  // Widened first, since the bit count passes 32 bits from 512 MiB on.
  const uint64_t bits = uint64_t(m.end) * 8;
  static const uint8_t pad[64] = {0x80};
  const uint32_t used = 64 - m.freeBytes;
  // Fills up to byte 56 of a block, leaving 8 for the length. With 3 bytes used it adds 53; with
  // 60 used the length no longer fits, so it adds 60 and ends at byte 56 of the next block. The
  // most it takes is 64, the size of pad, at 56 used.
  append(&m, pad, used < 56 ? 56 - used : 120 - used);
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = uint8_t(bits >> (8 * i));
  // These 8 bytes complete the block, so append runs the last transform here and the state is
  // final.
  append(&m, length, 8);
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 4; ++b) out[4 * i + b] = uint8_t(m.state[i] >> (8 * b));
}
