# Browser mode checked from outside, as a user meets it: `<program> --serve --port=N` on a free
# port prints an address whose page loads, whose backend answers healthy with the program's
# version and admits that page's origin; a second program on the same port says the port is
# taken and what to do, and exits non-zero. Sourced; check_serve fails the calling script.

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# check_serve <program> <home folder> <expected version>
check_serve() {
  local program=$1 home=$2 version=$3 port work server address backend token
  port=$(free_port)
  work=$(mktemp -d)
  # No display: the program must serve rather than open a window.
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" "$program" --serve --port="$port" >"$work/out" 2>"$work/err" &
  server=$!
  # The backend's start may take long on a busy machine; the wait ends when it prints or exits.
  for _ in $(seq 1 600); do
    address=$(grep -Eo "http://127\.0\.0\.1:$port/#\S+" "$work/out" || true)
    [ -n "$address" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.2
  done
  if [ -z "$address" ]; then
    echo "FAIL: $program --serve --port=$port printed no address" >&2
    cat "$work/out" "$work/err" >&2
    kill "$server" 2>/dev/null || true
    return 1
  fi
  local failures=0
  expect() { # <what> <actual> <expected pattern>
    if [[ $2 =~ $3 ]]; then echo "ok: $1"; else echo "FAIL: $1: got '$2'" >&2; failures=$((failures + 1)); fi
  }
  backend=$(python3 -c 'import sys, urllib.parse as u; f=dict(u.parse_qsl(sys.argv[1].split("#",1)[1])); print(f.get("backend",""))' "$address")
  token=$(python3 -c 'import sys, urllib.parse as u; f=dict(u.parse_qsl(sys.argv[1].split("#",1)[1])); print(f.get("token",""))' "$address")
  expect "the page on port $port loads" "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/")" '^200$'
  expect "the backend is healthy" "$(curl -s -H "Authorization: Bearer $token" -H "Origin: http://127.0.0.1:$port" "$backend/api/health")" \
    "\"status\":\"UP\".*\"version\":\"$version\""
  expect "the backend admits the page on port $port" "$(curl -s -o /dev/null -w '%{http_code}' -X OPTIONS \
    -H "Origin: http://127.0.0.1:$port" -H 'Access-Control-Request-Method: POST' \
    -H 'Access-Control-Request-Headers: authorization, content-type' "$backend/api/topics/list")" '^204$'
  expect "the page's origin may read the answers" "$(curl -s -D - -o /dev/null -H "Authorization: Bearer $token" \
    -H "Origin: http://127.0.0.1:$port" "$backend/api/health" | tr -d '\r' | grep -i '^access-control-allow-origin:')" \
    "http://127\.0\.0\.1:$port$"

  # The storage folder typed in a browser is checked by the shell before it is saved.
  local shell_token
  shell_token=$(python3 -c 'import sys, urllib.parse as u; f=dict(u.parse_qsl(sys.argv[1].split("#",1)[1])); print(f.get("shell",""))' "$address")
  check_folder() {
    curl -s -X POST -H "Authorization: Bearer $shell_token" -H "Content-Type: application/json" \
      -H "Origin: http://127.0.0.1:$port" "http://127.0.0.1:$port/shell/invoke" \
      -d "{\"cmd\":\"check_output_root\",\"args\":{\"outputDir\":\"$1\"}}"
  }
  mkdir -p "$work/out-folder"
  expect "a typed storage folder that exists passes the check" "$(check_folder "$work/out-folder")" \
    "\"ok\":\"$(cd "$work/out-folder" && pwd -P)\""
  expect "a typed storage folder that is a file is refused by code" "$(check_folder "$work/out")" \
    '"code":"output_location_not_folder"'
  expect "a typed storage folder that is missing is refused by code" \
    "$(check_folder "$work/missing")" '"code":"output_folder_inaccessible"'

  # A second program on the taken port.
  local code=0
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    timeout 30 "$program" --serve --port="$port" >"$work/out2" 2>"$work/err2" || code=$?
  expect "a taken port ends the second program with an error" "$code" '^[1-9][0-9]*$'
  expect "a taken port is named with what to do" "$(cat "$work/err2")" \
    "cannot listen on 127\.0\.0\.1:$port: another program is using that port.*--port=N"

  kill -INT "$server"
  wait "$server" || true
  rm -rf "$work"
  return $((failures > 0))
}
