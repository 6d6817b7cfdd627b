// Shared pieces of the colour engine's tests: a context over a counting allocator that can fail its
// n-th allocation, and runners of the numpy oracle and the LittleCMS oracle program.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "color/cmm_runtime.h"
#include "tests/support/peers.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace ctest {

// Counts live blocks; with failAt = n the n-th allocation from now fails.
struct CountingHeap {
  long live = 0;
  long calls = 0;
  long failAt = 0;
  cmmAllocator allocator{&CountingHeap::allocate, &CountingHeap::release, this};

  static void* allocate(void* user, size_t size) {
    auto* self = static_cast<CountingHeap*>(user);
    ++self->calls;
    if (self->failAt && self->calls == self->failAt) return nullptr;
    void* p = std::malloc(size ? size : 1);
    if (p) ++self->live;
    return p;
  }
  static void release(void* user, void* block) {
    auto* self = static_cast<CountingHeap*>(user);
    --self->live;
    std::free(block);
  }
  void failNext(long n) {
    calls = 0;
    failAt = n;
  }
};

// A context on the counting heap, released (and checked for leaks) at the end.
class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    cmmContextCreate(&ctx, &heap.allocator);
    ASSERT_EQ(ctx.tag, CMM_OBJ_CONTEXT);
  }
  void TearDown() override {
    heap.failAt = 0;
    cmmHandleRelease(&ctx, &ctx);
    EXPECT_EQ(heap.live, 0) << "blocks left on the engine's heap";
  }
  cmmContext* context() { return cmmContextOf(&ctx); }
  uint32_t error() { return cmmLastError(&ctx); }
  bool pending() { return cmmErrorPending(&ctx); }
  void clear() {
    context()->lastError = 0;
    context()->errorPending = 0;
  }

  CountingHeap heap;
  cmmHandle ctx{};
};

inline std::string num(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

template <class T>
std::string list(const std::vector<T>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + num(double(v[i]));
  return s + "]";
}

inline std::string hex(const void* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = static_cast<const uint8_t*>(p)[i];
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

inline std::vector<double> numbers(const std::string& line) {
  std::vector<double> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(std::strtod(w.c_str(), nullptr));
  return out;
}

inline std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Runs tests/color/color_oracle.py on a JSON document; answers its output lines.
inline std::vector<std::string> numpyOracle(const std::string& mode, const std::string& json,
                                            const tsupport::TempDir* dir = nullptr) {
  tsupport::TempDir own("tovrel_color_");
  const tsupport::TempDir& d = dir ? *dir : own;
  const std::string in = d.file(mode + ".json"), out = d.file(mode + ".out");
  std::ofstream(in) << json;
  const std::string cmd = tsupport::python() + " " + tsupport::quote(tsupport::sourceDir() + "/tests/color/color_oracle.py") +
                          " " + mode + " " + tsupport::quote(in) + " " + tsupport::quote(out);
  int status = 0;
  tsupport::run(cmd, &status);
  EXPECT_EQ(status, 0) << cmd;
  return lines(readAll(out));
}

// Runs the LittleCMS oracle program on its commands; answers its output lines.
inline std::vector<std::string> lcmsOracle(const std::string& commands) {
  tsupport::TempDir d("tovrel_lcms_");
  const std::string in = d.file("commands.txt");
  std::ofstream(in) << commands;
  int status = 0;
  const std::string text = tsupport::run(tsupport::quote(LCMS_ORACLE) + " < " + tsupport::quote(in), &status);
  EXPECT_EQ(status, 0);
  return lines(text);
}

}  // namespace ctest
