#!/usr/bin/python3
"""ulmare.modem.firmware's reading of ulmare-cli: events, outcomes and the
command line, including events and outcomes a newer ulmare-cli may add."""

import runpy
import shutil
import sys
import tempfile
import types
import json
import os
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
MODULE = os.path.join(HERE, '..', '..', 'contrib', 'ansible', 'ansible_collections', 'ulmare', 'modem',
                      'plugins', 'modules', 'firmware.py')

firmware = types.SimpleNamespace(**runpy.run_path(MODULE, run_name='ulmare_firmware'))


def events(*objects):
    return '\n'.join(o if isinstance(o, str) else json.dumps(o) for o in objects) + '\n'


def status(text):
    return {'event': 'status', 'text': text}


def result(outcome, code, operation, message, **extra):
    return dict({'event': 'result', 'outcome': outcome, 'exitCode': code, 'operation': operation,
                 'message': message}, **extra)


UPLOAD = status('Upload Firmware 1460 bytes of 700041 bytes')


class Summary(unittest.TestCase):
    def test_outcomes(self):
        # rc, events, expected (changed, outcome, msg)
        cases = [
            ('patch done', 0,
             events(status('Connecting .....'), UPLOAD, {'event': 'message', 'type': 'information',
                                                         'text': 'Upgrade Firmware Successfully'},
                    result('success', 0, 21, 'Upgrade Firmware Successfully')),
             (True, 'success', 'Upgrade Firmware Successfully')),
            ('backup done: nothing written to the modem', 0,
             events(status('Backup configuration.'), result('success', 0, 11, 'Backup Configuration Successfully')),
             (False, 'success', 'Backup Configuration Successfully')),
            ('login refused', 4,
             events(status('Login modem fail!'), result('failed-before-write', 4, 31,
                                                        'Login modem fail!!\nCheck Username and Password!')),
             (False, 'failed-before-write', 'Login modem fail!!\nCheck Username and Password!')),
            ('failed after the write', 5,
             events(UPLOAD, result('failed-after-write', 5, 22, 'Connection Timeout!! \nRestore to default fail!')),
             (True, 'failed-after-write', 'Connection Timeout!! \nRestore to default fail!')),
            ('an outcome this module does not know, after an upload', 6,
             events(UPLOAD, {'event': 'deadline', 'seconds': 900}, result('timed-out', 6, 21, 'time limit reached')),
             (True, 'timed-out', 'time limit reached')),
            ('an outcome this module does not know, before any upload', 6,
             events(status('Connecting .....'), result('timed-out', 6, 21, 'time limit reached')),
             (False, 'timed-out', 'time limit reached')),
            ('usage error without a result event', 2, '',
             (False, 'failed', 'ulmare-cli: unknown option: --timeout')),
        ]
        for name, rc, out, (changed, outcome, msg) in cases:
            with self.subTest(name):
                s = firmware.summarize(rc, out, 'ulmare-cli: unknown option: --timeout\n', 0)
                self.assertEqual((s['changed'], s['outcome'], s['msg'], s['exit_code']), (changed, outcome, msg, rc))

    def test_unknown_events_and_lines_are_skipped(self):
        out = events('progress 10%', '[1, 2]', '{"event": "status", "text": 7}', '{broken',
                     {'event': 'status', 'text': 'Connecting .....', 'host': '127.0.1.1'},
                     {'event': 'heartbeat'}, {'text': 'no event'},
                     {'event': 'status', 'text': 'Connected.'},
                     {'event': 'message', 'type': 'error', 'text': 'Error 530: Login incorrect.'},
                     result('failed-before-write', 4, 21, '530 Login incorrect.', mac=17),
                     {'event': 'summary', 'modems': 1, 'failed': ['127.0.1.1'], 'exitCode': 4})
        s = firmware.summarize(4, out, '', 21)
        self.assertEqual(s['statuses'], ['Connecting .....', 'Connected.'])
        self.assertEqual(s['messages'], [{'type': 'error', 'text': 'Error 530: Login incorrect.'}])
        self.assertNotIn('mac', s)
        self.assertEqual(s['operation'], 21)

    def test_mac_address_when_read(self):
        s = firmware.summarize(0, events(result('success', 0, 32, 'ok', mac='02:1A:2B:3C:4D:5E')), '', 32)
        self.assertEqual(s['mac'], '02:1A:2B:3C:4D:5E')
        self.assertNotIn('mac', firmware.summarize(0, events(result('success', 0, 21, 'ok')), '', 21))
        # A run stopped before writing read what the modem holds now, never its original address.
        s = firmware.summarize(7, events(result('identity-conflict', 7, 32, 'no', mac='02:00:00:00:00:01')), '', 32)
        self.assertEqual(s['mac_now'], '02:00:00:00:00:01')
        self.assertNotIn('mac', s)


class SavedConfiguration(unittest.TestCase):
    """Where the run left the modem's configuration, as an absolute path on the machine that ran it."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='ulmare-saved-')
        self.addCleanup(shutil.rmtree, self.folder)
        os.makedirs(os.path.join(self.folder, '127.0.1.1'))
        self.saved = os.path.join(self.folder, '127.0.1.1', 'TEcfg.bin')
        with open(self.saved, 'wb') as f:
            f.write(b'configuration')

    def saved_by(self, stdout, operation, file=None):
        plan = {'chdir': self.folder, 'file': file}
        rc = 0 if '"success"' in stdout else 5
        return firmware.saved_configuration(stdout, firmware.summarize(rc, stdout, '', operation), plan, '127.0.1.1')

    def test_named_by_ulmare_cli_after_a_write_without_success(self):
        out = events(UPLOAD, result('failed-after-write', 5, 31, 'Connection Timeout!!',
                                    savedConfiguration='./127.0.1.1/TEcfg.bin'))
        self.assertEqual(self.saved_by(out, 31), self.saved)

    def test_full_image_keeping_the_configuration(self):
        out = events(status('Upgrade firmware.'), result('success', 0, 31, 'Upgrade Firmware Successfully'))
        self.assertEqual(self.saved_by(out, 31), self.saved)
        # Before the image, nothing was saved yet.
        out = events(status('Connecting .....'), result('failed-before-write', 4, 31, 'Login modem fail!!'))
        self.assertIsNone(self.saved_by(out, 31))

    def test_backup_only_when_it_succeeded(self):
        ok = events(result('success', 0, 11, 'Backup Configuration Successfully'))
        self.assertEqual(self.saved_by(ok, 11, self.saved), self.saved)
        failed = events(result('failed-before-write', 4, 11, 'Login modem fail!!'))
        self.assertIsNone(self.saved_by(failed, 11, self.saved))


def modem(**params):
    """The module's parameters for one modem."""
    return dict({'host': '127.0.1.1', 'firmware': 'patch', 'config': 'keep', 'file': None,
                 'user': None, 'password': None, 'ftp_port': None, 'telnet_port': None,
                 'timeout': None, 'cli': None, 'chdir': None, 'unknown_config': False,
                 'put_back': False, 'identify': False, 'another_modem': False, 'force': False,
                 'modems': None}, **params)


class CommandLine(unittest.TestCase):
    plan = {'cli': '/usr/bin/ulmare-cli', 'chdir': '/srv', 'file': None, 'operation': 21}

    def test_password_only_on_standard_input(self):
        cmd = firmware.command(modem(password='s3cret-Pw', user='adsl'), self.plan, None)
        self.assertIn('--password-stdin', cmd)
        self.assertFalse([a for a in cmd if 's3cret-Pw' in a])
        self.assertNotIn('--password-stdin', firmware.command(modem(), self.plan, None))

    def test_timeout_only_when_set(self):
        self.assertNotIn('--timeout', firmware.command(modem(), self.plan, None))
        cmd = firmware.command(modem(timeout=900), self.plan, None)
        self.assertEqual(cmd[cmd.index('--timeout') + 1], '900')
        cmd = firmware.command(modem(timeout=0), self.plan, None)
        self.assertEqual(cmd[cmd.index('--timeout') + 1], '0')

    def test_unknown_configuration_only_when_asked(self):
        plan = dict(self.plan, file='/srv/mine.bin', operation=12)
        restore = {'firmware': 'no', 'config': 'restore', 'file': 'mine.bin'}
        self.assertNotIn('--unknown-config', firmware.command(modem(**restore), plan, None))
        cmd = firmware.command(modem(unknown_config=True, **restore), plan, None)
        self.assertEqual(cmd[cmd.index('--unknown-config') - 1], '/srv/mine.bin')

    def test_put_back_identify_and_another_modem(self):
        cmd = firmware.command(modem(put_back=True, firmware=None, config=None), self.plan, None)
        self.assertIn('--put-back', cmd)
        self.assertNotIn('--firmware', cmd)
        cmd = firmware.command(modem(identify=True, firmware=None, config=None), self.plan, None)
        self.assertIn('--identify', cmd)
        self.assertNotIn('--config', cmd)
        cmd = firmware.command(modem(another_modem=True, firmware='image'), self.plan, None)
        self.assertEqual(cmd[cmd.index('--another-modem') - 2:cmd.index('--another-modem')], ['--config', 'keep'])

    def test_one_modem_or_a_bench_of_one(self):
        cmd = firmware.command(modem(), self.plan, None)
        self.assertEqual(cmd[:3], ['/usr/bin/ulmare-cli', '--host', '127.0.1.1'])
        cmd = firmware.command(modem(firmware='image'), self.plan, '/tmp/hosts.txt')
        self.assertEqual(cmd[:5], ['/usr/bin/ulmare-cli', '--hosts', '/tmp/hosts.txt', '--parallel', '1'])
        self.assertNotIn('--host', cmd)


WAVE = types.SimpleNamespace(**runpy.run_path(os.path.join(os.path.dirname(MODULE), '..', 'module_utils', 'wave.py'),
                                              run_name='ulmare_wave'))


def at(host, seconds, event):
    """An event of host in a bench's output, at 10:00:00 UTC plus seconds."""
    return dict(event, host=host, time='2024-05-02T10:00:%06.3fZ' % seconds)


class Wave(unittest.TestCase):
    """A wave of modems as one bench of ulmare-cli: each modem's own result out of the bench's output."""

    plan = {'cli': '/usr/bin/ulmare-cli', 'chdir': '/nonexistent', 'file': None, 'operation': 31}

    def test_each_modem_gets_its_own_result_from_the_bench(self):
        out = events(
            at('127.0.1.1', 1.0, status('Connecting .....')),
            at('127.0.1.2', 1.5, status('Connecting .....')),
            at('127.0.1.1', 2.0, UPLOAD),
            at('127.0.1.2', 3.0, status('Login modem fail!')),
            at('127.0.1.2', 3.25, result('failed-before-write', 4, 31, 'Login modem fail!!\nCheck Username and Password!')),
            at('127.0.1.1', 9.5, result('success', 0, 31, 'Upgrade Firmware Successfully', mac='02:4D:00:00:00:01')),
            {'event': 'summary', 'modems': 3, 'exitCode': 4, 'time': '2024-05-02T10:00:10.000Z'})
        run = {'rc': 4, 'stdout': out, 'stderr': '', 'started': 0.0, 'ended': 20.0}
        modems = [('modem-%d' % n, modem(host='127.0.1.%d' % n)) for n in (1, 2, 3)]
        got = firmware.bench_results(self.plan, modems, run, ['ulmare-cli', '--hosts', 'FILE'])
        # modem, changed, failed, outcome, exit code, MAC address, seconds
        expected = [
            ('modem-1', True, False, 'success', 0, '02:4D:00:00:00:01', 8.5),
            ('modem-2', False, True, 'failed-before-write', 4, None, 1.75),
            # No event of its own: the bench's exit code, its whole time.
            ('modem-3', False, True, 'failed', 4, None, 20.0),
        ]
        for name, changed, failed, outcome, code, mac, seconds in expected:
            with self.subTest(name):
                r = got[name]
                self.assertEqual((r['changed'], r['failed'], r['outcome'], r['exit_code'], r.get('mac'), r['seconds']),
                                 (changed, failed, outcome, code, mac, seconds))
        # Statuses of one modem never show in another's result.
        self.assertEqual(got['modem-1']['statuses'], ['Connecting .....', UPLOAD['text']])
        self.assertEqual(got['modem-2']['statuses'], ['Connecting .....', 'Login modem fail!'])
        self.assertEqual(got['modem-2']['msg'], 'Login modem fail!!\nCheck Username and Password!')

    def test_one_bench_for_each_set_of_ports_and_login(self):
        same = modem(ftp_port=2121, telnet_port=2323, password='pw')
        modems = [('a', dict(same, host='127.0.1.1')), ('b', dict(same, host='127.0.1.2', ftp_port=21)),
                  ('c', dict(same, host='127.0.1.3')), ('d', dict(same, host='127.0.1.4', password='other')),
                  ('e', dict(same, host='127.0.1.5', ftp_port=21))]
        self.assertEqual([[name for name, _ in bench] for bench in firmware.benches(modems)],
                         [['a', 'c'], ['b', 'e'], ['d']])

    def test_a_wave_larger_than_one_bench_runs_all_at_once(self):
        # modems, the sizes of the benches side by side (ulmare-cli runs at most 64 at once)
        for count, sizes in [(1, [1]), (64, [64]), (65, [33, 32]), (130, [44, 43, 43]), (250, [63, 63, 62, 62])]:
            with self.subTest(count=count):
                modems = [('m%d' % n, modem(host='127.0.2.%d' % n)) for n in range(count)]
                got = firmware.benches(modems)
                self.assertEqual([len(bench) for bench in got], sizes)
                self.assertEqual([name for bench in got for name, _ in bench], [name for name, _ in modems])

    def test_the_bench_command_runs_every_modem_at_once(self):
        cmd = firmware.command(modem(firmware='image', password='pw'), self.plan, '/tmp/hosts.txt', 64)
        self.assertEqual(cmd[:6], ['/usr/bin/ulmare-cli', '--hosts', '/tmp/hosts.txt', '--parallel', '64', '--json'])
        self.assertIn('--password-stdin', cmd)

    def test_a_hosts_file_line_refused_fails_alone(self):
        """A modem whose name does not resolve, or a modem named twice, fails on its own; the bench runs again
        without it, as ulmare-cli sent nothing to any modem."""
        work = tempfile.mkdtemp(prefix='ulmare-wave-')
        self.addCleanup(shutil.rmtree, work)

        class Bench:
            tmpdir = work
            hosts_files = []

            def run_command(self, cmd, **kwargs):
                with open(cmd[cmd.index('--hosts') + 1]) as f:
                    hosts = f.read().split()
                self.hosts_files.append(hosts)
                if 'nowhere.invalid' in hosts or hosts.count('127.0.1.1') > 1:
                    return 2, events(result('usage-error', 2, 0, 'hosts file ...')), ''.join(
                        'ulmare-cli: hosts file %s, line %d: %s\n' % (cmd[2], n, why) for n, why in
                        [(2, 'cannot resolve nowhere.invalid to an IPv4 address'),
                         (4, '127.0.1.1 is the modem of line 1 (127.0.1.1)')])
                return 0, events(*[at(h, 1.0, result('success', 0, 21, 'Upgrade Firmware Successfully'))
                                   for h in hosts]), ''

        bench = Bench()
        plan = dict(self.plan, operation=21)
        modems = [('m1', modem(host='127.0.1.1')), ('m2', modem(host='nowhere.invalid')),
                  ('m3', modem(host='127.0.1.3')), ('m4', modem(host='127.0.1.1'))]
        got = firmware.run_group(bench, plan, modems)
        self.assertEqual(bench.hosts_files, [['127.0.1.1', 'nowhere.invalid', '127.0.1.3', '127.0.1.1'],
                                             ['127.0.1.1', '127.0.1.3']])
        self.assertEqual([(got[n]['outcome'], got[n]['failed']) for n in ('m1', 'm2', 'm3', 'm4')],
                         [('success', False), ('usage-error', True), ('success', False), ('usage-error', True)])
        self.assertEqual(got['m2']['msg'], 'cannot resolve nowhere.invalid to an IPv4 address')

    def test_event_times(self):
        self.assertEqual(firmware.event_seconds({'time': '1970-01-01T00:01:02.500Z'}), 62.5)
        self.assertEqual(firmware.event_seconds({'time': '1970-01-01T00:01:02Z'}), 62)
        for bad in ({}, {'time': 7}, {'time': 'yesterday'}, {'time': '1970-13-01T00:00:00.000Z'}):
            self.assertIsNone(firmware.event_seconds(bad))


class WaveResult(unittest.TestCase):
    """What ulmare.modem.wave_result gives a modem out of the wave task's registered result."""

    def test_each_modem_its_own_result(self):
        ok = {'outcome': 'success', 'changed': True, 'failed': False}
        refused = {'outcome': 'usage-error', 'changed': False, 'failed': True}
        one_site = {'changed': True, 'modems': {'m1': ok, 'm2': refused}}
        sites = {'results': [
            {'item': {'run_on': 'north', 'names': ['m1', 'm2']}, 'modems': {'m1': ok, 'm2': refused}},
            {'item': {'run_on': 'south', 'names': ['m3']}, 'unreachable': True, 'msg': 'ssh: no route'},
            {'item': {'run_on': 'west', 'names': ['m4']}, 'failed': True, 'outcome': 'missing-file',
             'msg': 'missing file: TEImage.bin in /srv'},
            {'item': {'run_on': 'east', 'names': ['m5']}, 'skipped': True, 'skip_reason': 'Conditional result was False'},
        ]}
        # wave, name, (outcome, failed, msg) or None
        cases = [
            ('one site', one_site, 'm1', ('success', False, None)),
            ('one site, refused modem', one_site, 'm2', ('usage-error', True, None)),
            ('one site, not in the wave', one_site, 'm9', None),
            ('sites: a modem of a site that ran', sites, 'm2', ('usage-error', True, None)),
            ('sites: the unreachable site', sites, 'm3', ('unreachable', True, 'ssh: no route')),
            ('sites: the site refused as a whole', sites, 'm4', ('missing-file', True, 'missing file: TEImage.bin in /srv')),
            ('sites: the skipped site', sites, 'm5', ('not-run', False, 'Conditional result was False')),
            ('sites: not in the wave', sites, 'm9', None),
            ('the module refused before any modem', {'failed': True, 'msg': 'modems names a modem twice',
                                                     'invocation': {'module_args': {'modems': [{'name': 'm1'}]}}},
             'm1', ('failed', True, 'modems names a modem twice')),
            ('no wave at all', None, 'm1', None),
        ]
        for label, wave, name, expected in cases:
            with self.subTest(label):
                got = WAVE.modem_result(wave, name)
                if expected is None:
                    self.assertIsNone(got)
                    continue
                self.assertEqual((got['outcome'], got['failed']), expected[:2])
                if expected[2] is not None:
                    self.assertEqual(got['msg'], expected[2])


class ReportState(unittest.TestCase):
    """The report after a wave: each modem's line from where its result is, and whether the play ends."""

    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, os.path.join(HERE, '..', '..', 'contrib', 'ansible'))
        from ansible_collections.ulmare.modem.plugins.filter import report
        cls.report = report

    def host(self, name, **facts):
        return dict(facts, inventory_hostname=name, ansible_host='127.0.1.%s' % name[-1])

    def test_lines_and_the_end_of_the_play(self):
        ok = {'outcome': 'success', 'changed': True, 'failed': False, 'host': '127.0.1.1', 'mac': '02:4D:00:00:00:01'}
        bad = {'outcome': 'failed-before-write', 'changed': False, 'failed': True, 'msg': 'Login modem fail!!'}
        wave = {'results': [{'item': {'run_on': 'm3', 'names': ['m3', 'm4']}, 'modems': {'m3': dict(ok, host='127.0.1.3'),
                                                                                       'm4': bad}}]}
        hosts = [self.host('m1', ulmare_run=ok), self.host('m2', ulmare_report_line={'inventory_name': 'm2',
                                                                                      'outcome': 'success'}),
                 self.host('m3'), self.host('m4'), self.host('m5')]
        # budget, expected outcomes, play ends
        cases = [(None, ['success', 'success', 'success', 'failed-before-write', 'not-run'], False),
                 (25, ['success', 'success', 'success', 'failed-before-write', 'not-run'], True),
                 (50, ['success', 'success', 'success', 'failed-before-write', 'not-run'], False)]
        for budget, outcomes, ends in cases:
            with self.subTest(budget=budget):
                state = self.report.report_state(hosts, ['m3', 'm4'], budget, wave)
                self.assertEqual([line['outcome'] for line in state['lines']], outcomes)
                self.assertEqual(state['play_ends'], ends)
        lines = self.report.report_state(hosts, ['m3', 'm4'], None, wave)['lines']
        self.assertEqual((lines[0]['original_mac'], lines[2]['address'], lines[4]['address']),
                         ('02:4D:00:00:00:01', '127.0.1.3', '127.0.1.5'))
        # The last wave ends the play; so does a wave that failed whole.
        self.assertTrue(self.report.report_state(hosts[:4], ['m3', 'm4'], None, wave)['play_ends'])
        whole = {'results': [{'item': {'run_on': 'site', 'names': ['m3', 'm4']}, 'unreachable': True, 'msg': 'no route'}]}
        state = self.report.report_state(hosts, ['m3', 'm4'], None, whole)
        self.assertTrue(state['play_ends'])
        self.assertEqual([line['outcome'] for line in state['lines']],
                         ['success', 'success', 'unreachable', 'unreachable', 'not-run'])

    def test_a_wave_failed_whole_is_only_its_own_modems(self):
        refused = {'failed': True, 'msg': 'unsupported parameter'}
        hosts = [self.host('m1', ulmare_run={'outcome': 'success'}), self.host('m2'), self.host('m3')]
        state = self.report.report_state(hosts, ['m2'], None, refused)
        self.assertEqual([line['outcome'] for line in state['lines']], ['success', 'failed', 'not-run'])


if __name__ == '__main__':
    unittest.main()
