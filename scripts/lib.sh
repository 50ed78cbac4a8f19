# Shared by scripts/run, scripts/test and scripts/bench: package install,
# build, and private MariaDB / Redis / etcd servers under a scratch directory.
# Every server started here is recorded and stopped by PID in vx_stop_all.

VX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VX_BUILD="${VX_BUILD:-$VX_ROOT/build}"
VX_PIDS=()

VX_PACKAGES=(g++ cmake ninja-build pkg-config libboost1.81-all-dev libboost-json1.81-dev
  libboost-url1.81-dev libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libmariadb-dev libhiredis-dev libyaml-cpp-dev libspdlog-dev libfmt-dev libcurl4-openssl-dev
  libssl-dev zlib1g-dev uuid-dev libgtest-dev libgmock-dev libbenchmark-dev mariadb-server
  redis-server etcd-server etcd-client wrk nginx-light clang libclang-rt-14-dev curl ccache libjemalloc-dev)

vx_log() { echo "[$(date +%H:%M:%S)] $*" >&2; }

vx_install_packages() {
  local missing=()
  for p in "${VX_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if ((${#missing[@]})); then
    vx_log "installing: ${missing[*]}"
    local sudo=""
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

vx_build() {
  local jobs
  jobs="${VX_JOBS:-$(nproc)}"
  # ccache keyed on paths relative to the checkout: a second clone or
  # worktree on the same machine reuses the objects of the first.
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$VX_ROOT")}" CCACHE_NOHASHDIR=1
  cmake -S "$VX_ROOT" -B "$VX_BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${VX_BUILD_TYPE:-RelWithDebInfo}" \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache ${VX_CMAKE_ARGS:-} >/dev/null
  cmake --build "$VX_BUILD" -j "$jobs"
}

vx_free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# A free loopback port P with P+10000 free too and P <= 55535, as a
# cluster node listens for its peers 10000 above its client port.
vx_free_cluster_port() {
  /usr/bin/python3 -c '
import random, socket
while True:
    p = random.randint(20000, 55535)
    try:
        a = socket.socket(); a.bind(("127.0.0.1", p))
        b = socket.socket(); b.bind(("127.0.0.1", p + 10000))
    except OSError:
        continue
    a.close(); b.close(); print(p); break
'
}

vx_wait_for() {  # command..., polled up to 30 s
  local i
  for ((i = 0; i < 300; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

vx_scratch() {
  VX_SCRATCH="${VX_SCRATCH:-$(mktemp -d /tmp/vorlix.XXXXXX)}"
  chmod 755 "$VX_SCRATCH"
  export VX_SCRATCH
}

# MariaDB as root without systemd; a password user for the service and tests.
vx_start_mariadb() {
  local d="$VX_SCRATCH/mariadb"
  mkdir -p "$d"
  VX_MYSQL_PORT="$(vx_free_port)"
  mariadb-install-db --no-defaults --datadir="$d/data" --user=root \
    --auth-root-authentication-method=socket --skip-test-db >"$d/install.log" 2>&1
  mariadbd --no-defaults --datadir="$d/data" --user=root --bind-address=127.0.0.1 \
    --port="$VX_MYSQL_PORT" --socket="$d/sock" --pid-file="$d/pid" --log-error="$d/err" \
    --skip-name-resolve --innodb-buffer-pool-size=256M --max-connections=1000 \
    --innodb-flush-log-at-trx-commit=2 >/dev/null 2>&1 &
  VX_PIDS+=($!)
  vx_wait_for mariadb-admin --no-defaults --socket="$d/sock" -uroot ping || {
    cat "$d/err" >&2; return 1; }
  VX_MYSQL_SOCKET="$d/sock"
  VX_MYSQL_USER=vorlix
  VX_MYSQL_PASS=vorlix-local
  VX_MYSQL_DB=vorlix
  mariadb --no-defaults --socket="$d/sock" -uroot <<SQL
CREATE DATABASE IF NOT EXISTS $VX_MYSQL_DB CHARACTER SET utf8mb4;
CREATE USER IF NOT EXISTS '$VX_MYSQL_USER'@'127.0.0.1' IDENTIFIED BY '$VX_MYSQL_PASS';
CREATE USER IF NOT EXISTS '$VX_MYSQL_USER'@'localhost' IDENTIFIED BY '$VX_MYSQL_PASS';
GRANT ALL ON *.* TO '$VX_MYSQL_USER'@'127.0.0.1';
GRANT ALL ON *.* TO '$VX_MYSQL_USER'@'localhost';
SQL
  VX_MYSQL_ADDR="127.0.0.1:$VX_MYSQL_PORT"
  VX_MYSQL_DSN="$VX_MYSQL_USER:$VX_MYSQL_PASS@tcp($VX_MYSQL_ADDR)/$VX_MYSQL_DB?charset=utf8mb4&parseTime=true&loc=Local"
  export VX_MYSQL_PORT VX_MYSQL_SOCKET VX_MYSQL_USER VX_MYSQL_PASS VX_MYSQL_DB VX_MYSQL_ADDR VX_MYSQL_DSN
  export VX_MYSQL_PID="${VX_PIDS[-1]}"
}

vx_load_schema() {
  if [[ -f "$VX_ROOT/db/schema.sql" ]]; then
    mariadb --no-defaults --socket="$VX_MYSQL_SOCKET" -uroot "$VX_MYSQL_DB" <"$VX_ROOT/db/schema.sql"
  fi
}

vx_start_redis() {
  local d="$VX_SCRATCH/redis"
  mkdir -p "$d"
  VX_REDIS_PORT="$(vx_free_port)"
  redis-server --port "$VX_REDIS_PORT" --bind 127.0.0.1 --save '' --appendonly no --dir "$d" \
    --logfile "$d/log" >/dev/null 2>&1 &
  VX_PIDS+=($!)
  vx_wait_for redis-cli -p "$VX_REDIS_PORT" ping || return 1
  VX_REDIS_ADDR="127.0.0.1:$VX_REDIS_PORT"
  export VX_REDIS_PORT VX_REDIS_ADDR
  export VX_REDIS_PID="${VX_PIDS[-1]}"
}

# A Redis that speaks only TLS, with a CA and a server certificate (for
# 127.0.0.1 and localhost) made here: sets VX_REDIS_TLS_ADDR and
# VX_REDIS_CA_FILE (the CA that signed the server's certificate).
vx_start_redis_tls() {
  local d="$VX_SCRATCH/redis-tls" port
  mkdir -p "$d"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=vorlix test CA" \
    -keyout "$d/ca.key" -out "$d/ca.crt" >/dev/null 2>&1 || return 1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$d/server.key" -out "$d/server.csr" >/dev/null 2>&1 || return 1
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$d/san.ext"
  openssl x509 -req -in "$d/server.csr" -CA "$d/ca.crt" -CAkey "$d/ca.key" -CAcreateserial \
    -days 2 -extfile "$d/san.ext" -out "$d/server.crt" >/dev/null 2>&1 || return 1
  port="$(vx_free_port)"
  redis-server --port 0 --tls-port "$port" --bind 127.0.0.1 --save '' --appendonly no --dir "$d" \
    --tls-cert-file "$d/server.crt" --tls-key-file "$d/server.key" --tls-ca-cert-file "$d/ca.crt" \
    --tls-auth-clients no --logfile "$d/log" >/dev/null 2>&1 &
  VX_PIDS+=($!)
  vx_wait_for redis-cli --tls --cacert "$d/ca.crt" -h 127.0.0.1 -p "$port" ping || {
    tail -20 "$d/log" >&2; return 1; }
  export VX_REDIS_TLS_ADDR="127.0.0.1:$port"
  export VX_REDIS_CA_FILE="$d/ca.crt"
}

# A Redis Cluster of three masters on loopback, without replicas: sets
# VX_REDIS_CLUSTER_ADDRS ("host:port,host:port,host:port").
vx_start_redis_cluster() {
  local d="$VX_SCRATCH/redis-cluster" port i a addrs=() ok=""
  for i in 1 2 3; do
    port="$(vx_free_cluster_port)"
    mkdir -p "$d/$port"
    redis-server --port "$port" --bind 127.0.0.1 --save '' --appendonly no --dir "$d/$port" \
      --cluster-enabled yes --cluster-config-file "$d/$port/nodes.conf" --cluster-node-timeout 5000 \
      --logfile "$d/$port/log" >/dev/null 2>&1 &
    VX_PIDS+=($!)
    vx_wait_for redis-cli -p "$port" ping || { tail -20 "$d/$port/log" >&2; return 1; }
    addrs+=("127.0.0.1:$port")
  done
  redis-cli --cluster create "${addrs[@]}" --cluster-replicas 0 --cluster-yes >"$d/create.log" 2>&1 || {
    cat "$d/create.log" >&2; return 1; }
  # Every node must see the whole cluster before tests rely on redirects.
  for ((i = 0; i < 300; i++)); do
    ok=1
    for a in "${addrs[@]}"; do
      redis-cli -p "${a##*:}" cluster info 2>/dev/null | grep -q '^cluster_state:ok' || ok=""
    done
    [[ -n "$ok" ]] && break
    sleep 0.1
  done
  [[ -n "$ok" ]] || { echo "redis cluster did not reach cluster_state:ok" >&2; return 1; }
  VX_REDIS_CLUSTER_ADDRS="$(IFS=,; echo "${addrs[*]}")"
  export VX_REDIS_CLUSTER_ADDRS
}

vx_start_etcd() {
  local d="$VX_SCRATCH/etcd"
  mkdir -p "$d"
  local p q
  p="$(vx_free_port)"
  q="$(vx_free_port)"
  etcd --name default --data-dir "$d/data" --listen-client-urls "http://127.0.0.1:$p" \
    --advertise-client-urls "http://127.0.0.1:$p" --listen-peer-urls "http://127.0.0.1:$q" \
    --initial-advertise-peer-urls "http://127.0.0.1:$q" \
    --initial-cluster "default=http://127.0.0.1:$q" >"$d/log" 2>&1 &
  VX_PIDS+=($!)
  VX_ETCD_ADDR="127.0.0.1:$p"
  vx_wait_for env ETCDCTL_API=3 etcdctl --endpoints="$VX_ETCD_ADDR" endpoint health || {
    tail -20 "$d/log" >&2; return 1; }
  export VX_ETCD_ADDR
  export VX_ETCD_PID="${VX_PIDS[-1]}"
}

vx_stop_all() {
  local pid
  for pid in "${VX_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${VX_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  VX_PIDS=()
}

# The local ERP and WeChat stand-ins, when the build has them, on free
# loopback ports: sets VX_ERP_ADDR ("host:port") and VX_WECHAT_URL
# ("http://host:port"). The WeChat stand-in accepts the Weixin Appid and
# Secret of the configuration file given (default etc/vorlix-api.yaml).
vx_start_standins() {
  local conf="${1:-$VX_ROOT/etc/vorlix-api.yaml}" bin port appid secret
  bin="$VX_BUILD/tools/erp-standin/erp-standin"
  if [[ -x "$bin" ]]; then
    port="$(vx_free_port)"
    "$bin" --listen "127.0.0.1:$port" --fixture "$VX_ROOT/tools/erp-standin/fixture.json" \
      --log "$VX_SCRATCH/erp-calls.log" >"$VX_SCRATCH/erp-standin.log" 2>&1 &
    VX_PIDS+=($!)
    vx_wait_for bash -c "echo >/dev/tcp/127.0.0.1/$port" || { cat "$VX_SCRATCH/erp-standin.log" >&2; return 1; }
    export VX_ERP_ADDR="127.0.0.1:$port"
  fi
  bin="$VX_BUILD/tools/wechat-standin/wechat-standin"
  if [[ -x "$bin" ]]; then
    port="$(vx_free_port)"
    appid="$(sed -n 's/^  Appid: *//p' "$conf" | head -1)"
    secret="$(sed -n 's/^  Secret: *//p' "$conf" | head -1)"
    "$bin" --host 127.0.0.1 --port "$port" --appid "$appid" --secret "$secret" \
      >"$VX_SCRATCH/wechat-standin.log" 2>&1 &
    VX_PIDS+=($!)
    vx_wait_for bash -c "echo >/dev/tcp/127.0.0.1/$port" || { cat "$VX_SCRATCH/wechat-standin.log" >&2; return 1; }
    export VX_WECHAT_URL="http://127.0.0.1:$port"
  fi
}

# A value for the right side of a sed "s|...|...|".
vx_sed_value() { printf '%s' "$1" | sed -e 's/[&|\\]/\\&/g'; }

# Writes a copy of the configuration template with the addresses of the
# servers started here: template, output path, listen port.
vx_runtime_config() {
  local src="$1" out="$2" port="$3"
  local args=(-e "s|^Port: .*|Port: $port|"
    -e "s|^DataSource: .*|DataSource: $(vx_sed_value "$VX_MYSQL_DSN")|"
    -e "s|^\\(  - Host: \\)127\\.0\\.0\\.1:6379|\\1$(vx_sed_value "$VX_REDIS_ADDR")|")
  if [[ -n "${VX_ERP_ADDR:-}" ]]; then
    args+=(-e "s|^\\(    - \\)127\\.0\\.0\\.1:8081|\\1$(vx_sed_value "$VX_ERP_ADDR")|")
  fi
  if [[ -n "${VX_WECHAT_URL:-}" ]]; then
    args+=(-e "s|^\\(  Endpoint: \\)http://127\\.0\\.0\\.1:8082|\\1$(vx_sed_value "$VX_WECHAT_URL")|")
  fi
  sed "${args[@]}" "$src" >"$out"
}
