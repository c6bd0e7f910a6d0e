# PostgreSQL 15 on loopback for the database-operation tests. The server runs as the postgres
# account, so its data and socket live in a folder that account can reach (see reachable_dir);
# the logs stay under $SERVICES_DIR/postgres.
#   ZORVA_PG_PORT
#   ZORVA_PG_USER / ZORVA_PG_PASSWORD   a login whose password holds # \ : ' " = and blanks
#   ZORVA_PG_USER_NOPW                  a login trusted without a password
# Seeded database zorva_shop: public.customers (3 rows, a NULL), sales.orders, and
# public.events (5000 rows), and a table whose name holds a quote, double quotes and $(x).
PG_BIN=/usr/lib/postgresql/15/bin

# Runs a command as postgres from a folder it may enter (the caller's may be private).
as_postgres() { (cd / && exec runuser -u postgres -- "$@"); }

postgres_start() {
    local dir=$SERVICES_DIR/postgres
    postgres_stop
    rm -rf "$dir"; mkdir -p "$dir"
    local base; base=$(reachable_dir "$dir/base" postgres:postgres 700)
    as_postgres "$PG_BIN/initdb" -D "$base/data" -A trust -U postgres \
        >"$dir/initdb.log" 2>&1
    cat >"$base/data/pg_hba.conf" <<HBA
local all all trust
host all zorva_nopw 127.0.0.1/32 trust
host all all 127.0.0.1/32 scram-sha-256
HBA
    local port; port=$(free_port)
    (cd / && exec runuser -u postgres -- "$PG_BIN/postgres" -D "$base/data" -p "$port" -k "$base" \
        -c listen_addresses=127.0.0.1) >"$dir/log" 2>&1 &
    echo $! >"$dir/pid"
    wait_port "$port"
    local n=1200
    until as_postgres psql -h "$base" -p "$port" -U postgres -Atc 'SELECT 1' \
          >/dev/null 2>&1; do
        ((n-- > 0)) || return 1; sleep 0.1
    done
    local lit; lit=$(printf '%s' "$DB_TEST_PASSWORD" | sed "s/'/''/g")
    as_postgres psql -q -h "$base" -p "$port" -U postgres -v ON_ERROR_STOP=1 <<SQL
CREATE ROLE zorva_app LOGIN SUPERUSER PASSWORD '$lit';
CREATE ROLE zorva_nopw LOGIN SUPERUSER;
CREATE DATABASE zorva_shop;
\\c zorva_shop
CREATE TABLE customers (id int PRIMARY KEY, name text NOT NULL, note text);
INSERT INTO customers VALUES (1, 'alice', 'first'), (2, 'bob', NULL), (3, 'O''Brien', 'x');
CREATE SCHEMA sales;
CREATE TABLE sales.orders (id int, total numeric(10,2));
INSERT INTO sales.orders VALUES (1, 9.50);
CREATE TABLE events (id int PRIMARY KEY, kind text);
INSERT INTO events SELECT g, 'kind' || (g % 7) FROM generate_series(1, 5000) g;
CREATE TABLE "it's ""odd"" \$(x)" (v int);
INSERT INTO "it's ""odd"" \$(x)" VALUES (7);
SQL
    env_set ZORVA_PG_PORT "$port"
    env_set ZORVA_PG_USER zorva_app
    env_set ZORVA_PG_PASSWORD "$DB_TEST_PASSWORD"
    env_set ZORVA_PG_USER_NOPW zorva_nopw
}

postgres_stop() {
    local dir=$SERVICES_DIR/postgres base="" pm=""
    [ -f "$dir/base" ] && base=$(cat "$dir/base")
    # A fast shutdown ends open sessions; the postmaster's own pid file goes when it is done.
    [ -n "$base" ] && [ -f "$base/data/postmaster.pid" ] && pm=$(head -1 "$base/data/postmaster.pid")
    if [ -n "$pm" ] && kill -INT "$pm" 2>/dev/null; then
        local n=300
        while [ -e "$base/data/postmaster.pid" ] && kill -0 "$pm" 2>/dev/null && ((n-- > 0)); do
            sleep 0.1
        done
    fi
    kill_pidfile "$dir/pid"
    drop_reachable_dir "$dir/base"
}
