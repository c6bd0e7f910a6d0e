# MariaDB on loopback for the database-operation tests, data under $SERVICES_DIR/mariadb.
#   ZORVA_MYSQL_PORT
#   ZORVA_MYSQL_USER / ZORVA_MYSQL_PASSWORD   a login whose password holds # \ : ' " = and blanks
#   ZORVA_MYSQL_USER_NOPW                      a login without a password
# Seeded database zorva_shop: customers (3 rows, a NULL), events (5000 rows) and a table whose
# name holds a quote, backticks and $(x).
DB_TEST_PASSWORD=$' p#w\\:d\'q"=x '

sql_literal() { printf "'%s'" "$(printf '%s' "$1" | sed -e 's/\\/\\\\/g' -e "s/'/''/g")"; }

mariadb_start() {
    local dir=$SERVICES_DIR/mariadb
    mariadb_stop
    rm -rf "$dir"; mkdir -p "$dir"
    mariadb-install-db --no-defaults --datadir="$dir/data" --user=root \
        --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1
    local port; port=$(free_port)
    mariadbd --no-defaults --datadir="$dir/data" --user=root --bind-address=127.0.0.1 \
        --port="$port" --socket="$dir/sock" --pid-file="$dir/pid" --skip-name-resolve \
        --log-error="$dir/error.log" >/dev/null 2>&1 &
    wait_port "$port"
    local n=1200
    until [ -s "$dir/pid" ]; do ((n-- > 0)) || return 1; sleep 0.1; done
    mysql --no-defaults -S "$dir/sock" -u root <<SQL
CREATE USER 'zorva_app'@'%' IDENTIFIED BY $(sql_literal "$DB_TEST_PASSWORD");
CREATE USER 'zorva_nopw'@'%';
CREATE DATABASE zorva_shop;
GRANT ALL ON *.* TO 'zorva_app'@'%';
GRANT ALL ON *.* TO 'zorva_nopw'@'%';
USE zorva_shop;
CREATE TABLE customers (id INT PRIMARY KEY, name VARCHAR(40) NOT NULL, note TEXT NULL);
INSERT INTO customers VALUES (1, 'alice', 'first'), (2, 'bob', NULL), (3, 'O''Brien', 'tab\there');
CREATE TABLE events (id INT PRIMARY KEY, kind VARCHAR(20));
INSERT INTO events SELECT seq, CONCAT('kind', seq % 7) FROM seq_1_to_5000;
CREATE TABLE \`it's \`\`odd\`\` \$(x)\` (v INT);
INSERT INTO \`it's \`\`odd\`\` \$(x)\` VALUES (7);
SQL
    env_set ZORVA_MYSQL_PORT "$port"
    env_set ZORVA_MYSQL_USER zorva_app
    env_set ZORVA_MYSQL_PASSWORD "$DB_TEST_PASSWORD"
    env_set ZORVA_MYSQL_USER_NOPW zorva_nopw
}

mariadb_stop() { kill_pidfile "$SERVICES_DIR/mariadb/pid"; }
