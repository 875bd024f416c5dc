#!/usr/bin/env bash
# A 512 MiB download over TLS from nginx on loopback into a file, our client against curl,
# alternating, best of 3 for the time; peak memory (maximum resident set) of the same runs.
set -euo pipefail
build=$1
bench=$build/bench/download_bench
work=$(mktemp -d /var/tmp/veldrask-download-XXXXXX)
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A self-signed certificate for localhost, trusted by both clients.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
mkdir -p "$work/root"
head -c $((512 * 1024 * 1024)) /dev/urandom >"$work/root/big"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/tmp; proxy_temp_path $work/tmp; fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;
  default_type application/octet-stream;
  # Large file reads, so that the server's side is not what sets the pace of both clients.
  output_buffers 2 1m;
  server {
    listen 127.0.0.1:$port ssl;
    server_name localhost;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    root $work/root;
  }
}
EOF
/usr/sbin/nginx -p "$work/" -c "$work/nginx.conf" -e "$work/error.log" >/dev/null 2>&1 &
nginx_pid=$!
for _ in $(seq 1 200); do
  if [ -s "$work/nginx.pid" ] && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  sleep 0.05
done
url="https://localhost:$port/big"

# Runs a command under /usr/bin/time; prints "<seconds> <peak KiB>".
measure() {
  local start end
  rm -f "$work/out"
  sync
  start=$(date +%s.%N)
  /usr/bin/time -f %M -o "$work/rss" "$@"
  end=$(date +%s.%N)
  [ "$(stat -c %s "$work/out")" -eq $((512 * 1024 * 1024)) ] || { echo "download incomplete: $*" >&2; exit 1; }
  echo "$(echo "$end - $start" | bc -l) $(tail -n 1 "$work/rss")"
}
ours_s=(); ours_m=(); curl_s=(); curl_m=()
for run in 1 2 3; do
  read -r s m < <(measure "$bench" "$url" "$work/out" "$work/cert.pem")
  ours_s+=("$s"); ours_m+=("$m")
  read -r s m < <(measure curl -s -o "$work/out" --cacert "$work/cert.pem" "$url")
  curl_s+=("$s"); curl_m+=("$m")
done
best() { printf '%s\n' "$@" | sort -n | head -n 1; }
os=$(best "${ours_s[@]}"); cs=$(best "${curl_s[@]}")
om=$(best "${ours_m[@]}"); cm=$(best "${curl_m[@]}")
printf 'download 512 MiB to a file | ours %.3fs | curl %.3fs | ratio %.2f | goal <= 0.9\n' "$os" "$cs" "$(echo "$os / $cs" | bc -l)"
printf 'download peak memory | ours %.1f MiB | curl %.1f MiB | ratio %.2f | goal <= 1.0\n' \
  "$(echo "$om / 1024" | bc -l)" "$(echo "$cm / 1024" | bc -l)" "$(echo "$om / $cm" | bc -l)"
