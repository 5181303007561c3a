#!/usr/bin/env bash
# Runs each fuzz target for a while, then folds what it found back into the repository:
#   run_fuzzers.sh BUILD_DIR [SECONDS] [TARGET...]
# SECONDS per target (default $FUZZ_SECONDS, else 300); TARGETs default to all. BUILD_DIR was
# configured with VANTRELL_FUZZ=ON and holds the built fuzz_<name> programs.
#
# A target starts from its corpus and keeps what it finds in a scratch folder. An input that
# fails it lands in crashes/<name>/ (the replay tests run it from then on) and the target stops
# there. Afterwards its corpus is cut down to inputs that together reach every edge it reached,
# which replace corpus/<name>/. One line per target reports the time run, executions and
# coverage; the exit status is 1 when anything failed.
set -uo pipefail

if [[ $# -lt 1 ]]; then
  echo "usage: $0 BUILD_DIR [SECONDS] [TARGET...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd) || exit 2
seconds=${2:-${FUZZ_SECONDS:-300}}
shift $(($# >= 2 ? 2 : 1))
here=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  targets=(allow_list asset_path json_input data_url request_preparation cookie_jar kv_store
    vault_utf16)
fi
# Inputs stay small so the kept corpus does; none of the parsers needs more to reach its paths.
max_len=${FUZZ_MAX_LEN:-4096}

# Each target's full log is kept in the build folder for reading after a failure.
mkdir -p "$build/fuzz-logs"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
report=()

for name in "${targets[@]}"; do
  program="$build/host/fuzz/fuzz_$name"
  corpus="$here/corpus/$name"
  crashes="$here/crashes/$name"
  if [[ ! -x $program ]]; then
    echo "no $program: build it first (cmake --build $build --target fuzz_$name)" >&2
    failed=1
    continue
  fi
  mkdir -p "$corpus" "$crashes"
  work="$scratch/$name"
  mkdir -p "$work/grown" "$work/merged"
  dict=()
  [[ -f $here/dict/$name.dict ]] && dict=("-dict=$here/dict/$name.dict")
  log="$build/fuzz-logs/$name.log"
  crashes_before=$(find "$crashes" -type f ! -name .gitkeep | wc -l)

  echo "== $name: fuzzing for ${seconds}s" >&2
  start=$(date +%s)
  # New inputs go into the scratch folder; the corpus itself is only read.
  if [[ $seconds -gt 0 ]]; then
    "$program" -max_total_time="$seconds" -print_final_stats=1 -max_len="$max_len" -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$crashes/" "${dict[@]}" "$work/grown" "$corpus" \
      >"$log" 2>&1
  else
    # 0 seconds (libFuzzer would take it as no limit) runs the corpus once and minimises it.
    "$program" -runs=0 -print_final_stats=1 "$corpus" >"$log" 2>&1
  fi
  status=$?
  elapsed=$(($(date +%s) - start))
  crashes_after=$(find "$crashes" -type f ! -name .gitkeep | wc -l)
  if [[ $status -ne 0 ]]; then
    failed=1
    grep -E "ERROR|runtime error|deadly signal|Test unit written" "$log" | head -5 >&2
    echo "(whole log: $log)" >&2
  fi

  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")

  # The inputs that still reach every edge the old corpus and this run reached replace the old
  # corpus, named by their contents. The merge goes through its control file, written here with
  # the largest inputs first (see cover.py).
  find "$corpus" "$work/grown" -type f ! -name .gitkeep -printf '%s %p\n' | sort -rn | cut -d' ' -f2- \
    >"$work/inputs"
  { wc -l <"$work/inputs"; echo 0; cat "$work/inputs"; } >"$work/merge.control"
  if "$program" -merge=1 -merge_control_file="$work/merge.control" -max_len="$max_len" \
    "$work/merged" "$corpus" "$work/grown" >"$work/merge.log" 2>&1 &&
    python3 "$here/cover.py" "$work/merge.control" >"$work/kept"; then
    mkdir -p "$work/kept.d"
    while IFS= read -r input; do
      cp "$input" "$work/kept.d/$(sha1sum "$input" | cut -c1-40)"
    done <"$work/kept"
    find "$corpus" -type f -delete
    cp "$work/kept.d"/* "$corpus"/ 2>/dev/null || true
  else
    echo "$name: minimising the corpus failed; it is left as it was" >&2
    failed=1
  fi
  files=$(find "$corpus" -type f | wc -l)
  bytes=$(du -sb "$corpus" | cut -f1)

  report+=("$(printf '%-20s %5ss  %10s execs  %7s/s  cov %5s  ft %6s  corpus %3s files %7s B  new crashes %s  %s' \
    "$name" "$elapsed" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "$files" "$bytes" \
    "$((crashes_after - crashes_before))" "$([[ $status -eq 0 ]] && echo ok || echo FAILED)")")
  echo "${report[-1]}" >&2
done

echo
printf '%s\n' "${report[@]}"
exit $failed
