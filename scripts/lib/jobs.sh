# Sourced by the scripts: `jobs_for LIMIT` prints how many builds or tests
# to run at once, the processors this process may use (nproc honours an
# affinity mask such as taskset's) but at most LIMIT, which bounds the
# memory of parallel link steps and wine servers.
jobs_for() {
  local count
  count=$(nproc 2>/dev/null || echo 2)
  [[ $count -gt $1 ]] && count=$1
  echo "$count"
}
