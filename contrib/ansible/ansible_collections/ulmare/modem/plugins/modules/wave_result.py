# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)

# Documentation only: the action plugin of the same name does the work on the
# controller.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: wave_result
short_description: One modem's own result out of a wave that ulmare.modem.firmware ran
version_added: "1.0.0"
description:
  - After a task that ran a wave of modems at once (M(ulmare.modem.firmware) with I(modems), once for the
    wave with C(run_once), perhaps in a loop over site machines), gives each modem its own result, as
    M(ulmare.modem.firmware) would have returned it for that modem alone.
  - The task is C(changed) when the modem was written to and C(failed) when its run failed, so the play
    recap, C(max_fail_percentage) and C(register) see each modem on its own.
  - A wave whose site machine was unreachable, or that was refused before any modem ran, gives each of its
    modems that outcome.
  - Runs on the controller; nothing is sent to any machine.
author:
  - Ulmare developers (!UNKNOWN)
options:
  wave:
    description:
      - The registered result of the wave's task, with or without a loop, or the name of the variable it
        was registered in.
      - The name is quicker for a large wave, whose results are then not templated again for each modem.
    type: raw
    required: true
  name:
    description: The modem's inventory name. Defaults to the inventory host of the task.
    type: str
notes:
  - Supports check mode; the wave's own check-mode results pass through.
'''

EXAMPLES = r'''
- name: The wave, once, on the site machine
  ulmare.modem.firmware:
    firmware: patch
    config: keep
    chdir: /srv/firmware/2024-05
    modems: "{{ ansible_play_batch }}"
  run_once: true
  delegate_to: site-pc
  register: wave
  failed_when: false

- name: Each modem's own result
  ulmare.modem.wave_result:
    wave: wave
  register: run
'''

RETURN = r'''
outcome:
  description: The modem's outcome, as M(ulmare.modem.firmware) returns it; C(unreachable) when the wave's
    site machine was.
  returned: always
  type: str
  sample: success
msg:
  description: The modem's closing message, or why the wave gave none.
  returned: always
  type: str
'''
