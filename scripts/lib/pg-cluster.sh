# Sourced by scripts/bench.sh: a throw-away PostgreSQL 15 cluster in the work
# folder on a free loopback port, stopped when the benchmark ends.
#   pg_cluster_start DB...   makes the databases; sets pg to the cluster's URI
#                            prefix (append /DB)

pgbin=/usr/lib/postgresql/15/bin

pg_as_owner() { if [ "$(id -u)" = 0 ]; then runuser -u nobody -- "$@"; else "$@"; fi; }

pg_cluster_stop() {
  [ -d "$work/pg/data" ] || return 0
  pg_as_owner "$pgbin/pg_ctl" -D "$work/pg/data" -m fast -w stop >/dev/null 2>&1 || true
}

pg_cluster_start() {
  mkdir "$work/pg"
  if [ "$(id -u)" = 0 ]; then chown nobody "$work/pg"; chmod 755 "$work"; fi
  pg_as_owner "$pgbin/initdb" --no-sync --auth=trust --username=kurzo -D "$work/pg/data" >/dev/null
  local port db
  port=$(free_port)
  bench_cleanups+=(pg_cluster_stop)
  pg_as_owner "$pgbin/pg_ctl" -D "$work/pg/data" -l "$work/pg/log" -w \
    -o "-p $port -k $work/pg -c listen_addresses=127.0.0.1 -c max_connections=200" start >/dev/null
  pg="postgresql://kurzo@127.0.0.1:$port"
  for db in "$@"; do
    "$pgbin/psql" -X -q -h 127.0.0.1 -p "$port" -U kurzo -d postgres -c "CREATE DATABASE $db"
  done
}
