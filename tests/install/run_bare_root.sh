#!/bin/sh
# Playing needs only a compiler and CMake: in a fresh Debian root of the
# host's release that has nothing but apt (mmdebstrap), ./run.sh installs
# what it misses itself, builds, and reads the sample with piped keys; the
# test suite's packages (GoogleTest, Graphviz, the archive libraries'
# headers, emscripten, node) are not among what it installed.
#   tests/install/run_bare_root.sh
# Needs root (the root is made and entered with chroot).
set -eu
cd "$(dirname "$0")/../.."

. ./scripts/build_env.sh

if [ "$(id -u)" -ne 0 ]; then
  echo "run_bare_root.sh: run it as root (it makes a Debian root and enters it)" >&2
  exit 2
fi
command -v mmdebstrap >/dev/null 2>&1 || install_packages mmdebstrap
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/out" "$work/tree"
tar -cf - --exclude=./.git --exclude='./build*' --exclude=./node_modules --exclude='./obj-*' . |
  tar -C "$work/tree" -xf -

cat >"$work/in_root.sh" <<'EOF'
#!/bin/sh
set -eu
root=$1
out=$OUT
mkdir "$root/src"
cp -a "$TREE/." "$root/src/"
printf '1\n\n1\rQY' | chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  sh -c 'cd /src && ./run.sh -nocol' >"$out/run.sjis" 2>"$out/run.err" || echo "$?" >"$out/run.failed"
chroot "$root" dpkg-query -W -f '${Package}\n' >"$out/packages.txt"
EOF
chmod +x "$work/in_root.sh"

if ! OUT=$work/out TREE=$work/tree mmdebstrap --variant=apt --format=null \
  --customize-hook="$work/in_root.sh" "$suite" /dev/null >"$work/mmdebstrap.log" 2>&1; then
  tail -n 20 "$work/mmdebstrap.log"
  echo "bare root: the root could not be made"
  exit 1
fi

failed=0
fail() {
  echo "bare root: $*"
  failed=1
}
if [ -f "$work/out/run.failed" ]; then
  fail "./run.sh ended with $(cat "$work/out/run.failed"): $(tail -n 5 "$work/out/run.err")"
fi
# run.sh's own output (apt, CMake) goes before the reader's, on standard
# output too; the reader's screens are what follows it.
iconv -f SHIFT_JIS -t UTF-8 -c "$work/out/run.sjis" >"$work/out/run.txt" || true
grep -q '霧の灯台' "$work/out/run.txt" || fail "the reader showed no title"
grep -q '波打ち際' "$work/out/run.txt" || fail "the reading never reached the beach"
for package in libgtest-dev graphviz libarchive-dev nettle-dev emscripten nodejs; do
  grep -qx "$package" "$work/out/packages.txt" && fail "./run.sh installed $package"
done
[ "$failed" -eq 0 ] || exit 1
echo "bare root ($suite): ./run.sh installs only the compiler and build tools, builds, and reads the sample"
