# bench.sh client: the client side, each figure beside its baseline.
#   1. one shortening, whole process: kurzo-cli vs curl on the same share address
#   2. 1,000 new links: one 'kurzo-cli -' vs 1,000 curl processes
#   3. the core's pure work (Google Benchmark): encoding, cutting, decoding vs iconv(1)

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

client_one_link() {
  local long="https://www.example.com/some/very/long/address?with=a&query=1" encoded
  # The share address exactly as kurzo-cli builds it (no space or "~" in the link).
  encoded=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$long")
  "$build/cli/kurzo-cli" "$long" >/dev/null
  echo "== 1. one shortening, whole process: kurzo-cli vs curl on the same share address"
  hyperfine -N --warmup 20 --runs 300 --export-json "$work/cli.json" \
    -n kurzo-cli "$build/cli/kurzo-cli $long" \
    -n curl "curl -s -o /dev/null $(share_url "$addr" "$encoded")" >"$work/hyperfine.txt"
  local cli_ms curl_ms
  read -r cli_ms curl_ms < <(python3 - "$work/cli.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] * 1000 for x in json.load(open(sys.argv[1]))["results"]}
print(f'{r["kurzo-cli"]:.3f} {r["curl"]:.3f}')
PY
)
  echo "kurzo-cli ${cli_ms} ms   curl ${curl_ms} ms   ratio $(ratio "$cli_ms" "$curl_ms") (target <= 1.0)"
  echo
}

batch_s() { # kind round -> seconds for 1,000 links never shortened before
  local kind=$1 round=$2 list="$work/batch-$1-$2.txt" t0 i
  for i in $(seq 1 1000); do echo "https://www.example.com/batch/$kind/$round/$i"; done >"$list"
  if [ "$kind" = curl ]; then
    python3 -c 'import sys, urllib.parse
for line in open(sys.argv[1]):
    print(sys.argv[2] + urllib.parse.quote(line.rstrip("\n"), safe="") + sys.argv[3])' \
      "$list" "http://$addr/index.php?c=share&a=index&title=&url=" "&appkey=$bench_key&site=&pic=&g_tk=$bench_tk" >"$list.urls"
    t0=$(date +%s.%N)
    while read -r u; do curl -s -o /dev/null "$u"; done <"$list.urls"
  else
    t0=$(date +%s.%N)
    "$build/cli/kurzo-cli" - <"$list" >"$list.out"
    [ "$(grep -c "^http://$addr/" "$list.out")" = 1000 ] || { echo "kurzo-cli missed links" >&2; exit 1; }
  fi
  awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }'
}

client_batch() {
  echo "== 2. 1,000 new links: one 'kurzo-cli -' reading them vs 1,000 curl processes one after another"
  local cli_b=() curl_b=() round cli_mid curl_mid
  for round in 1 2 3; do
    cli_b+=("$(batch_s cli "$round")")
    curl_b+=("$(batch_s curl "$round")")
  done
  cli_mid=$(printf '%s\n' "${cli_b[@]}" | RUNS=3 middle)
  curl_mid=$(printf '%s\n' "${curl_b[@]}" | RUNS=3 middle)
  echo "kurzo-cli - ${cli_mid} s (runs ${cli_b[*]})   1,000 curl ${curl_mid} s (runs ${curl_b[*]})   speed-up $(ratio "$curl_mid" "$cli_mid") x (target >= 20)"
  echo
}

client_core() {
  local exe="$build/bench/kurzo_bench" csv="$work/core.csv"
  echo "== 3. the core: $exe --benchmark_repetitions=3 --benchmark_report_aggregates_only=true"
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

section_client() {
  bench_build kurzo-share kurzo-cli kurzo_bench
  bench_start_share client "$work/client.sqlite3"
  printf '[Service]\nShareServiceHost=%s\nShortLinkHost=%s\nShareAppKey=%s\nShareAntiForgeryValue=%s\n' \
    "$addr" "$addr" "$bench_key" "$bench_tk" >"$work/kurzo.ini"
  export KURZO_SETTINGS="$work/kurzo.ini"
  client_one_link
  client_batch
  client_core
}
