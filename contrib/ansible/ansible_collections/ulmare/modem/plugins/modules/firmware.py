#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: firmware
short_description: Upgrade an ADSL modem's firmware, or back up or restore its configuration, with ulmare-cli
version_added: "1.0.0"
description:
  - Runs one operation of the Ulmare firmware upgrade utility on one modem by starting C(ulmare-cli --json)
    and reading its events.
  - Modems run no Python. The module runs where C(ulmare-cli) is installed and the modem is reachable,
    on the control node (C(ansible_connection=local) for the modem hosts) or on a machine near the modems
    (C(delegate_to)).
  - The password reaches C(ulmare-cli) on its standard input, never on a command line or in the environment,
    and is never logged or returned.
  - Each modem gets a folder C(CHDIR/HOST/) of its own, in which the full image keeping the configuration
    (C(firmware=image), C(config=keep)) leaves the configuration it saved before the upgrade, so modems
    upgraded at the same time never share a file.
  - The pairs of I(firmware) and I(config) are those the utility's window offers; any other pair fails
    before anything is sent.
  - With I(modems), one task runs a whole wave of modems at once, as one C(ulmare-cli --hosts) with
    C(--parallel), instead of one process and one task per modem, and returns each modem's own result.
    The playbook C(rolling_upgrade.yml) runs each wave so, once for each site machine (C(run_once)), and
    hands each modem its result with M(ulmare.modem.wave_result).
author:
  - Ulmare developers (!UNKNOWN)
options:
  host:
    description:
      - The modem's IPv4 address or host name.
      - Defaults to the inventory host's address (C(ansible_host), else the inventory name), also when the
        task is delegated to another machine.
      - Not with I(modems).
    type: str
  modems:
    description:
      - Instead of the one modem of I(host), the modems of a wave, which run at once in one
        C(ulmare-cli --hosts FILE --parallel N) (one for each set of ports, user and password they share,
        side by side; a set of more than 64 modems, the most one C(ulmare-cli) runs at once, is shared out
        evenly between as few as hold it).
      - Each entry is an inventory name, or a dictionary with the inventory name and what differs for that
        modem; the rest comes from the task's options.
      - Firmware operations, I(put_back) and I(identify) only. A backup or a restore names a file of each
        modem's own and runs one modem a task.
      - Meant for a task that runs once for the wave (C(run_once)). The task fails when any modem failed;
        with C(failed_when) false, M(ulmare.modem.wave_result) gives each modem its own result, changed and
        failed state.
    type: list
    elements: dict
    suboptions:
      name:
        description: The modem's inventory name, the key of its result in the returned I(modems).
        type: str
        required: true
      host:
        description:
          - The modem's IPv4 address or host name.
          - Defaults to the inventory host's C(ansible_host), else to I(name) (never templated).
        type: str
      ftp_port:
        description: The modem's FTP port, when it is not the task's I(ftp_port).
        type: int
      telnet_port:
        description: The modem's console port, when it is not the task's I(telnet_port).
        type: int
      user:
        description: The modem's login user name, when it is not the task's I(user).
        type: str
      password:
        description: The modem's login password, when it is not the task's I(password).
        type: str
  firmware:
    description:
      - C(patch) uploads C(TEPatch.bin), C(image) uploads C(TEImage.bin) (both from I(chdir), any letter case),
        C(no) leaves the firmware alone.
      - Quote C(no) in YAML (C("no")); an unquoted C(no) is a boolean, which is taken as C(no) too.
      - Required unless I(put_back) or I(identify) is set.
    type: str
    choices: ['no', 'patch', 'image']
  config:
    description:
      - With C(firmware=patch) or C(firmware=image), C(keep) keeps the modem's configuration and C(default)
        resets it to the factory configuration.
      - With C(firmware=no), C(backup) saves the modem's configuration in I(file) and C(restore) loads
        I(file) into the modem.
      - Required unless I(put_back) or I(identify) is set.
    type: str
    choices: ['keep', 'default', 'backup', 'restore']
  put_back:
    description:
      - Instead of an operation, put back what the journal on the machine that runs C(ulmare-cli) says the
        modem is owed (C(ulmare-cli --put-back)), its original MAC address and the configuration saved before a
        full image that did not finish, each confirmed by the modem.
    type: bool
    default: false
  identify:
    description:
      - Instead of an operation, log in and read the modem's MAC address and what the journal keeps for it
        (C(ulmare-cli --identify)); nothing is written. The address is returned as I(mac_now).
    type: bool
    default: false
  another_modem:
    description:
      - With C(firmware=image), when the journal keeps modems waiting at this address and the modem reports
        none of their original addresses, go on, as it is another modem (C(ulmare-cli --another-modem)).
        They stay waiting.
    type: bool
    default: false
  force:
    description:
      - With C(firmware=image), flash even when the journal says this very file (by its SHA-256) was already
        flashed with success to the modem that answers now (by the MAC address it reports).
      - Without it such a modem is reported C(ok) without a flash. A patch run reads no MAC address, so the
        journal cannot tell its modems apart, and a patch is always sent.
    type: bool
    default: false
  file:
    description:
      - The backup target or the restore source, required with C(config=backup) and C(config=restore).
      - A relative path is taken from I(chdir). The folder of a backup target is created when missing.
    type: path
  unknown_config:
    description:
      - With C(config=restore), send I(file) even when it is no configuration that C(ulmare-cli) saved
        from a modem (its journal on the machine that runs it does not know the file's SHA-256).
      - Without it such a file is refused and nothing is sent.
    type: bool
    default: false
  user:
    description:
      - The modem's login user name (FTP and console).
      - Without it, C(ulmare-cli) uses the name the window remembers, else C(adsl).
    type: str
  password:
    description:
      - The modem's login password, given to C(ulmare-cli) on its standard input.
      - Without it, C(ulmare-cli) follows its own rules on the machine that runs it (C(ULMARE_PASSWORD),
        the window's entry in the secret store, the window's fallback).
    type: str
  ftp_port:
    description: The modem's FTP port (C(ulmare-cli) uses 21 without it).
    type: int
  telnet_port:
    description: The modem's Telnet console port (C(ulmare-cli) uses 23 without it).
    type: int
  timeout:
    description:
      - Time limit of the run in seconds, passed as C(--timeout) to C(ulmare-cli) only when set.
      - For a hard stop of the task whatever C(ulmare-cli) does, use the task keyword C(timeout).
    type: int
  cli:
    description: Path of C(ulmare-cli); without it, C(ulmare-cli) is looked up in C(PATH).
    type: path
  chdir:
    description:
      - The folder holding C(TEPatch.bin) and C(TEImage.bin), in which C(ulmare-cli) runs and each modem's
        folder C(HOST/) is kept.
      - Defaults to the current directory of the module's process.
    type: path
notes:
  - Check mode validates the parameters and the local files (the firmware file, the restore source,
    C(ulmare-cli) itself) and touches nothing.
  - A wave (I(modems)) talks to its modems as one bench of C(ulmare-cli), each modem with a folder
    C(CHDIR/HOST/) of its own; its exit code is the most harmful of the modems', each modem's own is in its
    result.
  - Reports C(changed) once anything was written to the modem, also when the run failed afterwards.
  - A backup writes to the machine that runs the module, not to the modem, and so is never C(changed).
  - Use C(ULMARE_TIME_SCALE) in the environment only against the modem simulator, never a real modem.
requirements:
  - ulmare-cli (the Ulmare package) on the machine that runs the module
'''

EXAMPLES = r'''
- name: Upgrade with the patch, keeping the configuration
  ulmare.modem.firmware:
    firmware: patch
    config: keep
    chdir: /srv/firmware/2024-05
    password: "{{ modem_password }}"

- name: Full image, run by the site's machine next to the modems
  ulmare.modem.firmware:
    firmware: image
    config: keep
    chdir: /srv/firmware/2024-05
    password: "{{ modem_password }}"
  delegate_to: "{{ site_machine }}"

- name: A wave of modems at once, in one ulmare-cli on the site machine
  ulmare.modem.firmware:
    firmware: image
    config: keep
    chdir: /srv/firmware/2024-05
    password: "{{ modem_password }}"
    modems: "{{ ansible_play_batch }}"
  run_once: true
  delegate_to: "{{ site_machine }}"
  register: wave
  failed_when: false

- name: Each modem's own result, changed and failed state
  ulmare.modem.wave_result:
    wave: "{{ wave }}"
  register: run

- name: Back up the configuration into a folder per modem
  ulmare.modem.firmware:
    firmware: "no"
    config: backup
    file: "/srv/backups/{{ inventory_hostname }}/TEcfg.bin"
    password: "{{ modem_password }}"
'''

RETURN = r'''
outcome:
  description:
    - C(success), C(failed-before-write), C(failed-after-write), C(missing-file), C(usage-error), C(failed),
      or another outcome a newer C(ulmare-cli) reports.
    - C(not-run) in check mode.
  returned: always
  type: str
  sample: success
exit_code:
  description: The exit code of C(ulmare-cli) (0 success, 2 usage error, 3 missing file, 4 failed before
    anything was written to the modem, 5 failed after it was written to).
  returned: when ulmare-cli ran
  type: int
  sample: 0
operation:
  description: The utility's operation code (11 backup, 12 restore, 21 and 22 patch, 31 and 32 full image).
  returned: always
  type: int
  sample: 31
msg:
  description: The run's closing message, or why it could not run.
  returned: always
  type: str
  sample: Upgrade Firmware Successfully
statuses:
  description: The status texts of the run in order (of a transfer's byte counts only the first and the last).
  returned: when ulmare-cli ran
  type: list
  elements: str
  sample: ["Connecting .....", "Connected.", "Upgrade firmware complete."]
messages:
  description: The closing messages of the run, each with its type (C(error) or C(information)).
  returned: when ulmare-cli ran
  type: list
  elements: dict
  sample: [{"type": "information", "text": "Upgrade Firmware Successfully"}]
mac:
  description: The modem's original MAC address, read before the image was written (full image operations);
    put it back with I(put_back) if the run failed after the write. Never the address of a modem the run
    stopped before writing (see I(mac_now)).
  returned: when the run read it and went on
  type: str
  sample: "02:1A:2B:3C:4D:5E"
mac_now:
  description: The MAC address the modem reported when the run stopped before writing (C(identity-conflict)),
    or that I(identify) read.
  returned: when the run read it and wrote nothing
  type: str
  sample: "02:00:00:00:00:01"
already_flashed:
  description: The journal's run that already flashed this file to this modem, when the module skipped the flash.
  returned: when a flash was skipped
  type: str
saved_configuration:
  description:
    - Where the modem's configuration was saved on the machine that ran the module, as an absolute path.
    - The full image keeping the configuration (operation 31) saves it before the upgrade; restore it from
      there if the run failed after the upgrade. A backup (operation 11) that succeeded saved it in I(file).
  returned: when operation 31 saved the configuration, or a backup succeeded
  type: str
  sample: /srv/firmware/2024-05/192.0.2.7/TEcfg.bin
file:
  description: The absolute path of the backup target or restore source.
  returned: with C(config=backup) or C(config=restore)
  type: str
host:
  description: The modem address the run talked to, as given.
  returned: always
  type: str
  sample: 192.0.2.7
cmd:
  description: The command line of C(ulmare-cli) (it never holds the password).
  returned: always
  type: list
  elements: str
stderr:
  description: What C(ulmare-cli) wrote to its standard error.
  returned: when ulmare-cli ran
  type: str
start:
  description: When the run started (local time, ISO 8601 with microseconds).
  returned: when ulmare-cli ran
  type: str
  sample: "2024-05-02T10:15:01.123456"
end:
  description: When the run ended.
  returned: when ulmare-cli ran
  type: str
seconds:
  description: The run's wall time in seconds.
  returned: when ulmare-cli ran
  type: float
  sample: 42.5
modems:
  description:
    - With I(modems), each modem's own result by its inventory name, with the keys above (I(start), I(end)
      and I(seconds) from that modem's own events) and C(failed).
  returned: with I(modems)
  type: dict
  sample: {"modem-1": {"outcome": "success", "changed": true, "failed": false, "host": "192.0.2.7"}}
'''

import calendar
import datetime
import hashlib
import json
import os
import re
import tempfile
import threading
import time

from ansible.module_utils.basic import AnsibleModule

# (firmware, config) -> the utility's operation code
OPERATIONS = {
    ('no', 'backup'): 11,
    ('no', 'restore'): 12,
    ('patch', 'keep'): 21,
    ('patch', 'default'): 22,
    ('image', 'keep'): 31,
    ('image', 'default'): 32,
}
WRITING_OPERATIONS = frozenset([12, 21, 22, 31, 32])
IMAGE_OPERATIONS = frozenset([31, 32])
PUT_BACK = 41
# The full image keeping the configuration saves the modem's configuration locally.
KEEPS_CONFIGURATION = 31
BACKUP = 11
FIRMWARE_FILES = {'patch': 'TEPatch.bin', 'image': 'TEImage.bin'}
SAVED_CONFIGURATION = 'TEcfg.bin'

EXIT_WRITTEN = 5
UPLOAD_STATUS = 'Upload Firmware '
# Operation 31 has the configuration on this machine once it moves on to the image.
SAVED_STATUS = 'Upgrade firmware.'
# What may differ between the modems of a wave.
MODEM_OPTIONS = ('host', 'ftp_port', 'telnet_port', 'user', 'password')
# The most modems one ulmare-cli runs at once (its --parallel).
BENCH_MOST = 64


class Refusal(Exception):
    """A reason not to run, found before anything is sent."""

    def __init__(self, msg, outcome='usage-error', operation=0):
        super(Refusal, self).__init__(msg)
        self.msg = msg
        self.outcome = outcome
        self.operation = operation


def find_any_case(folder, name):
    """The file of that name in folder, an exact match first, else one in any letter case."""
    exact = os.path.join(folder, name)
    if os.path.isfile(exact):
        return exact
    try:
        entries = os.listdir(folder)
    except OSError:
        return None
    for entry in sorted(entries):
        path = os.path.join(folder, entry)
        if entry.lower() == name.lower() and os.path.isfile(path):
            return path
    return None


def json_events(text):
    """The JSON objects of ulmare-cli's output, one a line; other lines are skipped."""
    for line in text.splitlines():
        line = line.strip()
        if not line.startswith('{'):
            continue
        try:
            event = json.loads(line)
        except ValueError:
            continue
        if isinstance(event, dict):
            yield event


def parse_events(text):
    """The JSON events of ulmare-cli; lines that are not JSON objects and unknown events are skipped."""
    statuses, messages, result = [], [], None
    for event in json_events(text):
        kind = event.get('event')
        if kind == 'status' and isinstance(event.get('text'), str):
            statuses.append(event['text'])
        elif kind == 'message' and isinstance(event.get('text'), str):
            messages.append({'type': str(event.get('type', '')), 'text': event['text']})
        elif kind == 'result':
            result = event
    return statuses, messages, result


def summarize(rc, stdout, stderr, operation):
    """What a run of ulmare-cli did, from its exit code and events."""
    statuses, messages, result = parse_events(stdout)
    result = result or {}
    outcome = result.get('outcome') if isinstance(result.get('outcome'), str) else None
    message = result.get('message') if isinstance(result.get('message'), str) else None
    reported = result.get('operation')
    if isinstance(reported, int) and not isinstance(reported, bool) and reported:
        operation = reported
    if outcome is None:
        # No result event: the program failed before it could say.
        outcome = 'success' if rc == 0 else 'failed'
        lines = [line for line in stderr.splitlines() if line.strip()]
        message = lines[-1] if lines else 'ulmare-cli ended with exit code %s and no result' % rc
    if message is None:
        message = messages[-1]['text'] if messages else ''
    # A block of an upload shows as a status: the modem was written to, whatever
    # the outcome is called (also one this module does not know yet).
    uploaded = any(s.startswith(UPLOAD_STATUS) for s in statuses)
    state = result.get('modemState')
    wrote = isinstance(state, str) and state not in ('', 'untouched')
    summary = {
        'changed': rc == EXIT_WRITTEN or (rc == 0 and operation in WRITING_OPERATIONS) or uploaded
        or (operation == PUT_BACK and wrote),
        'msg': message,
        'outcome': outcome,
        'exit_code': rc,
        'operation': operation,
        'statuses': statuses,
        'messages': messages,
    }
    if isinstance(result.get('mac'), str) and result['mac']:
        # What a run that stopped before writing read is the address the modem
        # holds now, which may be a factory one: never an original address.
        if outcome == 'identity-conflict' or operation == 0:
            summary['mac_now'] = result['mac']
        else:
            summary['mac'] = result['mac']
    return summary


def saved_configuration(stdout, summary, plan, host):
    """The absolute path of the configuration the run saved on this machine, or None."""
    result = parse_events(stdout)[2] or {}
    # ulmare-cli names it after a write without success; relative to its folder.
    named = result.get('savedConfiguration')
    if isinstance(named, str) and named:
        path = os.path.normpath(os.path.join(plan['chdir'], named))
        if os.path.isfile(path):
            return path
    if summary['operation'] == KEEPS_CONFIGURATION and SAVED_STATUS in summary['statuses']:
        return find_any_case(os.path.join(plan['chdir'], host), SAVED_CONFIGURATION)
    if summary['operation'] == BACKUP and summary['outcome'] == 'success' and plan['file'] \
            and os.path.isfile(plan['file']):
        return plan['file']
    return None


def timestamp(seconds):
    return datetime.datetime.fromtimestamp(seconds).isoformat(timespec='microseconds')


def event_seconds(event):
    """The time of an event of ulmare-cli (UTC, ISO 8601 with milliseconds) in seconds since the epoch, or None."""
    text = event.get('time')
    if not isinstance(text, str) or len(text) < 19:
        return None
    try:
        seconds = calendar.timegm(time.strptime(text[:19], '%Y-%m-%dT%H:%M:%S'))
    except ValueError:
        return None
    fraction = text[19:].rstrip('Z')
    if fraction.startswith('.') and fraction[1:].isdigit():
        seconds += float(fraction)
    return seconds


def plan_operation(p):
    """The operation the options ask for. Raises Refusal."""
    firmware = p['firmware']
    config = p['config']
    special = [name for name in ('put_back', 'identify') if p[name]]
    if special:
        if len(special) > 1 or firmware is not None or config is not None or p['file'] or p['unknown_config'] \
                or p['another_modem']:
            raise Refusal('%s goes without firmware, config, file, unknown_config, another_modem and the other '
                          'of put_back and identify' % special[0])
        return 41 if p['put_back'] else 0
    if firmware is None or config is None:
        raise Refusal('firmware and config are required (or put_back, or identify)')
    operation = OPERATIONS.get((firmware, config))
    if operation is None:
        if firmware == 'no':
            raise Refusal('firmware "no" goes only with config backup or restore')
        raise Refusal('firmware %s goes only with config keep or default' % firmware)
    return operation


def check_modem(p, operation):
    """What is refused of one modem's address, ports and login. Raises Refusal."""
    def refuse(msg):
        raise Refusal(msg, operation=operation)

    host = p['host']
    if not host:
        refuse('host missing (the action plugin takes it from the inventory)')
    # The address becomes a line of a hosts file and a folder name.
    if any(c.isspace() for c in host) or '#' in host or '/' in host or '\\' in host \
            or host in ('.', '..') or host.startswith('-'):
        refuse('not a modem address: %r' % (host,))
    for name in ('ftp_port', 'telnet_port'):
        if p[name] is not None and not 1 <= p[name] <= 65535:
            refuse('%s must be from 1 to 65535' % name)
    if p['password'] is not None and ('\n' in p['password'] or '\r' in p['password']):
        # ulmare-cli reads one line: the rest would be lost without a word.
        refuse('password must be a single line')
    if p['user'] is not None and ('\n' in p['user'] or '\r' in p['user']):
        refuse('user must be a single line')


def plan_run(p, get_bin_path, operation, wave=False):
    """Everything of the run that is not one modem's, checked before anything is sent. Raises Refusal."""
    def refuse(msg, outcome='usage-error'):
        raise Refusal(msg, outcome, operation)

    firmware = p['firmware']
    config = p['config']
    if p['timeout'] is not None and p['timeout'] < 0:
        refuse('timeout must be 0 or more seconds')
    if wave and config in ('backup', 'restore'):
        refuse('modems runs firmware operations, put_back and identify; a backup or a restore runs one modem '
               'a task, each with its own file')

    if p['cli']:
        cli = p['cli']
        if not (os.path.isfile(cli) and os.access(cli, os.X_OK)):
            refuse('ulmare-cli not found or not executable: %s' % cli, 'missing-file')
    else:
        cli = get_bin_path('ulmare-cli')
        if not cli:
            refuse('ulmare-cli not found in PATH (install the Ulmare package or set cli)', 'missing-file')

    chdir = os.path.abspath(p['chdir'] or os.getcwd())
    if not os.path.isdir(chdir):
        refuse('chdir is not a folder: %s' % chdir, 'missing-file')

    if firmware in FIRMWARE_FILES and not find_any_case(chdir, FIRMWARE_FILES[firmware]):
        refuse('missing file: %s in %s' % (FIRMWARE_FILES[firmware], chdir), 'missing-file')

    file = None
    if config in ('backup', 'restore'):
        if not p['file']:
            refuse('config %s needs file' % config)
        file = os.path.normpath(os.path.join(chdir, p['file']))
        if config == 'restore' and not os.path.isfile(file):
            refuse('missing file: %s' % file, 'missing-file')
        if config == 'backup' and os.path.isdir(file):
            refuse('file is a folder: %s' % file)
    elif p['file']:
        refuse('file goes only with config backup or restore')
    if p['unknown_config'] and config != 'restore':
        refuse('unknown_config goes only with config restore')
    if (p['another_modem'] or p['force']) and firmware != 'image':
        refuse('another_modem and force go only with firmware image')

    return {'operation': operation, 'cli': cli, 'chdir': chdir, 'file': file}


def validate(module):
    """Everything that can be refused is refused here, before anything is sent. Returns the plan."""
    p = module.params
    operation = 0
    try:
        operation = plan_operation(p)
        check_modem(p, operation)
        return plan_run(p, module.get_bin_path, operation)
    except Refusal as e:
        module.fail_json(msg=e.msg, operation=e.operation, outcome=e.outcome, host=p['host'], cmd=[])


def login_options(p):
    """What every run of ulmare-cli at this modem takes: the login and the ports."""
    options = []
    if p['user'] is not None:
        options += ['--user', p['user']]
    if p['password'] is not None:
        options.append('--password-stdin')
    if p['ftp_port'] is not None:
        options += ['--ftp-port', str(p['ftp_port'])]
    if p['telnet_port'] is not None:
        options += ['--telnet-port', str(p['telnet_port'])]
    if p['timeout'] is not None:
        options += ['--timeout', str(p['timeout'])]
    return options


def command(p, plan, hosts_file, parallel=1):
    """The command line for p's modem, or with hosts_file for the bench it lists, parallel at once."""
    if hosts_file:
        # Also a bench of one: ulmare-cli then keeps the configuration it saves
        # in chdir/HOST/, never in a file that a run for another modem shares.
        cmd = [plan['cli'], '--hosts', hosts_file, '--parallel', str(parallel)]
    else:
        cmd = [plan['cli'], '--host', p['host']]
    cmd.append('--json')
    if p['put_back']:
        cmd.append('--put-back')
    elif p['identify']:
        cmd.append('--identify')
    else:
        cmd += ['--firmware', p['firmware'], '--config', p['config']]
    if plan['file']:
        cmd.append(plan['file'])
    if p['unknown_config']:
        cmd.append('--unknown-config')
    if p['another_modem']:
        cmd.append('--another-modem')
    return cmd + login_options(p)


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(1 << 20), b''):
            digest.update(block)
    return digest.hexdigest()


def flashed_runs(module, plan, sha):
    """The journal's successful full images of the file with this SHA-256, by the modem's original MAC address."""
    rc, out, err = module.run_command([plan['cli'], 'history', '--json'], cwd=plan['chdir'])
    if rc != 0:
        return {}
    runs = {}
    for run in json_events(out):
        if run.get('event') != 'run' or run.get('verdict') != 'success':
            continue
        if run.get('operation') not in IMAGE_OPERATIONS:
            continue
        files = run.get('files') if isinstance(run.get('files'), list) else []
        if any(isinstance(f, dict) and f.get('remote') == FIRMWARE_FILES['image'] and f.get('sha256') == sha
               for f in files):
            runs.setdefault(str(run.get('originalMac', '')).upper(), run)
    return runs


def image_runs(module, plan):
    """The journal's successful full images of the image in chdir, by the modem's original MAC address."""
    image = find_any_case(plan['chdir'], FIRMWARE_FILES['image'])
    return flashed_runs(module, plan, sha256_of(image)) if image else {}


def already_flashed(module, plan, modems, runs):
    """For each (name, p) of modems that answers now as a modem to which the journal's runs (image_runs) flashed
    this very image: name -> (that run, the MAC address read). Reads the addresses with one run that writes
    nothing, and only when there is such a run at all."""
    if not runs:
        return {}
    p = modems[0][1]
    identify = dict(p, put_back=False, identify=True, another_modem=False, unknown_config=False)
    bench = dict(plan, file=None)
    hosts_file = write_hosts_file(module, [q['host'] for _, q in modems])
    run = run_cli(module, command(identify, bench, hosts_file, len(modems)), plan, p['password'])
    by_host = events_by_host(run['stdout'])
    found = {}
    for name, q in modems:
        events = by_host.get(q['host'], '')
        result = parse_events(events)[2] or {}
        mac = result.get('mac') if result.get('exitCode') == 0 and isinstance(result.get('mac'), str) else ''
        if mac and mac.upper() in runs:
            found[name] = (runs[mac.upper()], mac)
    return found


def skipped_flash(plan, mac, done, cmd):
    image = find_any_case(plan['chdir'], FIRMWARE_FILES['image'])
    return dict(
        changed=False, outcome='success', exit_code=0, mac=mac, already_flashed=done.get('run', ''),
        msg='%s (SHA-256 %s) was flashed with success to this modem (%s) at %s; nothing was sent '
            '(force: true flashes it again)'
            % (FIRMWARE_FILES['image'], sha256_of(image)[:12], mac, done.get('started', '?')),
        statuses=[], messages=[], cmd=cmd)


def run_cli(module, cmd, plan, password):
    started = time.time()
    # The password is the first line of standard input, never an argument.
    # (Its own newline, so that an empty password is still a line.)
    data = password + '\n' if password is not None else None
    rc, out, err = module.run_command(cmd, cwd=plan['chdir'], data=data, binary_data=True,
                                      encoding='utf-8', errors='surrogate_or_replace')
    ended = time.time()
    return {'rc': rc, 'stdout': out, 'stderr': err, 'started': started, 'ended': ended}


def write_hosts_file(module, hosts):
    handle, path = tempfile.mkstemp(prefix='ulmare-hosts-', suffix='.txt', dir=module.tmpdir)
    with os.fdopen(handle, 'w') as f:
        f.write(''.join(host + '\n' for host in hosts))
    return path


def events_by_host(stdout):
    """The lines of each modem's events in a bench's output, by the modem's address as the hosts file gave it;
    read once, however large the bench."""
    lines = {}
    for event in json_events(stdout):
        host = event.get('host')
        if isinstance(host, str):
            lines.setdefault(host, []).append(json.dumps(event))
    return dict((host, '\n'.join(found)) for host, found in lines.items())


def modem_result(plan, p, run, cmd, events, rc):
    """One modem's result from its events and exit code."""
    ret = {'host': p['host'], 'operation': plan['operation']}
    if plan['file']:
        ret['file'] = plan['file']
    ret.update(summarize(rc, events, run['stderr'], plan['operation']))
    times = [t for t in (event_seconds(e) for e in json_events(events)) if t is not None]
    started = min(times) if times else run['started']
    ended = max(times) if len(times) > 1 else run['ended']
    ret.update(
        cmd=cmd,
        stderr=run['stderr'],
        start=timestamp(started),
        end=timestamp(ended),
        seconds=round(ended - started, 3),
    )
    saved = saved_configuration(events, ret, plan, p['host'])
    if saved:
        ret['saved_configuration'] = saved
    return ret


def run_group(module, plan, modems, runs=None):
    """One bench of ulmare-cli for modems, a list of (name, params) that share their ports and login; runs: the
    journal's full images of this image (image_runs), for an image operation without force. Returns name ->
    result."""
    p = modems[0][1]
    results = {}
    shown = command(p, plan, 'HOSTS', len(modems))
    if plan['operation'] in IMAGE_OPERATIONS and not p['force']:
        # The same image, flashed with success to the modem that answers now: nothing to do.
        for name, (done, mac) in already_flashed(module, plan, modems, runs).items():
            results[name] = skipped_flash(plan, mac, done, shown)
            results[name].update(host=dict(modems)[name]['host'], operation=plan['operation'], failed=False)
    todo = [(name, q) for name, q in modems if name not in results]
    for attempt in (1, 2):
        if not todo:
            break
        hosts_file = write_hosts_file(module, [q['host'] for _, q in todo])
        cmd = command(p, plan, hosts_file, len(todo))
        run = run_cli(module, cmd, plan, p['password'])
        refused = refused_lines(run) if attempt == 1 else {}
        if not refused or len(refused) == len(todo) or not all(1 <= n <= len(todo) for n in refused):
            results.update(bench_results(plan, todo, run, cmd))
            break
        # Lines of the hosts file that ulmare-cli refused (a name that does not
        # resolve, a modem named twice) fail on their own; nothing was sent to
        # any modem, so the others run again without them.
        for number, message in refused.items():
            name, q = todo[number - 1]
            results[name] = refused_result(Refusal(message, 'usage-error', plan['operation']), q['host'], cmd)
        todo = [modem for number, modem in enumerate(todo, 1) if number not in refused]
    return results


HOSTS_FILE_LINE = re.compile(r'^(?:ulmare-cli: )?hosts file .*?, line (\d+): (.*)$')


def refused_lines(run):
    """The lines of the hosts file a bench refused before anything was sent, line number -> why; empty when it
    refused none or ran."""
    if run['rc'] != 2 or any(isinstance(e.get('host'), str) for e in json_events(run['stdout'])):
        return {}
    refused = {}
    for line in run['stderr'].splitlines():
        found = HOSTS_FILE_LINE.match(line.strip())
        if found:
            refused[int(found.group(1))] = found.group(2)
    return refused


def bench_results(plan, modems, run, cmd):
    """Each modem's result out of a bench's run: name -> result, for modems, a list of (name, params)."""
    results = {}
    by_host = events_by_host(run['stdout'])
    for name, q in modems:
        events = by_host.get(q['host'], '')
        result = parse_events(events)[2] or {}
        code = result.get('exitCode')
        # A modem without a result of its own shares the bench's exit code (a
        # usage error of the hosts file, a program that died).
        rc = code if isinstance(code, int) and not isinstance(code, bool) else run['rc']
        results[name] = modem_result(plan, q, run, cmd, events, rc)
        results[name]['failed'] = rc != 0
    return results


def benches(modems):
    """modems, a list of (name, params), as the benches that run them side by side: one for each set of ports
    and login, in the order of their first modem; a set larger than one ulmare-cli runs at once is shared
    out evenly between as few benches as hold it, so that every modem of the wave still runs at once."""
    groups = []
    for name, q in modems:
        key = tuple(q[k] for k in MODEM_OPTIONS[1:])
        for group_key, members in groups:
            if group_key == key:
                members.append((name, q))
                break
        else:
            groups.append((key, [(name, q)]))
    shared = []
    for _, members in groups:
        count = -(-len(members) // BENCH_MOST)
        size, larger = divmod(len(members), count)
        start = 0
        for i in range(count):
            end = start + size + (1 if i < larger else 0)
            shared.append(members[start:end])
            start = end
    return shared


def refused_result(e, host, cmd):
    return {'msg': e.msg, 'outcome': e.outcome, 'operation': e.operation, 'host': host, 'cmd': cmd,
            'changed': False, 'failed': True}


def run_wave(module):
    """The modems of a wave at once: one bench of ulmare-cli for each set of ports and login they share."""
    p = module.params
    names = [m['name'] for m in p['modems']]
    if len(set(names)) != len(names):
        module.fail_json(msg='modems names a modem twice', outcome='usage-error', operation=0, cmd=[])
    if p['host']:
        module.fail_json(msg='host goes without modems (each modem has its own)', outcome='usage-error',
                         operation=0, cmd=[])
    results = {}
    modems = []
    try:
        operation = plan_operation(p)
        plan = plan_run(p, module.get_bin_path, operation, wave=True)
    except Refusal as e:
        for m in p['modems']:
            results[m['name']] = refused_result(e, m['host'], [])
        plan = None
    if plan:
        for m in p['modems']:
            q = dict(p)
            q.update((key, m[key]) for key in MODEM_OPTIONS if m[key] is not None)
            try:
                check_modem(q, operation)
            except Refusal as e:
                results[m['name']] = refused_result(e, q['host'], [])
                continue
            modems.append((m['name'], q))

    # Made once, before the benches' threads share it.
    module.tmpdir
    groups = benches(modems)

    if module.check_mode:
        for members in groups:
            for name, q in members:
                results[name] = dict(changed=operation in WRITING_OPERATIONS, failed=False, outcome='not-run',
                                     msg='check mode: operation %d on %s would run' % (operation, q['host']),
                                     cmd=command(q, plan, 'HOSTS', len(members)), host=q['host'], operation=operation)
    else:
        # The journal is read once for the whole wave, before the benches start.
        runs = image_runs(module, plan) if operation in IMAGE_OPERATIONS and not p['force'] and groups else {}
        # Each set of ports and login is a bench of its own; they run side by side.
        outputs = [None] * len(groups)
        errors = []

        def run_one(i, members):
            try:
                outputs[i] = run_group(module, plan, members, runs)
            except Exception as e:  # reported for each of its modems, never lost with the thread
                errors.append(e)
                outputs[i] = dict((name, refused_result(Refusal('the wave could not run: %s' % e, 'failed',
                                                                operation), q['host'], [])) for name, q in members)
        threads = [threading.Thread(target=run_one, args=(i, members)) for i, members in enumerate(groups)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for output in outputs:
            results.update(output)

    ordered = dict((name, results[name]) for name in names)
    counts = {}
    for result in ordered.values():
        counts[result['outcome']] = counts.get(result['outcome'], 0) + 1
    msg = '%d modem%s: %s' % (len(names), '' if len(names) == 1 else 's',
                              ', '.join('%d %s' % (n, outcome) for outcome, n in sorted(counts.items())))
    ret = dict(changed=any(r['changed'] for r in ordered.values()), msg=msg, modems=ordered,
               operation=operation if plan else 0)
    if any(r['failed'] for r in ordered.values()):
        module.fail_json(**ret)
    module.exit_json(**ret)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            host=dict(type='str'),
            modems=dict(type='list', elements='dict', options=dict(
                name=dict(type='str', required=True),
                host=dict(type='str'),
                ftp_port=dict(type='int'),
                telnet_port=dict(type='int'),
                user=dict(type='str'),
                password=dict(type='str', no_log=True),
            )),
            firmware=dict(type='str', choices=['no', 'patch', 'image']),
            config=dict(type='str', choices=['keep', 'default', 'backup', 'restore']),
            put_back=dict(type='bool', default=False),
            identify=dict(type='bool', default=False),
            another_modem=dict(type='bool', default=False),
            force=dict(type='bool', default=False),
            file=dict(type='path'),
            unknown_config=dict(type='bool', default=False),
            user=dict(type='str'),
            password=dict(type='str', no_log=True),
            ftp_port=dict(type='int'),
            telnet_port=dict(type='int'),
            timeout=dict(type='int'),
            cli=dict(type='path'),
            chdir=dict(type='path'),
        ),
        supports_check_mode=True,
    )
    p = module.params
    if p['modems'] is not None:
        run_wave(module)
    plan = validate(module)
    operation = plan['operation']
    keeps_own_files = operation == KEEPS_CONFIGURATION
    shown = command(p, plan, 'HOSTS' if keeps_own_files else None)
    common = {'host': p['host'], 'operation': operation}
    if plan['file']:
        common['file'] = plan['file']

    backup_folder = os.path.dirname(plan['file']) if p['config'] == 'backup' else None
    if module.check_mode:
        msg = 'check mode: operation %d on %s would run' % (operation, p['host'])
        if backup_folder and not os.path.isdir(backup_folder):
            msg += '; %s would be created' % backup_folder
        module.exit_json(changed=operation in WRITING_OPERATIONS, msg=msg, outcome='not-run', cmd=shown, **common)

    if backup_folder and not os.path.isdir(backup_folder):
        try:
            os.makedirs(backup_folder)
        except OSError as e:
            module.fail_json(msg='cannot create %s: %s' % (backup_folder, e), outcome='missing-file',
                             cmd=shown, **common)

    # The same image, flashed with success to the modem that answers now: nothing to do.
    if operation in IMAGE_OPERATIONS and not p['force']:
        flashed = already_flashed(module, plan, [(p['host'], p)], image_runs(module, plan))
        if flashed:
            done, mac = flashed[p['host']]
            module.exit_json(**dict(skipped_flash(plan, mac, done, shown), **common))

    hosts_file = write_hosts_file(module, [p['host']]) if keeps_own_files else None
    cmd = command(p, plan, hosts_file)
    run = run_cli(module, cmd, plan, p['password'])

    ret = dict(common)
    ret.update(summarize(run['rc'], run['stdout'], run['stderr'], operation))
    ret.update(
        cmd=cmd,
        stderr=run['stderr'],
        start=timestamp(run['started']),
        end=timestamp(run['ended']),
        seconds=round(run['ended'] - run['started'], 3),
    )
    saved = saved_configuration(run['stdout'], ret, plan, p['host'])
    if saved:
        ret['saved_configuration'] = saved

    if ret['exit_code'] != 0:
        module.fail_json(**ret)
    module.exit_json(**ret)


if __name__ == '__main__':
    main()
