// Functions written in assembly, so that no compiler adds or drops a
// vzeroupper in any build: one uses a 256-bit register and then jumps to
// other code without clearing the upper halves (what avx_state_check.sh
// must find), one clears them first (what it must accept).
extern "C" __attribute__((noinline, used)) void KivFixtureOther(float* p) { p[0] += 1.0f; }

extern "C" __attribute__((naked)) void KivFixtureDirtyExit(float*) {
  asm("vxorps %ymm1, %ymm1, %ymm1\n\t"
      "vmovups %ymm1, (%rdi)\n\t"
      "jmp KivFixtureOther");
}

extern "C" __attribute__((naked)) void KivFixtureCleanExit(float*) {
  asm("vxorps %ymm1, %ymm1, %ymm1\n\t"
      "vmovups %ymm1, (%rdi)\n\t"
      "vzeroupper\n\t"
      "jmp KivFixtureOther");
}
