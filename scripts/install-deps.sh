#!/usr/bin/env bash
# Installs everything Quorvel needs to build, run and test on Debian 12:
# compilers, libraries, test peers, a browser for end-to-end tests, and the
# front end's npm packages. Idempotent: installs only what is missing.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang-16 libclang-rt-16-dev clang-tidy-16 clang-format
  # libraries
  libsqlite3-dev sqlite3 libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libgmime-3.0-dev
  libicu-dev libre2-dev libcpp-httplib-dev libwebkit2gtk-4.1-dev libsecret-1-dev libglib2.0-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # test peers
  dovecot-imapd dovecot-pop3d python3 python3-aiosmtpd gnome-keyring dbus dbus-x11 openssl isync
  # desktop and browser tests
  xvfb xauth webkit2gtk-driver chromium fonts-noto-cjk
  # front end
  nodejs
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  # The test peers are started by the tests themselves on loopback; the
  # packaged system services are not wanted.
  for svc in dovecot; do
    if command -v systemctl >/dev/null && systemctl is-active --quiet "$svc" 2>/dev/null; then
      "${sudo_cmd[@]}" systemctl stop "$svc" || true
      "${sudo_cmd[@]}" systemctl disable "$svc" >/dev/null 2>&1 || true
    fi
  done
fi

node_version="$(node --version 2>/dev/null || echo v0)"
if ! printf '%s\n%s\n' v20.19.0 "$node_version" | sort -V -C; then
  echo "install-deps: Node.js >= 20.19 is required, found $node_version" >&2
  echo "install-deps: configure an apt source that provides nodejs 20 and run again" >&2
  exit 1
fi

frontend="$here/frontend"
if [[ -f "$frontend/package-lock.json" ]]; then
  if [[ ! -d "$frontend/node_modules" || "$frontend/package-lock.json" -nt "$frontend/node_modules" ]]; then
    echo "install-deps: npm ci in frontend/"
    (cd "$frontend" && npm ci --no-audit --no-fund --loglevel=error && touch node_modules)
  fi
fi
