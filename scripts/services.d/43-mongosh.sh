# MongoDB cannot be installed here, so a stand-in `mongosh` in /usr/local/bin (first on the
# loopback sshd's PATH) records its arguments and standard input under the calling user's home
# (~/.zorva-standin/mongosh.PID.args, one argument a line, and .stdin) and prints hand-written
# output, so command lines and input framing are checked through a real shell. A real mongosh
# is left alone. The file stays after stop: test users on this machine are shared by every
# worktree, and so is this stand-in.
#   ZORVA_MONGOSH_STANDIN=1 when the stand-in is the mongosh that runs
MONGOSH_STANDIN=/usr/local/bin/mongosh

mongosh_start() {
    if [ -e "$MONGOSH_STANDIN" ] && ! grep -q 'zorva stand-in' "$MONGOSH_STANDIN"; then return 0; fi
    local tmp; tmp=$(mktemp /usr/local/bin/.mongosh.XXXXXX)
    cat >"$tmp" <<'SH'
#!/bin/sh
# zorva stand-in for mongosh: records arguments and standard input, prints fixed output.
dir=${HOME:-/tmp}/.zorva-standin
mkdir -p "$dir"
rec=$dir/mongosh.$$
input=$(cat; echo x)
input=${input%x}
: >"$rec.args"
for a in "$@"; do printf '%s\n' "$a" >>"$rec.args"; done
printf '%s' "$input" >"$rec.stdin"
case $input in
    *fail-please*) echo 'MongoServerError: bad script' >&2; exit 1 ;;
    *listDatabases*) printf 'admin\nshop\n' ;;
    *getCollectionNames*) printf 'orders\n' ;;
    *'db.version()'*) printf '7.0.4\n' ;;
    *'.find()'*)
        printf '%s\n' 'Current Mongosh Log ID: 65a0f0' \
            '{"_id":{"$oid":"65a0f1"},"n":{"$numberLong":"5"},"tags":["a","b"],"note":null}' \
            '{"_id":{"$oid":"65a0f2"},"extra":true}' ;;
esac
SH
    chmod 755 "$tmp"
    mv -f "$tmp" "$MONGOSH_STANDIN"
    env_set ZORVA_MONGOSH_STANDIN 1
}

mongosh_stop() { :; }
