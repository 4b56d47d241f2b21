# Sourced by the build scripts after setting $top: compiles through ccache when it is there.
# A clone in any folder shares the cache: paths are hashed relative to the clone's root and the
# working directory is left out. The precompiled headers are cacheable only with this
# sloppiness; a fresh clone's files are all new, so their times must not matter either.
# The settings go into the launcher, so that a later `cmake --build` keeps them.
ccache_args=()
if command -v ccache >/dev/null; then
  launcher="env;CCACHE_BASEDIR=$top;CCACHE_NOHASHDIR=1"
  launcher+=";CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;ccache"
  ccache_args=("-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher" "-DCMAKE_C_COMPILER_LAUNCHER=$launcher")
fi
