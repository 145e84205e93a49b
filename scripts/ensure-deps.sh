#!/usr/bin/env bash
# Installs the Debian packages a fresh machine lacks to build and test
# orvanta: the C++ core's libraries and tools. Python packages are not
# installed here: the Makefile puts them into the checkout's own virtual
# environment.
set -euo pipefail

# ccache is not needed to build; with it a rebuild, or another interpreter's
# build (CI builds three), compiles only what changed.
APT_PACKAGES=(g++ cmake ninja-build pkg-config nlohmann-json3-dev libfmt-dev libssl-dev libcurl4-openssl-dev iproute2 util-linux ccache)
# The fuzz targets alone need clang (with its libFuzzer runtime); the build
# and the tests do not, so only `make fuzz` asks for it.
if [ "${1:-}" = "--fuzz" ]; then
  APT_PACKAGES+=(clang)
fi
PY=${PYTHON:-python3}
# An interpreter that does not run at all (a misspelt name, or pyenv's shim of
# a version that is installed but not active) is told apart from one that
# runs but cannot make virtual environments.
version=$(sed -n 's/^.*python\([0-9][0-9.]*\)$/\1/p' <<<"$PY")
version=${version:-3.12}
works="name one by its path, e.g. PYTHON=/usr/bin/python$version"
if command -v pyenv >/dev/null 2>&1; then
  works="$works, or for a version pyenv installed PYTHON=\$(pyenv prefix $version)/bin/python$version"
fi
if ! command -v "$PY" >/dev/null 2>&1; then
  echo "ensure-deps: the interpreter $PY cannot be run: no such command or file; $works" >&2
  exit 2
fi
if ! said=$("$PY" -c pass 2>&1); then
  echo "ensure-deps: the interpreter $PY cannot be run (it said: $(head -n 1 <<<"$said")); $works" >&2
  exit 2
fi
# Debian's own interpreter makes virtual environments only with its venv
# package; an interpreter that can make them needs nothing.
if ! "$PY" -c 'import ensurepip, venv' 2>/dev/null; then
  if [ "$(readlink -f "$(command -v "$PY")")" = "$(readlink -f /usr/bin/python3)" ]; then
    APT_PACKAGES+=(python3-venv)
  else
    echo "ensure-deps: $PY cannot make virtual environments (no ensurepip); choose another with PYTHON=..." >&2
    exit 2
  fi
fi

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0

# Another process may hold the package manager's locks (a machine that is
# still installing its updates): wait for them a bounded time, then say
# which process holds them. ENSURE_DEPS_LOCKS and ENSURE_DEPS_LOCK_WAIT
# (seconds) change the files and the time.
read -r -a LOCKS <<<"${ENSURE_DEPS_LOCKS:-/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock}"
LOCK_WAIT=${ENSURE_DEPS_LOCK_WAIT:-300}

# "pid file" for every lock of LOCKS that a process holds, read from
# /proc/locks (no fuser or lsof needed): a line there reads
# "N: KIND ADVISORY MODE PID MAJOR:MINOR:INODE START END", and a process
# waiting for a lock has "->" after "N:". A holder is matched by the file's
# inode and device, or by the inode and an open descriptor of the file (the
# device shown may differ from stat's on an overlay).
lock_holders() {
  local f ino dev pid where
  for f in "${LOCKS[@]}"; do
    [ -e "$f" ] || continue
    ino=$(stat -c %i "$f" 2>/dev/null) || continue
    dev=$(printf '%02x:%02x' "$(stat -c %Hd "$f")" "$(stat -c %Ld "$f")" 2>/dev/null) || dev=""
    while read -r pid where; do
      if [ "$where" = "$dev:$ino" ] || find "/proc/$pid/fd" -lname "$f" 2>/dev/null | grep -q .; then
        echo "$pid $f"
      fi
    done < <(awk -v ino="$ino" '$2 == "->" { next }
      { for (i = 3; i <= NF; i++) if ($i ~ /^[0-9a-f]+:[0-9a-f]+:[0-9]+$/) {
          n = split($i, p, ":"); if (p[n] == ino) print $(i - 1), $i; break } }' /proc/locks 2>/dev/null)
  done
}

# One line a holder: the process, its command line and the file.
describe_holders() {
  local pid f cmd
  while read -r pid f; do
    [ -n "$pid" ] || continue
    cmd=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null || true)
    echo "  process $pid (${cmd% }) holds $f"
  done <<<"$1"
}

waited_since=$SECONDS
said=""
while holders=$(lock_holders) && [ -n "$holders" ]; do
  if [ $((SECONDS - waited_since)) -ge "$LOCK_WAIT" ]; then
    {
      echo "ensure-deps: the package manager is busy: its lock is still held after ${LOCK_WAIT} s by"
      describe_holders "$holders"
      echo "ensure-deps: let that finish (or stop it), then run this again"
    } >&2
    exit 3
  fi
  if [ -z "$said" ]; then
    echo "ensure-deps: waiting up to ${LOCK_WAIT} s for the package manager's lock, held by"
    describe_holders "$holders"
    said=1
  fi
  sleep 1
done
# apt-get waits for dpkg's own locks as well, for what is left of the time:
# another process may take them between this check and apt-get's start.
left=$((LOCK_WAIT - (SECONDS - waited_since)))
[ "$left" -gt 0 ] || left=1

# Runs apt-get; a failure to get a lock (taken by another process after all)
# is said as such, with apt-get's own line.
run_apt() {
  local err rc=0
  err=$(mktemp)
  { "$@" 2>&1 1>&3 3>&- | tee "$err" >&2 3>&-; } 3>&1 || rc=$?
  if [ "$rc" -ne 0 ] && grep -qiE 'could not get lock|unable to acquire|unable to lock' "$err"; then
    {
      echo "ensure-deps: the package manager's lock is held by another process; apt-get said: $(grep -iE -m 1 'lock' "$err")"
      describe_holders "$(lock_holders)"
      echo "ensure-deps: let that finish (or stop it), then run this again"
    } >&2
    rm -f "$err"
    exit 3
  fi
  rm -f "$err"
  return "$rc"
}

SUDO=""
[ "$(id -u)" = "0" ] || SUDO="sudo"
run_apt $SUDO apt-get -o DPkg::Lock::Timeout="$left" update -qq
run_apt $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$left" install -y -qq "${missing[@]}"
