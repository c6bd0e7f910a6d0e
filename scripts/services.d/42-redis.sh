# Two Redis servers on loopback for the database-operation tests, under $SERVICES_DIR/redis:
#   ZORVA_REDIS_PORT                                  without a password; keys in db0 and db3
#   ZORVA_REDIS_AUTH_PORT / ZORVA_REDIS_AUTH_PASSWORD with a password holding # \ : ' " = blanks
redis_one() {  # name port
    local dir=$SERVICES_DIR/redis/$1
    mkdir -p "$dir"
    redis-server --port "$2" --bind 127.0.0.1 --dir "$dir" --save '' --appendonly no \
        --daemonize no --logfile "$dir/log" >/dev/null 2>&1 &
    echo $! >"$dir/pid"
    wait_port "$2"
}

redis_start() {
    redis_stop
    rm -rf "$SERVICES_DIR/redis"
    local plain auth; plain=$(free_port); auth=$(free_port)
    redis_one plain "$plain"
    redis_one auth "$auth"
    redis-cli -p "$plain" SET greeting hello >/dev/null
    redis-cli -p "$plain" -n 3 SET other 1 >/dev/null
    redis-cli -p "$auth" CONFIG SET requirepass "$DB_TEST_PASSWORD" >/dev/null
    env_set ZORVA_REDIS_PORT "$plain"
    env_set ZORVA_REDIS_AUTH_PORT "$auth"
    env_set ZORVA_REDIS_AUTH_PASSWORD "$DB_TEST_PASSWORD"
}

redis_stop() {
    kill_pidfile "$SERVICES_DIR/redis/plain/pid"
    kill_pidfile "$SERVICES_DIR/redis/auth/pid"
}
