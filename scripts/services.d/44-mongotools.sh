# Stand-ins for mongodump and mongorestore in /usr/local/bin, beside the stand-in mongosh and for
# the same reason: each records its arguments and standard input under the calling user's home
# (~/.zorva-standin/<tool>.PID.args, one argument a line, and .stdin). mongodump answers a small
# gzip stream; for the database "fail-please" it writes part of one and exits 1. Real tools are
# left alone; the files stay after stop (shared by every worktree).
#   ZORVA_MONGOTOOLS_STANDIN=1 when the stand-ins are the tools that run
mongotools_install() {
    local name=$1 target=/usr/local/bin/$1 tmp
    if [ -e "$target" ] && ! grep -q 'zorva stand-in' "$target"; then return 1; fi
    tmp=$(mktemp "/usr/local/bin/.$name.XXXXXX")
    cat >"$tmp" <<SH
#!/bin/sh
# zorva stand-in for $name: records arguments and standard input.
dir=\${HOME:-/tmp}/.zorva-standin
mkdir -p "\$dir"
rec=\$dir/$name.\$\$
: >"\$rec.args"
for a in "\$@"; do printf '%s\n' "\$a" >>"\$rec.args"; done
SH
    if [ "$name" = mongodump ]; then
        cat >>"$tmp" <<'SH'
cat >"$rec.stdin"
case " $* " in
    *' fail-please '* | *'=fail-please '*) printf 'archive of %s\n' "$*" | gzip -c | head -c 12; exit 1 ;;
esac
printf 'archive of %s\n' "$*" | gzip -c
SH
    else
        echo 'cat >"$rec.stdin"' >>"$tmp"
    fi
    chmod 755 "$tmp"
    mv -f "$tmp" "$target"
}

mongotools_start() {
    mongotools_install mongodump && mongotools_install mongorestore &&
        env_set ZORVA_MONGOTOOLS_STANDIN 1
    return 0
}

mongotools_stop() { :; }
