# PostgreSQL 15 on loopback for the database-operation tests, data under $SERVICES_DIR/postgres
# (owned by the postgres account, which the server needs).
#   ZORVA_PG_PORT
#   ZORVA_PG_USER / ZORVA_PG_PASSWORD   a login whose password holds # \ : ' " = and blanks
#   ZORVA_PG_USER_NOPW                  a login trusted without a password
# Seeded database zorva_shop: public.customers (3 rows, a NULL), sales.orders, and
# public.events (5000 rows), and a table whose name holds a quote, double quotes and $(x).
PG_BIN=/usr/lib/postgresql/15/bin

postgres_start() {
    local dir=$SERVICES_DIR/postgres
    postgres_stop
    rm -rf "$dir"; mkdir -p "$dir"; chown postgres:postgres "$dir"
    runuser -u postgres -- "$PG_BIN/initdb" -D "$dir/data" -A trust -U postgres \
        >"$dir/initdb.log" 2>&1
    cat >"$dir/data/pg_hba.conf" <<HBA
local all all trust
host all zorva_nopw 127.0.0.1/32 trust
host all all 127.0.0.1/32 scram-sha-256
HBA
    local port; port=$(free_port)
    runuser -u postgres -- "$PG_BIN/postgres" -D "$dir/data" -p "$port" -k "$dir" \
        -c listen_addresses=127.0.0.1 >"$dir/log" 2>&1 &
    echo $! >"$dir/pid"
    wait_port "$port"
    local n=100
    until runuser -u postgres -- psql -h "$dir" -p "$port" -U postgres -Atc 'SELECT 1' \
          >/dev/null 2>&1; do
        ((n-- > 0)) || return 1; sleep 0.1
    done
    local lit; lit=$(printf '%s' "$DB_TEST_PASSWORD" | sed "s/'/''/g")
    runuser -u postgres -- psql -q -h "$dir" -p "$port" -U postgres -v ON_ERROR_STOP=1 <<SQL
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

postgres_stop() { kill_pidfile "$SERVICES_DIR/postgres/pid"; }
