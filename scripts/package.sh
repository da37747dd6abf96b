#!/usr/bin/env bash
# Builds the Debian package of Zebborank and prints its path (the only line on standard
# output; the build talks on standard error):
#
#   scripts/package.sh [--build DIR]
#
# DIR is the build folder to package from, build/ by default: the test command's plain
# build, so after scripts/test.sh only the package itself is made. A folder not yet
# configured is configured as that step does. Only the programs and the manual pages are
# built, not the tests.
#
# The version is the project's (CMakeLists.txt) and the commit's:
#   at a tag v<version>             <version>
#   n commits after it              <version>+<n>.g<commit>
#   with no such tag                <project version>~<commits>.g<commit>, which sorts
#                                   below the release of that version
# and .dirty after it when the working tree has changes that are not committed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --build)
      build=${2:?--build needs a folder}
      shift 2
      ;;
    *)
      echo "usage: scripts/package.sh [--build DIR]" >&2
      exit 2
      ;;
  esac
done

scripts/deps.sh >&2
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DZEBBO_WERROR=ON >&2
fi
cmake --build "$build" -j "$(nproc)" --target zebborank zebborank-sim zebborank-probe >&2
# The manual pages' target exists only where the configuration found scdoc.
if ! cmake --build "$build" --target zebbo_manpages >&2; then
  echo "package: the manual pages could not be built (is scdoc installed? scripts/deps.sh" \
    "installs it; then configure $build again)" >&2
  exit 1
fi

project_version=$(sed -n 's/^project(zebborank VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if git rev-parse --git-dir >/dev/null 2>&1; then
  commit=$(git rev-parse --short=8 HEAD)
  if described=$(git describe --tags --match 'v[0-9]*' --long 2>/dev/null); then
    tag=${described%-*-g*}
    after=${described%-g*}
    after=${after##*-}
    version=${tag#v}
    [ "$after" = 0 ] || version=$version+$after.g$commit
  else
    version=$project_version~$(git rev-list --count HEAD).g$commit
  fi
  git diff-index --quiet HEAD -- || version=$version.dirty
  subject=$(git log -1 --format=%s)
  date=$(git log -1 --format=%cD)
else
  version=$project_version
  subject="Built from a source tree without history."
  date=$(date -R)
fi

# The changelog Debian asks for: one entry for the commit packaged.
maintainer=$(sed -n 's/^set(CPACK_PACKAGE_CONTACT "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
{
  printf 'zebborank (%s) unstable; urgency=medium\n\n' "$version"
  # Every line within 80 columns, its four columns of indent included.
  printf '%s\n' "$subject" | fold -s -w 74 | sed '1s/^/  * /; 2,$s/^/    /'
  [ -z "${commit:-}" ] || printf '  * Built from commit %s.\n' "$commit"
  printf '\n -- %s  %s\n' "$maintainer" "$date"
} | gzip -9n >"$build/packaging/changelog.gz"

rm -rf "$build/package"
ZEBBO_PACKAGE_VERSION=$version cpack --config "$build/CPackConfig.cmake" -B "$build/package" >&2
deb=$(ls "$build"/package/zebborank_*.deb)
echo "$PWD/$deb"
