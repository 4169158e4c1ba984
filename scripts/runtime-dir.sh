# Sourced by run.sh and test.sh. Qt wants a private runtime folder (XDG_RUNTIME_DIR) and warns
# without one, and the sound server's client then leaves a pulse-* folder in the temporary folder
# after every process. A desktop session has one; a shell over ssh, a container or CI may not:
# then one is made here (mktemp makes it 0700) and removed when the sourcing script ends.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR="$(mktemp -d "${TMPDIR:-/tmp}/camera-check-runtime-XXXXXX")"
  export XDG_RUNTIME_DIR
  camera_check_runtime="$XDG_RUNTIME_DIR"
  trap 'rm -rf -- "$camera_check_runtime"' EXIT
  # Ended by a signal, the script still ends through its EXIT trap.
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
fi
