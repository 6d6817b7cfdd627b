// A recording host for whole jobs: it calls the module's callbacks in the host's order (job, documents,
// sheets, sides, bands), cuts each page into bands, writes the job stream and the pages' bitmaps, and
// has the python job-stream checker parse and decode the stream.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "brenmor_host.h"

namespace bjob {

struct Page {
  bool blank = false;             // through sideBlank
  std::string pbm;                // a P4 file of the sheet's size to take the rows from, instead of `rows`
  std::vector<uint8_t> rows;      // packed 1-bit rows of (width + 7) / 8 bytes
  uint32_t bandHeight = 64;
  uint32_t stridePad = 0;         // extra bytes after each row in the bands
  bool whiteBandsAsAbsent = true; // all-white bands go as planes without data
};
struct Sheet {
  VyoPoint resolution{300, 600};
  VyoPoint size{8500, 11000};     // 1/1000 inch
  uint32_t bin = 257;
  uint32_t copies = 1;
  bool blank = false;             // through sheetBlank
  uint32_t backSide = 0;
  std::vector<Page> pages;
  uint32_t width() const { return static_cast<uint32_t>(MulDivRound(size.x, resolution.x)); }
  uint32_t length() const { return static_cast<uint32_t>(MulDivRound(size.y, resolution.y)); }
  static int64_t MulDivRound(int64_t a, int64_t b) { return (a * b + 500) / 1000; }
};
struct Doc {
  // Fields of the settings block, which python's struct builds (bhost::pyBlock); 300 dpi by default.
  std::vector<std::string> fields;
  bool withSettings = true;
  std::vector<Sheet> sheets;
};

inline uint32_t rowBytes(uint32_t width) { return (width + 7) / 8; }

// A page of the sheet's size filled by `pixel(x, y)`.
template <typename F>
Page pageOf(const Sheet& s, F pixel) {
  Page p;
  const uint32_t w = s.width(), l = s.length(), rb = rowBytes(w);
  p.rows.assign(size_t{rb} * l, 0);
  for (uint32_t y = 0; y < l; ++y)
    for (uint32_t x = 0; x < w; ++x)
      if (pixel(x, y)) p.rows[size_t{y} * rb + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return p;
}

struct Result {
  std::vector<int32_t> codes;   // every callback result, in call order
  std::vector<std::string> calls;  // the callback of each result
  std::string dir;
  int parser = -1;              // exit status of the checker
  std::vector<std::string> lines;
  std::vector<std::string> pages;
  std::string stream;
};

inline std::vector<std::string> readLines(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<std::string> v;
  for (std::string l; std::getline(f, l);) v.push_back(l);
  return v;
}

inline void writePbm(const std::string& path, uint32_t w, uint32_t l, const std::vector<uint8_t>& rows) {
  std::ofstream f(path, std::ios::binary);
  f << "P4\n" << w << " " << l << "\n";
  f.write(reinterpret_cast<const char*>(rows.data()), static_cast<std::streamsize>(rows.size()));
}

// The rows of a P4 file (header "P4", width, length, one whitespace byte, rows); false when it is not one.
inline bool readPbm(const std::string& path, uint32_t* w, uint32_t* l, std::vector<uint8_t>* rows) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  f >> magic >> *w >> *l;
  if (!f || magic != "P4") return false;
  f.get();
  rows->assign(size_t{rowBytes(*w)} * *l, 0);
  f.read(reinterpret_cast<char*>(rows->data()), static_cast<std::streamsize>(rows->size()));
  return static_cast<size_t>(f.gcount()) == rows->size();
}

// Delivers one page's bands.
inline void bands(bhost::Job& job, const Sheet& s, const Page& p, const std::vector<uint8_t>& rows,
                  std::vector<int32_t>& codes) {
  const uint32_t w = s.width(), l = s.length(), rb = rowBytes(w), stride = rb + p.stridePad;
  for (uint32_t y = 0; y < l; y += p.bandHeight) {
    const uint32_t h = l - y < p.bandHeight ? l - y : p.bandHeight;
    std::vector<uint8_t> band(size_t{stride} * h, 0xFF);  // stride padding set, so counting it would show
    bool any = false;
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t i = 0; i < rb; ++i) {
        band[size_t{r} * stride + i] = rows[size_t{y + r} * rb + i];
        any |= rows[size_t{y + r} * rb + i] != 0;
      }
    VyoRaster r{};
    r.format = OCM_COLOR_GRAY1;
    r.y = y;
    r.width = w;
    r.height = h;
    r.count = 1;
    r.planes[0].bits = 1;
    r.planes[0].width = w;
    r.planes[0].height = h;
    r.planes[0].stride = stride;
    const bool absent = !any && p.whiteBandsAsAbsent;
    r.planes[0].present = absent ? 0 : 1;
    r.planes[0].data = absent ? nullptr : band.data();
    codes.push_back(job.cb.band(job.ctx, &r));
  }
}
inline void bands(bhost::Job& job, const Sheet& s, const Page& p, std::vector<int32_t>& codes) {
  bands(job, s, p, p.rows, codes);
}

// The bitmap the checker must decode for a page (padding bits past the width are not part of the page).
inline std::vector<uint8_t> expected(const Sheet& s, const Page& p) {
  const uint32_t w = s.width();
  if (!p.blank && !p.pbm.empty()) {
    uint32_t pw = 0, pl = 0;
    std::vector<uint8_t> rows;
    if (!readPbm(p.pbm, &pw, &pl, &rows) || pw != w || pl != s.length()) {
      ADD_FAILURE() << p.pbm << " is not a P4 page of " << w << " x " << s.length();
      return std::vector<uint8_t>(size_t{rowBytes(w)} * s.length(), 0);
    }
    return rows;
  }
  if (p.blank || p.rows.empty()) return std::vector<uint8_t>(size_t{rowBytes(w)} * s.length(), 0);
  return p.rows;
}

inline Result run(bhost::Job& job, const std::vector<Doc>& docs, const std::string& name, bool check = true) {
  Result res;
  static int runs = 0;
  res.dir = bhost::scratch("jobs/" + name + "_" + std::to_string(runs++));
  // Results go to `c`; `called` names the callbacks of those not named yet (the bands).
  auto& c = res.codes;
  auto called = [&res](const char* name) { res.calls.resize(res.codes.size(), "band"); res.calls.back() = name; };
  uint32_t pageIndex = 0;
  c.push_back(job.cb.jobBegin(job.ctx, 7));
  called("jobBegin");
  for (const Doc& d : docs) {
    bhost::Block s = bhost::pyBlock(d.fields);
    const uint32_t size = d.withSettings ? static_cast<uint32_t>(s.size()) : 0;
    void* block = d.withSettings ? s.data() : nullptr;
    c.push_back(job.cb.documentBegin(job.ctx, "job", 0, 0, 1, size, block));
    called("documentBegin");
    for (const Sheet& sh : d.sheets) {
      if (sh.blank) {
        c.push_back(job.cb.sheetBlank(job.ctx, sh.resolution, sh.size, sh.bin, "Plain", sh.backSide, sh.copies));
        called("sheetBlank");
        for (uint32_t k = 0; k < (sh.backSide ? 2u : 1u); ++k)
          writePbm(res.dir + "/expect_" + std::to_string(pageIndex++) + ".pbm", sh.width(), sh.length(),
                   expected(sh, Page{}));
        continue;
      }
      c.push_back(job.cb.sheetBegin(job.ctx, sh.resolution, sh.size, sh.bin, "Plain", sh.backSide, sh.copies));
      called("sheetBegin");
      for (const Page& p : sh.pages) {
        // The page goes to a PBM file first; its bands are cut from what that file holds.
        const std::string pbm = res.dir + "/expect_" + std::to_string(pageIndex++) + ".pbm";
        if (!p.blank && !p.pbm.empty())
          std::filesystem::copy_file(p.pbm, pbm, std::filesystem::copy_options::overwrite_existing);
        else
          writePbm(pbm, sh.width(), sh.length(), expected(sh, p));
        if (p.blank) {
          c.push_back(job.cb.sideBlank(job.ctx, 0, nullptr));
          called("sideBlank");
          continue;
        }
        uint32_t pw = 0, pl = 0;
        std::vector<uint8_t> rows;
        if (!readPbm(pbm, &pw, &pl, &rows)) ADD_FAILURE() << "cannot read back " << pbm;
        const VyoRect rect{0, 0, static_cast<int32_t>(sh.width()), static_cast<int32_t>(sh.length())};
        c.push_back(job.cb.sideBegin(job.ctx, 0, rect, 0, size, block));
        called("sideBegin");
        bands(job, sh, p, rows, c);
        c.push_back(job.cb.sideEnd(job.ctx));
        called("sideEnd");
      }
      c.push_back(job.cb.sheetEnd(job.ctx));
      called("sheetEnd");
    }
    c.push_back(job.cb.documentEnd(job.ctx, 0, nullptr));
    called("documentEnd");
  }
  c.push_back(job.cb.jobEnd(job.ctx));
  called("jobEnd");
  res.stream = job.stream();
  {
    std::ofstream f(res.dir + "/job.pjl", std::ios::binary);
    f << res.stream;
  }
  if (!check) return res;
  res.parser = std::system((bhost::python() + "pjl_parse.py " + res.dir + "/job.pjl " + res.dir).c_str());
  res.lines = readLines(res.dir + "/lines.txt");
  res.pages = readLines(res.dir + "/pages.txt");
  return res;
}

inline bool allZero(const std::vector<int32_t>& v) {
  for (int32_t x : v)
    if (x != 0) return false;
  return true;
}

}  // namespace bjob
