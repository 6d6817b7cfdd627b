// A made-up processor topology in a private folder, read by the platform in place of the machine's:
// tests see the same core counts on every machine.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/pal.h"
#include "tests/support/temp_dir.h"

namespace tsupport {

class FakeTopology {
 public:
  // Logical processors numbered package by package, core by core; each has a thread sibling when
  // `threadsPerCore` is 2.
  FakeTopology(int packages, int coresPerPackage, int threadsPerCore = 1) : m_dir("tovrel_cpus_") {
    int cpu = 0;
    for (int p = 0; p < packages; ++p)
      for (int c = 0; c < coresPerPackage; ++c)
        for (int t = 0; t < threadsPerCore; ++t, ++cpu) {
          const std::string base = m_dir.path() + "/cpu" + std::to_string(cpu) + "/topology";
          std::filesystem::create_directories(base);
          std::ofstream(base + "/physical_package_id") << p << "\n";
          std::ofstream(base + "/core_id") << c * 4 << "\n";  // core numbers need not be dense
        }
    std::filesystem::create_directories(m_dir.path() + "/cpufreq");  // not a processor folder
    palCpuTopologySetRoot(m_dir.path().c_str());
  }
  FakeTopology(const FakeTopology&) = delete;
  FakeTopology& operator=(const FakeTopology&) = delete;
  ~FakeTopology() { palCpuTopologySetRoot(nullptr); }
  const std::string& path() const { return m_dir.path(); }

 private:
  TempDir m_dir;
};

}  // namespace tsupport
