# Installs the Debian packages the build needs when any is missing.
# Sourced by the scripts in scripts/; uses sudo when not run as root.

# help2man makes the manual pages from the programs' --help at build time.
ARTNET_BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qtbase5-dev qtbase5-dev-tools
  libusb-1.0-0-dev nlohmann-json3-dev help2man
)
# What the tests use: dfu-util (and its dfuse-pack) as an independent DFU host
# and file maker; Qt's private QPA header, with which the window tests queue
# clicks as the window system does.
# iproute2 brings up the loopback adapter of the Art-Net tests' own network
# namespace; man-db and bash-completion check the installed manual pages and
# completion; dpkg-dev, file and appstream check the Debian package and its
# AppStream metadata.
ARTNET_TEST_PACKAGES=(
  dfu-util qtbase5-private-dev iproute2 man-db bash-completion dpkg-dev file appstream
)
# What scripts/package makes the Debian package with (dpkg-shlibdeps,
# dpkg-buildflags), and what scripts/package-test checks it with.
ARTNET_PACKAGE_PACKAGES=(
  dpkg-dev file
)
ARTNET_PACKAGE_TEST_PACKAGES=(
  debootstrap lintian appstream
)
# What scripts/fuzz builds with: clang and its libFuzzer and sanitizer runtimes.
ARTNET_FUZZ_PACKAGES=(
  clang libclang-rt-14-dev
)

artnet_install_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing Debian packages: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
