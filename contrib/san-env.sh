# Sourced by contrib/run-sanitized.sh and contrib/run-fuzz.sh: the run-time
# options of the ASan+UBSan tree (contrib/build-san.sh). Options already in
# the environment are kept after ours, so they win.
san_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Leaks are reported at exit. The packed prevector keeps its heap pointer at
# unaligned addresses, so LeakSanitizer must look for unaligned pointers too.
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="use_unaligned=1:suppressions=$san_root/contrib/lsan-suppressions.txt:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
unset san_root
