#!/usr/bin/env bash
# Installs the Debian packages the build, the servers and the tests need. Does
# nothing when all are there; otherwise runs `apt-get update` once and installs
# the missing ones (needs root). Where the kernel runs 32-bit programs (tried with a
# tiny one, scripts/ia32.sh), it adds Debian's i386 architecture and the 32-bit half
# of Wine, so that the 32-bit build (the one players get) runs in the tests; where it
# does not, it says so and installs the rest.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=scripts/ia32.sh
source "$here/ia32.sh"

packages=(
  cmake ninja-build g++ pkg-config
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  googletest libgtest-dev
  libgcrypt20-dev libgcrypt-mingw-w64-dev
  libasio-dev libsqlite3-dev libpq-dev postgresql-15
  wine wine64 fonts-wine fonts-liberation
  libxrender1 libxcursor1 libxi6 libxrandr2 libxinerama1 libxcomposite1 libxfixes3
  xvfb xauth x11-utils imagemagick fonts-wqy-microhei python3-pil
  pulseaudio pulseaudio-utils locales
  sox clang libfuzzer-14-dev
  dpkg-dev file systemd haproxy nsis p7zip-full
  libcpp-httplib-dev prometheus curl nginx libnginx-mod-stream
)

need_i386=0
if ia32_runs; then
  packages+=(wine32:i386)
  dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1
else
  echo "install-deps: WARNING: this kernel does not run 32-bit programs; the 32-bit build (the" >&2
  echo "install-deps: one players get) can be built and packaged here, but not run or tested" >&2
fi

# Wine takes the code page (936) and the encoding of host file names from this
# locale; without it generated, names with Chinese characters cannot be created.
have_locale() { locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; }

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ] && [ "$need_i386" -eq 0 ] && have_locale; then
  echo "install-deps: all ${#packages[@]} packages and the zh_CN.UTF-8 locale are installed"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  [ ${#missing[@]} -gt 0 ] && echo "install-deps: these packages are missing: ${missing[*]}" >&2
  [ "$need_i386" -eq 1 ] && echo "install-deps: Debian's i386 architecture is not added (dpkg --add-architecture i386)" >&2
  have_locale || echo "install-deps: the zh_CN.UTF-8 locale is not generated" >&2
  echo "install-deps: run this command as root (e.g. with sudo) so they can be installed" >&2
  exit 1
fi

if [ "$need_i386" -eq 1 ]; then
  # Before `apt-get update`, so that the i386 package lists are fetched with the rest.
  echo "install-deps: adding Debian's i386 architecture (for wine32:i386)"
  dpkg --add-architecture i386
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if ! have_locale; then
  echo "install-deps: generating the zh_CN.UTF-8 locale"
  if grep -q '^# *zh_CN.UTF-8 UTF-8' /etc/locale.gen; then
    sed -i 's/^# *zh_CN.UTF-8 UTF-8/zh_CN.UTF-8 UTF-8/' /etc/locale.gen
  elif ! grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen; then
    echo 'zh_CN.UTF-8 UTF-8' >>/etc/locale.gen
  fi
  locale-gen
fi
