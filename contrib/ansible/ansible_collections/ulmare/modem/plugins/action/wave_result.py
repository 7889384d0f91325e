# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)

# One modem's own result out of a wave's, on the controller: no module is
# sent anywhere, so a wave of any size costs one light task per modem.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible.module_utils.six import string_types
from ansible.plugins.action import ActionBase
from ansible_collections.ulmare.modem.plugins.module_utils.wave import modem_result


class ActionModule(ActionBase):

    _VALID_ARGS = frozenset(('wave', 'name'))

    def run(self, tmp=None, task_vars=None):
        task_vars = task_vars or {}
        result = super(ActionModule, self).run(tmp, task_vars)
        name = self._task.args.get('name') or task_vars.get('inventory_hostname')
        wave = self._task.args.get('wave')
        if isinstance(wave, string_types):
            # The variable's name: its value as it is, not templated again for
            # each modem (a wave of 250 modems' results is large).
            wave = task_vars.get(wave)
        if not isinstance(name, string_types):
            result.update(failed=True, msg='name must be an inventory name')
            return result
        own = modem_result(wave, name)
        if own is None:
            result.update(failed=True, outcome='not-run', msg='the wave has no result for %s' % name)
            return result
        own.pop('invocation', None)
        result.update(own)
        result['changed'] = bool(own.get('changed'))
        result['failed'] = bool(own.get('failed'))
        return result
