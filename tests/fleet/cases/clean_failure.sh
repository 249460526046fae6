#!/bin/bash
# A failing upgrade task leaves the node exactly as it was, on a node never upgraded, in a real
# run and in check mode, whatever fails: a wrong 1.3 file, CDB template or base directory, a
# CCD file that is a directory, korvimoctl missing (told as such). The first successful upgrade
# then makes /var/lib/korvimo and its plans with mode 0700.
set -eu
here=$(dirname "$0")
# shellcheck source-path=SCRIPTDIR source=../fleet.sh
. "$here/../fleet.sh"

fleet_cluster 1
fleet_up
[ ! -e "$(node_path c1-a /var/lib/korvimo)" ] || die "the fresh node has /var/lib/korvimo already"
snapshot_all before

write_play module <<'PLAY'
- hosts: c1-a
  gather_facts: false
  tasks:
    - korvimo.cluster.upgrade:
        hadfconfig: "{{ hadfconfig | default(omit) }}"
        cdb_template: "{{ cdb_template | default(omit) }}"
        pkg_basedir: "{{ pkg_basedir | default(omit) }}"
        ccd_file: "{{ ccd_file | default(omit) }}"
        korvimoctl: "{{ korvimoctl | default(korvimoctl_path) }}"
PLAY

# option=value  what the failure says (in the task's JSON result)
while read -r setting says; do
    for mode in --diff --check; do
        playbook "$WORLD/control/module.yml" -e "$setting" "$mode"
        expect_play 1
        expect_recap c1-a 0 1
        expect_in_play "$says" "$setting ($mode): the failure does not say \"$says\""
        same_as_snapshot before "the failing task with $setting ($mode)"
    done
done <<'CASES'
hadfconfig=/etc/opt/QELWhadf/hadf/missing "msg": "cannot open \"/etc/opt/QELWhadf/hadf/missing\""
cdb_template=/etc/opt/QELWcluster/conf/missing.cdb "msg": "cannot read template file:  \"/etc/opt/QELWcluster/conf/missing.cdb\""
pkg_basedir=/nonexistent/ "check": "base directory"
ccd_file=/etc "check": "output"
korvimoctl=/usr/sbin/korvimoctl-missing korvimoctl is not installed on the node: /usr/sbin/korvimoctl-missing does not exist
CASES
if grep -F 'Errno' "$WORLD/play.out"; then
    die "the missing korvimoctl is told as a Python error"
fi

playbook "$WORLD/control/module.yml"
expect_play 0
expect_recap c1-a 1 0
for dir in /var/lib/korvimo /var/lib/korvimo/plans; do
    mode=$(stat -c %a "$(node_path c1-a "$dir")")
    [ "$mode" = 700 ] || die "$dir has mode $mode, not 700"
done
