# Whether this machine's kernel runs 32-bit x86 programs. Source this file, then:
#   ia32_runs        succeeds when a tiny 32-bit program ran and returned its code
#   ia32_wine_ready  succeeds when the 32-bit half of Wine is installed as well
# Some kernels are built without 32-bit support and some sandboxes forbid it, so it is
# tried, never assumed. The program is 96 bytes made here (an ELF header, one loaded
# segment and `mov eax,1; mov ebx,42; int 0x80`), so no 32-bit compiler or library is
# needed to ask.

ia32_runs() {
  local dir rc=0
  dir=$(mktemp -d "${TMPDIR:-/tmp}/gyrelot-ia32.XXXXXX") || return 1
  printf '%b' \
    '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' \
    '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00' \
    '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00' \
    '\x00\x00\x00\x00' \
    '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08' \
    '\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00' \
    '\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80' >"$dir/exit42"
  chmod +x "$dir/exit42"
  "$dir/exit42" 2>/dev/null || rc=$?
  rm -rf "$dir"
  # 42 comes only from the program itself; a refused exec gives 126 and others.
  [ "$rc" -eq 42 ]
}

ia32_wine_ready() {
  [ "$(dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null)" = "install ok installed" ]
}
