#!/usr/bin/python3
"""The Ansible collection against a fleet of six simulated modems on
127.0.1.1-6, the way an operator runs it: the rolling upgrade in waves of two,
each wave one ulmare-cli for all its modems, with one modem whose console
refuses the login, the configuration backup of the whole inventory, the
playbook's own failure budget ending a play (the modems it never reached
reported as not run), and check mode.
Ansible runs with a home, temporary folders and configuration of its own,
never the user's; everything talks to loopback only."""

import argparse
import ctypes
import json
import os
import re
import shutil
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PLAYBOOKS = os.path.join(ROOT, 'contrib', 'ansible', 'playbooks')
COLLECTIONS = os.path.join(ROOT, 'contrib', 'ansible')
COLLECTION = os.path.join(COLLECTIONS, 'ansible_collections', 'ulmare', 'modem')

PASSWORD = 'Fl33t-%d-Secret' % os.getpid()
FAULTY = 3                       # modem-3's console refuses every login
LOGIN_FAILED = 'Login modem fail!!\nCheck Username and Password!'
MODEMS = 6
ADDRESS = '127.0.1.%d'
MAC = '02:4D:00:00:00:%02X'

failures = []


def check(condition, text):
    if not condition:
        failures.append(text)
        print('FAIL: ' + text, flush=True)
    return condition


def die_with_parent():
    # A simulator must not outlive a test that was killed (a ctest timeout).
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def shared_ports(addresses, count=2):
    """count ports free on every address: the modems of a bench answer on the same ports, each at its address."""
    ports = []
    while len(ports) < count:
        probe = socket.socket()
        probe.bind((addresses[0], 0))
        port = probe.getsockname()[1]
        probe.close()
        try:
            for address in addresses:
                s = socket.socket()
                try:
                    s.bind((address, port))
                finally:
                    s.close()
        except OSError:
            continue
        if port not in ports:
            ports.append(port)
    return ports


class Simulator:
    def __init__(self, program, number, folder, faults, ports):
        self.number = number
        self.address = ADDRESS % number
        self.mac = MAC % number
        self.folder = folder
        os.makedirs(folder)
        # A configuration of its own, so a mix-up between modems shows.
        self.configuration = ('configuration of modem %d\n' % number).encode() + os.urandom(4096)
        with open(os.path.join(folder, 'TEcfg.bin'), 'wb') as f:
            f.write(self.configuration)
        self.log_path = folder + '.log'
        self.log = open(self.log_path, 'wb')
        self.process = subprocess.Popen(
            [program, '--address', self.address, '--ftp-port', str(ports[0]), '--telnet-port', str(ports[1]),
             '--password', PASSWORD, '--mac', self.mac, '--reboot-ms', '200', '--flash-ms', '300']
            + faults + [folder],
            stdout=subprocess.PIPE, stderr=self.log, preexec_fn=die_with_parent)
        line = self.process.stdout.readline().decode()
        ports = re.match(r'FTP port (\d+), console port (\d+)', line)
        if not ports:
            raise RuntimeError('simulator %d did not start: %r' % (number, line))
        self.ftp_port, self.telnet_port = int(ports.group(1)), int(ports.group(2))
        self.report = None

    def held(self, name):
        for entry in os.listdir(self.folder):
            if entry.lower() == name.lower():
                with open(os.path.join(self.folder, entry), 'rb') as f:
                    return f.read()
        return None

    def connections_logged(self):
        with open(self.log_path, 'rb') as f:
            return f.read().count(b'connection from')

    def stop(self):
        """Ends the simulator by its pid; returns the record it prints on exit."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            out, _ = self.process.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            out, _ = self.process.communicate()
        self.log.close()
        self.report = out.decode(errors='replace')
        return self.report


def ansible_environment(work):
    """Ansible with everything of its own under work: no user file is read or written."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(('ANSIBLE_', 'ULMARE_')) and k not in ('DISPLAY', 'WAYLAND_DISPLAY')}
    home = os.path.join(work, 'home')
    for d in ('home', 'ansible/tmp', 'ansible/remote', 'ansible/cp'):
        os.makedirs(os.path.join(work, d), exist_ok=True)
    config = os.path.join(work, 'ansible.cfg')
    with open(config, 'w') as f:
        f.write('[defaults]\nretry_files_enabled = False\ninterpreter_python = %s\n' % sys.executable)
    env.update({
        'HOME': home,
        'XDG_CONFIG_HOME': os.path.join(home, '.config'),
        'XDG_DATA_HOME': os.path.join(home, '.local', 'share'),
        'XDG_CACHE_HOME': os.path.join(home, '.cache'),
        # The journal of the test's own: what a modem already holds is what this test flashed.
        'XDG_STATE_HOME': os.path.join(home, '.local', 'state'),
        'TMPDIR': os.path.join(work, 'ansible', 'tmp'),
        'ANSIBLE_CONFIG': config,
        'ANSIBLE_HOME': os.path.join(work, 'ansible'),
        'ANSIBLE_LOCAL_TEMP': os.path.join(work, 'ansible', 'tmp'),
        'ANSIBLE_REMOTE_TEMP': os.path.join(work, 'ansible', 'remote'),
        'ANSIBLE_SSH_CONTROL_PATH_DIR': os.path.join(work, 'ansible', 'cp'),
        'ANSIBLE_COLLECTIONS_PATH': COLLECTIONS,
        'ANSIBLE_NOCOLOR': '1',
        # One line per result, also at -vvv.
        'ANSIBLE_CALLBACK_FORMAT_PRETTY': 'False',
        'ANSIBLE_DEPRECATION_WARNINGS': 'False',
        'ANSIBLE_PIPELINING': 'True',
        # Short waits of the engine for the simulators' short reboots.
        'ULMARE_TIME_SCALE': '0.1',
    })
    return env


def write_inventory(work, sims):
    path = os.path.join(work, 'inventory.yml')
    lines = ['all:', '  children:', '    modems:', '      vars:',
             '        ansible_connection: local',
             '        ansible_python_interpreter: "{{ ansible_playbook_python }}"',
             '      hosts:']
    for sim in sims:
        lines += ['        modem-%d:' % sim.number,
                  '          ansible_host: %s' % sim.address,
                  '          ulmare_ftp_port: %d' % sim.ftp_port,
                  '          ulmare_telnet_port: %d' % sim.telnet_port]
    # The machine near the modems of a multi-site fleet; its own address is
    # one no modem has, so a run that took it for the modem's shows.
    lines += ['    sites:', '      hosts:', '        site-a:',
              '          ansible_host: 127.0.0.1',
              '          ansible_connection: local',
              '          ansible_python_interpreter: "{{ ansible_playbook_python }}"']
    with open(path, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    return path


def playbook(env, work, name, extra, check_mode=False):
    secrets = os.path.join(work, 'secrets.yml')
    with open(secrets, 'w') as f:
        f.write('ulmare_password: "%s"\n' % PASSWORD)
    # -vvv: every result in full, the module's invocation included.
    cmd = ['ansible-playbook', '-vvv', '-i', os.path.join(work, 'inventory.yml'),
           os.path.join(PLAYBOOKS, name), '-e', '@' + secrets]
    for key, value in extra.items():
        cmd += ['-e', '%s=%s' % (key, value)]
    if check_mode:
        cmd.append('--check')
    started = time.time()
    run = subprocess.run(cmd, env=env, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         stdin=subprocess.DEVNULL, timeout=300)
    output = run.stdout.decode(errors='replace')
    print('== %s%s: exit %d in %.1f s' % (name, ' --check' if check_mode else '', run.returncode,
                                          time.time() - started))
    with open(os.path.join(work, 'output-%s.log' % name), 'a') as f:
        f.write(output)
    check(PASSWORD not in output, '%s: the password appears in the output' % name)
    return run.returncode, output


def read_report(path):
    if not check(os.path.isfile(path), 'no report at %s' % path):
        return []
    with open(path, 'rb') as f:
        text = f.read()
    check(PASSWORD.encode() not in text, 'the password appears in the report')
    return [json.loads(line) for line in text.decode().splitlines() if line.strip()]


def recap(output):
    """host -> (ok, changed, failed) from the PLAY RECAP."""
    counts = {}
    for m in re.finditer(r'^(\S+)\s+: ok=(\d+)\s+changed=(\d+)\s+unreachable=\d+\s+failed=(\d+)', output, re.M):
        counts[m.group(1)] = (int(m.group(2)), int(m.group(3)), int(m.group(4)))
    return counts


def task_results(output, task, status):
    """The results (host label, result) that one status line ('ok', 'fatal' ...) gave under each
    occurrence of the task's header."""
    found = []
    for section in re.split(r'^(?=TASK \[|PLAY )', output, flags=re.M):
        if section.startswith('TASK [%s]' % task):
            for m in re.finditer(r'^%s: \[([^]]+)\](?:: FAILED!)? => (\{.*\})$' % status, section, re.M):
                found.append((m.group(1), json.loads(m.group(2))))
    return found


def recap_tables(output):
    """The lines of each table the play printed at its end."""
    return [result['msg'] for _, result in task_results(output, 'Recap of every modem', 'ok')]


def table_rows(table):
    """inventory name -> the cells of its row in a recap table (which ends at the first empty line)."""
    rows = table[:table.index('')] if '' in table else table
    return {cells[0]: cells for cells in (line.split() for line in rows) if cells and cells[0].startswith('modem-')}


def stamp(text):
    return time.mktime(time.strptime(text.split('.')[0], '%Y-%m-%dT%H:%M:%S')) + float('0.' + text.split('.')[1])


def counting_cli(work, cli):
    """A ulmare-cli that notes each of its command lines in a file first; returns (its path, the file)."""
    log = os.path.join(work, 'cli-runs.txt')
    wrapper = os.path.join(work, 'ulmare-cli')
    with open(wrapper, 'w') as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >> %s\nexec %s "$@"\n' % (shlex.quote(log), shlex.quote(cli)))
    os.chmod(wrapper, 0o755)
    return wrapper, log


def cli_runs(log):
    """The command lines ulmare-cli ran with since the last call, emptying the file."""
    if not os.path.exists(log):
        return []
    with open(log) as f:
        runs = f.read().splitlines()
    os.remove(log)
    return runs


def bench_sizes(runs, kind):
    """The --parallel of each run of that kind ('--firmware', '--identify')."""
    return [int(run.split('--parallel ')[1].split()[0]) for run in runs if kind in run.split() and '--hosts' in run]


def own_results(output, status):
    """host -> result of the task that gives each modem its own result, for one status line ('changed' ...)."""
    return dict(task_results(output, "Each modem's own result, counted against the budget", status))


def check_waves(lines, size):
    """Each wave of `size` modems ran together, and after the one before had ended."""
    by_name = {line['inventory_name']: line for line in lines}
    names = ['modem-%d' % n for n in range(1, MODEMS + 1) if 'modem-%d' % n in by_name]
    waves = [names[i:i + size] for i in range(0, len(names), size)]
    spans = [[(stamp(by_name[n]['start']), stamp(by_name[n]['end'])) for n in wave] for wave in waves]
    for i, wave in enumerate(spans):
        check(max(s for s, _ in wave) < min(e for _, e in wave),
              'wave %d (%s) did not run its modems at the same time: %s' % (i + 1, waves[i], wave))
        if i:
            check(max(e for _, e in spans[i - 1]) <= min(s for s, _ in wave),
                  'wave %d started before wave %d ended' % (i + 1, i))
    return waves


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--cli', required=True)
    parser.add_argument('--sim', required=True)
    parser.add_argument('--keep', action='store_true', help='keep the work folder')
    args = parser.parse_args()
    args.cli, args.sim = os.path.abspath(args.cli), os.path.abspath(args.sim)

    if not shutil.which('ansible-playbook'):
        print('ansible-playbook not found: scripts/setup installs ansible-core')
        return 1

    work = tempfile.mkdtemp(prefix='ulmare-fleet-')
    sims = []
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    began = time.time()
    try:
        env = ansible_environment(work)
        pc = os.path.join(work, 'pc')
        subprocess.run([args.sim, '--make-demo-files', pc], check=True)
        with open(os.path.join(pc, 'TEImage.bin'), 'rb') as f:
            image = f.read()
        # One pair of ports for all, as on a bench: a wave is one ulmare-cli.
        ports = shared_ports([ADDRESS % n for n in range(1, MODEMS + 1)])
        for n in range(1, MODEMS + 1):
            sims.append(Simulator(args.sim, n, os.path.join(work, 'modem-%d' % n),
                                  ['--fault-console-login'] if n == FAULTY else [], ports))
        write_inventory(work, sims)
        cli, runs_log = counting_cli(work, args.cli)
        upgrade = {'ulmare_firmware': 'image', 'ulmare_config': 'keep', 'ulmare_firmware_dir': pc,
                   'ulmare_cli': cli, 'ulmare_serial': 2}

        # Check mode (in one wave, for speed): every modem would change, none is
        # contacted, nothing is written.
        report = os.path.join(work, 'check.jsonl')
        rc, output = playbook(env, work, 'rolling_upgrade.yml',
                              dict(upgrade, ulmare_report=report, ulmare_serial=MODEMS), check_mode=True)
        check(rc == 0, 'check mode failed:\n' + output)
        check(sum(s.connections_logged() for s in sims) == 0, 'check mode contacted a modem')
        check(not any(os.path.isdir(os.path.join(pc, s.address)) for s in sims), 'check mode wrote a folder')
        check(cli_runs(runs_log) == [], 'check mode started ulmare-cli')
        would = own_results(output, 'changed')
        check(sorted(would) == ['modem-%d' % n for n in range(1, MODEMS + 1)]
              and all(r['outcome'] == 'not-run' and r['msg'].startswith('check mode: operation 31 on 127.0.1.')
                      for r in would.values()),
              'check mode: the modems that would change: %s' % would)
        rc, output = playbook(env, work, 'rolling_upgrade.yml',
                              dict(upgrade, ulmare_report=report, ulmare_firmware_dir=work, ulmare_serial=MODEMS),
                              check_mode=True)
        refused = own_results(output, 'fatal')
        check(rc != 0 and sorted(refused) == ['modem-%d' % n for n in range(1, MODEMS + 1)]
              and all(r['outcome'] == 'missing-file' and r['msg'].startswith('missing file: TEImage.bin in ')
                      for r in refused.values()),
              'check mode did not refuse a missing firmware file:\n' + output)

        # 1. The rolling upgrade, two at a time, with a budget the faulty modem stays within.
        report = os.path.join(work, 'upgrade.jsonl')
        rc, output = playbook(env, work, 'rolling_upgrade.yml',
                              dict(upgrade, ulmare_report=report, ulmare_max_fail_percentage=50))
        check(rc == 2, 'rolling upgrade: exit %d, not 2 (one modem failed)' % rc)
        counts = recap(output)
        check(counts.get('modem-%d' % FAULTY, (0, 0, 0))[2] == 1, 'modem-%d not failed in the recap' % FAULTY)
        check(all(counts.get('modem-%d' % s.number, (0, 0, 1))[2] == 0 for s in sims if s.number != FAULTY),
              'a good modem failed: %s' % counts)
        # Each wave was one ulmare-cli for both its modems. The first wave read no
        # address (the journal knew no modem with this image yet); each later
        # wave read its modems' addresses in one run, none of them flashed before.
        runs = cli_runs(runs_log)
        check(bench_sizes(runs, '--firmware') == [2, 2, 2] and bench_sizes(runs, '--identify') == [2, 2]
              and len(runs) == 5 + runs.count('history --json'),
              'rolling upgrade: ulmare-cli ran %s' % runs)
        # Each modem's own result: the good ones changed, the faulty one failed with its own message.
        changed, failed = own_results(output, 'changed'), own_results(output, 'fatal')
        check(sorted(changed) == ['modem-%d' % s.number for s in sims if s.number != FAULTY],
              'rolling upgrade: changed modems %s' % sorted(changed))
        faulty = failed.get('modem-%d' % FAULTY, {})
        check(list(failed) == ['modem-%d' % FAULTY] and faulty.get('outcome') == 'failed-before-write'
              and faulty.get('msg') == LOGIN_FAILED and faulty.get('host') == ADDRESS % FAULTY
              and faulty.get('exit_code') == 4 and not faulty.get('changed'),
              'rolling upgrade: the failed modems: %s' % failed)
        check(all(r.get('mac') == MAC % int(name.split('-')[1]) and r.get('exit_code') == 0
                  and r.get('saved_configuration') == os.path.join(pc, r.get('host', ''), 'TEcfg.bin')
                  for name, r in changed.items()),
              'rolling upgrade: the good modems\' own results: %s' % changed)
        check(len(re.findall(r'^fatal: .*Login modem fail', output, re.M)) == 1,
              'the faulty modem\'s failure is not printed exactly once')
        tables = recap_tables(output)
        check(len(tables) == 1, 'rolling upgrade: %d recap tables, not 1' % len(tables))
        table = tables[0] if tables else []
        rows = table_rows(table)
        lines = read_report(report)
        check(len(lines) == MODEMS, 'report lists %d lines, not %d' % (len(lines), MODEMS))
        by_name = {line['inventory_name']: line for line in lines}
        for sim in sims:
            line = by_name.get('modem-%d' % sim.number, {})
            check(line.get('address') == sim.address, 'report: address of modem-%d: %r' % (sim.number, line))
            # The faulty modem's run ended before it could read the MAC address.
            mac = '' if sim.number == FAULTY else sim.mac
            check(line.get('original_mac') == mac, 'report: MAC of modem-%d: %r' % (sim.number, line.get('original_mac')))
            row = rows.get('modem-%d' % sim.number, [])
            check(row[1:3] == [sim.address, line.get('outcome')] and row[3] == (mac or '-'),
                  'recap table: modem-%d: %r' % (sim.number, row))
            if sim.number == FAULTY:
                check(line.get('outcome') == 'failed-before-write' and line.get('message') == LOGIN_FAILED,
                      'report: the faulty modem: %r' % line)
                check(line.get('saved_configuration') == '', 'report: the faulty modem saved %r' % line)
                check(sim.held('TEImage.bin') is None, 'the faulty modem got the image')
                # Under the table, the message as lines of text.
                title = 'modem-%d (%s): failed-before-write' % (sim.number, sim.address)
                at = table.index(title) + 1 if title in table else len(table)
                check(table[at:at + 2] == ['  ' + text for text in LOGIN_FAILED.split('\n')],
                      'recap table: the faulty modem\'s message: %r' % table)
            else:
                check(line.get('outcome') == 'success', 'report: modem-%d: %r' % (sim.number, line))
                check(sim.held('TEImage.bin') == image, 'modem-%d does not hold the image' % sim.number)
                saved = os.path.join(pc, sim.address, 'TEcfg.bin')
                check(line.get('saved_configuration') == saved and row[-1] == saved,
                      'report: saved configuration of modem-%d: %r' % (sim.number, line.get('saved_configuration')))
                check(os.path.isfile(saved) and open(saved, 'rb').read() == sim.configuration,
                      'the configuration saved for modem-%d is not its own' % sim.number)
        waves = check_waves(lines, 2)
        check(len(waves) == 3, 'waves: %s' % waves)

        # 2. The backup of the whole inventory, run by a site machine the tasks are
        # delegated to: one folder per modem, each with what its modem holds.
        backups = os.path.join(work, 'backups')
        report = os.path.join(work, 'backup.jsonl')
        rc, output = playbook(env, work, 'backup_configuration.yml',
                              {'ulmare_backup_dir': backups, 'ulmare_cli': args.cli, 'ulmare_report': report,
                               'ulmare_site_machine': 'site-a'})
        check(rc == 0, 'backup: exit %d:\n%s' % (rc, output))
        check(len(re.findall(r'^ok: \[modem-\d+ -> site-a[](]', output, re.M)) == MODEMS,
              'backup: not every run was delegated to site-a')
        folders = sorted(os.listdir(backups)) if os.path.isdir(backups) else []
        check(folders == sorted('modem-%d' % s.number for s in sims), 'backup folders: %s' % folders)
        for sim in sims:
            folder = os.path.join(backups, 'modem-%d' % sim.number)
            files = os.listdir(folder) if os.path.isdir(folder) else []
            if check(files == ['TEcfg.bin'], 'backup of modem-%d: %s' % (sim.number, files)):
                with open(os.path.join(folder, 'TEcfg.bin'), 'rb') as f:
                    check(f.read() == sim.held('TEcfg.bin'), 'backup of modem-%d differs from the modem' % sim.number)
        lines = read_report(report)
        check(sorted((line['address'], line['outcome'], line['saved_configuration']) for line in lines)
              == sorted((s.address, 'success', os.path.join(backups, 'modem-%d' % s.number, 'TEcfg.bin')) for s in sims),
              'backup report: %s' % lines)
        check(len(recap_tables(output)) == 1, 'backup: no recap table at the end')

        # 3. The playbook's own waves and failure budget (2 and 25 %): the faulty modem's
        # wave ends the play, the last wave is never attempted, and still every modem
        # is in the recap, the table and the report.
        # Run again on the first play's report: it is appended to, never written over, and the
        # modems that already hold this very image are not flashed again.
        first_lines = read_report(os.path.join(work, 'upgrade.jsonl'))
        report = os.path.join(work, 'upgrade.jsonl')
        defaults = {k: v for k, v in upgrade.items() if k != 'ulmare_serial'}
        rc, output = playbook(env, work, 'rolling_upgrade.yml', dict(defaults, ulmare_report=report))
        check(rc == 2, 'budget: exit %d' % rc)
        # Each wave read its modems' addresses in one run; only the faulty modem,
        # which could not be read, was sent the image again.
        runs = cli_runs(runs_log)
        check(bench_sizes(runs, '--identify') == [2, 2] and bench_sizes(runs, '--firmware') == [1],
              'budget: ulmare-cli ran %s' % runs)
        never = ['modem-5', 'modem-6']
        counts = recap(output)
        check(sorted(counts) == ['modem-%d' % n for n in range(1, MODEMS + 1)], 'budget: recap lists %s' % sorted(counts))
        check(all(counts.get(name, (0, 1, 1))[1:] == (0, 0) for name in never),
              'budget: a modem never attempted changed or failed: %s' % counts)
        lines = read_report(report)
        check(lines[:MODEMS] == first_lines, 'budget: the first play\'s report lines were not kept: %s' % lines[:MODEMS])
        lines = lines[MODEMS:]
        by_name = {line['inventory_name']: line for line in lines}
        check([line['inventory_name'] for line in lines] == ['modem-%d' % n for n in range(1, MODEMS + 1)],
              'budget: report lists %s' % [line['inventory_name'] for line in lines])
        for name in ('modem-1', 'modem-2', 'modem-4'):
            check(by_name.get(name, {}).get('message', '').startswith('TEImage.bin (SHA-256 ')
                  and 'nothing was sent' in by_name.get(name, {}).get('message', ''),
                  'budget: %s was not reported as already flashed: %r' % (name, by_name.get(name)))
        check([by_name.get(name, {}).get('outcome') for name in sorted(by_name)]
              == ['success', 'success', 'failed-before-write', 'success', 'not-run', 'not-run'],
              'budget: outcomes %s' % [(line['inventory_name'], line['outcome']) for line in lines])
        for sim in sims[4:]:
            line = by_name.get('modem-%d' % sim.number, {})
            check(line.get('address') == sim.address and line.get('start') == '' and line.get('seconds') is None,
                  'budget: the never attempted modem-%d: %r' % (sim.number, line))
        tables = recap_tables(output)
        check(len(tables) == 1, 'budget: %d recap tables, not 1' % len(tables))
        rows = table_rows(tables[0] if tables else [])
        check([rows.get('modem-%d' % n, ['', '', ''])[2] for n in range(1, MODEMS + 1)]
              == [by_name.get('modem-%d' % n, {}).get('outcome') for n in range(1, MODEMS + 1)],
              'budget: the recap table %r' % (tables[0] if tables else None))

        # The simulators' own records: image uploads per modem over the two upgrades; the
        # second never flashed a modem that already held the image.
        expected = {1: 1, 2: 1, 3: 0, 4: 1, 5: 1, 6: 1}
        for sim in sims:
            record = sim.stop()
            uploads = record.count('TEImage.bin (%d bytes)' % len(image))
            check(uploads == expected[sim.number],
                  'modem-%d recorded %d image uploads, not %d' % (sim.number, uploads, expected[sim.number]))
    finally:
        for sim in sims:
            sim.stop()
        print('fleet test: %.1f s' % (time.time() - began))
        if args.keep or failures:
            print('work folder kept: ' + work)
        else:
            shutil.rmtree(work, ignore_errors=True)

    if failures:
        print('%d check(s) failed' % len(failures))
        return 1
    print('all checks passed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
