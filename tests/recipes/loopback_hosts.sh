# Two ssh "hosts", host1 and host2, that are this machine: a private sshd of
# their own on two ports of 127.0.0.1, a key made for the purpose, and a
# private ssh_config that names them. Sourced by the parallel recipe test and
# the many-files benchmark. Nothing outside the given directory is written
# but /run/sshd, which sshd needs when run as root, and neither ~/.ssh nor
# the machine's ssh_config and sshd_config are read.
#
#   loopback_hosts_start <directory> <sshd> <bin directory>
#     starts the sshd in the background and waits until both hosts answer.
#     Each host's login starts in a home of its own (<directory>/host1,
#     <directory>/host2), as on two machines, with <bin directory> first on
#     its PATH and no start-up file of the user's read. Sets
#     LOOPBACK_SSH_CONFIG, LOOPBACK_SSHD_PID and LOOPBACK_SSHD_LOG, and
#     returns non-zero with the reason on standard error when sshd cannot
#     start.
#   loopback_hosts_stop
#     ends that sshd.

loopback_hosts_start() {
  local dir=$1 sshd=$2 bin=$3
  local user ssh_dir attempt port1 port2
  user=$(id -un)
  ssh_dir=$dir/ssh
  mkdir -p "$ssh_dir" "$dir/host1" "$dir/host2" || return 1
  chmod 700 "$ssh_dir"
  ssh-keygen -q -t ed25519 -N '' -C loopback-host -f "$ssh_dir/host_key" || return 1
  ssh-keygen -q -t ed25519 -N '' -C loopback-login -f "$ssh_dir/login_key" || return 1
  cp "$ssh_dir/login_key.pub" "$ssh_dir/authorized_keys" || return 1

  # sshd run as root checks its privilege separation directory; the Debian
  # package makes it only when it starts the system's own sshd.
  if [ "$(id -u)" -eq 0 ] && [ ! -d /run/sshd ]; then
    mkdir -m 0755 -p /run/sshd || { echo "cannot make /run/sshd for sshd" >&2; return 1; }
  fi

  for attempt in 1 2 3 4 5 6 7 8; do
    port1=$((20000 + RANDOM % 30000))
    port2=$((port1 + 1))
    # Not a port that something already listens on.
    if (exec 3<>"/dev/tcp/127.0.0.1/$port1") 2>/dev/null ||
       (exec 3<>"/dev/tcp/127.0.0.1/$port2") 2>/dev/null; then
      continue
    fi
    loopback_write_sshd_config "$dir" "$user" "$bin" "$port1" "$port2" >"$ssh_dir/sshd_config"
    loopback_write_ssh_config "$dir" "$user" "$port1" "$port2" >"$ssh_dir/ssh_config"
    # The host key is known beforehand, so that no connection writes it.
    echo "[127.0.0.1]:$port1,[127.0.0.1]:$port2 $(cat "$ssh_dir/host_key.pub")" >"$ssh_dir/known_hosts"
    LOOPBACK_SSH_CONFIG=$ssh_dir/ssh_config
    LOOPBACK_SSHD_LOG=$ssh_dir/sshd.log
    "$sshd" -D -e -f "$ssh_dir/sshd_config" </dev/null 2>"$LOOPBACK_SSHD_LOG" &
    LOOPBACK_SSHD_PID=$!
    if loopback_wait_listening "$port1" "$port2"; then
      loopback_wait_logins && return 0
      echo "sshd listens, but the logins to host1 and host2 fail; its log:" >&2
      cat "$LOOPBACK_SSHD_LOG" >&2
      loopback_hosts_stop
      return 1
    fi
    loopback_hosts_stop
    # Another program took a port between the check and sshd's bind: try
    # others. Any other failure is sshd's own.
    grep -q 'Address already in use' "$LOOPBACK_SSHD_LOG" || {
      echo "sshd did not start; its log:" >&2
      cat "$LOOPBACK_SSHD_LOG" >&2
      return 1
    }
  done
  echo "no two free ports on 127.0.0.1 found for sshd" >&2
  return 1
}

loopback_write_sshd_config() {
  local dir=$1 user=$2 bin=$3 port1=$4 port2=$5
  # Key logins of this user alone, on the loopback address alone. StrictModes
  # is off since the key lies in a temporary directory, not a home; PAM is off
  # since its session modules fail in containers; MaxStartups is raised since
  # GNU parallel opens many connections at once, and sshd drops unanswered
  # ones beyond ten by default. The forced command starts each login in its
  # host's home, where sshd would start it on a machine of its own, and runs
  # the client's command there in the same shell, without the user's .bashrc
  # (the HOME of each host has none).
  cat <<EOF
ListenAddress 127.0.0.1:$port1
ListenAddress 127.0.0.1:$port2
HostKey $dir/ssh/host_key
PidFile none
AuthorizedKeysFile $dir/ssh/authorized_keys
AuthenticationMethods publickey
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
AllowUsers $user
UsePAM no
StrictModes no
PermitUserRC no
PermitUserEnvironment no
X11Forwarding no
AllowTcpForwarding no
MaxStartups 200
ForceCommand cd "\$HOME" && eval "\$SSH_ORIGINAL_COMMAND"
Match LocalPort $port1
  SetEnv HOME=$dir/host1 PATH=$bin:/usr/local/bin:/usr/bin:/bin
Match LocalPort $port2
  SetEnv HOME=$dir/host2 PATH=$bin:/usr/local/bin:/usr/bin:/bin
EOF
}

loopback_write_ssh_config() {
  local dir=$1 user=$2 port1=$3 port2=$4
  cat <<EOF
Host host1
  Port $port1
Host host2
  Port $port2
Host *
  HostName 127.0.0.1
  User $user
  IdentityFile $dir/ssh/login_key
  IdentitiesOnly yes
  BatchMode yes
  StrictHostKeyChecking yes
  UserKnownHostsFile $dir/ssh/known_hosts
  GlobalKnownHostsFile /dev/null
  ConnectTimeout 10
  LogLevel ERROR
EOF
}

# Until sshd reports both ports bound (0), or exits or fails a bind (1).
loopback_wait_listening() {
  local port1=$1 port2=$2 tries
  for tries in $(seq 200); do
    if grep -q "listening on 127.0.0.1 port $port1\." "$LOOPBACK_SSHD_LOG" &&
       grep -q "listening on 127.0.0.1 port $port2\." "$LOOPBACK_SSHD_LOG"; then
      return 0
    fi
    grep -q 'failed\|fatal' "$LOOPBACK_SSHD_LOG" && return 1
    kill -0 "$LOOPBACK_SSHD_PID" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

loopback_wait_logins() {
  local host
  for host in host1 host2; do
    ssh -F "$LOOPBACK_SSH_CONFIG" "$host" true </dev/null || return 1
  done
}

loopback_hosts_stop() {
  [ -n "${LOOPBACK_SSHD_PID:-}" ] || return 0
  kill "$LOOPBACK_SSHD_PID" 2>/dev/null
  wait "$LOOPBACK_SSHD_PID" 2>/dev/null
  LOOPBACK_SSHD_PID=
  return 0
}
