# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)

# Fills in what only the controller knows before ulmare.modem.firmware runs
# wherever the task runs (locally or on a delegated site machine).

from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible.module_utils.six import string_types
from ansible.plugins.action import ActionBase


class ActionModule(ActionBase):

    def _address(self, name, task_vars):
        """The modem's address: the inventory host's ansible_host, else its name."""
        own = task_vars.get('hostvars', {}).get(name, {}) if name else {}
        # ansible_host may be a template of the inventory's; the inventory
        # name is data and is never templated (it could hold a lookup).
        # Values marked unsafe stay as they are in the templar.
        if own.get('ansible_host'):
            return self._templar.template(own.get('ansible_host'))
        return str(name) if name else None

    def run(self, tmp=None, task_vars=None):
        task_vars = task_vars or {}
        result = super(ActionModule, self).run(tmp, task_vars)
        args = dict(self._task.args)

        if args.get('modems') is not None:
            # A wave: each modem by its inventory name, its address from the
            # inventory unless given.
            modems = []
            for entry in args['modems'] or []:
                modem = {'name': entry} if isinstance(entry, string_types) else dict(entry)
                if not modem.get('host') and modem.get('name'):
                    modem['host'] = self._address(modem['name'], task_vars)
                modems.append(modem)
            args['modems'] = modems
        elif not args.get('host'):
            # The modem is the inventory host, even when the task is delegated to
            # the machine next to it: take its own variables, not the delegate's.
            args['host'] = self._address(task_vars.get('inventory_hostname'), task_vars)

        # An unquoted YAML "no" arrives as a boolean.
        if args.get('firmware') is False:
            args['firmware'] = 'no'

        result.update(self._execute_module(module_name='ulmare.modem.firmware', module_args=args,
                                           task_vars=task_vars))
        return result
