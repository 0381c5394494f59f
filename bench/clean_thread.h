// Runs a benchmark's body on a thread of its own whose vector registers
// start clean (the upper halves of the 256-bit registers cleared), so a
// peer library's SSE code never pays for state that code run before it on
// the benchmark's thread left behind. Google Benchmark times the loop on
// the thread that runs it (its real time, and that thread's CPU time).
#pragma once
#include <benchmark/benchmark.h>

#include <thread>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace bench_thread {

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx"))) inline void ZeroUpperAvx() { _mm256_zeroupper(); }
inline void ClearUpperVectorState() {
  if (__builtin_cpu_supports("avx")) ZeroUpperAvx();
}
#else
inline void ClearUpperVectorState() {}
#endif

template <class Body>
void OnCleanThread(benchmark::State& state, Body&& body) {
  std::thread t([&] {
    ClearUpperVectorState();
    body(state);
  });
  t.join();
}

}  // namespace bench_thread
