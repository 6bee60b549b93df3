#!/usr/bin/env bash
# Builds the Debian package build/zorvane_<version>_<arch>.deb (see deploy/), in a build tree
# of its own (build/deb) with Debian's hardening flags and without the tests. The service links
# the whisper library of the set-up script's build, so scripts/setup-whisper.sh runs first.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B build/deb -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DZORVANE_TESTS=OFF \
      -DZORVANE_WHISPER_REQUIRED=ON \
      -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
      -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build build/deb -j "$(nproc)" >build/deb/build.log || { tail -n 30 build/deb/build.log >&2; exit 1; }
(cd build/deb && cpack -G DEB >cpack.log) || { cat build/deb/cpack.log >&2; exit 1; }
rm -f build/zorvane_*.deb
mv build/deb/zorvane_*.deb build/
ls "$PWD"/build/zorvane_*.deb
