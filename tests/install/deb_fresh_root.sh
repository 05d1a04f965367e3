#!/bin/sh
# The package as people install it: a fresh Debian root of the host's
# release (mmdebstrap, with man-db), `apt-get install ./zodedu_*.deb` there,
# then, as an ordinary user in a home of their own, zodedu reads the
# installed sample through a pipe, saves on quitting and reads the save back
# at its next start, reads the same book inside an LZH archive (libarchive,
# which the reader loads only then, must have come with the package) and
# keeps that reading's save in its own data folder; zodedu-check gives its
# findings in Japanese under a Japanese locale (the catalogue installed), and
# `man zodedu` shows the reader's page.
#   tests/install/deb_fresh_root.sh [DEB]
# Without DEB it builds one with scripts/build_deb.sh. Needs root (the root
# is made and entered with chroot).
set -eu
deb=${1:+$(realpath "$1")}
cd "$(dirname "$0")/../.."

. ./scripts/build_env.sh

if [ "$(id -u)" -ne 0 ]; then
  echo "deb_fresh_root.sh: run it as root (it makes a Debian root and enters it)" >&2
  exit 2
fi
set --
command -v mmdebstrap >/dev/null 2>&1 || set -- "$@" mmdebstrap
command -v jlha >/dev/null 2>&1 || set -- "$@" jlha-utils
[ "$#" -eq 0 ] || install_packages "$@"

if [ -z "$deb" ]; then
  scripts/build_deb.sh
  deb=$(realpath build/deb/zodedu_*_"$(dpkg --print-architecture)".deb)
fi
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/out"
# The package's own sample, packed into an LZH in a folder, as such books
# were passed around.
dpkg-deb -x "$deb" "$work/unpacked"
mkdir "$work/lzh" "$work/lzh/toudai"
cp "$work"/unpacked/usr/share/zodedu/sample/TOUDAI.* "$work/lzh/toudai/"
(cd "$work/lzh" && jlha -aq toudai.lzh toudai/TOUDAI.KTB toudai/TOUDAI.KTJ toudai/TOUDAI.K01) >/dev/null

# Run by mmdebstrap once the root is made, with the root as $1 and /proc,
# /sys and /dev mounted in it; what it reads back goes to $out.
cat >"$work/in_root.sh" <<'EOF'
#!/bin/sh
set -eu
root=$1
out=$OUT
cp "$DEB" "$root/tmp/"
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y "/tmp/$(basename "$DEB")" >"$out/apt.log" 2>&1
chroot "$root" useradd --create-home reader
# A login of the user's own: the environment is not this hook's (which sets
# LC_ALL), and the commands start in the user's home.
as_reader() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin runuser -l reader -c "$1"; }
printf '1\n\n1\rQY' | as_reader 'zodedu /usr/share/zodedu/sample/TOUDAI -nocol' >"$out/first.sjis" 2>"$out/first.err" ||
  echo "$?" >"$out/first.failed"
as_reader 'ls' >"$out/home.txt"
printf '1QY' | as_reader 'zodedu /usr/share/zodedu/sample/TOUDAI -nocol' >"$out/second.sjis" 2>"$out/second.err" ||
  echo "$?" >"$out/second.failed"
cp "$LZH" "$root/home/reader/toudai.lzh" && cp "$LZH" "$root/tmp/toudai.lzh"
chroot "$root" chown reader: /home/reader/toudai.lzh
printf '1\n\n1\rQY' | as_reader 'zodedu toudai.lzh -nocol' >"$out/archive.sjis" 2>"$out/archive.err" ||
  echo "$?" >"$out/archive.failed"
as_reader 'find .local/share/zodedu -name TOUDAI.K01 2>/dev/null || true' >"$out/archive-saves.txt"
cmp -s "$root/tmp/toudai.lzh" "$root/home/reader/toudai.lzh" || echo changed >"$out/archive.changed"
printf '@@title lost\n@@scene S\nstart\n/\n@@scene X\nnobody comes here\n/\n' >"$root/home/reader/lost.src"
as_reader 'LANG=ja_JP.UTF-8 zodedu-check lost.src' >"$out/check.txt" 2>&1 || true
chroot "$root" env MANPAGER=cat MANWIDTH=80 LANG=C.UTF-8 man zodedu >"$out/man.txt" 2>"$out/man.err" ||
  echo "$?" >"$out/man.failed"
EOF
chmod +x "$work/in_root.sh"

if ! OUT=$work/out DEB=$deb LZH=$work/lzh/toudai.lzh mmdebstrap --variant=apt --include=man-db --format=null \
  --customize-hook="$work/in_root.sh" "$suite" /dev/null >"$work/mmdebstrap.log" 2>&1; then
  tail -n 20 "$work/mmdebstrap.log"
  [ -f "$work/out/apt.log" ] && tail -n 20 "$work/out/apt.log"
  echo "fresh root: the root or the install failed"
  exit 1
fi

failed=0
fail() {
  echo "fresh root: $*"
  failed=1
}
for run in first second archive; do
  iconv -f SHIFT_JIS -t UTF-8 "$work/out/$run.sjis" >"$work/out/$run.txt" || fail "the $run reading wrote no Shift-JIS"
  if [ -f "$work/out/$run.failed" ]; then
    fail "the $run reading ended with $(cat "$work/out/$run.failed"): $(tail -n 1 "$work/out/$run.txt") $(cat "$work/out/$run.err")"
  fi
done
# The first reading goes from the opening to the beach and quits there;
# the second picks slot 1 and opens on the beach, from the save.
grep -q '霧の灯台' "$work/out/first.txt" || fail "the first reading shows no title"
grep -q '浜辺を歩く' "$work/out/first.txt" || fail "the first reading shows no opening choices"
grep -q '波打ち際' "$work/out/first.txt" || fail "the first reading never reached the beach"
grep -qx 'TOUDAI.K01' "$work/out/home.txt" || fail "no user file was copied to the reader's home"
grep -q '浜辺を歩く' "$work/out/second.txt" && fail "the second reading started again instead of from the save"
grep -q '波打ち際' "$work/out/second.txt" || fail "the second reading did not go on from the save"
grep -q '波打ち際' "$work/out/archive.txt" || fail "the reading from the LZH never reached the beach"
grep -q . "$work/out/archive-saves.txt" || fail "the reading from the LZH kept no save in the reader's data folder"
[ -f "$work/out/archive.changed" ] && fail "the reading changed the LZH"
grep -q '開始場面からここへ至る選択肢もジャンプもありません' "$work/out/check.txt" ||
  fail "zodedu-check gave no Japanese finding under ja_JP.UTF-8: $(cat "$work/out/check.txt")"
[ -f "$work/out/man.failed" ] && fail "man zodedu failed: $(cat "$work/out/man.err")"
grep -q 'read KTB gamebooks on a terminal' "$work/out/man.txt" || fail "man zodedu shows no page of zodedu"
[ "$failed" -eq 0 ] || exit 1
echo "fresh root ($suite): $(basename "$deb") installs, reads the sample loose and from an LZH, keeps its saves, speaks Japanese, and man zodedu works"
