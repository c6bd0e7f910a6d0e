// The two probe scripts sent to monitored machines. They are wire data: each server's shell runs
// the text byte for byte, so nothing is ever substituted into them. The output is a series of
// sections opened by marker lines "@@ZORVA:name@@" and closed by "@@ZORVA:end@@".
#pragma once

#include <string>
#include <string_view>

namespace zorva::monitor {

// Live figures only: uptime, load, cpu, mem, net, disk.
inline constexpr std::string_view METRICS_PROBE_SCRIPT = R"ZS(LC_ALL=C; export LC_ALL
echo '@@ZORVA:uptime@@'; cat /proc/uptime 2>/dev/null
echo '@@ZORVA:load@@'; cat /proc/loadavg 2>/dev/null
echo '@@ZORVA:cpu@@'; grep '^cpu ' /proc/stat 2>/dev/null
echo '@@ZORVA:mem@@'; grep -E '^(MemTotal|MemFree|MemAvailable|Buffers|Cached|SwapTotal|SwapFree):' /proc/meminfo 2>/dev/null
echo '@@ZORVA:net@@'; cat /proc/net/dev 2>/dev/null
echo '@@ZORVA:disk@@'; df -P -k 2>/dev/null
echo '@@ZORVA:end@@')ZS";

// The live figures plus processes, ports, accounts, keys, sudo rules, SSH logins, bans,
// packages, SSH daemon settings, firewall, updates, clock sync and two file searches.
inline constexpr std::string_view FULL_PROBE_SCRIPT = R"ZS(LC_ALL=C; export LC_ALL
echo '@@ZORVA:uptime@@'; cat /proc/uptime 2>/dev/null
echo '@@ZORVA:load@@'; cat /proc/loadavg 2>/dev/null
echo '@@ZORVA:cpu@@'; grep '^cpu ' /proc/stat 2>/dev/null
echo '@@ZORVA:mem@@'; grep -E '^(MemTotal|MemFree|MemAvailable|Buffers|Cached|SwapTotal|SwapFree):' /proc/meminfo 2>/dev/null
echo '@@ZORVA:net@@'; cat /proc/net/dev 2>/dev/null
echo '@@ZORVA:disk@@'; df -P -k 2>/dev/null
echo '@@ZORVA:procs@@'; ps -eo pcpu,pmem,comm --sort=-pcpu 2>/dev/null | head -6
echo '@@ZORVA:procs_mem@@'; ps -eo pcpu,pmem,comm --sort=-pmem 2>/dev/null | head -6
echo '@@ZORVA:ports@@'; { ss -H -tuln 2>/dev/null || netstat -tuln 2>/dev/null; }
echo '@@ZORVA:users@@'; cut -d: -f1,3,7 /etc/passwd 2>/dev/null
echo '@@ZORVA:keys@@'; for f in /root/.ssh/authorized_keys /home/*/.ssh/authorized_keys; do if [ -r "$f" ]; then sed -e "s|^|$f |" "$f"; fi; done 2>/dev/null
echo '@@ZORVA:sudoers@@'; cat /etc/sudoers /etc/sudoers.d/* 2>/dev/null | grep -v '^[[:space:]]*#' | grep -v '^[[:space:]]*$'
echo '@@ZORVA:auth@@'; auth=$(journalctl -q --no-pager -o short-iso -u ssh -u sshd -n 400 2>/dev/null)
if [ -z "$auth" ]; then auth=$(cat /var/log/auth.log /var/log/secure 2>/dev/null | tail -400); fi
printf '%s\n' "$auth" | grep -E 'Accepted |Failed (password|publickey|keyboard-interactive|none) ' | tail -200
echo '@@ZORVA:fail2ban@@'; fail2ban-client status sshd 2>/dev/null | sed -n 's/.*Banned IP list:[[:space:]]*//p'
echo '@@ZORVA:packages@@'
if command -v dpkg-query >/dev/null 2>&1; then
  dpkg-query -W -f='${Package}\t${Version}\t${db:Status-Status}\t${Section}\n' 2>/dev/null \
    | awk -F'\t' '$3 == "installed" { print $1 "\t" $2 "\t" "\t" $4 }'
elif command -v rpm >/dev/null 2>&1; then
  rpm -qa --queryformat '%{NAME}\t%{VERSION}-%{RELEASE}\t%{INSTALLTIME}\t%{GROUP}\n' 2>/dev/null
fi
echo '@@ZORVA:pkg_times@@'; stat -c '%Y %n' /var/lib/dpkg/info/*.list 2>/dev/null
echo '@@ZORVA:sshd@@'; { sshd -T 2>/dev/null | grep -E '^(permitrootlogin|passwordauthentication) '; } \
  || grep -Ei '^[[:space:]]*(PermitRootLogin|PasswordAuthentication)[[:space:]]' /etc/ssh/sshd_config 2>/dev/null
echo '@@ZORVA:firewall@@'
if command -v ufw >/dev/null 2>&1; then ufw status 2>/dev/null | head -1
elif command -v firewall-cmd >/dev/null 2>&1; then firewall-cmd --state 2>/dev/null
else iptables -L INPUT -n 2>/dev/null | head -1
fi
echo '@@ZORVA:updates@@'
if command -v apt-get >/dev/null 2>&1; then apt-get -s upgrade 2>/dev/null | grep -c '^Inst '
elif command -v dnf >/dev/null 2>&1; then dnf -C -q check-update 2>/dev/null | grep -Ec '^[A-Za-z0-9]'
elif command -v yum >/dev/null 2>&1; then yum -C -q check-update 2>/dev/null | grep -Ec '^[A-Za-z0-9]'
fi
echo '@@ZORVA:autoupdate@@'
if command -v apt-get >/dev/null 2>&1; then
  if { [ -f /etc/apt/apt.conf.d/20auto-upgrades ] && grep -q 'Unattended-Upgrade "1"' /etc/apt/apt.conf.d/20auto-upgrades 2>/dev/null; } \
    || systemctl is-enabled apt-daily-upgrade.timer >/dev/null 2>&1; then echo yes
  else echo no
  fi
elif command -v dnf >/dev/null 2>&1; then
  systemctl is-enabled dnf-automatic.timer >/dev/null 2>&1 && echo yes || echo no
elif command -v yum >/dev/null 2>&1; then
  systemctl is-enabled yum-cron >/dev/null 2>&1 && echo yes || echo no
fi
echo '@@ZORVA:ntp@@'; command -v timedatectl >/dev/null 2>&1 && timedatectl show -p NTPSynchronized --value 2>/dev/null
echo '@@ZORVA:fail2ban_present@@'; command -v fail2ban-client >/dev/null 2>&1 && echo yes || echo no
echo '@@ZORVA:suid@@'
SCANDIRS='/usr/bin /usr/sbin /bin /sbin /usr/local/bin /usr/local/sbin'
if command -v timeout >/dev/null 2>&1; then
  timeout 3 find $SCANDIRS -xdev -type f -perm -4000 2>/dev/null | head -50
else
  echo 'ZORVA_SKIPPED'
fi
echo '@@ZORVA:worldwritable@@'
WWDIRS='/etc /usr/bin /usr/sbin /bin /sbin /usr/local/bin /usr/local/sbin'
if command -v timeout >/dev/null 2>&1; then
  timeout 3 find $WWDIRS -xdev -type f -perm -0002 2>/dev/null | head -50
else
  echo 'ZORVA_SKIPPED'
fi
echo '@@ZORVA:end@@')ZS";

// The scripts are POSIX shell text, but the account's login shell runs them: zsh would stop at a
// glob that matches nothing (/home/*/.ssh) and would not split $SCANDIRS, so it is asked to read
// them as sh does. Every other shell skips this line.
inline constexpr std::string_view POSIX_MODE_LINE = "[ -z \"${ZSH_VERSION-}\" ] || emulate sh\n";

// The command sent for a script: the script after POSIX_MODE_LINE.
inline std::string probe_command(std::string_view script) {
    std::string out(POSIX_MODE_LINE);
    out.append(script);
    return out;
}

// Body of `monitor_probe_command`: the full probe as it is sent, for the operator to inspect.
inline std::string monitor_probe_command() {
    return probe_command(FULL_PROBE_SCRIPT);
}

}  // namespace zorva::monitor
