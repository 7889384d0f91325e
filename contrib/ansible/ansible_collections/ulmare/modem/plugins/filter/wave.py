# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)

# The wave of rolling_upgrade.yml: which machine runs ulmare-cli for which
# modems of the batch, and each modem's own ports and login from the
# playbooks' variables.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible.utils.unsafe_proxy import wrap_var

# The playbooks' variables -> the module's options for one modem.
MODEM_VARIABLES = (
    ('ulmare_ftp_port', 'ftp_port'),
    ('ulmare_telnet_port', 'telnet_port'),
    ('ulmare_user', 'user'),
    ('ulmare_password', 'password'),
)


def _get(hostvars, key, default=None):
    try:
        value = hostvars[key]
    except (KeyError, TypeError):
        return default
    return default if value is None else value


def wave_sites(hosts):
    """The machines that run ulmare-cli for the modems of hosts (their hostvars, in order), each with the
    inventory names of its modems: [{'run_on': MACHINE, 'names': [NAME, ...]}]. A modem without
    ulmare_site_machine runs where the first such modem of the wave runs its tasks (the control node,
    with ansible_connection local)."""
    parts = []
    local = None
    for host in hosts:
        name = _get(host, 'inventory_hostname')
        site = _get(host, 'ulmare_site_machine')
        if not site:
            local = name if local is None else local
            site = local
        for part in parts:
            if part['run_on'] == site:
                part['names'].append(name)
                break
        else:
            parts.append({'run_on': site, 'names': [name]})
    # Names are data: marked so that no later use of the variable templates them.
    return wrap_var(parts)


def wave_modems(hosts, names=None):
    """The entries of ulmare.modem.firmware's modems for hosts (their hostvars), only those called names when
    given: each inventory name with that modem's address (its ansible_host, else the name itself, which is
    never templated) and its own ports and login, where its variables set them."""
    modems = []
    for host in hosts:
        name = _get(host, 'inventory_hostname')
        if names is not None and name not in names:
            continue
        modem = {'name': name, 'host': _get(host, 'ansible_host') or name}
        for variable, option in MODEM_VARIABLES:
            value = _get(host, variable)
            if value is not None:
                modem[option] = value
        modems.append(modem)
    return wrap_var(modems)


class FilterModule(object):

    def filters(self):
        return {'wave_sites': wave_sites, 'wave_modems': wave_modems}
