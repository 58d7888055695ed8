# shellcheck shell=bash disable=SC2034,SC2059,SC2154,SC1091
# (the settings are read by run_fuzz.sh, which sets root)
# Fuzz target "install_journal": the reader of the install's journal
# ("update.staging\journal.txt") and the rules of installation names.
FUZZ_SOURCES=(tests/fuzz/install_journal_fuzz.cpp update/manifest/uInstallJournal.cpp
              update/manifest/uInstallNames.cpp common/text/profile.cpp common/text/lines.cpp)
FUZZ_INCLUDES=(update/manifest common tests/fuzz)
FUZZ_OPTIONS=(-max_len=4096 -timeout=5)

# fuzz_seeds DIR: journals as the installer writes them (both formats), and near misses.
fuzz_seeds() {
  local d=$1
  printf 'gyrelot-install\t2\r\nversion\t42\r\nfrom\t41\r\nfolder\t\xc6\xa4\xb7\xf4\r\nfile\tfile0.dat\t\xcb\xb5\xc3\xf7.txt\treplace\r\nfile\tfile1.dat\t\xc6\xa4\xb7\xf4\\new.png\tnew\r\nend\t3\r\n' \
    >"$d/journal2" || return 1
  printf 'gyrelot-install\t1\nversion\t7\nfile\tfile0.dat\ta.txt\nend\t1\n' >"$d/journal1" || return 1
  printf 'gyrelot-install\t2\r\nversion\t1\r\nfrom\t0\r\nfile\tfile0.dat\t..\\x\treplace\r\nend\t1\r\n' \
    >"$d/leaves" || return 1
  printf 'update.staging\\journal.txt' >"$d/name" || return 1
}
