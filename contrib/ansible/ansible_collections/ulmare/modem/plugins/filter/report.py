# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)

# The fleet report of the playbooks: one line per modem of the play, a modem
# the play never reached included, and the table a person reads at the end.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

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


def report_lines(hosts):
    """The report line of each host (its hostvars), in order; a host without one gets a not-run line."""
    lines = []
    for host in hosts:
        line = _get(host, 'ulmare_report_line')
        if isinstance(line, dict):
            lines.append(dict(line))
            continue
        name = _get(host, 'inventory_hostname', '')
        lines.append({
            'inventory_name': name,
            'address': _get(host, 'ansible_host', name),
            'original_mac': '',
            'mac_now': '',
            'saved_configuration': '',
            'outcome': NOT_RUN,
            'message': NOT_RUN_MESSAGE,
            'operation': 0,
            'start': '',
            'end': '',
            'seconds': None,
        })
    return lines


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
        return {'report_lines': report_lines, 'report_table': report_table}
