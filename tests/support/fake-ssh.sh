#!/usr/bin/env bash
# An ssh for GNU parallel's --sshlogin (PARALLEL_SSH or --ssh) that runs the command on this
# machine as if on the named host: in the folder $FAKE_HOSTS/HOST, with a `hostname` that
# answers HOST, through bash as ssh's remote shell would. So two "hosts" keep separate folders.
#   fake-ssh.sh [-l USER] HOST [--] COMMAND...
set -euo pipefail
[ "${1:-}" = -l ] && shift 2
host="$1"
shift
[ "${1:-}" = -- ] && shift
home="${FAKE_HOSTS:?FAKE_HOSTS names the folder of the hosts}/$host"
mkdir -p "$home/bin"
printf '#!/bin/sh\necho %s\n' "$host" >"$home/bin/hostname"
chmod +x "$home/bin/hostname"
cd "$home"
# sshd starts the remote side with SHELL set to the login shell, and GNU parallel's remote
# wrapper execs $SHELL: a caller without SHELL (a CI runner, env -i) must not leak that here.
export SHELL=/bin/bash
PATH="$home/bin:$PATH" exec bash -c "$*"
