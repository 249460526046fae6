#!/usr/bin/python
# restore.py: puts back the files an upgrade replaced, through korvimoctl restore.
# MIT License; see the LICENSE file at the root of the korvimo project.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: restore
short_description: Put back the files that an upgrade of a cluster node replaced
description:
  - Puts back the three files of a backup that C(korvimoctl apply) made (by default the
    latest), all or none, with C(korvimoctl restore). A file that did not exist before the
    upgrade is removed.
  - When every file already is what the backup holds, nothing is done and the task reports
    no change.
  - C(korvimoctl restore) refuses, changing nothing, when a file has changed since that
    upgrade, unless I(force) is set.
  - The backups are those of C(korvimoctl backups), in korvimoctl's fixed directory
    C(/var/lib/korvimo/backups). When the chosen backup was never completed (its apply was
    interrupted before it changed any file), there is nothing to restore; the task reports
    no change, with korvimoctl's words in I(msg), as C(korvimoctl restore) does.
version_added: "2.2.0"
author: korvimo developers
options:
  backup:
    description:
      - The backup's name, as C(korvimoctl backups) lists it (the UTC time it was made,
        C(YYYYMMDDTHHMMSS.uuuuuuZ)); the latest when unset. Any other name is refused.
    type: str
  force:
    description: Restore even files that changed since the upgrade.
    type: bool
    default: false
attributes:
  check_mode:
    support: full
    description: Tells whether the restore would change anything, changes nothing.
  diff_mode:
    support: full
    description: The before and after of each file that the restore changes.
extends_documentation_fragment:
  - korvimo.cluster.korvimo_options.KORVIMOCTL
seealso:
  - module: korvimo.cluster.upgrade
"""

EXAMPLES = r"""
- name: Put back what the last upgrade replaced
  korvimo.cluster.restore:

- name: Put back one backup, whatever has changed since
  korvimo.cluster.restore:
    backup: 20261220T110001.482113Z
    force: true
"""

RETURN = r"""
changed:
  description: Whether a file was (in check mode, would be) put back or removed.
  returned: always
  type: bool
backup:
  description:
    - The name of the backup that was restored; null when there was nothing to restore
      (an incomplete backup).
  returned: always
  type: str
  sample: 20261220T110001.482113Z
targets:
  description: Each file of the backup and whether it differed from what the backup holds.
  returned: success
  type: list
  elements: dict
"""

import hashlib
import json
import os
import re

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.korvimo.cluster.plugins.module_utils.korvimoctl import missing_korvimoctl
from ansible_collections.korvimo.cluster.plugins.module_utils.target_diff import target_diff

# korvimoctl's own directory and names of backups (korvimoctl(8), THE BACKUP DIRECTORY).
BACKUP_ROOT = "/var/lib/korvimo/backups"
BACKUP_NAME = re.compile(r"^[0-9]{8}T[0-9]{6}\.[0-9]{6}Z$")
INCOMPLETE = ".incomplete"


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for block in iter(lambda: stream.read(65536), b""):
            digest.update(block)
    return digest.hexdigest()


def differs(target):
    """Whether the node's file is other than what the backup saved of it."""
    saved = target["current"]
    path = target["path"]
    if not os.path.lexists(path):
        return bool(saved.get("present"))
    if not saved.get("present") or os.path.islink(path) or not os.path.isfile(path):
        return True
    return sha256_of(path) != saved.get("sha256")


def diff_of(backup_dir, target):
    after = os.path.join(backup_dir, target["file"]) if target["current"].get("present") else None
    return target_diff(target["path"], target["path"], after)


def latest_backup():
    """The latest backup's name, complete or not, as korvimoctl restore chooses it."""
    try:
        entries = os.listdir(BACKUP_ROOT)
    except OSError:
        entries = []
    names = [n[:-len(INCOMPLETE)] if n.endswith(INCOMPLETE) else n for n in entries]
    names = sorted(n for n in names if BACKUP_NAME.match(n))
    return names[-1] if names else None


def restore_command(params, name):
    command = [params["korvimoctl"], "restore"]
    if params["force"]:
        command.append("--force")
    return command + ["--", name]


def nothing_to_restore(module, params, name):
    """An incomplete backup: its apply changed no file. korvimoctl says so itself (and exits
    0); in check mode its words are given without running it."""
    text = ("nothing to restore: the apply that began backup %s was interrupted before it "
            "changed any file" % name)
    if not module.check_mode:
        rc, out, err = module.run_command(restore_command(params, name))
        if rc != 0:
            module.fail_json(msg=(err or out).strip(), rc=rc, stdout=out, stderr=err,
                             changed=False, backup=None)
        text = out.strip() or text
    module.exit_json(msg=text, changed=False, backup=None, targets=[])


def run_module():
    module = AnsibleModule(
        argument_spec=dict(
            backup=dict(type="str"),
            force=dict(type="bool", default=False),
            korvimoctl=dict(type="path", default="/usr/sbin/korvimoctl"),
        ),
        supports_check_mode=True,
    )
    params = module.params
    why = missing_korvimoctl(params["korvimoctl"])
    if why:
        module.fail_json(msg=why, changed=False, backup=None)
    name = params["backup"] or latest_backup()
    if name is None:
        module.fail_json(msg="there is no backup to restore", changed=False, backup=None)
    if not BACKUP_NAME.match(name):
        module.fail_json(msg="\"%s\" is not the name of a backup (see korvimoctl backups)" % name,
                         changed=False, backup=None)
    backup_dir = os.path.join(BACKUP_ROOT, name)
    if not os.path.lexists(backup_dir) and os.path.isdir(backup_dir + INCOMPLETE):
        nothing_to_restore(module, params, name)
    try:
        with open(os.path.join(backup_dir, "manifest.json")) as stream:
            manifest = json.load(stream)
    except (IOError, OSError, ValueError) as error:
        module.fail_json(msg="backup %s cannot be read: %s" % (name, error), changed=False,
                         backup=name)

    targets = manifest.get("targets", [])
    result = dict(changed=False, backup=name,
                  targets=[dict(path=t["path"], role=t["role"], differs=differs(t)) for t in targets])
    changing = [t for t in targets if differs(t)]
    if module._diff:
        result["diff"] = [diff_of(backup_dir, t) for t in changing]
    if not changing:
        module.exit_json(**result)
    result["changed"] = True
    if module.check_mode:
        module.exit_json(**result)

    rc, out, err = module.run_command(restore_command(params, name))
    if rc != 0:
        result["changed"] = False
        module.fail_json(msg=(err or out).strip() or "korvimoctl restore failed with status %d" % rc,
                         rc=rc, stdout=out, stderr=err, **result)
    module.exit_json(**result)


def main():
    run_module()


if __name__ == "__main__":
    main()
