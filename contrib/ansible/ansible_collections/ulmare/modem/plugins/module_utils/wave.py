# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)

# A wave's result, as ulmare.modem.firmware with modems returns it (perhaps
# once per site machine, in a loop), read for one modem: shared by the
# action wave_result and the report's filters, on the controller.

from __future__ import absolute_import, division, print_function
__metaclass__ = type


def wave_parts(wave):
    """The results of a wave task: one, or one per loop item (per site machine)."""
    if not isinstance(wave, dict):
        return []
    if isinstance(wave.get('results'), list):
        return [part for part in wave['results'] if isinstance(part, dict)]
    return [wave]


def listed_names(part):
    """The inventory names of the modems a part of the wave ran for, as its loop item (names) or its
    arguments (modems) list them, or None."""
    item = part.get('item')
    if isinstance(item, dict) and isinstance(item.get('names'), list):
        return item['names']
    invocation = part.get('invocation')
    arguments = invocation.get('module_args') if isinstance(invocation, dict) else None
    if isinstance(arguments, dict) and isinstance(arguments.get('modems'), list):
        return [m.get('name') if isinstance(m, dict) else m for m in arguments['modems']]
    return None


def modem_result(wave, name):
    """The result of the modem called name in the wave, or None when the wave ran without it."""
    parts = wave_parts(wave)
    for part in parts:
        modems = part.get('modems')
        if isinstance(modems, dict) and isinstance(modems.get(name), dict):
            return dict(modems[name])
    for part in parts:
        names = listed_names(part)
        if isinstance(part.get('modems'), dict) or names is None and len(parts) > 1 \
                or names is not None and name not in names:
            continue
        # The part failed as a whole (its site machine unreachable, the module
        # refused before any modem): that is this modem's outcome.
        if part.get('unreachable'):
            return {'changed': False, 'failed': True, 'outcome': 'unreachable',
                    'msg': part.get('msg') or 'the site machine was unreachable'}
        if part.get('skipped'):
            return {'changed': False, 'failed': False, 'outcome': 'not-run',
                    'msg': part.get('skip_reason') or 'skipped'}
        return {'changed': False, 'failed': True, 'outcome': part.get('outcome') or 'failed',
                'msg': part.get('msg') or 'the wave ended without a result for this modem'}
    return None
