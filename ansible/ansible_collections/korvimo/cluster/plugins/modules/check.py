#!/usr/bin/python
# check.py: whether the node can be upgraded and agrees with its peer, through korvimoctl check.
# MIT License; see the LICENSE file at the root of the korvimo project.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: check
short_description: Check a cluster node's upgrade and whether it agrees with its peer
description:
  - Runs C(korvimoctl check), every check of the upgrade from release 1.3 to release 2.2,
    and with I(peer) C(korvimoctl check --peer), which also compares the node's 1.3 file
    and registered data services with the peer's, read through the remote shell. Two
    nodes that differ there would write two different dynamic CCD files.
  - Fails with the problems as its message and in I(problems); changes nothing on the
    node (korvimoctl check writes nothing but its own temporary files, which it removes).
version_added: "2.2.0"
author: korvimo developers
options:
  peer:
    description: Compare the node with its peer too (C(korvimoctl check --peer)).
    type: bool
    default: true
attributes:
  check_mode:
    support: full
    description: Runs as in a real run; it changes nothing in either.
notes:
  - Runs as root on the node, as korvimoctl requires.
extends_documentation_fragment:
  - korvimo.cluster.korvimo_options
seealso:
  - module: korvimo.cluster.upgrade
"""

EXAMPLES = r"""
- name: Refuse to go on with a node that disagrees with its peer
  korvimo.cluster.check:
    peer: true
"""

RETURN = r"""
problems:
  description:
    - The problems korvimoctl check reports (each with file, line, check, severity and
      message); a difference between the nodes has check C(peer), its place on this node
      or, as C(PEER:PATH), on the peer. Empty when there is none.
  returned: always
  type: list
  elements: dict
warnings_found:
  description: The warnings korvimoctl check reports, in the same form.
  returned: always
  type: list
  elements: dict
"""

import json

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.korvimo.cluster.plugins.module_utils.korvimoctl import (
    KORVIMO_OPTIONS, findings_of, korvimo_arguments, missing_korvimoctl, problem_text)


def warnings_in(out):
    try:
        document = json.loads(out)
    except ValueError:
        return []
    if not isinstance(document, list):
        return []
    return [w for w in document if isinstance(w, dict) and w.get("severity") == "warning"]


def run_module():
    module = AnsibleModule(
        argument_spec=dict(peer=dict(type="bool", default=True), **KORVIMO_OPTIONS),
        supports_check_mode=True,
    )
    params = module.params
    result = dict(changed=False, problems=[], warnings_found=[])
    why = missing_korvimoctl(params["korvimoctl"])
    if why:
        module.fail_json(msg=why, **result)
    command = [params["korvimoctl"], "check", "--json"]
    if params["peer"]:
        command.append("--peer")
    rc, out, err = module.run_command(command + korvimo_arguments(params))
    result["warnings_found"] = warnings_in(out)
    if rc != 0:
        result["problems"] = findings_of(out, err, rc, "check")
        module.fail_json(msg="; ".join(problem_text(p) for p in result["problems"]), rc=rc,
                         **result)
    module.exit_json(**result)


def main():
    run_module()


if __name__ == "__main__":
    main()
