# Sourced by the build scripts after $root is set: compiles through ccache
# when it is installed (scripts/deps.sh installs it). The cache lives in
# ~/.cache/ccache; paths are taken relative to this checkout, so that a fresh
# clone anywhere else hits what an earlier one compiled.
#   cmake ... "${launcher[@]}"
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
