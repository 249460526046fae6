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
version_added: "2.2.0"
author: korvimo developers
options:
  backup:
    description: The backup's name, as C(korvimoctl backups) lists it; the latest when unset.
    type: str
  force:
    description: Restore even files that changed since the upgrade.
    type: bool
    default: false
  korvimoctl:
    description: The korvimoctl program on the node.
    type: path
    default: /usr/sbin/korvimoctl
  backup_root:
    description: Where korvimoctl keeps its backups.
    type: path
    default: /var/lib/korvimo/backups
attributes:
  check_mode:
    support: full
    description: Tells whether the restore would change anything, changes nothing.
  diff_mode:
    support: full
    description: The before and after of each file that the restore changes.
seealso:
  - module: korvimo.cluster.upgrade
"""

EXAMPLES = r"""
- name: Put back what the last upgrade replaced
  korvimo.cluster.restore:

- name: Put back one backup, whatever has changed since
  korvimo.cluster.restore:
    backup: 20261220T110001Z-4711
    force: true
"""

RETURN = r"""
changed:
  description: Whether a file was (in check mode, would be) put back or removed.
  returned: always
  type: bool
backup:
  description: The name of the backup that was restored.
  returned: always
  type: str
targets:
  description: Each file of the backup and whether it differed from what the backup holds.
  returned: success
  type: list
  elements: dict
"""

import hashlib
import json
import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.korvimo.cluster.plugins.module_utils.target_diff import target_diff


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


def latest_backup(root):
    try:
        names = sorted(n for n in os.listdir(root) if not n.startswith("."))
    except OSError:
        names = []
    return names[-1] if names else None


def run_module():
    module = AnsibleModule(
        argument_spec=dict(
            backup=dict(type="str"),
            force=dict(type="bool", default=False),
            korvimoctl=dict(type="path", default="/usr/sbin/korvimoctl"),
            backup_root=dict(type="path", default="/var/lib/korvimo/backups"),
        ),
        supports_check_mode=True,
    )
    params = module.params
    name = params["backup"] or latest_backup(params["backup_root"])
    if name is None:
        module.fail_json(msg="no backup in %s" % params["backup_root"], changed=False, backup=None)
    if "/" in name or name in (".", ".."):
        module.fail_json(msg="%r is not the name of a backup" % name, changed=False, backup=None)
    backup_dir = os.path.join(params["backup_root"], name)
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

    command = [params["korvimoctl"], "restore"]
    if params["force"]:
        command.append("--force")
    command += ["--", name]
    rc, out, err = module.run_command(command)
    if rc != 0:
        module.fail_json(msg=(err or out).strip() or "korvimoctl restore failed with status %d" % rc,
                         rc=rc, stdout=out, stderr=err, **result)
    module.exit_json(**result)


def main():
    run_module()


if __name__ == "__main__":
    main()
