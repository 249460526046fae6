# target_diff.py: the before and after of one of the upgrade's files, as Ansible shows diffs.
# MIT License; see the LICENSE file at the root of the korvimo project.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


def read_text(path):
    """The file's text (bytes that are not UTF-8 replaced); empty when it cannot be read."""
    try:
        with open(path, "rb") as stream:
            return stream.read().decode("utf-8", "replace")
    except (IOError, OSError):
        return ""


def target_diff(target_path, before_path, after_path):
    """The diff of the target at target_path from the file at before_path to the one at
    after_path; None for either side is the empty file (a target that is absent)."""
    return {
        "before_header": target_path,
        "after_header": target_path,
        "before": read_text(before_path) if before_path else "",
        "after": read_text(after_path) if after_path else "",
    }
