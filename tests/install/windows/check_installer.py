#!/usr/bin/python3
"""The Windows installer, as a PC meets it: built by CPack from the cross
build, signed with a throwaway certificate and time-stamped by a time-stamp
server of the test's own (on 127.0.0.1), installed silently in a fresh 64-bit
wine prefix whose netsh.exe is a stand-in that records its calls, checked
(files, signatures, Start-menu entry and its working folder, the registry's
values and their types, the PATH, the two firewall rules), installed again
over itself, uninstalled, and checked for anything left behind.

A first install is made with the stand-in failing the CLI's rule: the
installer must say so by its exit code (3) and still install.

check_installer.py --build-dir DIR --netsh NETSH.EXE [--keep]
"""

import argparse
import hashlib
import http.server
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

PRODUCT = "Ulmare Firmware Upgrade Utility"
UNINSTALL_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\ulmare-upgrade"
ENVIRONMENT_KEY = r"System\CurrentControlSet\Control\Session Manager\Environment"
INSTALL_DIR = "C:\\Program Files\\" + PRODUCT
RULE_COMMON = ('advfirewall firewall add rule name="%s" dir=in action=allow protocol=TCP '
               'remoteip=localsubnet program="%s\\bin\\%%s" enable=yes' % (PRODUCT, INSTALL_DIR))
DELETE_RULE = 'advfirewall firewall delete rule name="%s"' % PRODUCT
FAILED_RULE_EXIT = 3

failures = []
started = time.monotonic()


def say(text):
    print("[%5.1f s] %s" % (time.monotonic() - started, text), flush=True)


def check(condition, text):
    if not condition:
        failures.append(text)
        print("FAIL: " + text, flush=True)
    return condition


def run(command, env=None, cwd=None, check_exit=True, timeout=300):
    """Runs a command with its output in a file (a pipe would be held open by
    wine's services); returns (exit code, output)."""
    with tempfile.TemporaryFile() as out:
        result = subprocess.run(command, env=env, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, timeout=timeout)
        out.seek(0)
        text = out.read().decode("utf-8", "replace")
    if check_exit and result.returncode != 0:
        raise SystemExit("%s ended with %d:\n%s" % (" ".join(command), result.returncode, text))
    return result.returncode, text


# --- Certificates and a time-stamp server on loopback --------------------------

OPENSSL_TSA_CONFIG = """
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = {dir}/tsa-serial
signer_cert = {dir}/tsa.pem
certs = {dir}/tsa.pem
signer_key = {dir}/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def make_certificates(folder):
    def req(name, usage, key, cert):
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + name,
             "-addext", "extendedKeyUsage=critical," + usage, "-keyout", key, "-out", cert])
    req("Ulmare throwaway code signing", "codeSigning", folder + "/sign.key", folder + "/sign.pem")
    req("Ulmare throwaway time stamps", "timeStamping", folder + "/tsa.key", folder + "/tsa.pem")
    with open(folder + "/password", "w") as f:
        f.write("throwaway\n")
    run(["openssl", "pkcs12", "-export", "-inkey", folder + "/sign.key", "-in", folder + "/sign.pem",
         "-out", folder + "/sign.pfx", "-passout", "pass:throwaway"])
    with open(folder + "/tsa-serial", "w") as f:
        f.write("01\n")
    with open(folder + "/tsa.cnf", "w") as f:
        f.write(OPENSSL_TSA_CONFIG.format(dir=folder))


def start_time_stamp_server(folder):
    lock = threading.Lock()
    served = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            with lock:
                with open(folder + "/query.tsq", "wb") as f:
                    f.write(query)
                status = subprocess.run(["openssl", "ts", "-reply", "-config", folder + "/tsa.cnf",
                                         "-queryfile", folder + "/query.tsq", "-out", folder + "/reply.tsr"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
                reply = open(folder + "/reply.tsr", "rb").read() if status == 0 else b""
                served.append(status)
            self.send_response(200 if reply else 500)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, served


# --- What wine keeps: files, registry, shortcuts --------------------------------

def c_path(prefix, windows_path):
    """The host path of C:\\..., letter case as found on disk."""
    assert windows_path[:3].upper() == "C:\\"
    path = os.path.join(prefix, "drive_c")
    for part in windows_path[3:].split("\\"):
        if not part:
            continue
        names = {n.lower(): n for n in os.listdir(path)} if os.path.isdir(path) else {}
        path = os.path.join(path, names.get(part.lower(), part))
    return path


def read_registry(prefix):
    """{key (lower case): {value name (lower case): (type, value)}} of the
    machine's and the user's hives, as wine stores them."""
    keys = {}
    for hive, root in (("system.reg", "hklm"), ("user.reg", "hkcu")):
        key = None
        with open(os.path.join(prefix, hive), encoding="utf-8", errors="replace") as f:
            for line in f:
                line = line.rstrip("\n")
                m = re.match(r"^\[(.*)\]( \d+)?$", line)
                if m:
                    key = root + "\\" + m.group(1).replace("\\\\", "\\").lower()
                    keys.setdefault(key, {})
                    continue
                m = re.match(r'^("(?:[^"\\]|\\.)*"|@)=(.*)$', line)
                if key is None or not m:
                    continue
                name = "" if m.group(1) == "@" else m.group(1)[1:-1].replace("\\\\", "\\").replace('\\"', '"')
                data = m.group(2)
                if data.startswith("dword:"):
                    value = ("REG_DWORD", int(data[6:], 16))
                elif data.startswith('str(2):"'):
                    value = ("REG_EXPAND_SZ", data[8:-1].replace("\\\\", "\\").replace('\\"', '"'))
                elif data.startswith('"'):
                    value = ("REG_SZ", data[1:-1].replace("\\\\", "\\").replace('\\"', '"'))
                else:
                    value = ("OTHER", data)
                keys[key][name.lower()] = value
    return keys


def read_shortcut(path):
    """Target, working folder, arguments and icon of a .lnk (MS-SHLLINK)."""
    data = open(path, "rb").read()
    assert struct.unpack_from("<I", data, 0)[0] == 0x4C, "not a shell link"
    flags = struct.unpack_from("<I", data, 20)[0]
    pos = 0x4C
    if flags & 0x1:  # HasLinkTargetIDList
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    target = None
    if flags & 0x2:  # HasLinkInfo
        size, header, _, _, local_base = struct.unpack_from("<IIIII", data, pos)[:5]
        if header >= 0x24:
            local_base_unicode = struct.unpack_from("<I", data, pos + 28)[0]
            end = data.index(b"\0\0", pos + local_base_unicode)
            end += (end - pos - local_base_unicode) % 2
            target = data[pos + local_base_unicode:end].decode("utf-16-le")
        else:
            target = data[pos + local_base:data.index(b"\0", pos + local_base)].decode("mbcs" if os.name == "nt" else "latin-1")
        pos += size
    strings = {}
    unicode = bool(flags & 0x80)
    for bit, name in ((0x4, "name"), (0x8, "relative"), (0x10, "working"), (0x20, "arguments"), (0x40, "icon")):
        if flags & bit:
            count = struct.unpack_from("<H", data, pos)[0]
            pos += 2
            width = 2 if unicode else 1
            raw = data[pos:pos + count * width]
            # (wine counts the terminating NUL in)
            strings[name] = raw.decode("utf-16-le" if unicode else "latin-1").rstrip("\0")
            pos += count * width
    strings["target"] = target
    return strings


def file_tree(root):
    """Relative path (lower case) -> SHA-256 of every file under root."""
    tree = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root).replace(os.sep, "\\").lower()
            tree[rel] = hashlib.sha256(open(path, "rb").read()).hexdigest()
    return tree


def drive_c_paths(prefix):
    """Every path under C:, but the temporary folders (an uninstaller copies
    itself there, to be removed at the next start) and the stand-in's own files."""
    root = os.path.join(prefix, "drive_c")
    paths = set()
    for folder, dirs, names in os.walk(root):
        rel = os.path.relpath(folder, root).replace(os.sep, "\\").lower()
        if rel == "windows\\temp" or re.match(r"^users\\[^\\]+\\(appdata\\local\\)?temp(\\|$)", rel + "\\"):
            dirs[:] = []
            continue
        for name in dirs + names:
            path = (rel + "\\" + name.lower()) if rel != "." else name.lower()
            if not path.startswith("windows\\system32\\netsh"):
                paths.add(path)
    return paths


# --- The test ------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--netsh", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the work folder for a look")
    args = parser.parse_args()
    args.build_dir = os.path.abspath(args.build_dir)
    args.netsh = os.path.abspath(args.netsh)

    work = tempfile.mkdtemp(prefix="ulmare-installer-")
    server = None
    prefix = os.path.join(work, "prefix")
    env = dict(os.environ)
    # A prefix of the test's own, without a display, that puts nothing in the
    # user's desktop menus; netsh.exe is taken from the prefix, not wine's own.
    env.update(WINEPREFIX=prefix, WINEARCH="win64", WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;netsh.exe=n")
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    try:
        keys = os.path.join(work, "keys")
        os.mkdir(keys)
        make_certificates(keys)
        server, served = start_time_stamp_server(keys)
        say("certificates made; time stamps from http://127.0.0.1:%d" % server.server_address[1])

        # The installer, as scripts/package-windows makes it, signed.
        out = os.path.join(work, "package")
        sign_env = dict(env, ULMARE_SIGN_PKCS12=keys + "/sign.pfx", ULMARE_SIGN_PASSWORD_FILE=keys + "/password",
                        ULMARE_SIGN_TIMESTAMP_URL="http://127.0.0.1:%d" % server.server_address[1])
        cpack = shutil.which("cpack", path=os.path.dirname(os.path.realpath(shutil.which("cmake"))) + os.pathsep
                             + os.environ.get("PATH", ""))
        _, log = run([cpack, "-G", "NSIS", "-B", out, "--config", os.path.join(args.build_dir, "CPackConfig.cmake")],
                     env=sign_env, cwd=args.build_dir, timeout=900)
        installers = [n for n in os.listdir(out) if n.endswith("-windows-x64.exe")]
        if not check(len(installers) == 1, "cpack made one installer, not %s:\n%s" % (installers, log)):
            return
        installer = os.path.join(out, installers[0])
        staged = os.path.join(out, "_CPack_Packages", "win64", "NSIS", installers[0][:-4])
        check(len(served) >= 2 and all(s == 0 for s in served),
              "every signature was time-stamped by the test's server (answers: %s)" % served)
        say("installer built: %s (%d kB)" % (installers[0], os.path.getsize(installer) // 1024))

        # A 64-bit program: PE32+ for x86-64.
        with open(installer, "rb") as f:
            head = f.read(4096)
        pe = struct.unpack_from("<I", head, 0x3C)[0]
        check(head[pe:pe + 4] == b"PE\0\0" and struct.unpack_from("<H", head, pe + 4)[0] == 0x8664
              and struct.unpack_from("<H", head, pe + 24)[0] == 0x20B,
              "the installer is a 64-bit (PE32+, x86-64) program")

        def verify(path, what):
            status, text = run(["osslsigncode", "verify", "-CAfile", keys + "/sign.pem", "-TSA-CAfile",
                                keys + "/tsa.pem", "-in", path], check_exit=False)
            return check(status == 0 and "Signature verification: ok" in text,
                         "%s carries a valid, time-stamped signature:\n%s" % (what, text[-1500:]))

        verify(installer, "the installer")

        # A fresh 64-bit prefix, its netsh.exe the stand-in.
        run(["wineboot", "-i"], env=env, timeout=300)
        run(["wineserver", "-w"], env=env)
        system32 = c_path(prefix, "C:\\windows\\system32")
        shutil.copy(args.netsh, os.path.join(system32, "netsh.exe"))
        calls_log = os.path.join(system32, "netsh-calls.txt")
        fail_file = os.path.join(system32, "netsh-fail.txt")
        paths_before = drive_c_paths(prefix)
        registry_before = read_registry(prefix)
        say("fresh wine prefix ready")

        def calls():
            if not os.path.exists(calls_log):
                return []
            lines = open(calls_log, encoding="utf-8").read().splitlines()
            os.remove(calls_log)
            # The command line as the installer wrote it, after the program's name.
            return [re.sub(r'^"[^"]*netsh\.exe"\s*', "", line, flags=re.I) for line in lines]

        def install(extra=()):
            status, text = run(["wine", installer, "/S", *extra], env=env, check_exit=False, timeout=300)
            run(["wineserver", "-w"], env=env)
            return status, text

        # 1. The CLI's rule cannot be added: the installer says so, and installs.
        with open(fail_file, "w") as f:
            f.write("ulmare-cli.exe")
        status, text = install()
        os.remove(fail_file)
        check(status == FAILED_RULE_EXIT, "a rule that netsh refused ends the installer with %d, not %d:\n%s"
              % (FAILED_RULE_EXIT, status, text))
        expected = [DELETE_RULE, RULE_COMMON % "ulmare-upgrade.exe", RULE_COMMON % "ulmare-cli.exe"]
        made = calls()
        check(made == expected, "the installer's netsh calls, the last one refused:\n  %s\nnot\n  %s"
              % ("\n  ".join(made), "\n  ".join(expected)))
        check(os.path.isfile(c_path(prefix, INSTALL_DIR + "\\bin\\ulmare-cli.exe")),
              "the programs are installed although a rule could not be added")
        say("install with a refused rule: exit code %d" % status)

        # 2. Again, over it: the installed version is removed first, by its uninstaller.
        status, text = install()
        check(status == 0, "the second install ends with 0, not %d:\n%s" % (status, text))
        made = calls()
        check(made == [DELETE_RULE] + expected,
              "the installed version's rule is removed, then the two rules added anew:\n  %s" % "\n  ".join(made))
        say("install over the installed version: exit code %d" % status)

        # The files: exactly what was staged, and the uninstaller.
        installed = file_tree(c_path(prefix, INSTALL_DIR))
        staged_tree = file_tree(staged)
        uninstaller = installed.pop("uninstall.exe", None)
        check(uninstaller is not None, "the uninstaller is installed")
        check(installed == staged_tree, "the installed files are the staged ones, byte for byte (missing: %s; "
              "extra: %s; changed: %s)" % (sorted(set(staged_tree) - set(installed)),
                                           sorted(set(installed) - set(staged_tree)),
                                           sorted(k for k in installed if k in staged_tree
                                                  and installed[k] != staged_tree[k])))
        for name in ("bin\\ulmare-upgrade.exe", "bin\\ulmare-cli.exe", "bin\\ulmare-modem-sim.exe",
                     "bin\\platforms\\qwindows.dll", "bin\\qt.conf", "license.txt", "third-party-notices.txt",
                     "licenses\\qt-lgpl-3.0.txt"):
            check(name in installed, "%s is installed" % name)
        check(any(n.startswith("bin\\styles\\") and n.endswith(".dll") for n in installed),
              "a Windows style plugin is installed")

        # Signatures: the uninstaller, every program and DLL.
        verify(c_path(prefix, INSTALL_DIR + "\\Uninstall.exe"), "the uninstaller")
        binaries = sorted(n for n in installed if n.endswith((".exe", ".dll")))
        bad = [n for n in binaries if not verify(c_path(prefix, INSTALL_DIR + "\\" + n), n)]
        check(not bad and len(binaries) >= 10, "all %d programs and DLLs are signed" % len(binaries))
        say("files and %d signatures checked" % (len(binaries) + 2))

        # The Start-menu entry: the window, started in the user's own folder.
        link_path = c_path(prefix, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\" + PRODUCT + ".lnk")
        if check(os.path.isfile(link_path), "the Start-menu entry is there"):
            link = read_shortcut(link_path)
            check((link.get("target") or "").lower() == (INSTALL_DIR + "\\bin\\ulmare-upgrade.exe").lower(),
                  "the entry starts the window: %s" % link)
            check(link.get("working") == "%USERPROFILE%",
                  "the entry starts the window in the user's own folder, not in Program Files: %s" % link)
        # Nothing else in the Start menu: the uninstaller is in Apps.
        programs = c_path(prefix, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs")
        ours = [n for n in os.listdir(programs) if "ulmare" in n.lower()]
        check(ours == [PRODUCT + ".lnk"], "one Start-menu entry, not %s" % ours)

        # The registry: the entry in Apps, with DWORD flags.
        registry = read_registry(prefix)
        entry = registry.get("hklm\\" + UNINSTALL_KEY.lower(), {})
        expected_values = {
            "displayname": ("REG_SZ", PRODUCT),
            "publisher": ("REG_SZ", "Ulmare team"),
            "installlocation": ("REG_SZ", INSTALL_DIR),
            "uninstallstring": ("REG_SZ", '"%s\\Uninstall.exe"' % INSTALL_DIR),
            "quietuninstallstring": ("REG_SZ", '"%s\\Uninstall.exe" /S' % INSTALL_DIR),
            "displayicon": ("REG_SZ", INSTALL_DIR + "\\bin\\ulmare-upgrade.exe"),
            "nomodify": ("REG_DWORD", 1),
            "norepair": ("REG_DWORD", 1),
            "addedtopath": ("REG_DWORD", 1),
        }
        for name, value in expected_values.items():
            check(entry.get(name) == value, "%s is %s, not %s" % (name, value, entry.get(name)))
        check(entry.get("displayversion", ("",))[0] == "REG_SZ", "DisplayVersion is a string")
        size = entry.get("estimatedsize")
        check(size is not None and size[0] == "REG_DWORD" and size[1] * 1024 >= sum(
            os.path.getsize(os.path.join(f, n)) for f, _, ns in os.walk(staged) for n in ns) // 2,
            "EstimatedSize is a DWORD of the installed kilobytes: %s" % (size,))

        # The PATH: the programs' folder once, as an expandable string.
        path_before = registry_before.get("hklm\\" + ENVIRONMENT_KEY.lower(), {}).get("path")
        path_now = registry.get("hklm\\" + ENVIRONMENT_KEY.lower(), {}).get("path")
        check(path_now is not None and path_now[0] == "REG_EXPAND_SZ"
              and path_now[1] == path_before[1] + ";" + INSTALL_DIR + "\\bin",
              "the PATH gains the programs' folder once: %s" % (path_now,))
        say("shortcut, registry and PATH checked")

        # 3. Uninstalled: nothing is left but what was there before.
        status, text = run(["wine", c_path(prefix, INSTALL_DIR + "\\Uninstall.exe"), "/S"],
                           env=env, check_exit=False)
        run(["wineserver", "-w"], env=env)
        check(status == 0, "the uninstaller ends with 0, not %d:\n%s" % (status, text))
        made = calls()
        check(made == [DELETE_RULE], "the uninstaller removes the rule:\n  %s" % "\n  ".join(made))
        left = sorted(drive_c_paths(prefix) - paths_before)
        check(not left, "nothing is left on C: after uninstalling: %s" % left)
        registry_after = read_registry(prefix)
        new_keys = sorted(k for k in set(registry_after) - set(registry_before)
                          # wine's own bookkeeping of programs it ran
                          if not k.startswith(("hkcu\\software\\wine\\", "hklm\\software\\wine\\")))
        check(not new_keys, "no registry key is left after uninstalling: %s" % new_keys)
        check(not any("ulmare" in k for k in registry_after), "no key of ours is left")
        path_after = registry_after.get("hklm\\" + ENVIRONMENT_KEY.lower(), {}).get("path")
        check(path_after == path_before, "the PATH is as before: %s" % (path_after,))
        say("uninstalled; nothing left")
    finally:
        if server:
            server.shutdown()
        subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if args.keep:
            print("kept: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("installer: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
