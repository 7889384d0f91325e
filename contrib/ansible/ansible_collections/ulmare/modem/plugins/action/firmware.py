# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)

# Fills in what only the controller knows before ulmare.modem.firmware runs
# wherever the task runs (locally or on a delegated site machine).

from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible.plugins.action import ActionBase


class ActionModule(ActionBase):

    def run(self, tmp=None, task_vars=None):
        task_vars = task_vars or {}
        result = super(ActionModule, self).run(tmp, task_vars)
        args = dict(self._task.args)

        if not args.get('host'):
            # The modem is the inventory host, even when the task is delegated to
            # the machine next to it: take its own variables, not the delegate's.
            name = task_vars.get('inventory_hostname')
            own = task_vars.get('hostvars', {}).get(name, {}) if name else {}
            # ansible_host may be a template of the inventory's; the inventory
            # name is data and is never templated (it could hold a lookup).
            # Values marked unsafe stay as they are in the templar.
            if own.get('ansible_host'):
                args['host'] = self._templar.template(own.get('ansible_host'))
            elif name:
                args['host'] = str(name)

        # An unquoted YAML "no" arrives as a boolean.
        if args.get('firmware') is False:
            args['firmware'] = 'no'

        result.update(self._execute_module(module_name='ulmare.modem.firmware', module_args=args,
                                           task_vars=task_vars))
        return result
