#!/usr/bin/env bash
# Installs the Debian packages the build needs, and only those that are missing.
#   scripts/install-deps.sh        what build, test, demo and bench need
#   scripts/install-deps.sh fuzz   that and clang with its runtime, for make fuzz
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  # A faster linker for the test programs (the build falls back to gold).
  lld
  zlib1g-dev libpng-dev libfreetype-dev fonts-dejavu-core
  # Regions of the drawing layer; also the peer of the blend benchmark and an
  # oracle of the transfer-mode tests (both load it at run time).
  libpixman-1-dev
  # Text: fonts are found by name through fontconfig.
  libfontconfig-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # Images: JPEG files imported into bitmap members (PNG through libpng above).
  libjpeg62-turbo-dev
  # Digital video: demuxing, decoding and converting frames for video sprites.
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  # Sound: reading linked WAV/AIFF files and writing the mixed output, and the
  # sample-rate converter of the mixer.
  libsndfile1-dev libsamplerate0-dev
  # Peers the benchmarks measure beside our code, loaded at run time.
  libpython3-dev liblua5.4-dev
  # The certificate toolkit's oracle: the command-line tool in tests, the
  # library in its benchmarks only.
  openssl libssl-dev
  # Downloads of Annex packages and of locations given as URLs (HTTP, HTTPS),
  # opened at run time; the GnuTLS build, so that OpenSSL stays a test oracle.
  libcurl4-gnutls-dev
  # The player's window, its sound on the audio device, mouse, keys and
  # cursors (snvplay --window), opened at run time; and the X server without
  # a display that one of its tests shows a real window on.
  libsdl2-dev xvfb
)

# ---- package sets a target asks for ------------------------------------------
for set in "$@"; do
  case "$set" in
    fuzz) packages+=(clang libclang-rt-14-dev) ;; # libFuzzer and the sanitizer runtimes
    *) echo "install-deps: unknown package set '$set' (known: fuzz)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: every package is installed"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# ---- waiting for the package manager ------------------------------------------
# Another install (an unattended upgrade, a second shell) holds the package
# manager's lock for a while: wait for it, up to INSTALL_DEPS_LOCK_WAIT seconds,
# instead of failing at once. Any other failure ends the script as it is.
lock_wait=${INSTALL_DEPS_LOCK_WAIT:-600}
lock_poll=${INSTALL_DEPS_LOCK_POLL:-5}
lock_error='could not get lock|unable to acquire the dpkg|unable to lock'
apt_get() {
  local deadline=$((SECONDS + lock_wait)) said="" err status
  err=$(mktemp)
  while :; do
    status=0
    $sudo apt-get "$@" 2>"$err" || status=$?
    if [ "$status" -eq 0 ] || ! grep -qiE "$lock_error" "$err"; then
      cat "$err" >&2
      rm -f "$err"
      return "$status"
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      cat "$err" >&2
      rm -f "$err"
      echo "install-deps: the package manager is still locked after ${lock_wait} s;" \
           "run this again when the other install has finished" >&2
      return "$status"
    fi
    if [ -z "$said" ]; then
      echo "install-deps: another program holds the package manager's lock; waiting up to ${lock_wait} s" >&2
      said=1
    fi
    sleep "$lock_poll"
  done
}

apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
