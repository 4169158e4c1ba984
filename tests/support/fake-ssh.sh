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
# GNU parallel opens several sessions to a host at once: each puts a whole `hostname` in place
# by a rename, so that none runs a file that another is still writing ("Text file busy").
made="$home/bin/.hostname.$$"
printf '#!/bin/sh\necho %s\n' "$host" >"$made"
chmod +x "$made"
mv -f "$made" "$home/bin/hostname"
cd "$home"
# sshd starts the remote side with SHELL set to the login shell, and GNU parallel's remote
# wrapper execs $SHELL: a caller without SHELL (a CI runner, env -i) must not leak that here.
export SHELL=/bin/bash
PATH="$home/bin:$PATH" exec bash -c "$*"
