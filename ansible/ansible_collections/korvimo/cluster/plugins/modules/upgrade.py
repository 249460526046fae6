#!/usr/bin/python
# upgrade.py: the upgrade of the node the module runs on, through korvimoctl plan and apply.
# MIT License; see the LICENSE file at the root of the korvimo project.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: upgrade
short_description: Upgrade a cluster node's configuration from release 1.3 to release 2.2
description:
  - Makes a plan of the upgrade on the node with C(korvimoctl plan), that is the three files the
    upgrade writes (the dynamic CCD file, C(/etc/pnmconfig) and the request file), made by
    the same code as C(korvimo), in a new plan directory.
  - When the plan differs from the node's current files, installs it with
    C(korvimoctl apply), all three files or none, the replaced files kept in a backup under
    C(/var/lib/korvimo/backups) that M(korvimo.cluster.restore) puts back.
  - When the planned files equal the node's files, nothing is applied and the task reports
    no change, so a second run on an upgraded node changes nothing.
  - When the plan cannot be made, the task fails with the findings of C(korvimoctl plan)
    as its message and in I(problems). A task that fails leaves the node as it was; no plan
    directory, and none of the directories it made for it (I(plan_root) and its missing
    parents) are left behind; a missing I(korvimoctl) is told as such before anything is made.
version_added: "2.2.0"
author: korvimo developers
options:
  plan_root:
    description:
      - The directory under which a run makes the plan it applies; it and its missing
        parents are made with mode 0700 (as C(korvimoctl apply) makes C(/var/lib/korvimo)).
        The plan stays there beside the backup for review. A plan that shows no
        difference, the plan of a run in check mode (made in a temporary directory) and
        the plan of a run that fails are removed again, with the directories made for
        them, so that such runs change nothing on the node.
    type: path
    default: /var/lib/korvimo/plans
attributes:
  check_mode:
    support: full
    description: Makes and shows the plan, applies nothing.
  diff_mode:
    support: full
    description: The before and after of each of the three files.
notes:
  - Runs as root on the node, as korvimoctl requires.
  - The node reaches its peer through the remote shell, as the upgrade itself does; upgrade
    the two nodes of a cluster one after the other (see the playbook korvimo.cluster.upgrade).
extends_documentation_fragment:
  - korvimo.cluster.korvimo_options
seealso:
  - module: korvimo.cluster.restore
"""

EXAMPLES = r"""
- name: Show what the upgrade would change
  korvimo.cluster.upgrade:
  check_mode: true
  diff: true

- name: Upgrade the node, reading the templates from another place
  korvimo.cluster.upgrade:
    cdb_template: /var/tmp/2.2/TEMPLATE.cdb
    ccd_template: /var/tmp/2.2/TEMPLATE.ccd
  register: upgrade

- name: Say where the replaced files are kept
  ansible.builtin.debug:
    msg: "backup {{ upgrade.backup }}"
  when: upgrade.changed
"""

RETURN = r"""
changed:
  description: Whether the plan differs from the node's files (in check mode, whether it would).
  returned: always
  type: bool
plan_dir:
  description:
    - The plan directory that was applied; null when nothing was applied (no difference,
      or check mode, whose plan is removed again).
  returned: always
  type: str
  sample: /var/lib/korvimo/plans/plan-20261220T110000Z-x1y2z3
backup:
  description: The name of the backup that the apply made; null when nothing was applied.
  returned: always
  type: str
  sample: 20261220T110001.482113Z
targets:
  description: The three files and whether each differs from the plan.
  returned: success
  type: list
  elements: dict
  sample: [{"path": "/etc/pnmconfig", "role": "pnm_config", "differs": true}]
problems:
  description:
    - What stands in the way of the upgrade, as C(korvimoctl plan --json) reports it (each
      with file, line, check, severity and message); empty on success.
  returned: always
  type: list
  elements: dict
"""

import json
import os
import shutil
import tempfile
import time

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.korvimo.cluster.plugins.module_utils.korvimoctl import (
    KORVIMO_OPTIONS, findings_of, korvimo_arguments, missing_korvimoctl, problem_text)
from ansible_collections.korvimo.cluster.plugins.module_utils.target_diff import target_diff


def differs(target):
    current = target["current"]
    return not current.get("present") or current.get("sha256") != target["planned_sha256"]


def diff_of(plan_dir, target):
    before = target["path"] if target["current"].get("present") else None
    return target_diff(target["path"], before, os.path.join(plan_dir, target["file"]))


def backup_name(text):
    """The backup's name from apply's output: the last word of its last line, as a base name."""
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    if not lines:
        return None
    return os.path.basename(lines[-1].split()[-1].rstrip("/"))


class PlanPlace(object):
    """The directory a run makes its plan in, and every directory made for it: unless kept,
    all of them are removed again, so that a run that applies nothing leaves the node as it
    was, whatever stopped it."""

    def __init__(self):
        self.made = []
        self.plan_dir = None
        self.kept = False

    def make_root(self, root):
        missing = []
        path = os.path.abspath(root)
        while not os.path.lexists(path):
            missing.append(path)
            path = os.path.dirname(path)
        for path in reversed(missing):
            os.mkdir(path, 0o700)
            self.made.append(path)
            os.chmod(path, 0o700)

    def make_plan(self, root):
        self.make_root(root)
        stamp = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime())
        self.plan_dir = tempfile.mkdtemp(prefix="plan-%s-" % stamp, dir=root)

    def make_private(self):
        self.plan_dir = tempfile.mkdtemp(prefix="korvimo-plan-")

    def remove(self):
        if self.kept:
            return
        if self.plan_dir:
            shutil.rmtree(self.plan_dir, ignore_errors=True)
        for path in reversed(self.made):
            try:
                os.rmdir(path)
            except OSError:
                pass  # not empty: korvimoctl apply keeps its lock and backups there


def plan(module, params, place, result):
    """Makes the plan; fails the task with the findings of a plan that cannot be made."""
    rc, out, err = module.run_command(
        [params["korvimoctl"], "plan", "--json", "-o", place.plan_dir] + korvimo_arguments(params))
    if rc == 0:
        with open(os.path.join(place.plan_dir, "plan.json")) as stream:
            return json.load(stream)
    result["problems"] = findings_of(out, err, rc, "plan")
    texts = [problem_text(p) for p in result["problems"]]
    module.fail_json(msg="; ".join(texts), rc=rc, stdout=out, stderr=err, **result)


def upgrade(module, params, place, result):
    if module.check_mode:
        place.make_private()
    else:
        place.make_plan(params["plan_root"])
    targets = plan(module, params, place, result)["targets"]
    result["targets"] = [dict(path=t["path"], role=t["role"], differs=differs(t)) for t in targets]
    changing = [t for t in targets if differs(t)]
    if module._diff:
        result["diff"] = [diff_of(place.plan_dir, t) for t in changing]
    result["changed"] = bool(changing)
    if not changing or module.check_mode:
        return

    rc, out, err = module.run_command([params["korvimoctl"], "apply", place.plan_dir])
    if rc != 0:
        result["changed"] = False
        module.fail_json(msg=(err or out).strip() or "korvimoctl apply failed with status %d" % rc,
                         rc=rc, stdout=out, stderr=err, **result)
    place.kept = True
    result["plan_dir"] = place.plan_dir
    result["backup"] = backup_name(out)


def run_module():
    module = AnsibleModule(
        argument_spec=dict(
            plan_root=dict(type="path", default="/var/lib/korvimo/plans"),
            **KORVIMO_OPTIONS
        ),
        supports_check_mode=True,
    )
    params = module.params
    result = dict(changed=False, plan_dir=None, backup=None, problems=[], targets=[])
    why = missing_korvimoctl(params["korvimoctl"])
    if why:
        module.fail_json(msg=why, **result)

    place = PlanPlace()
    try:
        upgrade(module, params, place, result)
    except (IOError, OSError, ValueError) as error:
        module.fail_json(msg="the plan cannot be made or read: %s" % error, **result)
    finally:
        place.remove()
    module.exit_json(**result)


def main():
    run_module()


if __name__ == "__main__":
    main()
