# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = '''
    name: light_linear
    short_description: The linear strategy, with the tasks that only act on the controller run without a worker process
    description:
        - Runs a play as the C(linear) strategy does (waves of C(serial), C(max_fail_percentage), C(run_once),
          the same results, callbacks and play recap).
        - A task of C(ansible.builtin.set_fact), C(ansible.builtin.debug), C(ansible.builtin.fail),
          C(ulmare.modem.wave_result) or C(ulmare.modem.report_file) without a loop acts on the controller only,
          so it runs in the strategy's own process instead of a worker forked for each host; every other task
          runs as C(linear) runs it.
        - The flush of handlers that Ansible adds around each part of a play, which has no condition, is not
          preceded by gathering each host's variables to evaluate none.
        - A fork costs about a tenth of a second of processor time on a small machine, so a per-host task of a
          wave of 250 modems would cost more than the wave's own upgrade; the playbooks of this collection use
          this strategy.
        - With an Ansible whose inner interfaces this plugin does not know, every task runs as C(linear) runs it.
    version_added: "1.0.0"
    author: Ulmare developers (!UNKNOWN)
'''

import inspect
import traceback

from ansible.errors import AnsibleConnectionFailure
from ansible.module_utils._text import to_text
from ansible.plugins import loader as plugin_loader
from ansible.plugins.strategy.linear import StrategyModule as LinearStrategyModule

try:
    from ansible.executor.task_executor import TaskExecutor
    _EXECUTOR_ARGUMENTS = list(inspect.signature(TaskExecutor.__init__).parameters)[1:]
except (ImportError, TypeError, ValueError):
    TaskExecutor = None
    _EXECUTOR_ARGUMENTS = []

# Actions that run on the controller only, reading and setting variables.
CONTROLLER_ACTIONS = frozenset((
    'ansible.builtin.set_fact', 'ansible.builtin.debug', 'ansible.builtin.fail',
    'ulmare.modem.wave_result', 'ulmare.modem.report_file',
))
# What a worker process hands TaskExecutor, by the names of its arguments.
_KNOWN_ARGUMENTS = frozenset(('host', 'task', 'job_vars', 'play_context', 'new_stdin', 'loader', 'shared_loader_obj',
                              'final_q', 'variable_manager'))


def _unconditional_flush(task):
    """Whether task is a flush of handlers without a condition (as Ansible adds them around each part of a
    play): it reads no variable."""
    return task is not None and getattr(task, 'action', None) in ('meta', 'ansible.builtin.meta') \
        and task.args.get('_raw_params') == 'flush_handlers' and not task.when


class _VariablesWhereRead(object):
    """The play's variable manager, but for a flush of handlers without a condition, whose hosts' variables
    nothing reads: gathering them costs as much as a task for each host."""

    def __init__(self, manager):
        self._manager = manager

    def get_vars(self, *args, **kwargs):
        task = kwargs['task'] if 'task' in kwargs else (args[2] if len(args) > 2 else None)
        if _unconditional_flush(task):
            return {}
        return self._manager.get_vars(*args, **kwargs)

    def __getattr__(self, name):
        return getattr(self._manager, name)


class StrategyModule(LinearStrategyModule):

    def __init__(self, tqm):
        super(StrategyModule, self).__init__(tqm)
        if hasattr(self, '_variable_manager'):
            self._variable_manager = _VariablesWhereRead(self._variable_manager)

    def _runs_here(self, task):
        if TaskExecutor is None or not set(_EXECUTOR_ARGUMENTS) <= _KNOWN_ARGUMENTS:
            return False
        if not all(hasattr(self, name) for name in ('_queued_task_cache', '_final_q', '_loader', '_tqm')):
            return False
        action = getattr(task, 'resolved_action', None) or task.action
        return action in CONTROLLER_ACTIONS and not task.loop and not task.loop_with

    def _queue_task(self, host, task, task_vars, play_context):
        if not self._runs_here(task):
            return super(StrategyModule, self)._queue_task(host, task, task_vars, play_context)
        # As a worker process would run it, here: TaskExecutor, then its
        # result onto the results queue, where the strategy takes it as any
        # other. The task is a copy, as a forked worker's would be.
        self._queued_task_cache[(host.name, task._uuid)] = {
            'host': host, 'task': task, 'task_vars': task_vars, 'play_context': play_context,
        }
        self._tqm.send_callback('v2_runner_on_start', host, task)
        given = {
            'host': host, 'task': task.copy(), 'job_vars': task_vars, 'play_context': play_context,
            'new_stdin': None, 'loader': self._loader, 'shared_loader_obj': plugin_loader,
            'final_q': self._final_q, 'variable_manager': getattr(self, '_variable_manager', None),
        }
        try:
            result = TaskExecutor(**dict((name, given[name]) for name in _EXECUTOR_ARGUMENTS)).run()
        except AnsibleConnectionFailure:
            result = dict(unreachable=True)
        except Exception:
            result = dict(failed=True, exception=to_text(traceback.format_exc()), stdout='')
        self._final_q.send_task_result(host.name, task._uuid, result, task_fields=task.dump_attrs())
        self._pending_results += 1
