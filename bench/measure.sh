# Shared by the proxy and PHP benchmarks (sourced): one load run against one server, measured as
# requests per second, p99 and the server's CPU per request from /proc/<pid>/stat over the run.

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# `wait_for_page <pid> <log> <url> [host]` waits, within BENCH_START_SECONDS (default 60), until the
# server at <url> answers 200; stops the bench with the server's log when it ends first or the time runs out.
wait_for_page() {
  local pid=$1 log=$2 url=$3 host=${4:-$bench_host} code=000 deadline=$((SECONDS + ${BENCH_START_SECONDS:-60}))
  while ((SECONDS < deadline)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "bench: the server ended before it answered $url; its log:" >&2
      cat "$log" >&2
      exit 1
    fi
    code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 -H "Host: $host" "$url" || true)
    [[ $code == 200 ]] && return 0
    sleep 0.2
  done
  echo "bench: $url answered $code, not 200, within ${BENCH_START_SECONDS:-60} s; the server's log:" >&2
  cat "$log" >&2
  exit 1
}
ratio() { python3 -c "import sys; a,b=float(sys.argv[1]),float(sys.argv[2]); print(f'{a/b:.2f}x' if b else 'n/a')" "$1" "$2"; }

# CPU time in clock ticks of the processes and every running descendant: their threads, and the
# children each reaped during the run (a threaded daemon is one process; nginx is a master and its
# workers; a php-cgi master replaces its worker every few hundred requests).
# A pid written "=<pid>" counts that process's own threads only, not its children: the daemon's
# PHP servers are its children and are counted apart.
cpu_ticks() {
  local total=0 pid stat own
  for pid in "$@"; do
    own=false
    [[ $pid == =* ]] && { pid=${pid#=}; own=true; }
    # A worker can end between the look and the read: it counts as nothing, not as a failed run.
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
    # Fields after the command's closing parenthesis: utime, stime, cutime, cstime are 12 to 15.
    if $own; then
      total=$((total + $(sed 's/^.*) //' <<<"$stat" | awk '{print $12 + $13}')))
      continue
    fi
    total=$((total + $(sed 's/^.*) //' <<<"$stat" | awk '{print $12 + $13 + $14 + $15}')))
    # shellcheck disable=SC2046
    total=$((total + $(cpu_ticks $(pgrep -P "$pid" 2>/dev/null || true))))
  done
  echo "$total"
}
ticks_per_second=$(getconf CLK_TCK)

# `thread_ticks <pid>`: the process's CPU ticks by thread name ("connection loop", "runtime",
# "monitor db"...), one "name ticks" line each, for `thread_split`.
thread_ticks() {
  local task
  for task in /proc/"$1"/task/*; do
    printf '%s\t%s\n' "$(cat "$task/comm" 2>/dev/null)" "$(sed 's/^.*) //' "$task/stat" 2>/dev/null | awk '{print $12 + $13}')"
  done | awk -F'\t' '$2 != "" {t[$1] += $2} END {for (n in t) print n "\t" t[n]}'
}
# `thread_split <before> <after> <cpu-us-per-request>`: that CPU a request shared out by thread
# name in proportion to each name's ticks between the two `thread_ticks`, largest first.
thread_split() {
  python3 -c "
import sys
def read(text): return {n: int(t) for n, t in (line.split('\t') for line in text.splitlines() if '\t' in line)}
before, after, per = read(sys.argv[1]), read(sys.argv[2]), float(sys.argv[3])
spent = {n: after[n] - before.get(n, 0) for n in after}
total = sum(spent.values())
if total > 0:
    print(', '.join(f'{n} {v / total * per:.0f}' for n, v in sorted(spent.items(), key=lambda i: -i[1]) if v / total * per >= 1))
" "$1" "$2" "$3"
}

to_ms() {  # a wrk or h2load duration (us, ms, s) in milliseconds
  awk -v v="$1" 'BEGIN { if (v ~ /us$/) {sub(/us/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else if (v ~ /s$/) {sub(/s/,"",v); v*=1000}; print v }'
}

# One run: `measure <tool> <connections> <url> <pids...> [-- <more pids...>]` prints "req/s p99-ms
# cpu-us-per-request errors cpu-us-per-request-with-more".
# tool: wrk (HTTP/1.1 plain), h1 (h2load over TLS, HTTP/1.1), h2 (h2load over TLS, BENCH_H2_STREAMS streams a
# connection, 10 unless set).
# BENCH_CLIENT_CPUS pins the load client (taskset list), away from the servers.
measure() {
  local tool=$1 connections=$2 url=$3
  shift 3
  local threads=$((connections < 4 ? connections : 4)) before after out requests rps p99 errors
  local pin=() front=() more=()
  while (($#)) && [[ $1 != -- ]]; do front+=("$1"); shift; done
  (($#)) && shift
  more=("$@")
  local more_before more_after
  [[ -n ${BENCH_CLIENT_CPUS:-} ]] && pin=(taskset -c "$BENCH_CLIENT_CPUS")
  before=$(cpu_ticks "${front[@]}")
  more_before=$(cpu_ticks "${more[@]}")
  case $tool in
  wrk)
    out=$("${pin[@]}" wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency -H "Host: $bench_host" "$url")
    requests=$(awk '/requests in/ {print $1}' <<<"$out")
    rps=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
    p99=$(to_ms "$(awk '$1=="99%" {print $2}' <<<"$out")")
    errors=$(awk '/Non-2xx/ {n+=$NF} /Socket errors/ {for (i=4;i<=NF;i+=2) {v=$i; sub(/,/,"",v); n+=v}} END {print n+0}' <<<"$out")
    ;;
  h1 | h2)
    local log streams=1 proto=()
    log=$(mktemp)
    [[ $tool == h1 ]] && proto=(--h1)
    [[ $tool == h2 ]] && streams=${BENCH_H2_STREAMS:-10}
    out=$("${pin[@]}" h2load "${proto[@]}" -D "$seconds" -c "$connections" -m "$streams" -t "$threads" \
      --log-file="$log" --connect-to="${url#*@}" "${url%@*}")
    requests=$(awk '/^requests:/ {print $8}' <<<"$out")  # succeeded
    rps=$(awk '/^finished in/ {gsub(",","",$4); print $4}' <<<"$out")
    # The log's third column is each request's time in microseconds.
    p99=$(awk '{print $3}' "$log" | sort -n | awk '{v[NR]=$1} END {i=int(NR*0.99); if (i<1) i=1; printf "%.2f", v[i]/1000}')
    # Failed and errored; requests still in flight when the run ends are neither.
    errors=$(awk '/^requests:/ {print $10 + $12}' <<<"$out")
    rm -f "$log"
    ;;
  esac
  after=$(cpu_ticks "${front[@]}")
  more_after=$(cpu_ticks "${more[@]}")
  python3 -c "
import sys
t, m, r, hz = (float(v) for v in sys.argv[1:5])
per = lambda ticks: f'{ticks/hz/r*1e6:.0f}' if r else 'n/a'
print(sys.argv[5], sys.argv[6], per(t), sys.argv[7], per(t + m))" \
    "$((after - before))" "$((more_after - more_before))" "${requests:-0}" "$ticks_per_second" "${rps:-0}" \
    "${p99:-0}" "${errors:-0}"
}

# The columns of `compare`.
table_head() {
  printf '%-34s %5s %10s %10s %6s %8s %8s %6s %8s %8s %6s\n' case conns "req/s" "nginx" ratio \
    "p99 ms" nginx ratio "cpu us" nginx ratio
}

# `result_row <label> <connections> <ours> <theirs> [all]` prints one row from two `measure`
# results; with "all", CPU counts the processes after "--" too.
result_row() {
  local o_rps o_p99 o_cpu o_err o_all t_rps t_p99 t_cpu t_err t_all
  read -r o_rps o_p99 o_cpu o_err o_all <<<"$3"
  read -r t_rps t_p99 t_cpu t_err t_all <<<"$4"
  if [[ ${5:-} == all ]]; then o_cpu=$o_all; t_cpu=$t_all; fi
  printf '%-34s %5s %10.0f %10.0f %6s %8s %8s %6s %8s %8s %6s' "$1" "$2" "$o_rps" "$t_rps" \
    "$(ratio "$o_rps" "$t_rps")" "$o_p99" "$t_p99" "$(ratio "$o_p99" "$t_p99")" "$o_cpu" "$t_cpu" \
    "$(ratio "$o_cpu" "$t_cpu")"
  if [[ $o_err != 0 || $t_err != 0 ]]; then printf '  errors %s/%s' "$o_err" "$t_err"; fi
  printf '\n'
}

# The median round by requests per second.
median() { sort -g -k1,1 | awk '{ line[NR] = $0 } END { print line[int((NR + 1) / 2)] }'; }

# `compare <label> <tool> <connections> <our url> <their url> <our pids> <their pids>` runs both
# sides BENCH_ROUNDS times (default 3), alternating, ours first, and prints one row of the medians.
compare() {
  local ours_runs="" theirs_runs=""
  for _ in $(seq "${BENCH_ROUNDS:-3}"); do
    # shellcheck disable=SC2086
    ours_runs+="$(measure "$2" "$3" "$4" $6)"$'\n'
    # shellcheck disable=SC2086
    theirs_runs+="$(measure "$2" "$3" "$5" $7)"$'\n'
  done
  result_row "$1" "$3" "$(printf '%s' "$ours_runs" | median)" "$(printf '%s' "$theirs_runs" | median)"
}
