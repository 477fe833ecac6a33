#!/usr/bin/env bash
# Benchmarks, printed as figures beside their targets and as ratios.
#   scripts/bench.sh [SECTION...]     sections: core (default: all)
# Builds Release in build-bench (BUILD_DIR overrides). Each section is a
# function section_<name>; add one and list it in all_sections to extend.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
all_sections=(core)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

configure() {
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKURZO_BUILD_TESTS=OFF \
    -DKURZO_BUILD_BENCH=ON >/dev/null
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "n/a"; else printf "%.2f", a / b }'; }
mbps() { awk -v b="$1" 'BEGIN { printf "%.0f MB/s", b / 1e6 }'; }
verdict() { awk -v r="$1" -v t="$2" 'BEGIN { print (r >= t) ? "met" : "MISSED" }'; }

# bytes_per_second of one benchmark from Google Benchmark's CSV output.
csv_rate() {
  awk -F, -v n="\"$2\"" '
    NR > 1 && $1 == n { print $6; found = 1 }
    END { if (!found) print 0 }' "$1"
}

# Best of five: bytes per second of `iconv -f FROM -t UTF-16LE FILE`.
iconv_rate() {
  local from=$1 file=$2 best=0 size start end ns i
  size=$(stat -c %s "$file")
  for i in 1 2 3 4 5; do
    start=$(date +%s%N)
    iconv -f "$from" -t UTF-16LE "$file" >/dev/null
    end=$(date +%s%N)
    ns=$((end - start))
    if [ "$best" -eq 0 ] || [ "$ns" -lt "$best" ]; then best=$ns; fi
  done
  awk -v s="$size" -v ns="$best" 'BEGIN { printf "%.0f", s * 1e9 / ns }'
}

# The client's pure work: encoding, cutting and decoding, against iconv(1).
section_core() {
  cmake --build "$build" -j"$(nproc)" --target kurzo_bench >/dev/null
  local exe="$build/bench/kurzo_bench" csv="$work/core.csv"
  echo "== core: $exe --benchmark_repetitions=3 --benchmark_report_aggregates_only=true"
  "$exe" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    --benchmark_out="$csv" --benchmark_out_format=csv
  # Medians of the repetitions.
  local enc cut utf8 gb
  enc=$(csv_rate "$csv" BM_UrlEncodeText_median)
  cut=$(csv_rate "$csv" BM_CutShortUrl_median)
  utf8=$(csv_rate "$csv" BM_DecodeBytes_Utf8_median)
  gb=$(csv_rate "$csv" BM_DecodeBytes_Gb18030_median)

  "$exe" --write-inputs "$work"
  local iconv_utf8 iconv_gb
  iconv_utf8=$(iconv_rate UTF-8 "$work/utf8.txt")
  iconv_gb=$(iconv_rate GB18030 "$work/gb18030.txt")

  local cut_gbps r_utf8 r_gb
  cut_gbps=$(awk -v b="$cut" 'BEGIN { printf "%.2f", b / 1e9 }')
  r_utf8=$(ratio "$utf8" "$iconv_utf8")
  r_gb=$(ratio "$gb" "$iconv_gb")
  echo
  printf '%-44s %-30s %-18s %s\n' figure measured target result
  printf '%-44s %-30s %-18s %s\n' "UrlEncodeText, 1 Mi characters" "$(mbps "$enc") of UTF-8" "-" "-"
  printf '%-44s %-30s %-18s %s\n' "CutShortUrl, 16 MiB page, marker at end" "$cut_gbps GB/s" ">= 1 GB/s" \
    "$(verdict "$cut_gbps" 1)"
  printf '%-44s %-30s %-18s %s\n' "DecodeBytes UTF-8 16 MiB / iconv(1)" \
    "$(mbps "$utf8") / $(mbps "$iconv_utf8") = $r_utf8" ">= 0.5" "$(verdict "$r_utf8" 0.5)"
  printf '%-44s %-30s %-18s %s\n' "DecodeBytes GB18030 16 MiB / iconv(1)" \
    "$(mbps "$gb") / $(mbps "$iconv_gb") = $r_gb" ">= 0.5" "$(verdict "$r_gb" 0.5)"
  echo "(iconv(1): best of 5 runs of 'iconv -f CODESET -t UTF-16LE FILE >/dev/null', process start included)"
}

sections=("$@")
[ "${#sections[@]}" -gt 0 ] || sections=("${all_sections[@]}")
configure
echo "scripts/bench.sh ${sections[*]}  ($(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores, $(uname -m))"
for s in "${sections[@]}"; do
  if ! declare -F "section_$s" >/dev/null; then
    echo "bench.sh: no section $s (have: ${all_sections[*]})" >&2
    exit 2
  fi
  "section_$s"
  echo
done
