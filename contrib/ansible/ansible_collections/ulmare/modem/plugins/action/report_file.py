# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)

# The fleet report, written on the controller where the playbooks keep it,
# without sending a module anywhere.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import tempfile

from ansible.module_utils._text import to_bytes, to_text
from ansible.module_utils.six import string_types
from ansible.plugins.action import ActionBase


def report_text(before, lines):
    """The earlier runs' lines as they were (blank ones dropped), then one JSON line per report line."""
    kept = [line for line in (before or '').splitlines() if line.strip()]
    return ''.join(line + '\n' for line in kept + [json.dumps(line) for line in lines])


class ActionModule(ActionBase):

    _VALID_ARGS = frozenset(('dest', 'before', 'lines'))

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        args = self._task.args
        dest, lines = args.get('dest'), args.get('lines')
        if not isinstance(dest, string_types) or not dest or not isinstance(lines, list):
            result.update(failed=True, msg='dest (a path) and lines (a list) are required')
            return result
        dest = os.path.abspath(os.path.expanduser(to_text(dest)))
        content = to_bytes(report_text(args.get('before'), lines))
        try:
            with open(dest, 'rb') as f:
                unchanged = f.read() == content
        except (IOError, OSError):
            unchanged = False
        result.update(changed=not unchanged, dest=dest)
        if unchanged or self._play_context.check_mode:
            return result
        # Whole or not at all: a reader never sees half a report.
        folder = os.path.dirname(dest)
        try:
            handle, temporary = tempfile.mkstemp(prefix='.ulmare-report-', dir=folder)
            try:
                with os.fdopen(handle, 'wb') as f:
                    f.write(content)
                os.chmod(temporary, 0o644)
                os.rename(temporary, dest)
            except BaseException:
                os.unlink(temporary)
                raise
        except (IOError, OSError) as e:
            result.update(failed=True, changed=False, msg='cannot write the report %s: %s' % (dest, e))
        return result
