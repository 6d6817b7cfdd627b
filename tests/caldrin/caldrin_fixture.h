// Test fixture of the data source: a private temp and settings folder per test, the virtual clock,
// the source-manager stand-in, and a simulated scanner on a loopback address of the test's own.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "caldrin/cal_context.h"
#include "platform/pal_socket.h"
#include "platform/pal_ui.h"

extern char** environ;

namespace caltest {

inline std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::trunc);
  f << text;
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string l; std::getline(s, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

// The python scanner, bound to 127.0.0.x for an x that no parallel test holds.
class ScannerSim {
 public:
  explicit ScannerSim(const std::string& dir) : dir_(dir) {}
  ~ScannerSim() { stop(); }

  bool start(const std::string& state = "{}", bool discovery = false) {
    stop();
    clearLog();
    setState(state);
    const std::string script = std::string(TOVREL_SOURCE_DIR) + "/tests/caldrin/scanner_sim.py";
    const size_t seed = std::hash<std::string>{}(dir_) + static_cast<size_t>(getpid());
    for (int attempt = 0; attempt < 60; ++attempt) {
      const int x = 2 + static_cast<int>((seed + static_cast<size_t>(attempt) * 7) % 250);
      const std::string addr = "127.0.0." + std::to_string(x);
      const std::string ready = dir_ + "/sim.ready";
      unlink(ready.c_str());
      std::vector<std::string> args = {"/usr/bin/python3", script, "--address", addr, "--state", statePath(),
                                       "--log", logPath(), "--ready", ready};
      if (discovery) args.push_back("--discovery");
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
      // Up to 30 s for the interpreter to start: a loaded test machine can be slow, and a ready
      // scanner ends the wait at once.
      for (int i = 0; i < 3000; ++i) {
        if (access(ready.c_str(), F_OK) == 0) {
          address_ = (127u << 24) | static_cast<uint32_t>(x);
          return true;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      stop();
    }
    return false;
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

  void setState(const std::string& json) { writeFile(statePath(), json); }
  // The exchanges so far, once every session the scanner accepted has ended ("end" lines removed).
  std::vector<std::string> log() const {
    std::vector<std::string> all;
    for (int i = 0; i < 1000; ++i) {
      all = lines(readFile(logPath()));
      size_t connects = 0, ends = 0;
      for (auto& l : all) connects += l == "connect", ends += l == "end";
      if (ends >= connects) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::string> out;
    for (auto& l : all)
      if (l != "end") out.push_back(l);
    return out;
  }
  // The log once it holds `line` (a session that began before the log was cleared ends unseen).
  std::vector<std::string> logThrough(const std::string& line) const {
    std::vector<std::string> l;
    for (int i = 0; i < 300; ++i) {
      l = log();
      if (std::find(l.begin(), l.end(), line) != l.end()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return l;
  }
  void clearLog() const { writeFile(logPath(), ""); }
  uint32_t address() const { return address_; }

 private:
  std::string statePath() const { return dir_ + "/sim.json"; }
  std::string logPath() const { return dir_ + "/sim.log"; }
  std::string dir_;
  pid_t pid_ = -1;
  uint32_t address_ = 0;
};

// The notifications the source manager stand-in received.
struct Notice {
  uint32_t origin, dest, dg, dat, msg, dataNull;
};

class CaldrinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/caldrin-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    mkdir((dir_ + "/settings").c_str(), 0700);
    setenv("TMPDIR", dir_.c_str(), 1);
    setenv("TOVREL_SETTINGS_DIR", (dir_ + "/settings").c_str(), 1);
    setenv("TOVREL_LIBRARY_PATH", TWAIN_DSM_DIR, 1);
    // Whatever a test presses, a search stays on the loopback.
    setenv("TOVREL_BROADCAST_ADDRESS", "127.255.255.255", 1);
    setenv("TOVREL_HOST_ADDRESS", "127.0.0.1", 1);
    dsm_ = dlopen(TWAIN_DSM_LIBRARY, RTLD_NOW);
    ASSERT_NE(dsm_, nullptr);
    recorded_ = reinterpret_cast<int (*)(uint32_t*, int, int)>(dlsym(dsm_, "dsmRecorded"));
    ASSERT_NE(recorded_, nullptr);
    recorded_(nullptr, 0, 1);
    palClockSetVirtual(true);
    palUiReset();
    palUiSetFrontEnd(palUiScriptFrontEnd());
    ASSERT_TRUE(calProcessAttach(kModule));
    app_.Id = 7;
    std::snprintf(app_.ProductName, sizeof app_.ProductName, "test application");
    sim_ = std::make_unique<ScannerSim>(dir_);
  }

  void TearDown() override {
    sim_.reset();
    if (dsm_) dlclose(dsm_);
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup";
  }

  // The companion resource library under the Windows folder (its settings window has every control).
  void installNolvik() {
    const std::string folder = dir_ + "/settings/TWAIN_32";
    mkdir(folder.c_str(), 0700);
    mkdir((folder + "/Caldrin").c_str(), 0700);
    unlink((folder + "/Caldrin/Nolvik.DLL").c_str());
    ASSERT_EQ(symlink(NOLVIK_LIBRARY, (folder + "/Caldrin/Nolvik.DLL").c_str()), 0);
  }

  // Runs the application's message loop until nothing is waiting: each message through
  // MSG_PROCESSEVENT, and the ones the source does not take dispatched.
  void pump() {
    palMSG m;
    for (int guard = 0; guard < 10000 && palPeekMessageA(&m, nullptr, TRUE); ++guard) {
      TW_EVENT e{&m, 0};
      if (call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &e) != TWRC_DSEVENT) palDispatchMessageA(&m);
    }
  }
  HWND settingsWindow() const { return calContext().settingsWindow; }
  std::string settingsFile() const { return dir_ + "/Caldrin.INI"; }

  // Settings file choosing the network scanner at `address` (0: none).
  void useNetwork(uint32_t address) {
    writeFile(dir_ + "/Caldrin.INI", std::string("[") + kCalProduct + "]\nUseUSB=0\nAutoIP=" +
                                         std::to_string(static_cast<int32_t>(address)) + "\n");
  }

  void startScanner(const std::string& state = "{}") {
    ASSERT_TRUE(sim_->start(state));
    useNetwork(sim_->address());
  }

  TW_UINT16 call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
    return calDsEntry(&app_, dg, dat, msg, data);
  }
  TW_UINT16 openDs() {
    TW_IDENTITY src = calContext().source;
    src.Id = 3;
    return call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &src);
  }
  TW_UINT16 closeDs() {
    TW_IDENTITY src = calContext().source;
    return call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &src);
  }
  TW_UINT16 enable(bool showUi) {
    TW_USERINTERFACE ui{static_cast<TW_BOOL>(showUi), 0, kOwner};
    return call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
  }
  TW_UINT16 disable() {
    TW_USERINTERFACE ui{0, 0, kOwner};
    return call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  }
  TW_UINT16 condition() {
    TW_STATUS s{0xffff, 0xffff};
    EXPECT_EQ(call(DG_CONTROL, DAT_STATUS, MSG_GET, &s), TWRC_SUCCESS);
    EXPECT_EQ(s.Reserved, 0);
    return s.ConditionCode;
  }
  std::vector<Notice> notices() {
    uint32_t w[6 * 32];
    const int n = recorded_(w, 32, 0);
    std::vector<Notice> out;
    for (int i = 0; i < n && i < 32; ++i) out.push_back({w[6 * i], w[6 * i + 1], w[6 * i + 2], w[6 * i + 3], w[6 * i + 4], w[6 * i + 5]});
    return out;
  }
  std::vector<std::string> boxTexts() {
    std::vector<std::string> out;
    for (auto& b : palUiMessageBoxes()) out.push_back(b.text);
    return out;
  }

  static inline HMODULE const kModule = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x5000));
  static inline HWND const kOwner = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x77));
  std::string dir_;
  void* dsm_ = nullptr;
  int (*recorded_)(uint32_t*, int, int) = nullptr;
  TW_IDENTITY app_{};
  std::unique_ptr<ScannerSim> sim_;
};

}  // namespace caltest
