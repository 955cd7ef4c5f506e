# Builds what a Windows build of the updater links against, from Debian's own
# sources, into a cache folder outside the clone: libusb-1.0 and a minimal
# shared Qt 5 (Core, Gui, Widgets, Network, Test, the windows platform plugin
# and the Vista style). Each is built once per version and reused afterwards.
# Sourced by scripts/windows; needs root (or sudo) for apt.

ARTNET_WINDOWS_PACKAGES=(
  build-essential g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  wine64 wine xvfb xauth x11-utils nsis zip perl python3 pkg-config xz-utils
  cmake ninja-build nlohmann-json3-dev
)
ARTNET_WINDOWS_CACHE="${ARTNET_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zemvar-artnet-windows}"
# Absolute: the builds below run in folders of their own, and libusb's and
# Qt's configure take only an absolute prefix.
ARTNET_WINDOWS_CACHE="$(realpath -m "$ARTNET_WINDOWS_CACHE")"
ARTNET_MINGW=x86_64-w64-mingw32

# Qt's configure options; part of the cache key, so a change rebuilds Qt.
ARTNET_QT_OPTIONS=(
  -xplatform win32-g++ -device-option CROSS_COMPILE=${ARTNET_MINGW}-
  -opensource -confirm-license -release -shared -nomake examples -nomake tests
  -no-opengl -no-dbus -no-icu -qt-zlib -qt-pcre -qt-libpng -no-libjpeg
  -qt-freetype -qt-harfbuzz -no-feature-tabletevent
  -no-sql-sqlite -no-sql-odbc -no-sql-psql -no-sql-mysql -no-openssl
)
# The modules built from qtbase's src/ (make targets and their folders); part
# of the cache key too, so that a cache made with fewer modules is not taken
# as complete.
ARTNET_QT_MODULES=(corelib gui platformsupport widgets network winmain testlib)

artnet_windows_log() { printf '[windows] %s\n' "$*" >&2; }

# Downloads Debian's source packages (orig tarballs) for the given names into
# $ARTNET_WINDOWS_CACHE/sources, through an apt configuration of our own so the
# machine's apt set-up is left as it is.
artnet_windows_fetch_sources() {
  local root="$ARTNET_WINDOWS_CACHE/apt" src="$ARTNET_WINDOWS_CACHE/sources"
  mkdir -p "$root/lists/partial" "$root/archives/partial" "$root/sources.list.d" "$src"
  local system_sources=/etc/apt/sources.list.d/debian.sources
  if [ -f "$system_sources" ]; then
    sed -E 's/^Types:.*/Types: deb deb-src/' "$system_sources" > "$root/sources.list.d/debian.sources"
  fi
  if [ ! -s "$root/sources.list.d/debian.sources" ]; then
    grep -E '^deb ' /etc/apt/sources.list 2>/dev/null | sed 's/^deb /deb-src /' > "$root/sources.list.d/src.list"
  fi
  cat > "$root/apt.conf" <<CONF
Dir::State::Lists "$root/lists";
Dir::Cache::Archives "$root/archives";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$root/sources.list.d";
CONF
  if [ ! -e "$root/updated" ]; then
    APT_CONFIG="$root/apt.conf" apt-get update -qq && touch "$root/updated"
  fi
  # apt checks every file against the signed index. Lists from an earlier run
  # may name a Debian revision the mirror no longer has: update once and retry.
  (cd "$src" && APT_CONFIG="$root/apt.conf" apt-get source --download-only -qq "$@") || {
    APT_CONFIG="$root/apt.conf" apt-get update -qq &&
      (cd "$src" && APT_CONFIG="$root/apt.conf" apt-get source --download-only -qq "$@")
  }
}

# Prints the path of the newest orig tarball of a source package.
artnet_windows_orig() {
  ls -1 "$ARTNET_WINDOWS_CACHE/sources/$1"_*.orig.tar.* 2>/dev/null | sort -V | tail -n 1
}

artnet_windows_build_libusb() {
  local tarball version prefix work
  tarball="$(artnet_windows_orig libusb-1.0)"
  version="$(basename "$tarball" | sed -E 's/^libusb-1\.0_([^.]+\.[^.]+\.[^.]+).*$/\1/')"
  prefix="$ARTNET_WINDOWS_CACHE/libusb-$version"
  ARTNET_WINDOWS_LIBUSB="$prefix"
  [ -e "$prefix/.complete" ] && return 0
  artnet_windows_log "building libusb $version for Windows (about a minute)"
  work="$ARTNET_WINDOWS_CACHE/work/libusb-$version"
  rm -rf "$work" "$prefix" && mkdir -p "$work"
  tar -xf "$tarball" -C "$work" --strip-components=1
  (cd "$work" && ./configure -q --host=$ARTNET_MINGW --prefix="$prefix" \
      --enable-shared --enable-static --disable-examples-build --disable-tests-build \
    && make -s -j"$(nproc)" && make -s install) >"$work.log" 2>&1 \
    || { artnet_windows_log "libusb build failed; see $work.log"; return 1; }
  cp "$work/COPYING" "$prefix/COPYING"
  touch "$prefix/.complete"
}

# True when some process has the file open. (No pipe: under pipefail, find's
# complaint about a process that ended meanwhile would read as "not in use".)
artnet_windows_file_in_use() {
  [ -n "$(find /proc/[0-9]*/fd -lname "$1" -print -quit 2>/dev/null)" ]
}

# The cache key of a Qt build: its configure options and its modules.
artnet_windows_qt_key() {
  printf '%s\n' "${ARTNET_QT_OPTIONS[@]}" modules: "${ARTNET_QT_MODULES[@]}" | sha256sum | cut -c1-8
}

# True when a finished Qt build with today's options is in the cache (CI runs
# the Windows part only then).
artnet_windows_qt_cached() {
  compgen -G "$ARTNET_WINDOWS_CACHE/qt5-*-$(artnet_windows_qt_key)/.complete" >/dev/null
}

artnet_windows_build_qt() {
  local tarball version key prefix work jobs
  tarball="$(artnet_windows_orig qtbase-opensource-src)"
  version="$(basename "$tarball" | sed -E 's/^qtbase-opensource-src_([0-9.]+).*$/\1/')"
  key="$(artnet_windows_qt_key)"
  prefix="$ARTNET_WINDOWS_CACHE/qt5-$version-$key"
  ARTNET_WINDOWS_QT="$prefix"
  [ -e "$prefix/.complete" ] && return 0
  work="$ARTNET_WINDOWS_CACHE/work/qt5-$version"
  # A build that an older run started without the lock still writes its log.
  if artnet_windows_file_in_use "$work.log"; then
    artnet_windows_log "another build of Qt is running (log: $work.log); waiting for it to end"
    while artnet_windows_file_in_use "$work.log"; do sleep 30; done
    [ -e "$prefix/.complete" ] && return 0
  fi
  artnet_windows_log "building Qt $version for Windows; the first time takes about 30 minutes at -j2"
  jobs="${ARTNET_JOBS:-$(nproc)}"
  rm -rf "$work" "$prefix" && mkdir -p "$work"
  tar -xf "$tarball" -C "$work" --strip-components=1
  (
    set -e
    cd "$work"
    ./configure -prefix "$prefix" "${ARTNET_QT_OPTIONS[@]}"
    make -j"$jobs" sub-src-qmake_all
    cd src
    make -j"$jobs" sub-moc sub-rcc sub-uic sub-tracegen sub-qlalr sub-qvkgen
    make -j"$jobs" sub-corelib
    make -j"$jobs" sub-gui
    make -j"$jobs" sub-platformsupport sub-widgets sub-network
    make -j"$jobs" -C plugins/platforms/windows
    make -j"$jobs" -C plugins/styles/windowsvista
    make -j"$jobs" sub-winmain sub-testlib
    local dir
    for dir in tools/bootstrap tools/moc tools/rcc tools/uic tools/tracegen tools/qlalr tools/qvkgen \
        3rdparty/pcre2 3rdparty/harfbuzz-ng 3rdparty/libpng 3rdparty/freetype \
        platformheaders "${ARTNET_QT_MODULES[@]}" \
        plugins/platforms/windows plugins/styles/windowsvista; do
      [ -f "$dir/Makefile" ] && make -C "$dir" install
    done
    cd ..
    make sub-qmake-qmake-aux-pro-install_subtargets install_mkspecs
  ) >"$work.log" 2>&1 || { artnet_windows_log "Qt build failed; see $work.log"; return 1; }
  touch "$prefix/.complete"
  rm -rf "$work"
}

# The licence texts the Windows package must carry, taken from the same
# Debian sources the DLLs are built from, into $ARTNET_WINDOWS_QT/licences and
# $ARTNET_WINDOWS_LIBUSB/licences: Qt's LGPL-3 (with the GPL-3 it builds on),
# those of the third-party code compiled into Qt's libraries, and libusb's
# LGPL-2.1.
artnet_windows_licences() {
  local qt_dir="$ARTNET_WINDOWS_QT/licences" usb_dir="$ARTNET_WINDOWS_LIBUSB/licences"
  if [ ! -e "$qt_dir/.complete" ]; then
    local work="$ARTNET_WINDOWS_CACHE/work/qt-licences" top name base
    rm -rf "$work" "$qt_dir" && mkdir -p "$work" "$qt_dir"
    tar -xf "$(artnet_windows_orig qtbase-opensource-src)" -C "$work" --strip-components=1 --wildcards \
      '*/LICENSE.LGPL3' '*/LICENSE.GPL3' \
      '*/src/3rdparty/double-conversion/LICENSE' '*/src/3rdparty/easing/LICENSE' \
      '*/src/3rdparty/freebsd/LICENSE' '*/src/3rdparty/freetype/LICENSE.txt' \
      '*/src/3rdparty/freetype/docs/FTL.TXT' '*/src/3rdparty/harfbuzz-ng/COPYING' \
      '*/src/3rdparty/icc/LICENSE.txt' '*/src/3rdparty/libpng/LICENSE' \
      '*/src/3rdparty/md4c/LICENSE.md' '*/src/3rdparty/pcre2/LICENCE' \
      '*/src/3rdparty/rfc6234/LICENSE' '*/src/3rdparty/tinycbor/LICENSE' \
      '*/src/3rdparty/zlib/LICENSE'
    cp "$work/LICENSE.LGPL3" "$qt_dir/Qt-LGPL-3.0.txt"
    cp "$work/LICENSE.GPL3" "$qt_dir/GPL-3.0.txt"
    for top in "$work"/src/3rdparty/*; do
      for name in "$top"/* "$top"/docs/*; do
        [ -f "$name" ] || continue
        base="$(basename "$name")"
        cp "$name" "$qt_dir/Qt-3rdparty-$(basename "$top")-${base%.*}.txt"
      done
    done
    rm -rf "$work"
    touch "$qt_dir/.complete"
  fi
  mkdir -p "$usb_dir"
  cp "$ARTNET_WINDOWS_LIBUSB/COPYING" "$usb_dir/libusb-LGPL-2.1.txt"
}

# Everything at once: packages, sources, libusb, Qt. Sets ARTNET_WINDOWS_QT and
# ARTNET_WINDOWS_LIBUSB to the installed prefixes.
artnet_windows_deps() {
  artnet_install_packages "${ARTNET_WINDOWS_PACKAGES[@]}"
  mkdir -p "$ARTNET_WINDOWS_CACHE"
  # One builder at a time: a second run would start its build afresh in the
  # same work folder. The lock is released when the calling script ends.
  exec {ARTNET_WINDOWS_LOCK}>"$ARTNET_WINDOWS_CACHE/.lock"
  if ! flock -n "$ARTNET_WINDOWS_LOCK"; then
    artnet_windows_log "waiting for another build in $ARTNET_WINDOWS_CACHE"
    flock "$ARTNET_WINDOWS_LOCK"
  fi
  if [ -z "$(artnet_windows_orig libusb-1.0)" ] || [ -z "$(artnet_windows_orig qtbase-opensource-src)" ]; then
    artnet_windows_fetch_sources libusb-1.0 qtbase-opensource-src
  fi
  artnet_windows_build_libusb
  artnet_windows_build_qt
  artnet_windows_licences
}
