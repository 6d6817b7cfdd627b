// An in-memory scanner behind the link's TCP operations: it speaks the connection exchanges and
// answers the 64-byte command blocks from its fields (status bytes, device state, geometry, the page
// whose lines the blocks serve). Hostile peers set the fields to anything and may fall silent after a
// number of reply bytes. One scanner at a time (the link's operations are plain functions).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "caldrin/cal_link.h"

namespace caltest {

struct MemoryScanner {
  // What the scanner answers.
  uint8_t greeting = 0;
  uint8_t geometry[8] = {16, 0, 2, 0, 16, 0, 2, 0};
  uint8_t deviceState[10] = {0x80};
  std::vector<uint8_t> statuses;  // answers to successive status commands; 0 once they run out
  std::vector<uint8_t> page;      // served by the block reads in order; zeros past its end
  size_t silentAfter = SIZE_MAX;  // reply bytes after which every receive fails

  // What it saw.
  std::vector<uint8_t> opcodes;
  std::vector<std::vector<uint8_t>> parameters;  // each parameter command's 13 bytes
  size_t statusCount = 0, replied = 0, pageOffset = 0;
  int connects = 0;

  void setGeometry(uint16_t dataWidth, uint16_t dataLines, uint16_t width, uint16_t height) {
    const uint16_t v[4] = {dataWidth, dataLines, width, height};
    for (int i = 0; i < 4; ++i) geometry[2 * i] = static_cast<uint8_t>(v[i]), geometry[2 * i + 1] = static_cast<uint8_t>(v[i] >> 8);
  }

  // A reply piece: bytes of its own, or a view into the page.
  struct Piece {
    std::vector<uint8_t> own;
    const uint8_t* view = nullptr;
    size_t size = 0, pos = 0;
    const uint8_t* data() const { return view ? view : own.data(); }
  };
  std::deque<Piece> pending;
  std::vector<uint8_t> input;  // bytes sent by the source not yet understood

  void reply(std::vector<uint8_t> bytes) {
    Piece p;
    p.size = bytes.size();
    p.own = std::move(bytes);
    pending.push_back(std::move(p));
  }

  void command(const uint8_t* b) {
    const uint8_t opcode = b[1];
    opcodes.push_back(opcode);
    switch (opcode) {
      case kCmdGetStatus:
        reply({statusCount < statuses.size() ? statuses[statusCount] : uint8_t{0}});
        ++statusCount;
        break;
      case kCmdGetGeometry: reply(std::vector<uint8_t>(geometry, geometry + 8)); break;
      case kCmdGetDeviceState: reply(std::vector<uint8_t>(deviceState, deviceState + 10)); break;
      case kCmdSetParameters: parameters.emplace_back(b + 6, b + 19); break;
      case kCmdStartScan: pageOffset = 0; break;
      case kCmdReadBlock: {
        const size_t length = static_cast<size_t>(b[6] | (b[7] << 8) | (b[8] << 16)) | (static_cast<size_t>(b[9]) << 24);
        const size_t have = pageOffset < page.size() ? std::min(length, page.size() - pageOffset) : 0;
        if (have) {
          Piece p;
          p.view = page.data() + pageOffset;
          p.size = have;
          pending.push_back(std::move(p));
        }
        if (have < length) reply(std::vector<uint8_t>(length - have, 0));
        pageOffset += length;
        break;
      }
      case kCmdPushScanWait:
      case kCmdPushScanEnter:
      case kCmdPushScanRelease: reply({1}); break;
      default: break;
    }
  }

  void take(const uint8_t* data, size_t bytes) {
    input.insert(input.end(), data, data + bytes);
    for (;;) {
      if (input.empty()) return;
      size_t used = 0;
      if (input[0] == 4 && input.size() >= 2) {
        used = input[1] == 1 ? 5 : 3;
        if (input.size() < used) return;
        if (input[1] == 1) reply({4, 2, 0});
      } else if (input[0] == 3) {
        if (input.size() < kCalCommandBytes) return;
        command(input.data());
        used = kCalCommandBytes;
      } else {
        used = 1;  // not a message: skipped
      }
      input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(used));
    }
  }

  int give(uint8_t* out, int bytes) {
    if (pending.empty() || replied >= silentAfter) return 0;
    Piece& p = pending.front();
    size_t n = std::min({static_cast<size_t>(bytes), p.size - p.pos, silentAfter - replied});
    std::memcpy(out, p.data() + p.pos, n);
    p.pos += n;
    replied += n;
    if (p.pos == p.size) pending.pop_front();
    return static_cast<int>(n);
  }

  void connect() {
    ++connects;
    pending.clear();
    input.clear();
    reply({4, 0, greeting});
  }

  static MemoryScanner*& current() {
    static MemoryScanner* s = nullptr;
    return s;
  }
  static const CalNet& net() {
    static const CalNet n = {
        [](WORD, palWsaData* d) {
          d->version = d->highVersion = PAL_MAKEWORD(2, 2);
          return 0;
        },
        [] { return 0; },
        []() -> SOCKET { return 5; },
        [](SOCKET, DWORD, DWORD) { return 0; },
        [](SOCKET, uint32_t, uint16_t) {
          current()->connect();
          return 0;
        },
        [](SOCKET, const void* data, int bytes) {
          current()->take(static_cast<const uint8_t*>(data), static_cast<size_t>(bytes));
          return bytes;
        },
        [](SOCKET, void* out, int bytes) { return current()->give(static_cast<uint8_t*>(out), bytes); },
        [](SOCKET) { return 0; },
        [] { return static_cast<int>(WSAECONNRESET); },
    };
    return n;
  }
};

// Points the source's link at the scanner (network link, any address).
inline void useMemoryScanner(MemoryScanner& scanner, CalLink& link) {
  MemoryScanner::current() = &scanner;
  link.net = &MemoryScanner::net();
}

}  // namespace caltest
