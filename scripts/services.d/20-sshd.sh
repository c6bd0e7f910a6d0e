# OpenSSH sshd on loopback for the SSH tests, run as root with its own config and host keys.
# Four daemons share the host keys and users:
#   ZORVA_SSHD_PORT         the main one (password and public-key login, MaxSessions 64, sftp)
#   ZORVA_SSHD_PORT_RSA512  accepts only rsa-sha2-512 signatures for public keys
#   ZORVA_SSHD_PORT_STOCK_SESSIONS  like the main one with OpenSSH's own MaxSessions (10)
#   ZORVA_SSHD_PORT_TWO_SESSIONS    like the main one with MaxSessions 2
# Users (created once with useradd; each keeps one random password per machine):
#   ZORVA_SSH_USER_BASH / ZORVA_SSH_PASSWORD_BASH   login shell /bin/bash
#   ZORVA_SSH_USER_DASH / ZORVA_SSH_PASSWORD_DASH   login shell /bin/dash
#   ZORVA_SSH_USER_KSH / ZORVA_SSH_PASSWORD_KSH     login shell /bin/ksh93
#   ZORVA_SSH_USER_MKSH / ZORVA_SSH_PASSWORD_MKSH   login shell /bin/mksh
# Client keys (authorised for every user), under $ZORVA_SSHD_DIR/keys:
#   ZORVA_SSH_KEY_ED25519, ZORVA_SSH_KEY_RSA                 plain OpenSSH keys
#   ZORVA_SSH_KEY_ED25519_ENC, ZORVA_SSH_KEY_RSA_ENC         pass-phrase protected copies
#   ZORVA_SSH_KEY_PASSPHRASE                                 their pass phrase
#   ZORVA_SSHD_HOST_KEY_ED25519_PUB                          the daemons' ed25519 host key
SSHD_USERS=(zorva_bash:/bin/bash zorva_dash:/bin/dash zorva_ksh:/bin/ksh93 zorva_mksh:/bin/mksh)

sshd_write_config() {  # file port extra-lines authorized-keys-folder [max-sessions|default]
    local dir=$ZORVA_SSHD_DIR sessions="MaxSessions ${5:-64}"
    [ "${5:-}" = default ] && sessions="# MaxSessions left at the server's default"
    cat >"$1" <<CONF
ListenAddress 127.0.0.1:$2
HostKey $dir/hostkeys/ssh_host_ed25519_key
HostKey $dir/hostkeys/ssh_host_ecdsa_key
HostKey $dir/hostkeys/ssh_host_rsa_key
PidFile $dir/sshd-$2.pid
AuthorizedKeysFile $4/%u
StrictModes no
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin no
$sessions
MaxStartups 200:30:400
LoginGraceTime 60
UseDNS no
PrintMotd no
AllowUsers ${SSHD_USERS[*]%%:*}
Subsystem sftp internal-sftp
$3
CONF
}

sshd_start() {
    export ZORVA_SSHD_DIR=${ZORVA_SSHD_DIR:-$SERVICES_DIR/sshd}
    local dir=$ZORVA_SSHD_DIR
    sshd_stop
    mkdir -p "$dir/hostkeys" "$dir/keys" /run/sshd
    # sshd reads a user's authorised keys as that user, who may not enter the clone.
    local authorized; authorized=$(reachable_dir "$dir/authorized.path" root:root 755)
    local t
    for t in ed25519 ecdsa rsa; do
        [ -f "$dir/hostkeys/ssh_host_${t}_key" ] ||
            ssh-keygen -q -t "$t" -N '' -f "$dir/hostkeys/ssh_host_${t}_key"
    done
    local pass=zorva-test-phrase
    for t in ed25519 rsa; do
        if [ ! -f "$dir/keys/id_$t" ]; then
            ssh-keygen -q -t "$t" -N '' -C "zorva-$t" -f "$dir/keys/id_$t"
            cp "$dir/keys/id_$t" "$dir/keys/id_${t}_enc"
            ssh-keygen -q -p -P '' -N "$pass" -f "$dir/keys/id_${t}_enc" >/dev/null
        fi
    done
    chmod 600 "$dir"/keys/id_* "$dir"/hostkeys/*_key

    local entry user shell pw
    for entry in "${SSHD_USERS[@]}"; do
        user=${entry%%:*}; shell=${entry#*:}
        id "$user" >/dev/null 2>&1 || useradd -m -s "$shell" "$user"
        usermod -s "$shell" "$user" >/dev/null 2>&1 || true
        # The users are machine-wide, so their passwords are too: keep one per machine so that
        # two test runs side by side do not change each other's logins.
        local pwfile=/var/lib/zorva-test-users/$user.pw
        if [ ! -s "$pwfile" ]; then
            mkdir -p -m 700 /var/lib/zorva-test-users
            (umask 077; openssl rand -hex 12 >"$pwfile")
        fi
        pw=$(cat "$pwfile")
        # Setting the same password again is harmless, and covers a user made anew.
        echo "$user:$pw" | chpasswd
        cat "$dir/keys/id_ed25519.pub" "$dir/keys/id_rsa.pub" >"$authorized/$user"
        chmod 644 "$authorized/$user"
        case $shell in
            /bin/bash) env_set ZORVA_SSH_USER_BASH "$user"; env_set ZORVA_SSH_PASSWORD_BASH "$pw" ;;
            /bin/dash) env_set ZORVA_SSH_USER_DASH "$user"; env_set ZORVA_SSH_PASSWORD_DASH "$pw" ;;
            /bin/ksh93) env_set ZORVA_SSH_USER_KSH "$user"; env_set ZORVA_SSH_PASSWORD_KSH "$pw" ;;
            /bin/mksh) env_set ZORVA_SSH_USER_MKSH "$user"; env_set ZORVA_SSH_PASSWORD_MKSH "$pw" ;;
        esac
    done

    local main rsa512 stock two
    main=$(free_port); rsa512=$(free_port); stock=$(free_port); two=$(free_port)
    sshd_write_config "$dir/sshd_main.conf" "$main" "" "$authorized"
    sshd_write_config "$dir/sshd_rsa512.conf" "$rsa512" "PubkeyAcceptedAlgorithms rsa-sha2-512" \
        "$authorized"
    sshd_write_config "$dir/sshd_stock.conf" "$stock" "" "$authorized" default
    sshd_write_config "$dir/sshd_two.conf" "$two" "" "$authorized" 2
    local c
    for c in main rsa512 stock two; do
        /usr/sbin/sshd -f "$dir/sshd_$c.conf" -E "$dir/sshd_$c.log"
    done
    : >"$dir/pids"
    local p
    for p in "$main" "$rsa512" "$stock" "$two"; do echo "$dir/sshd-$p.pid" >>"$dir/pids"; done
    for p in "$main" "$rsa512" "$stock" "$two"; do wait_port "$p"; done

    env_set ZORVA_SSHD_DIR "$dir"
    env_set ZORVA_SSHD_PORT "$main"
    env_set ZORVA_SSHD_PORT_RSA512 "$rsa512"
    env_set ZORVA_SSHD_PORT_STOCK_SESSIONS "$stock"
    env_set ZORVA_SSHD_PORT_TWO_SESSIONS "$two"
    env_set ZORVA_SSH_KEY_ED25519 "$dir/keys/id_ed25519"
    env_set ZORVA_SSH_KEY_RSA "$dir/keys/id_rsa"
    env_set ZORVA_SSH_KEY_ED25519_ENC "$dir/keys/id_ed25519_enc"
    env_set ZORVA_SSH_KEY_RSA_ENC "$dir/keys/id_rsa_enc"
    env_set ZORVA_SSH_KEY_PASSPHRASE "$pass"
    env_set ZORVA_SSHD_HOST_KEY_ED25519_PUB "$dir/hostkeys/ssh_host_ed25519_key.pub"
}

sshd_stop() {
    local dir=${ZORVA_SSHD_DIR:-$SERVICES_DIR/sshd} f
    if [ -f "$dir/pids" ]; then
        while read -r f; do kill_pidfile "$f"; done <"$dir/pids"
        rm -f "$dir/pids"
    fi
    drop_reachable_dir "$dir/authorized.path"
}
