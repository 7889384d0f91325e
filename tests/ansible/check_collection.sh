#!/usr/bin/env bash
# Static checks of the Ansible collection (contrib/ansible), offline, with
# Debian's packages only. ansible-test sanity runs every test that needs no
# downloaded requirements; of the others, validate-modules, pep8, yamllint and
# runtime-metadata run here as the same programs ansible-test would start,
# against Debian's voluptuous, pycodestyle and yamllint (ansible-test itself
# wants to fetch pip into a virtual environment for them). The import and
# pylint tests are not run. Then py_compile, yamllint of the playbooks,
# ansible-doc, a syntax check of each playbook, the module's unit tests and
# a build of the collection.
set -uo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
source="$root/contrib/ansible"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Ansible gets a home of its own: nothing of the user's is read or written.
export HOME="$work/home" ANSIBLE_HOME="$work/ansible" ANSIBLE_LOCAL_TEMP="$work/ansible/tmp" \
       ANSIBLE_REMOTE_TEMP="$work/ansible/remote" ANSIBLE_CONFIG="$work/ansible.cfg" \
       ANSIBLE_COLLECTIONS_PATH="$work" ANSIBLE_NOCOLOR=1 XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$HOME" "$ANSIBLE_LOCAL_TEMP" "$ANSIBLE_REMOTE_TEMP"
printf '[defaults]\nretry_files_enabled = False\n' > "$ANSIBLE_CONFIG"

py=/usr/bin/python3
sanity=$($py -c 'import ansible_test, os; print(os.path.dirname(ansible_test.__file__))')/_util/controller/sanity
version=$($py -c 'import sys; print("%d.%d" % sys.version_info[:2])')

# ansible-test works on a collection at ansible_collections/NAMESPACE/NAME and
# writes into it: a copy keeps the repository clean.
collection="$work/ansible_collections/ulmare/modem"
mkdir -p "$(dirname "$collection")"
cp -r "$source/ansible_collections/ulmare/modem" "$collection"
cd "$collection"

failed=0
step() {
    local name=$1
    shift
    local out
    if out=$("$@" 2>&1); then
        echo "ok: $name"
    else
        echo "FAIL: $name"
        echo "$out" | sed 's/^/    /'
        failed=1
    fi
}

# Succeeds when the command prints nothing (these checkers report by output).
silent() {
    local out
    out=$("$@" 2>&1)
    [ -z "$out" ] || { echo "$out"; return 1; }
}

# ansible-test's yamllint wrapper prints {"messages": [...]}.
no_messages() {
    local out
    out=$("$@" 2>&1) || { echo "$out"; return 1; }
    $py -c 'import json, sys; m = json.loads(sys.argv[1])["messages"]; print(*m, sep="\n"); sys.exit(bool(m))' "$out"
}

sources() { find plugins meta -name '*.py' -o -name '*.yml' | sort; }

step "ansible-test sanity (offline tests)" \
    ansible-test sanity --python "$version" --color no \
        --skip-test ansible-doc --skip-test import --skip-test pep8 --skip-test pylint \
        --skip-test runtime-metadata --skip-test validate-modules --skip-test yamllint
# --arg (the unique prefix of the tool's own option) also checks the module's
# declared arguments against its documentation.
step "validate-modules" silent env PYTHONPATH="$sanity/validate-modules:$work" \
    $py "$sanity/validate-modules/validate.py" --format plain --arg \
        --collection ansible_collections/ulmare/modem \
        --collection-version "$(sed -n 's/^version: *//p' galaxy.yml)" plugins/modules/*.py
step "pep8" pycodestyle --max-line-length 160 \
    --ignore "$(grep -v '^#' "$sanity/pep8/current-ignore.txt" | paste -sd,)" plugins
step "yamllint (ansible-test's rules, module documentation included)" \
    no_messages sh -c "find plugins meta galaxy.yml -name '*.py' -o -name '*.yml' | $py '$sanity/yamllint/yamllinter.py'"
step "runtime-metadata" silent sh -c "echo meta/runtime.yml | $py '$sanity/code-smell/runtime-metadata.py'"
step "py_compile" $py -m py_compile $(find plugins -name '*.py')
step "yamllint of the collection and the playbooks" yamllint -s -c "$source/.yamllint" "$source"

step "the module's reading of ulmare-cli (unit tests)" $py "$root/tests/ansible/test_firmware_module.py"
step "ansible-galaxy collection build" ansible-galaxy collection build --output-path "$work/dist" .

doc=$(ansible-doc ulmare.modem.firmware 2>&1)
# Here-strings, not pipes: grep -q leaves at the first match, and under
# pipefail the echo it cut off would count as a failure.
documented() {
    grep -q '^> ULMARE.MODEM.FIRMWARE' <<<"$doc" || { echo "$doc"; return 1; }
    for option in host firmware config file unknown_config user password ftp_port telnet_port timeout cli chdir; do
        grep -Eq "^[-=] $option\$" <<<"$doc" || { echo "option $option not shown"; return 1; }
    done
}
step "ansible-doc ulmare.modem.firmware" documented
# The action plugins' own documentation, and the strategy's.
for plugin in module:wave_result module:report_file strategy:light_linear; do
    plugin_doc=$(ansible-doc -t "${plugin%%:*}" "ulmare.modem.${plugin#*:}" 2>&1)
    title="> ULMARE.MODEM.$(tr a-z A-Z <<<"${plugin#*:}")"
    step "ansible-doc -t ${plugin%%:*} ulmare.modem.${plugin#*:}" grep -qF "$title" <<<"$plugin_doc"
done

# The strategy runs a task that acts on the controller only in its own
# process, for every host, where linear forks a worker per host: each host
# notes the process that ran its task. Handlers run as with linear.
cat >"$work/strategy.yml" <<'PLAY'
- name: Where each host's task runs
  hosts: all
  gather_facts: false
  strategy: "{{ play_strategy }}"
  tasks:
    - name: Note the process
      ansible.builtin.set_fact:
        ran_in: "{{ lookup('ansible.builtin.pipe', 'echo $PPID') }}"
    - name: Count the processes
      ansible.builtin.debug:
        msg: "processes: {{ ansible_play_hosts | map('extract', hostvars, 'ran_in') | unique | list | length }}"
      run_once: true
      changed_when: true
      notify: Handlers still run
  handlers:
    - name: Handlers still run
      ansible.builtin.debug:
        msg: "handler ran"
PLAY
processes() { # strategy expected
    local out
    out=$(ansible-playbook -i a,b,c -c local -e "play_strategy=$1" "$work/strategy.yml" 2>&1) || { echo "$out"; return 1; }
    grep -q "\"processes: $2\"" <<<"$out" && grep -q '"msg": "handler ran"' <<<"$out" || { echo "$out"; return 1; }
}
step "the strategy light_linear runs set_fact for 3 hosts in one process" processes ulmare.modem.light_linear 1
step "(the linear strategy forks one worker a host)" processes linear 3

for playbook in "$source"/playbooks/*.yml; do
    step "syntax of playbooks/$(basename "$playbook")" \
        ansible-playbook --syntax-check -i localhost, "$playbook"
done

[ $failed = 0 ] && echo "collection checks passed"
exit $failed
