// A function that uses a 256-bit register behind the compiler's back (in
// inline assembly, so no vzeroupper is added) and then calls out: what
// avx_state_check.sh must find.
#include <cstdint>

extern "C" __attribute__((noinline)) void KivFixtureOther(float* p) { p[0] += 1.0f; }

extern "C" __attribute__((target("avx2"))) void KivFixtureDirtyExit(float* p) {
  asm volatile("vxorps %%ymm1, %%ymm1, %%ymm1\n\tvmovups %%ymm1, (%0)" : : "r"(p) : "xmm1", "memory");
  KivFixtureOther(p);
}

extern "C" __attribute__((target("avx2"))) void KivFixtureCleanExit(float* p) {
  asm volatile("vxorps %%ymm1, %%ymm1, %%ymm1\n\tvmovups %%ymm1, (%0)\n\tvzeroupper" : : "r"(p) : "xmm1", "memory");
  KivFixtureOther(p);
}
