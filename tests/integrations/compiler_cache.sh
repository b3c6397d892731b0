# Sourced by the tests that build the project again from a copy of the
# checkout (the README's install block, pip install): the compiler cache the
# caller set up, if any (scripts/test.sh does, for its release build), as
# VAR=value words for a clean environment. A cache changes nothing that is
# built, only whether it is compiled again: the copies lie under the cache's
# base folder, so their objects are the release build's.
compiler_cache=()
for var in CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER CCACHE_DIR CCACHE_BASEDIR CCACHE_IGNOREOPTIONS; do
  if [[ -n ${!var:-} ]]; then compiler_cache+=("$var=${!var}"); fi
done
