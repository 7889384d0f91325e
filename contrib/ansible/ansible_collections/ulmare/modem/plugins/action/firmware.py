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
            address = own.get('ansible_host') or name
            if address:
                args['host'] = self._templar.template(address)

        # An unquoted YAML "no" arrives as a boolean.
        if args.get('firmware') is False:
            args['firmware'] = 'no'

        result.update(self._execute_module(module_name='ulmare.modem.firmware', module_args=args,
                                           task_vars=task_vars))
        return result
