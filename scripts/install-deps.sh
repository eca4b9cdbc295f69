#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: only missing packages are installed.
# As root it runs apt-get itself; otherwise it prints the command to run and stops.
set -euo pipefail

packages=(
  # toolchain
  make cmake ninja-build g++ ccache pkg-config clang libclang-rt-14-dev python3
  # GCN assembler for the shader tests' golden words (tests read the checked-in words)
  llvm
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # the recompiler benchmark compiles its GLSL references in process
  glslang-dev
  # libraries
  libfmt-dev libzydis-dev libxxhash-dev libboost-dev libboost-system-dev libxbyak-dev robin-map-dev
  libsdl2-dev libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libimgui-dev libstb-dev zlib1g-dev fonts-dejavu-core libfontconfig-dev
  # a system font with Japanese glyphs, for the overlay's trophy-font tests
  fonts-ipafont-gothic
  # Vulkan, SPIR-V and the software driver
  libvulkan-dev vulkan-validationlayers mesa-vulkan-drivers vulkan-tools
  spirv-headers spirv-tools glslang-tools glslc
  # window tests, and xvfb-run for `make demo` without a display
  xvfb xauth libx11-dev libxtst-dev
  # the frame benchmark times the window's updates through the damage extension
  libxdamage-dev
  # the file tests read the system calls of a child
  strace
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run:"
  echo "  sudo apt-get install -y ${missing[*]}"
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
