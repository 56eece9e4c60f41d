# SPDX-License-Identifier: Apache-2.0
"""veltractl config, refresh and report: changed preferences, fetched storebags, reports."""
import fcntl
import json
import os
import plistlib
import shutil
import stat
import subprocess
import unittest

from harness import DEADLINE, ENTITLEMENT, SystemTest, program, storebag, wait_until

OBSERVE, CONTROL = "com.florn.veltrad.observe", "com.florn.veltrad.control"
NOBODY = 65534
UUID = "0b5ad2f4-5a0f-4c7d-9a51-1f2e3d4c5b6a"
# Each row: key, the texts that it takes and their values, texts that it refuses, what the refusal names, "now" or not.
KEYS = (
    ("DiagnosticLogSubmissionEnabled", {"true": True, "false": False}, ("yes", "1", "", "True"), "true or false", True),
    ("environmentType", {"0": 0, "4": 4}, ("5", "-1", "2.5", "four", ""), "0 to 4", False),
    ("forceEventLogging", {"true": True}, ("maybe",), "true or false", True),
    ("httpsPostURL", {"https://a.example/x?y=1": ...}, ("http://a.example", "https://", "https:///x", "https://a b"), "https", True),
    ("httpsRealtimePostURL", {"https://[::1]:8443": ...}, ("a.example",), "https", True),
    ("uuidOverrideDNU", {UUID: ...}, ("x", UUID + "0"), "UUID", True),
    ("uuidRespectDNU", {UUID: ...}, (UUID.replace("-", "0"),), "UUID", True),
    ("ReportingOff", {"true": True}, ("off",), "true or false", True),
    ("veltra_storebag_url", {"https://bags.example/maple": ...}, ("ftp://bags.example", "https://b\u00fc.example"), "https", False),
    ("com.florn.timed/TMAutomaticTimeZoneEnabled", {"false": False}, ("0",), "true or false", True),
)


class Configuration(SystemTest):
    def setUp(self):
        super().setUp()
        self.directory = self.root.path / "var/lib/veltrad/preferences"

    def stored(self, name):
        domain, key = name.split("/") if "/" in name else ("com.florn.veltra", name)
        path = self.directory / f"{domain}.plist"
        return plistlib.loads(path.read_bytes()).get(key) if path.exists() else None

    def every_key(self):
        for name, takes, refuses, expected, now in KEYS:
            before = (self.directory / "com.florn.veltra.plist").read_bytes()
            for text in refuses:
                with self.subTest(key=name, refused=text):
                    error = self.ctl("config", "set", name, text, status=2)[1]
                    self.assertIn(name, error)
                    self.assertIn(expected, error)
            self.assertEqual((self.directory / "com.florn.veltra.plist").read_bytes(), before)
            for text, value in takes.items():
                with self.subTest(key=name, value=text):
                    said = self.ctl("config", "set", name, text)[0]
                    self.assertEqual("takes effect at the next start" in said, not now)
                    stored = self.stored(name)
                    self.assertEqual((stored, type(stored)), (text, str) if value is ... else (value, type(value)))
                    self.assertEqual(self.ctl("config", "get", name)[0], text + "\n")
            with self.subTest(unset=name):
                self.ctl("config", "unset", name)
                self.assertIsNone(self.stored(name))
                self.assertEqual(self.ctl("config", "get", name, status=1)[0], "")
                self.ctl("config", "unset", name)
        self.assertEqual(self.stored("another"), "stays")
        for words in (("get", "quindle"), ("set", "com.florn.timed/x", "true"), ("unset", "TMAutomaticTimeZoneEnabled")):
            self.assertIn("environmentType", self.ctl("config", *words, status=2)[1])
        self.ctl("config", "set", "environmentType", "4")
        keys = {key["name"]: key for key in json.loads(self.ctl("--json", "config")[0])["keys"]}
        self.assertEqual(list(keys), [row[0] for row in KEYS])
        self.assertEqual(keys["environmentType"], {"name": "environmentType", "domain": "com.florn.veltra", "type": "integer",
                                                   "value": 4, "default": 3, "effect": "next start"})
        zone = keys["com.florn.timed/TMAutomaticTimeZoneEnabled"]
        self.assertEqual((zone["domain"], zone["value"], zone["default"], zone["effect"]), ("com.florn.timed", None, True, "now"))
        self.assertIn("environmentType = 4", self.ctl("config")[0])

    def test_while_a_daemon_runs(self):
        self.root.prefer(another="stays")
        with self.serving():
            self.every_key()
            # A daemon that does not answer still holds the lock.
            (self.root.path / "run/veltrad/control.sock").unlink()
            self.assertIn("does not answer", self.ctl("config", "set", "environmentType", "1", status=1)[1])
            self.assertEqual(self.stored("environmentType"), 4)

    def test_while_none_runs(self):
        self.root.prefer(another="stays")
        path = self.directory / "com.florn.veltra.plist"
        os.chmod(path, 0o640)
        self.every_key()
        self.assertEqual(stat.S_IMODE(path.stat().st_mode), 0o640)
        with open(self.root.path / "run/veltrad/lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            self.assertIn("run/veltrad/lock", self.ctl("config", "set", "environmentType", "1", status=1)[1])
        with self.serving():  # which finds all in order
            self.assertEqual(self.ctl("config", "get", "environmentType")[0], "4\n")

    @unittest.skipIf(os.getuid() != 0, "only root can be another user")
    def test_root_leaves_nothing_to_root(self):
        (self.directory / "com.florn.veltra.plist").unlink()
        self.directory.rmdir()
        for owned in ("var/lib/veltrad", "run"):
            (self.root.path / owned).mkdir(exist_ok=True)
            os.chown(self.root.path / owned, NOBODY, NOBODY)
        self.ctl("config", "get", "environmentType", status=1)
        self.assertFalse((self.root.path / "run/veltrad").exists())
        for key in ("DiagnosticLogSubmissionEnabled", "com.florn.timed/TMAutomaticTimeZoneEnabled"):
            self.ctl("config", "set", key, "true")
        made = [self.directory, *self.directory.iterdir(), self.root.path / "run/veltrad", self.root.path / "run/veltrad/lock"]
        self.assertEqual(len(made), 5)
        self.assertEqual({(path.stat().st_uid, path.stat().st_gid) for path in made}, {(NOBODY, NOBODY)})
        os.chown(self.directory / "com.florn.veltra.plist", NOBODY - 1, NOBODY)
        self.ctl("config", "set", "environmentType", "1")
        self.assertEqual((self.directory / "com.florn.veltra.plist").stat().st_uid, NOBODY - 1)

    @unittest.skipIf(os.getuid() != 0, "only root can be another user")
    def test_links_of_the_daemon_user_lead_root_nowhere(self):
        """Each row: what stands under which name, and whether root made it, who may."""
        state, elsewhere = self.root.path / "var/lib/veltrad", self.root.path / "elsewhere"
        elsewhere.mkdir()
        secret = elsewhere / "com.florn.veltra.plist"
        secret.write_bytes(plistlib.dumps({"secret": "word"}))
        rows = ((self.directory, elsewhere, os.symlink, False), (self.directory, elsewhere, os.symlink, True),
                (self.directory / secret.name, secret, os.symlink, False),
                (self.root.path / "run/veltrad", elsewhere, os.symlink, False),
                (self.root.path / "run/veltrad/lock", secret, os.link, False))
        for path, target, link, ours in rows:
            with self.subTest(path=path, ours=ours):
                os.makedirs(path.parent, exist_ok=True)
                shutil.rmtree(path) if path.is_dir() else path.unlink(missing_ok=True)
                before = {file.name: file.read_bytes() for file in elsewhere.iterdir()}
                link(target, path)
                owned = state if state in path.parents else self.root.path / "run"
                os.chown(owned, *(0, 0) if ours else (NOBODY, NOBODY))
                os.chown(path.parent, *(0, 0) if ours else (NOBODY, NOBODY))
                words = self.ctl("config", "set", "environmentType", "1", status=0 if ours else 1)
                after = {file.name: file.read_bytes() for file in elsewhere.iterdir()}
                if ours:
                    self.assertEqual(plistlib.loads(secret.read_bytes()), {"secret": "word", "environmentType": 1})
                else:
                    self.assertIn("link", words[1])
                    self.assertEqual(after, before)
                path.unlink()

    @unittest.skipIf(os.getuid() != 0, "only root can be another user")
    def test_who_may(self):
        """Each row: what uid 65534 is granted, whether it may change and refresh."""
        with self.serving("FETCH", "fetch", "Fetch"):
            for granted, allowed in (({OBSERVE: True}, False), ({ENTITLEMENT: True}, False), ({CONTROL: True}, True)):
                self.root.grant([{"uid": NOBODY, "entitlements": granted}])
                for words in (("config",), ("config", "get", "environmentType"), ("config", "set", "environmentType", "3"),
                              ("config", "unset", "environmentType"), ("refresh", "quindle")):
                    with self.subTest(granted=granted, words=words):
                        self.ctl("config", "set", "environmentType", "4")
                        done = subprocess.run([self.root.copy_of("veltractl"), *words], capture_output=True, text=True,
                                              env=self.root.environment(), user=NOBODY, timeout=DEADLINE)
                        self.assertEqual(done.returncode, 0 if allowed else 1, done.stderr)
                        self.assertEqual(CONTROL in done.stderr, not allowed)
                        changed = allowed and len(words) > 2 and words[1] != "get"
                        self.assertEqual(self.stored("environmentType") != 4, changed)


class Refresh(SystemTest):
    def refreshed(self, *names, status=0):
        return json.loads(self.ctl("refresh", "--json", *names, status=status)[0])["storebags"]

    def test_what_comes_of_it(self):
        """Each row: how the lab misbehaves, what veltractl says, and how often the server was asked."""
        other = "ostvane"
        with self.serving("FETCH", "fetch") as daemon:
            self.assertIn("quindle", self.ctl("refresh", "maple", status=1)[1])
            self.assertEqual({bag["name"] for bag in self.refreshed(status=1)} > {"quindle", other, "pellmarch"}, True)
            self.lab.put(other, storebag("v2"))
            before = len(self.lab.received("storebags"))
            for rule, result, signature, words in (
                    ({"sign": "wrong"}, "refused", "bad", "signature"), ({"sign": "missing"}, "refused", "bad", "sign"),
                    ({"status": 404, "body": "gone"}, "failed", None, "HTTP 404"), ({"cut": True}, "failed", None, ""),
                    ({"body": "no storebag"}, "refused", None, "property list"), ({}, "fetched", "good", None),
                    ({}, "fetched", "good", None)):
                with self.subTest(rule=rule):
                    self.lab.control(path="/storebags", **rule)
                    bag, = self.refreshed(other, status=0 if result == "fetched" else 1)
                    self.assertEqual((bag["name"], bag["result"], bag["signature"]), (other, result, signature))
                    self.assertEqual(bag["version"], "v2" if result == "fetched" else "v1")
                    self.assertEqual(bag["reason"], None) if words is None else self.assertIn(words, bag["reason"])
            asked = self.lab.received("storebags")[before:]
            self.assertEqual(len(asked), 7)
            self.assertEqual([one for one in asked if "If-Modified-Since" in one["headers"]], [])
            # The record is as after any fetch: a session gets what was fetched, and waits after a failure.
            self.assertEqual(self.open(6)[1], ["httppost"])
            self.lab.control(path="/storebags/maple/pellmarch", status=404)
            self.ctl("refresh", "pellmarch", status=1)
            self.assertIsNone(self.open(5)[1])
            daemon.wait_for_line("Not fetching storebag for client type 5 - must wait 900 seconds")
            self.assertIn("ostvane: fetched, signature good, version v2", self.ctl("refresh", other)[0])

    def test_only_those_that_were_asked_for(self):
        with self.serving():
            self.open(7)
            self.assertEqual([bag["name"] for bag in self.refreshed()], ["quindle"])
            self.assertEqual(len(self.lab.received("storebags")), 2)

    def test_without_a_daemon(self):
        self.assertIn("veltrad", self.ctl("refresh", status=1)[1])


class Report(SystemTest):
    def test_no_secret_is_in_it(self):
        secret, person = "S3cretW0rd", "anna.ash"
        uuids = {key: UUID for key in ("uuidRespectDNU", "uuidOverrideDNU", "uuid:phone:ringer")}
        self.root.prefer(**uuids, httpsPostURL=f"https://{person}:{secret}@collector.example/in?token={secret}")
        self.root.write("etc/veltrad/device.plist", {"ProductVersion": "12.1", "DeviceName": secret, "SerialNumber": secret,
                                                     "UniqueDeviceID": "cd" * 20})
        self.root.write("etc/veltrad/deployment.plist", {"publicStorebagHost": "bags.example", "apiToken": secret, "contact":
                                                         f"{person}@people.example", "path": f"/home/{person}/x"})
        pem = "-----BEGIN EC PRIVATE KEY-----\n" + secret + "\n-----END EC PRIVATE KEY-----\n"
        self.root.write("etc/veltrad/key.pem", pem.encode())
        self.root.write("etc/veltrad/broken.plist", f"<plist {secret}".encode())
        self.root.write("etc/veltrad/settings.json", json.dumps({"note": pem, "list": [{"password": [secret]}]}).encode())
        programs = self.root.path / "bin"
        programs.mkdir()
        journal = programs / "journalctl"
        journal.write_text(f"#!/bin/sh\ncat <<'E'\n2026 {os.uname().nodename} veltrad: started\n"
                           f"The value for uuid:a:b: {UUID}\nPOST https://{person}:{secret}@h.example/x?y={secret} failed\n"
                           f"Authorization: Bearer {secret}\nmail {person}@people.example\nmac 01:23:45:67:89:ab\nE\n")
        journal.chmod(0o755)
        environment = self.root.environment()
        environment["PATH"] = f"{programs}:{environment['PATH']}"

        def report(*words, **options):
            return subprocess.run([program("veltractl"), "report", *words], env=environment, capture_output=True, text=True,
                                  timeout=DEADLINE, **options)

        path = self.root.path / "report.txt"
        with self.serving("unknown key", "fetchStorebag"):  # the checks fetch storebags that the lab does not have
            wait_until((self.root.path / "run/veltrad/counters.json").exists, "the counters")
            done = report("-o", str(path), "--yes")
            self.assertEqual(done.returncode, 0, done.stderr)
            written = path.read_text()
            self.assertEqual(written, done.stdout)
            self.assertEqual(stat.S_IMODE(path.stat().st_mode), 0o600)
            for hidden in (secret, person, UUID, "cd" * 20, os.uname().nodename, "people.example", "01:23:45"):
                self.assertNotIn(hidden, written)
            for shown in ("veltrad 8", "libcurl/", "Linux", "environmentType = 4", "collector.example/in", "bags.example",
                          "12.1", "veltrad: started", "h.example/x", "nothing counted yet", "no session has asked"):
                self.assertIn(shown, written)
            self.assertEqual(report("-o", str(path), "--yes").returncode, 1)
            self.assertEqual(path.read_text(), written)
            path.unlink()
            self.assertEqual(report("-o", str(path), stdin=subprocess.DEVNULL).returncode, 2)
            self.assertFalse(path.exists())
        without = report()
        self.assertEqual(without.returncode, 0, without.stderr)
        self.assertIn("environmentType = 4", without.stdout)
        self.assertNotIn(secret, without.stdout)
