#!/usr/bin/env bash
# CMYK Scitex CT files of random bytes to PPM, 4000 × 3000 and 12000 × 8000:
# ctconv with ghostscript's default_cmyk.icc and srgb.icc, the same with
# other (base) builds of ctconv when they are given (comma-separated build
# folders), ImageMagick's convert with the same profiles, and ctconv with its
# built-in profiles. Rounds run the commands in turn (interleaved, so the
# shared machine's load falls on all of them alike); each figure is the
# median over the rounds: wall time, cores busy ((user + sys) / wall) and
# peak memory. Needs Debian's libgs-common and imagemagick. Run from the
# project root after the bench build:
#   bench/ctconv_cmyk.sh [BUILD_DIR] [BASE_BUILD_DIR[,BASE_BUILD_DIR...]] [ROUNDS] [SIZES...]
set -euo pipefail
build=${1:-build/bench}
IFS=, read -r -a bases <<<"${2:-}"
rounds=${3:-3}
shift $(($# < 3 ? $# : 3))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(4000x3000 12000x8000)
peak=$build/bench/peak_rss
profiles=/usr/share/color/icc/ghostscript
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The header, then the lines of C, M, Y and K runs of random bytes.
make_input() {  # width height file
  {
    head -c 80 /dev/zero; printf 'CT'; head -c 942 /dev/zero
    printf '\001\004\000\017+1.00000000000+1.00000000000+%011d+%011d' "$2" "$1"
    head -c 968 /dev/zero
    head -c $(($1 * $2 * 4)) /dev/urandom
  } >"$3"
}

# One run: "wall busy rss_kib" on stdout; a failing command stops the script
# with its messages. Every output but the last round's is removed as soon
# as its command ended, so that each run writes a new file (replacing one
# would time the file system's flush and unlink of the old file too) and no
# write-back of an earlier run falls on the next.
run_once() {
  local out
  if ! out=$("$peak" "$@" 2>&1 >/dev/null); then
    printf 'failed: %s\n%s\n' "$*" "$out" >&2
    exit 1
  fi
  if [ "$r" -lt $((rounds - 1)) ]; then rm -f "${@: -1}"; fi
  printf '%s\n' "$out" | awk '
    /^peak_rss_kib / { rss = $2 } /^wall_s / { wall = $2 } /^user_s / { user = $2 } /^sys_s / { sys = $2 }
    END { printf "%.3f %.2f %d\n", wall, (user + sys) / wall, rss }'
}

# ImageMagick's system policy caps its pixel cache (Debian: 256 MiB of
# memory, 1 GiB of disk), too little for 12000 × 8000 CMYK; a private
# policy lets it hold the image (it still cannot go beyond the system one
# where that is stricter than these).
mkdir -p "$work/magick"
cat >"$work/magick/policy.xml" <<'POLICY'
<policymap>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="8GiB"/>
  <policy domain="resource" name="area" value="1GP"/>
  <policy domain="resource" name="disk" value="16GiB"/>
</policymap>
POLICY
export MAGICK_CONFIGURE_PATH=$work/magick

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for size in "${sizes[@]}"; do
  w=${size%x*} h=${size#*x}
  make_input "$w" "$h" "$work/in.sct"
  labels=("ctconv" "ImageMagick convert" "ctconv, built-in profiles")
  commands=("$build/tools/ctconv/ctconv convert -q --cmyk-profile $profiles/default_cmyk.icc --rgb-profile $profiles/srgb.icc $work/in.sct $work/ours.ppm"
            "convert $work/in.sct -profile $profiles/default_cmyk.icc -profile $profiles/srgb.icc $work/im.ppm"
            "$build/tools/ctconv/ctconv convert -q $work/in.sct $work/builtin.ppm")
  for k in "${!bases[@]}"; do
    labels+=("ctconv, ${bases[$k]}")
    commands+=("${bases[$k]}/tools/ctconv/ctconv convert -q --cmyk-profile $profiles/default_cmyk.icc --rgb-profile $profiles/srgb.icc $work/in.sct $work/base$k.ppm")
  done
  declare -A results=()
  for ((r = 0; r < rounds; r++)); do
    for i in "${!commands[@]}"; do
      # shellcheck disable=SC2086  # the command lines are ours, split on purpose
      results[$i]+="$(run_once ${commands[$i]})"$'\n'
    done
  done
  for k in "${!bases[@]}"; do
    if ! cmp -s "$work/ours.ppm" "$work/base$k.ppm"; then
      echo "ctconv and the build in ${bases[$k]} wrote different bytes" >&2
      exit 1
    fi
  done
  echo "== $w × $h CMYK CT to PPM, ghostscript profiles, median of $rounds rounds"
  printf "%-38s %9s %11s %12s\n" "" "wall, s" "cores busy" "peak, KiB"
  declare -A wall=()
  for i in "${!commands[@]}"; do
    wall[$i]=$(printf '%s' "${results[$i]}" | awk 'NF { print $1 }' | median)
    busy=$(printf '%s' "${results[$i]}" | awk 'NF { print $2 }' | median)
    rss=$(printf '%s' "${results[$i]}" | awk 'NF { print $3 }' | median)
    printf "%-38s %9.3f %11.2f %12d\n" "${labels[$i]}" "${wall[$i]}" "$busy" "$rss"
  done
  awk -v a="${wall[0]}" -v b="${wall[1]}" 'BEGIN { printf "ctconv / ImageMagick: %.3f\n", a / b }'
  for k in "${!bases[@]}"; do
    awk -v a="${wall[0]}" -v b="${wall[$((k + 3))]}" -v d="${bases[$k]}" 'BEGIN { printf "ctconv / %s: %.3f\n", d, a / b }'
  done
  unset results wall
done
