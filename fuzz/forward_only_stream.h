// The fuzz targets' forward-only view of a stream is the one the tests use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "foundation/core/error_log.h"
#include "foundation/stream/stream_mem.h"
#include "tests/support/forward_only_stream.h"

// Runs `body(source, forwardOnly)` over a copy of the input twice, first from a random-access memory
// stream, then through a forward-only view of one, with a small error log active; an exception ends
// that pass only.
template <class Body>
void fuzzBothSources(const uint8_t* data, size_t size, Body&& body) {
  cmnErrorLog log(nullptr, 64);
  cmnErrorLog::makeActive(&log);
  std::vector<uint8_t> copy(data, data + size);
  for (int pass = 0; pass < 2; ++pass) {
    cmnStream* source = new cmnStreamMem(copy.data(), uint32_t(copy.size()), cmnStream::accessRead, false);
    if (pass == 1) {
      cmnStream* mem = source;
      source = new ForwardOnly(mem);
      mem->release();
    }
    try {
      body(source, pass == 1);
    } catch (const std::exception&) {
    }
    source->release();
  }
  cmnErrorLog::makeActive(nullptr);
}
