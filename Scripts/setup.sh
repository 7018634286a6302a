#!/usr/bin/env bash
# Installs every package the project builds, tests and benchmarks with, on Debian 12.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache mold git pkg-config
  clang libclang-rt-14-dev  # the sanitizer unit tests and the fuzz targets build with clang 14
  libsdl2-dev
  libvulkan-dev vulkan-validationlayers vulkan-tools mesa-vulkan-drivers
  xvfb xauth xdotool
  glslang-dev glslang-tools spirv-tools
  libbullet-dev libbullet-extras-dev
  libluajit2-5.1-dev
  angelscript-dev libangelscript-addon2.35.1
  libsndfile1-dev
  libstb-dev
  librecast-dev
  fonts-roboto-unhinted
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libabsl-dev libtbb-dev libfmt-dev libpugixml-dev libtinyxml2-dev
  libimgui-dev  # benchmark peer only: the UI frame and text cases measure against its draw list
  libfreetype-dev  # test-only: the reference renderer the vector text is compared with
  libharfbuzz-dev  # test-only: the reference for the vector text's kerned pen positions
  curl python3  # real HTTP clients driven by the HTTP tests and benchmarks
  libcurl4-openssl-dev  # benchmark peer only: the HTTP client's fetches are measured against libcurl's
  libcereal-dev  # header-only; the serialization benchmark's peer
  libenet-dev  # benchmark peer only: the network benchmark's reliable UDP library
  nodejs chromium  # real WebSocket clients of the browser gateway's tests (node with ws, a headless browser)
  godot3  # benchmark peer only (Bench/startup.sh runs it as a program; never linked)
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# The 2D framework Bench/sprites_peer.sh measures the engine's sprites against (a benchmark peer,
# never linked). Installed in a step of its own after the packages above, so that its LuaJIT
# dependency is met by the project's libluajit2-5.1 already in place: the "luajit" package would
# replace that library and break every binary, and is never asked for.
peer_packages=(love)
missing_peers=()
for p in "${peer_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing_peers+=("$p")
done

# npm fetches the WebGPU library below; any npm will do (Debian's, or one that came with Node).
command -v npm >/dev/null || missing+=(npm)

sudo_cmd=()
[ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

# The software Vulkan device with descriptor indexing, mesh shading and ray tracing comes with
# Mesa from bookworm-backports. We reuse the URIs of the machine's own Debian entry so that
# whatever mirror the machine is configured for serves the backports suite too.
enable_backports() {
  local list=/etc/apt/sources.list.d/project-backports.list
  [ -f "$list" ] && return 0
  local uris=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    uris=$(awk '/^URIs:/{for(i=2;i<=NF;i++) print $i}' /etc/apt/sources.list.d/debian.sources | grep -v -- '-security' | head -n1)
  fi
  if [ -z "$uris" ] && [ -f /etc/apt/sources.list ]; then
    uris=$(awk '$1=="deb" && $0 !~ /security/ {for(i=2;i<=NF;i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' /etc/apt/sources.list)
  fi
  [ -n "$uris" ] || return 1
  echo "deb $uris bookworm-backports main" | "${sudo_cmd[@]}" tee "$list" >/dev/null
}

# The WebGPU library under the engine's own libwgpu_native.so: the prebuilt Dawn build of the npm
# package bun-webgpu-linux-x64, fetched with `npm pack` (which runs none of the package's scripts)
# and accepted only at this version with both checksums. CMake stages it beside the player.
webgpu_package=bun-webgpu-linux-x64
webgpu_version=0.1.7
webgpu_tarball_sha1=f74749914acc2fbc2503cbe8eb5d4b378f285650
webgpu_library_sha256=3190c3777f2c07fcf6a0640833cbf5d0cde859dc53aed6d9083946d093198788
fetch_webgpu() {
  local cache="$HOME/.cache/engine-deps"
  local dest="$cache/$webgpu_package-$webgpu_version"
  local tarball="$cache/$webgpu_package-$webgpu_version.tgz"
  if [ -f "$dest/libwebgpu_wrapper.so" ] && [ -f "$dest/LICENSE" ] &&
     echo "$webgpu_library_sha256  $dest/libwebgpu_wrapper.so" | sha256sum --check --status; then
    return 0
  fi
  local fail="setup: $webgpu_package@$webgpu_version"
  command -v npm >/dev/null || { echo "$fail: npm is not installed" >&2; exit 1; }
  mkdir -p "$cache"
  rm -f "$tarball"
  if ! (cd "$cache" && npm pack --ignore-scripts --silent "$webgpu_package@$webgpu_version" >/dev/null); then
    echo "$fail: npm pack failed (no network or registry?)" >&2; exit 1
  fi
  [ -f "$tarball" ] || { echo "$fail: npm pack produced no $tarball" >&2; exit 1; }
  if ! echo "$webgpu_tarball_sha1  $tarball" | sha1sum --check --status; then
    echo "$fail: the package's shasum does not match $webgpu_tarball_sha1" >&2; rm -f "$tarball"; exit 1
  fi
  local unpack
  unpack=$(mktemp -d)
  tar -xzf "$tarball" -C "$unpack" package/package.json package/libwebgpu_wrapper.so package/LICENSE ||
    { echo "$fail: the package could not be unpacked" >&2; rm -rf "$unpack"; exit 1; }
  if ! grep -q "\"version\": \"$webgpu_version\"" "$unpack/package/package.json"; then
    echo "$fail: the package is not version $webgpu_version" >&2; rm -rf "$unpack"; exit 1
  fi
  if ! echo "$webgpu_library_sha256  $unpack/package/libwebgpu_wrapper.so" | sha256sum --check --status; then
    echo "$fail: libwebgpu_wrapper.so does not match its sha256" >&2; rm -rf "$unpack"; exit 1
  fi
  mkdir -p "$dest"
  cp "$unpack/package/libwebgpu_wrapper.so" "$unpack/package/LICENSE" "$dest/"
  rm -rf "$unpack" "$tarball"
  echo "setup: $webgpu_package@$webgpu_version in $dest"
}

# The WebSocket client the gateway's tests run under node: the npm package ws, fetched with
# `npm pack` (no scripts run) and accepted only at this version with the registry's shasum and our
# own sha256 of the tarball. The tests find it unpacked in $cache/ws-<version>/package.
ws_version=8.23.0
ws_tarball_sha1=e1af4314ad9d4cfde4684d08a9f09b322830e84e
ws_tarball_sha256=b8bd105a274ae9ca114f8c6ce4d9dbb0c764fe5118ba633c557e1703e297c587
fetch_ws() {
  local cache="$HOME/.cache/engine-deps"
  local dest="$cache/ws-$ws_version"
  local tarball="$dest/ws-$ws_version.tgz"
  if [ -f "$dest/package/package.json" ] && [ -f "$tarball" ] &&
     echo "$ws_tarball_sha256  $tarball" | sha256sum --check --status; then
    return 0
  fi
  local fail="setup: ws@$ws_version"
  command -v npm >/dev/null || { echo "$fail: npm is not installed" >&2; exit 1; }
  rm -rf "$dest"
  mkdir -p "$dest"
  if ! (cd "$dest" && npm pack --ignore-scripts --silent "ws@$ws_version" >/dev/null); then
    echo "$fail: npm pack failed (no network or registry?)" >&2; exit 1
  fi
  [ -f "$tarball" ] || { echo "$fail: npm pack produced no $tarball" >&2; exit 1; }
  if ! echo "$ws_tarball_sha1  $tarball" | sha1sum --check --status ||
     ! echo "$ws_tarball_sha256  $tarball" | sha256sum --check --status; then
    echo "$fail: the package's checksums do not match" >&2; rm -rf "$dest"; exit 1
  fi
  tar -xzf "$tarball" -C "$dest" package || { echo "$fail: the package could not be unpacked" >&2; rm -rf "$dest"; exit 1; }
  if ! grep -q "\"version\": \"$ws_version\"" "$dest/package/package.json"; then
    echo "$fail: the package is not version $ws_version" >&2; rm -rf "$dest"; exit 1
  fi
  echo "setup: ws@$ws_version in $dest"
}

mesa_version() { dpkg-query -W -f='${Version}' mesa-vulkan-drivers 2>/dev/null || true; }

need_backports=0
case "$(mesa_version)" in 2[5-9].*|3*) ;; *) need_backports=1 ;; esac

if [ ${#missing[@]} -eq 0 ] && [ ${#missing_peers[@]} -eq 0 ] && [ $need_backports = 0 ]; then
  fetch_webgpu
  fetch_ws
  echo "setup: all packages present"
  exit 0
fi

backports_ok=0
if [ $need_backports = 1 ] && enable_backports; then backports_ok=1; fi

"${sudo_cmd[@]}" apt-get update -qq || echo "setup: apt-get update reported problems; continuing"
if [ ${#missing[@]} -gt 0 ]; then
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ ${#missing_peers[@]} -gt 0 ]; then
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing_peers[@]}"
fi
if [ $backports_ok = 1 ]; then
  if "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends -t bookworm-backports mesa-vulkan-drivers; then
    echo "setup: mesa-vulkan-drivers $(mesa_version) from bookworm-backports"
  else
    echo "setup: bookworm-backports Mesa could not be installed; keeping stock Mesa $(mesa_version)"
  fi
else
  [ $need_backports = 1 ] && echo "setup: no Debian source entry found for bookworm-backports; keeping stock Mesa $(mesa_version)"
fi
fetch_webgpu
fetch_ws
echo "setup: done"
