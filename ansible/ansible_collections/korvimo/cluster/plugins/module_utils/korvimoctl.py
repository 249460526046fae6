# korvimoctl.py: what the modules share about running korvimoctl: whether it is there, and the
# findings it reports as JSON.
# MIT License; see the LICENSE file at the root of the korvimo project.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import binascii
import json
import os


# The options of korvimo's command line that the modules take, with their defaults.
KORVIMO_OPTIONS = dict(
    ccd_file=dict(type="path", default="/etc/opt/QELWcluster/conf/ccd.database"),
    cdb_template=dict(type="path", default="/etc/opt/QELWcluster/conf/TEMPLATE.cdb"),
    ccd_template=dict(type="path", default="/etc/opt/QELWcluster/conf/TEMPLATE.ccd"),
    pkg_basedir=dict(type="path", default="/"),
    request_file=dict(type="path", default="/etc/opt/QELWcluster/conf/upgrade.request"),
    hadfconfig=dict(type="path", default="/etc/opt/QELWhadf/hadf/hadfconfig"),
    korvimoctl=dict(type="path", default="/usr/sbin/korvimoctl"),
)


def korvimo_arguments(params):
    """korvimo's options and operand from the module's parameters."""
    # Ansible's "path" type expands a trailing slash away; the base directory needs it.
    basedir = params["pkg_basedir"]
    if not basedir.endswith("/"):
        basedir += "/"
    return [
        "-c", params["ccd_file"],
        "-d", params["cdb_template"],
        "-h", params["ccd_template"],
        "-p", basedir,
        "-r", params["request_file"],
        params["hadfconfig"],
    ]


def missing_korvimoctl(path):
    """Why korvimoctl cannot be run at path, or None when it can."""
    if not os.path.isfile(path):
        return "korvimoctl is not installed on the node: %s does not exist" % path
    if not os.access(path, os.X_OK):
        return "korvimoctl at %s cannot be run: it is not executable" % path
    return None


def findings_of(out, err, rc, subcommand):
    """The problems of korvimoctl's JSON findings on standard output (warnings left out); when
    the output is no such document, one problem with korvimoctl's own words."""
    try:
        document = json.loads(out)
    except ValueError:
        document = None
    if isinstance(document, list):
        problems = [p for p in document if isinstance(p, dict) and p.get("severity") != "warning"]
        if problems:
            return problems
        out = ""
    text = (err or out).strip() or "korvimoctl %s failed with status %d" % (subcommand, rc)
    return [{"file": None, "line": None, "check": None, "severity": "problem", "message": text}]


def text_of(value):
    """A text of korvimoctl's JSON: a string as it is; {"hex": HEX}, the form of bytes that are
    not UTF-8, as those bytes with the undecodable ones shown as \\xNN."""
    if isinstance(value, dict) and set(value) == {"hex"}:
        try:
            return binascii.unhexlify(value["hex"]).decode("utf-8", "backslashreplace")
        except (TypeError, ValueError):
            pass
    return value


def problem_text(problem):
    place = text_of(problem.get("file"))
    message = text_of(problem.get("message"))
    if place and problem.get("line"):
        place = "%s:%s" % (place, problem["line"])
    return "%s: %s" % (place, message) if place else str(message)
