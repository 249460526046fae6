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
  - When the check of the plan finds problems, the task fails with them as its message and
    in I(problems), and nothing on the node changes.
version_added: "2.2.0"
author: korvimo developers
options:
  ccd_file:
    description: The dynamic CCD file to write (korvimo's C(-c)).
    type: path
    default: /etc/opt/QELWcluster/conf/ccd.database
  cdb_template:
    description: The CDB template (korvimo's C(-d)).
    type: path
    default: /etc/opt/QELWcluster/conf/TEMPLATE.cdb
  ccd_template:
    description: The dynamic CCD template (korvimo's C(-h)).
    type: path
    default: /etc/opt/QELWcluster/conf/TEMPLATE.ccd
  pkg_basedir:
    description:
      - The package base directory (korvimo's C(-p)); it is put in front of the data
        services' method paths, so it ends with a slash.
    type: path
    default: /
  request_file:
    description: The keyword=value request file to write (korvimo's C(-r)).
    type: path
    default: /etc/opt/QELWcluster/conf/upgrade.request
  hadfconfig:
    description: The 1.3 cluster description (korvimo's operand).
    type: path
    default: /etc/opt/QELWhadf/hadf/hadfconfig
  korvimoctl:
    description: The korvimoctl program on the node.
    type: path
    default: /usr/sbin/korvimoctl
  plan_root:
    description:
      - The directory under which a run makes the plan it applies (mode 0700); the plan
        stays there beside the backup for review. A plan that shows no difference, and
        the plan of a run in check mode (made in a temporary directory), are removed again,
        so that such runs change nothing on the node.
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
  sample: 20261220T110001Z-4711
targets:
  description: The three files and whether each differs from the plan.
  returned: success
  type: list
  elements: dict
  sample: [{"path": "/etc/pnmconfig", "role": "pnm_config", "differs": true}]
problems:
  description:
    - What stands in the way of the upgrade, as korvimoctl check reports it (each with
      file, line, check, severity and message); empty on success.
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
from ansible_collections.korvimo.cluster.plugins.module_utils.target_diff import target_diff


def korvimo_arguments(params):
    return [
        "-c", params["ccd_file"],
        "-d", params["cdb_template"],
        "-h", params["ccd_template"],
        "-p", params["pkg_basedir"],
        "-r", params["request_file"],
        params["hadfconfig"],
    ]


def problems_of(module, params):
    """The problems korvimoctl check finds, as a list of objects."""
    rc, out, err = module.run_command(
        [params["korvimoctl"], "check", "--json"] + korvimo_arguments(params))
    try:
        document = json.loads(out)
    except ValueError:
        return [{"file": None, "line": None, "check": None, "severity": "problem",
                 "message": (err or out).strip() or "korvimoctl check failed with status %d" % rc}]
    if isinstance(document, dict):
        for value in document.values():
            if isinstance(value, list):
                document = value
                break
    if not isinstance(document, list):
        return []
    return [p for p in document if isinstance(p, dict) and p.get("severity") != "warning"]


def problem_text(problem):
    place = problem.get("file")
    if place and problem.get("line"):
        place = "%s:%s" % (place, problem["line"])
    return "%s: %s" % (place, problem.get("message")) if place else str(problem.get("message"))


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


def make_plan_dir(root):
    os.makedirs(root, mode=0o700, exist_ok=True)
    stamp = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime())
    return tempfile.mkdtemp(prefix="plan-%s-" % stamp, dir=root)


def run_module():
    module = AnsibleModule(
        argument_spec=dict(
            ccd_file=dict(type="path", default="/etc/opt/QELWcluster/conf/ccd.database"),
            cdb_template=dict(type="path", default="/etc/opt/QELWcluster/conf/TEMPLATE.cdb"),
            ccd_template=dict(type="path", default="/etc/opt/QELWcluster/conf/TEMPLATE.ccd"),
            pkg_basedir=dict(type="path", default="/"),
            request_file=dict(type="path", default="/etc/opt/QELWcluster/conf/upgrade.request"),
            hadfconfig=dict(type="path", default="/etc/opt/QELWhadf/hadf/hadfconfig"),
            korvimoctl=dict(type="path", default="/usr/sbin/korvimoctl"),
            plan_root=dict(type="path", default="/var/lib/korvimo/plans"),
        ),
        supports_check_mode=True,
    )
    params = module.params
    # Ansible's "path" type expands a trailing slash away; the base directory needs it.
    if not params["pkg_basedir"].endswith("/"):
        params["pkg_basedir"] += "/"
    result = dict(changed=False, plan_dir=None, backup=None, problems=[], targets=[])

    if module.check_mode:
        plan_dir = tempfile.mkdtemp(prefix="korvimo-plan-")
    else:
        plan_dir = make_plan_dir(params["plan_root"])
    rc, out, err = module.run_command(
        [params["korvimoctl"], "plan", "-o", plan_dir] + korvimo_arguments(params))
    if rc != 0:
        shutil.rmtree(plan_dir, ignore_errors=True)
        result["problems"] = problems_of(module, params)
        texts = [problem_text(p) for p in result["problems"]] or [(err or out).strip()]
        module.fail_json(msg="; ".join(texts), rc=rc, stdout=out, stderr=err, **result)

    with open(os.path.join(plan_dir, "plan.json")) as stream:
        plan = json.load(stream)
    targets = plan["targets"]
    result["targets"] = [dict(path=t["path"], role=t["role"], differs=differs(t)) for t in targets]
    changing = [t for t in targets if differs(t)]
    if module._diff:
        result["diff"] = [diff_of(plan_dir, t) for t in changing]
    if not changing or module.check_mode:
        shutil.rmtree(plan_dir, ignore_errors=True)
        result["changed"] = bool(changing)
        module.exit_json(**result)

    result["changed"] = True
    result["plan_dir"] = plan_dir

    rc, out, err = module.run_command([params["korvimoctl"], "apply", plan_dir])
    if rc != 0:
        module.fail_json(msg=(err or out).strip() or "korvimoctl apply failed with status %d" % rc,
                         rc=rc, stdout=out, stderr=err, **result)
    result["backup"] = backup_name(out)
    module.exit_json(**result)


def main():
    run_module()


if __name__ == "__main__":
    main()
