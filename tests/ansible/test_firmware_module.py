#!/usr/bin/python3
"""ulmare.modem.firmware's reading of ulmare-cli: events, outcomes and the
command line, including events and outcomes a newer ulmare-cli may add."""

import runpy
import shutil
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


class FakeModule:
    def __init__(self, **params):
        self.params = dict({'host': '127.0.1.1', 'firmware': 'patch', 'config': 'keep', 'file': None,
                            'user': None, 'password': None, 'ftp_port': None, 'telnet_port': None,
                            'timeout': None, 'cli': None, 'chdir': None, 'unknown_config': False,
                            'put_back': False, 'identify': False, 'another_modem': False, 'force': False}, **params)


class CommandLine(unittest.TestCase):
    plan = {'cli': '/usr/bin/ulmare-cli', 'chdir': '/srv', 'file': None, 'operation': 21}

    def test_password_only_on_standard_input(self):
        cmd = firmware.command(FakeModule(password='s3cret-Pw', user='adsl'), self.plan, None)
        self.assertIn('--password-stdin', cmd)
        self.assertFalse([a for a in cmd if 's3cret-Pw' in a])
        self.assertNotIn('--password-stdin', firmware.command(FakeModule(), self.plan, None))

    def test_timeout_only_when_set(self):
        self.assertNotIn('--timeout', firmware.command(FakeModule(), self.plan, None))
        cmd = firmware.command(FakeModule(timeout=900), self.plan, None)
        self.assertEqual(cmd[cmd.index('--timeout') + 1], '900')
        cmd = firmware.command(FakeModule(timeout=0), self.plan, None)
        self.assertEqual(cmd[cmd.index('--timeout') + 1], '0')

    def test_unknown_configuration_only_when_asked(self):
        plan = dict(self.plan, file='/srv/mine.bin', operation=12)
        restore = {'firmware': 'no', 'config': 'restore', 'file': 'mine.bin'}
        self.assertNotIn('--unknown-config', firmware.command(FakeModule(**restore), plan, None))
        cmd = firmware.command(FakeModule(unknown_config=True, **restore), plan, None)
        self.assertEqual(cmd[cmd.index('--unknown-config') - 1], '/srv/mine.bin')

    def test_put_back_identify_and_another_modem(self):
        cmd = firmware.command(FakeModule(put_back=True, firmware=None, config=None), self.plan, None)
        self.assertIn('--put-back', cmd)
        self.assertNotIn('--firmware', cmd)
        cmd = firmware.command(FakeModule(identify=True, firmware=None, config=None), self.plan, None)
        self.assertIn('--identify', cmd)
        self.assertNotIn('--config', cmd)
        cmd = firmware.command(FakeModule(another_modem=True, firmware='image'), self.plan, None)
        self.assertEqual(cmd[cmd.index('--another-modem') - 2:cmd.index('--another-modem')], ['--config', 'keep'])

    def test_one_modem_or_a_bench_of_one(self):
        cmd = firmware.command(FakeModule(), self.plan, None)
        self.assertEqual(cmd[:3], ['/usr/bin/ulmare-cli', '--host', '127.0.1.1'])
        cmd = firmware.command(FakeModule(firmware='image'), self.plan, '/tmp/hosts.txt')
        self.assertEqual(cmd[:5], ['/usr/bin/ulmare-cli', '--hosts', '/tmp/hosts.txt', '--parallel', '1'])
        self.assertNotIn('--host', cmd)


if __name__ == '__main__':
    unittest.main()
