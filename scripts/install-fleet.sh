#!/usr/bin/env bash
# Installs what the fleet test runs: Debian's ansible-core on the host, and the OpenSSH server
# that each simulated node starts inside its own network namespace. The host itself never
# offers ssh: no package script may start a service, the ssh service is switched off, and a
# check makes sure that no sshd runs in the host's own network namespace. Safe to run again.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=service-policy.sh
. "$here/service-policy.sh"

forbid_services
mapfile -t missing < <(missing_packages ansible-core openssh-server openssh-client iproute2)
install_packages "${missing[@]}"

# Debian's ssh service does not start while this file exists; the boot links go too.
touch /etc/ssh/sshd_not_to_be_run
if command -v update-rc.d >/dev/null 2>&1 && [ -e /etc/init.d/ssh ]; then
    update-rc.d ssh disable >/dev/null 2>&1 || true
fi
restore_policy
trap - EXIT

no_host_daemon sshd
for cmd in /usr/bin/ansible-playbook /usr/sbin/sshd /usr/bin/ssh /usr/bin/ssh-keygen /usr/sbin/ip; do
    if [ ! -x "$cmd" ]; then
        echo "install-fleet: $cmd is missing after the install" >&2
        exit 1
    fi
done
