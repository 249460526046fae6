# korvimo_options.py: the documentation of the options that the modules share: korvimo's
# files (the default fragment) and the korvimoctl program alone (KORVIMOCTL).
# MIT License; see the LICENSE file at the root of the korvimo project.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r"""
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
"""

    KORVIMOCTL = r"""
options:
  korvimoctl:
    description: The korvimoctl program on the node.
    type: path
    default: /usr/sbin/korvimoctl
"""
