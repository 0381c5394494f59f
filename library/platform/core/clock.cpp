/*
 * Serves a 32-bit millisecond time and sleep from one of three modes held in atomics. The real
 * mode counts the steady clock from when this file's statics were set up. The virtual mode is a
 * counter moved by Sleep and AdvanceVirtualClock. The frame-clock mode is the same counter, moved
 * only by SetFrameClockTime and AdvanceVirtualClock. The switch functions store the counter before
 * the mode flag, so a reader whose acquire load sees the flag on also reads the new start.
 */
#include "platform/core/clock.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace plat {

namespace {
std::atomic<bool> g_virtual{false};
std::atomic<uint32_t> g_virtual_now{0};
std::atomic<bool> g_frame_clock{false};
const auto g_epoch = std::chrono::steady_clock::now();
}  // namespace

uint32_t TimeGetMs() {
  if (g_virtual.load(std::memory_order_acquire))
    return g_virtual_now.load(std::memory_order_acquire);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - g_epoch)
                .count();
  // Keeps the low 32 bits, so 4294967296 ms since the epoch reads as 0.
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

void Sleep(uint32_t ms) {
  // Checked before g_virtual, which UseFrameClock also sets: here a sleep passes no virtual time,
  // only a 200 µs real wait, or a yield for 0.
  if (g_frame_clock.load(std::memory_order_acquire)) {
    if (ms == 0) std::this_thread::yield();
    else std::this_thread::sleep_for(std::chrono::microseconds(200));
    return;
  }
  if (g_virtual.load(std::memory_order_acquire)) {
    // Virtual time passes at once; yield so other threads make progress.
    g_virtual_now.fetch_add(ms, std::memory_order_acq_rel);
    std::this_thread::yield();
    return;
  }
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint32_t TimerMinPeriod() { return 1; }

void UseVirtualClock(bool on, uint32_t start_ms) {
  // Clearing the frame flag first means this call always leaves frame-clock mode.
  g_frame_clock.store(false, std::memory_order_release);
  g_virtual_now.store(start_ms, std::memory_order_release);
  g_virtual.store(on, std::memory_order_release);
}

bool VirtualClockOn() { return g_virtual.load(std::memory_order_acquire); }

void UseFrameClock(bool on) {
  g_virtual_now.store(0, std::memory_order_release);
  g_frame_clock.store(on, std::memory_order_release);
  g_virtual.store(on, std::memory_order_release);
}

bool FrameClockOn() { return g_frame_clock.load(std::memory_order_acquire); }

void SetFrameClockTime(uint32_t ms) { g_virtual_now.store(ms, std::memory_order_release); }

void AdvanceVirtualClock(uint32_t ms) {
  g_virtual_now.fetch_add(ms, std::memory_order_acq_rel);
}

double ThreadCpuMs() {
  timespec t{};
  // Gives 0.0 when the clock cannot be read.
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0.0;
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace plat
