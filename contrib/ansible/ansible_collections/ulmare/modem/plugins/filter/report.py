# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)

# The fleet report of the playbooks: one line per modem of the play, a modem
# the play never reached included, and the table a person reads at the end.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible.utils.unsafe_proxy import wrap_var
from ansible_collections.ulmare.modem.plugins.module_utils.wave import modem_result

NOT_RUN = 'not-run'
NOT_RUN_MESSAGE = "not attempted: the play ended before this modem's turn"
# Outcomes that need no explanation under the table.
QUIET = frozenset(['success', NOT_RUN])


def _get(hostvars, key, default=None):
    try:
        value = hostvars[key]
    except (KeyError, TypeError):
        return default
    return default if value is None else value


def _run(host, wave, batch):
    """The host's own result: in wave (the registered result of this wave's task) when it is of the wave's
    batch, else its ulmare_run (its own result of an earlier wave); None when it has neither."""
    name = _get(host, 'inventory_hostname', '')
    run = modem_result(wave, name) if wave is not None and (batch is None or name in batch) else None
    if run is None:
        run = _get(host, 'ulmare_run')
    return run if isinstance(run, dict) else None


def report_line(name, address, run):
    """The report line of a modem from its result (as ulmare.modem.firmware returns it)."""
    unreachable = bool(run.get('unreachable'))
    return {
        'inventory_name': name,
        'address': run.get('host') or address,
        'original_mac': run.get('mac') or '',
        'mac_now': run.get('mac_now') or '',
        'saved_configuration': run.get('saved_configuration') or '',
        'outcome': 'unreachable' if unreachable else run.get('outcome') or 'failed',
        'message': run.get('msg') or '',
        'operation': run.get('operation') or 0,
        'start': run.get('start') or '',
        'end': run.get('end') or '',
        'seconds': run.get('seconds'),
    }


def _lines(hosts, wave=None, batch=None):
    """(reached, line) of each host (its hostvars), in order: its ulmare_report_line, else one made from its
    result in wave or its ulmare_run; a host without any, which the play has not reached, gets a not-run
    line."""
    for host in hosts:
        line = _get(host, 'ulmare_report_line')
        if isinstance(line, dict):
            yield True, dict(line)
            continue
        name = _get(host, 'inventory_hostname', '')
        address = _get(host, 'ansible_host', name)
        run = _run(host, wave, batch)
        if run is not None:
            yield True, report_line(name, address, run)
            continue
        yield False, {
            'inventory_name': name,
            'address': address,
            'original_mac': '',
            'mac_now': '',
            'saved_configuration': '',
            'outcome': NOT_RUN,
            'message': NOT_RUN_MESSAGE,
            'operation': 0,
            'start': '',
            'end': '',
            'seconds': None,
        }


def report_lines(hosts, wave=None, batch=None):
    """The report line of each host (its hostvars), in order; a host the play has not reached gets a not-run
    line. wave: the registered result of the wave's task (ulmare.modem.firmware with modems), for the modems
    of batch (the wave's inventory names; all when not given), which have no ulmare_run of their own yet."""
    # Inventory names are data: marked so that no later use of the variable templates them.
    return wrap_var([line for _, line in _lines(hosts, wave, batch)])


def report_state(hosts, batch, failure_budget=None, wave=None):
    """The report of a play's hosts (their hostvars, in order) after the wave of the hosts named in batch:
    {'lines': the report lines, 'play_ends': whether Ansible ends the play after this wave}. It ends after
    the last wave, when the whole wave failed, or when the wave's failures pass the failure budget (a
    percentage, as max_fail_percentage). wave as for report_lines."""
    batch = set(batch)
    lines, reached = [], 0
    for got, line in _lines(hosts, wave, batch):
        lines.append(line)
        reached += got
    failed = sum(1 for line in lines if line['inventory_name'] in batch and line['outcome'] not in QUIET)
    ends = reached == len(lines) or failed == len(batch) \
        or (failure_budget is not None and bool(batch) and failed * 100.0 / len(batch) > float(failure_budget))
    return wrap_var({'lines': lines, 'play_ends': ends})


def _seconds(value):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return '-'
    return '%.1f' % value


def report_table(lines):
    """A short table of the report lines, then the message of each modem that did not succeed, as text lines."""
    # The address a modem had before a write, and the one a run that stopped
    # before writing found on it (perhaps a factory one), are two columns.
    header = ('modem', 'address', 'outcome', 'original MAC', 'MAC now', 'seconds', 'saved configuration')
    rows = [header]
    counts = {}
    for line in lines:
        outcome = str(line.get('outcome') or '-')
        counts[outcome] = counts.get(outcome, 0) + 1
        rows.append((str(line.get('inventory_name') or '-'), str(line.get('address') or '-'), outcome,
                     str(line.get('original_mac') or '-'), str(line.get('mac_now') or '-'), _seconds(line.get('seconds')),
                     str(line.get('saved_configuration') or '-')))
    widths = [max(len(row[i]) for row in rows) for i in range(len(header))]
    table = ['  '.join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip() for row in rows]
    summary = '%d modem%s: %s' % (len(lines), '' if len(lines) == 1 else 's',
                                  ', '.join('%d %s' % (n, outcome) for outcome, n in sorted(counts.items())))
    out = [summary] + table
    for line in lines:
        outcome = str(line.get('outcome') or '-')
        message = str(line.get('message') or '')
        if outcome in QUIET or not message.strip():
            continue
        out += ['', '%s (%s): %s' % (line.get('inventory_name') or '-', line.get('address') or '-', outcome)]
        out += ['  ' + text.rstrip() for text in message.splitlines() if text.strip()]
    return out


class FilterModule(object):

    def filters(self):
        return {'report_lines': report_lines, 'report_table': report_table, 'report_state': report_state}
