# Sourced by the sanitizer runs: how ASan, UBSan, LSan and TSan report.
# With $QUORVI_RELATOS set, every report also goes to a file there, so that
# one found in a child process (a server a test started) is not lost:
# scripts/sanitizadores.sh fails the run when any such file exists.
_raiz_amb="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
_comum="halt_on_error=1"
if [ -n "${QUORVI_RELATOS:-}" ]; then
  mkdir -p "$QUORVI_RELATOS"
  _comum="$_comum:log_path=$QUORVI_RELATOS/relato"
fi
for _s in /usr/lib/llvm-14/bin/llvm-symbolizer /usr/bin/llvm-symbolizer; do
  if [ -x "$_s" ]; then
    _comum="$_comum:external_symbolizer_path=$_s"
    break
  fi
done
# Deliberate leaks at exit are named in the suppressions file; detection
# itself stays on.
export ASAN_OPTIONS="$_comum:detect_leaks=1"
export LSAN_OPTIONS="suppressions=$_raiz_amb/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="$_comum:print_stacktrace=1"
export TSAN_OPTIONS="$_comum:second_deadlock_stack=1:suppressions=$_raiz_amb/scripts/tsan.supp"
unset _raiz_amb _comum _s
