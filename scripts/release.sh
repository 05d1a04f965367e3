#!/bin/sh
# Makes the release tarball zodedu-VERSION.tar.gz of a commit (HEAD by
# default) in build/release/, or in OUT-DIR. The version is the one CMake
# and debian/changelog give, which must agree. The tarball holds exactly the
# commit's files under zodedu-VERSION/, each dated by the commit, and gzip
# writes no name or time: the same commit always gives the same bytes.
#   scripts/release.sh [REV] [OUT-DIR]
set -eu
cd "$(dirname "$0")/.."

rev=${1:-HEAD}
out=${2:-build/release}
commit=$(git rev-parse --verify --quiet "$rev^{commit}") || {
  echo "release.sh: no commit $rev" >&2
  exit 2
}
version=$(git show "$commit:CMakeLists.txt" | sed -n 's/^project(zodedu VERSION \([0-9.]*\).*/\1/p')
package_version=$(git show "$commit:debian/changelog" | sed -n '1s/^zodedu (\([^)]*\)).*/\1/p')
if [ -z "$version" ] || [ "$version" != "$package_version" ]; then
  echo "release.sh: CMakeLists.txt says version '$version', debian/changelog '$package_version'" >&2
  exit 1
fi
if [ "$rev" = HEAD ] && [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "release.sh: uncommitted changes are not in the tarball, which is of $commit" >&2
fi

mkdir -p "$out"
tarball=$out/zodedu-$version.tar.gz
git archive --format=tar --prefix="zodedu-$version/" "$commit" | gzip -9n >"$tarball.part"
mv "$tarball.part" "$tarball"
echo "$tarball"
