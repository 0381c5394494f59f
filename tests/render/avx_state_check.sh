#!/usr/bin/env bash
# Every function of the given shared objects that uses the upper halves of
# the vector registers (256-bit AVX) must clear them (vzeroupper) before it
# returns, calls out or jumps to other code: code that runs next on the
# thread with legacy SSE instructions would otherwise pay for the dirty
# state on every instruction (pixman, libc, our own SSE2 loops).
#
# Follows each such function's jumps (a data-flow pass over its branches)
# and prints every exit reached with the state dirty. Exit status 1 when
# there is one, 2 when a file cannot be read.
#
#   tests/render/avx_state_check.sh build/demo-game/dll/libkiv.so ...
set -euo pipefail
status=0
for lib in "$@"; do
  if [ ! -r "$lib" ]; then
    echo "avx_state_check: cannot read $lib" >&2
    exit 2
  fi
  objdump -d --no-show-raw-insn "$lib" | awk -v lib="$lib" '
    function flush(   i, j, m, t, changed, out, s, nsucc, bad, target) {
      if (n == 0 || !wide) { n = 0; wide = 0; return }
      for (i = 0; i < n; ++i) { at[addr[i]] = i; in_[i] = 0 }
      # Successors and what each instruction does to the state.
      for (i = 0; i < n; ++i) {
        m = op[i]; t = arg[i]
        gen[i] = (m == "vzeroupper" || m == "vzeroall") ? 0 : (text[i] ~ /%ymm/ ? 1 : -1)
        fall[i] = !(m ~ /^(jmp|ret|ud2)/) ? i + 1 : -1
        jmp[i] = -1; exit_[i] = 0
        if (m ~ /^ret/) exit_[i] = 1
        else if (m ~ /^call/) exit_[i] = 1
        else if (m ~ /^j/) {
          if (t ~ /^\*/) exit_[i] = 1
          else {
            target = t; sub(/ .*/, "", target)
            if (target in at) jmp[i] = at[target]; else exit_[i] = 1
          }
        }
      }
      in_[0] = 0
      do {
        changed = 0
        for (i = 0; i < n; ++i) {
          out = gen[i] == -1 ? in_[i] : gen[i]
          if (out) {
            if (fall[i] >= 0 && fall[i] < n && !in_[fall[i]]) { in_[fall[i]] = 1; changed = 1 }
            if (jmp[i] >= 0 && !in_[jmp[i]]) { in_[jmp[i]] = 1; changed = 1 }
          }
        }
      } while (changed)
      for (i = 0; i < n; ++i)
        if (exit_[i] && in_[i]) {
          printf "%s: %s leaves the upper vector state dirty at %s: %s\n", lib, name, addr[i], text[i]
          found = 1
        }
      delete at; n = 0; wide = 0
    }
    /^[0-9a-f]+ <.*>:$/ { flush(); name = $0; sub(/^[0-9a-f]+ /, "", name); next }
    /^ +[0-9a-f]+:\t/ {
      line = $0; sub(/^ +/, "", line)
      a = line; sub(/:.*/, "", a)
      ins = line; sub(/^[0-9a-f]+:\t/, "", ins)
      # Prefixes that do not change what the instruction is.
      sub(/^(notrack|bnd|repz|rep|data16|lock) +/, "", ins)
      m = ins; sub(/[ \t].*/, "", m)
      rest = ins; sub(/^[^ \t]+[ \t]*/, "", rest)
      addr[n] = a; text[n] = ins; op[n] = m; arg[n] = rest; ++n
      if (ins ~ /%ymm/) wide = 1
      next
    }
    END { flush(); exit found ? 1 : 0 }
  ' || status=1
done
exit $status
