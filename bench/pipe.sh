#!/usr/bin/env bash
# Times dnc reading its text from a pipe and writing standard output
# against dnc-encrypt reading and writing files, on a generated English-like
# text in /dev/shm, and prints the medians, their ratio and the peak
# resident memory of each. Needs /usr/bin/time.
#
# Usage: bench/pipe.sh [BUILD_DIR]   (default: build; SIZE=bytes, RUNS=N)
set -euo pipefail
build=$(realpath "${1:-build}")
size=${SIZE:-268435456}
runs=${RUNS:-5}
work=$(mktemp -d /dev/shm/dnc-pipe-XXXXXX)
trap 'rm -rf "$work"' EXIT

"$build/bench/make_input" text "$size" "$work/big.txt"
cd "$work"

# One run of a shell command: its seconds and the peak resident memory of
# its dnc process, in KiB.
measure() {
  rm -f big.dnc pipe.dnc
  /usr/bin/time -f '%e %M' -o "$work/time" bash -c "$1" >/dev/null
  cat "$work/time"
}

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR + 1) / 2)]}'; }

file_cmd="'$build/dnc-encrypt' big.txt 77"
# /usr/bin/time measures the whole pipeline; the memory is then the
# largest of its processes, which is dnc's.
pipe_cmd="cat big.txt | '$build/dnc' -k 77 > pipe.dnc"
for ((i = 0; i < runs; i++)); do
  measure "$file_cmd" >>file.times
  measure "$pipe_cmd" >>pipe.times
done
"$build/dnc-encrypt" big.txt 77 >/dev/null
cmp -s big.dnc pipe.dnc || { echo "pipe.sh: the outputs differ" >&2; exit 1; }
file_s=$(cut -d' ' -f1 file.times | median)
pipe_s=$(cut -d' ' -f1 pipe.times | median)
file_kib=$(cut -d' ' -f2 file.times | sort -n | tail -1)
pipe_kib=$(cut -d' ' -f2 pipe.times | sort -n | tail -1)
echo "text: $size bytes, medians of $runs runs"
echo "dnc-encrypt big.txt 77:            $file_s s, peak $((file_kib / 1024)) MiB"
echo "cat big.txt | dnc -k 77 > big.dnc: $pipe_s s, peak $((pipe_kib / 1024)) MiB"
awk -v p="$pipe_s" -v f="$file_s" 'BEGIN {printf "ratio pipe / file: %.2f\n", p / f}'
