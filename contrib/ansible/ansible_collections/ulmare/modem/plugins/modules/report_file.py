# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)

# Documentation only: the action plugin of the same name does the work on the
# controller.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: report_file
short_description: Write the fleet report of the playbooks on the controller
version_added: "1.0.0"
description:
  - Writes the report of a play, one JSON line per modem, into I(dest) on the controller, after the lines an
    earlier play left there, as one whole file (a reader never sees half of it), readable by all.
  - Runs on the controller; nothing is sent to any machine. In check mode nothing is written.
author:
  - Ulmare developers (!UNKNOWN)
options:
  dest:
    description: The report file on the controller.
    type: path
    required: true
  before:
    description: What the file held before the play; its non-blank lines are kept first, as they were.
    type: str
  lines:
    description: The report lines (dictionaries), each written as one JSON line.
    type: list
    elements: dict
    required: true
'''

EXAMPLES = r'''
- name: Write the report
  ulmare.modem.report_file:
    dest: "{{ report }}"
    before: "{{ hostvars['localhost']['ulmare_report_before'] }}"
    lines: "{{ report_lines }}"
  run_once: true
'''

RETURN = r'''
dest:
  description: The report's absolute path.
  returned: when dest was given
  type: str
'''
