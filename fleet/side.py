# SPDX-License-Identifier: Apache-2.0
"""Runs the servers of a fleet on one machine, as processes in one directory that fleet.json there describes."""
import contextlib
import glob
import json
import os
import pathlib
import plistlib
import pwd
import re
import secrets
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.request

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent
BUILD = pathlib.Path(os.environ.get("VELTRA_BUILD", SOURCE / "build" / "release")).resolve()
STREAMS = ["stream1", "stream2", "stream3"]
GATEWAYS = ["gateway1", "gateway2"]
# Of the stream: each has a file "NAME:PASSWORD" in the folder of secrets.
USERS = ["gateway", "drain", "admin", "route"]
NAMES = ["nginx", *STREAMS, *GATEWAYS, "drain", "postgres", "daemon"]
START_ORDER = ["postgres", *STREAMS, *GATEWAYS, "drain", "nginx", "daemon"]
PROGRAMS = ["openssl", "initdb", "postgres", "psql", "pg_isready", "createdb", "nats-server", "nginx", "setpriv",
            "veltrad", "veltractl", "veltra-storebag", "veltra-gateway"]
DEADLINE = 60
# Fields of stat().
STATE, SESSION, BEGIN = 0, 3, 19


class Missing(Exception):
    """A program is not installed."""


class Ended(BaseException):
    """A signal has asked this program to end."""


class Signals:
    """Those that end a program. Once watched they are only noted; one of them raises Ended, once, where nothing is half done:
    within free(), but not within whole()."""

    def __init__(self):
        self.came = self.raised = self.are_free = False

    def watch(self):
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            if number != signal.SIGHUP or signal.getsignal(number) != signal.SIG_IGN:  # nohup ignores it
                signal.signal(number, self.note)

    def note(self, *_):
        self.came = True
        self.check()

    def check(self):
        if self.came and self.are_free and not self.raised:
            self.raised = True
            raise Ended

    @contextlib.contextmanager
    def free(self, free=True):
        before, self.are_free = self.are_free, free
        try:
            self.check()
            yield
        finally:
            self.are_free = before
        self.check()

    def whole(self):
        return self.free(False)


signals = Signals()


def run(*command, **more):
    """Returns the output of a short program, which runs to its end even if Ctrl-C is pressed in the terminal."""
    with signals.whole():
        done = subprocess.run(command, capture_output=True, text=True, start_new_session=True, **more)
    if done.returncode != 0:
        raise AssertionError(f"{pathlib.Path(command[0]).name}: {done.stderr}{done.stdout}")
    return done.stdout


def program(name):
    """The path of a program: of the build if it is there, else of the system."""
    places = [BUILD / "bin" / name, pathlib.Path("/usr/libexec") / name, *map(pathlib.Path, glob.glob(f"/usr/lib/postgresql/*/bin/{name}")),
              pathlib.Path("/usr/sbin") / name]
    for place in places:
        if place.exists():
            return str(place)
    if found := shutil.which(name):
        return found
    raise Missing(f"{name} is not installed; scripts/setup gateway installs what the fleet needs")


def check_programs():
    """Checks before anything starts that all programs are there."""
    for name in PROGRAMS:
        program(name)


def wait_until(condition, what, deadline=DEADLINE):
    end = time.monotonic() + deadline
    while not (value := condition()):
        if time.monotonic() > end:
            raise AssertionError(f"not within {deadline} s: {what}")
        time.sleep(0.02)
    return value


def free_ports(count, kind=socket.SOCK_STREAM):
    """Different ports that are free now."""
    sockets = [socket.socket(socket.AF_INET, kind) for _ in range(count)]
    for one in sockets:
        one.bind(("127.0.0.1", 0))
    ports = [one.getsockname()[1] for one in sockets]
    for one in sockets:
        one.close()
    return ports


def answers(url):
    """Whether GET is answered with 200."""
    with contextlib.suppress(OSError):
        return urllib.request.urlopen(url, timeout=2).status == 200
    return False


def stat(pid):
    """The fields of /proc/PID/stat from the state on; None if there is no such process."""
    with contextlib.suppress(OSError):
        return pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return None


def alive(pid):
    found = stat(pid)
    return bool(found) and found[STATE] != "Z"


def filled(name, values):
    """The text of a configuration, with @NAME@ replaced."""
    return re.sub(r"@([A-Z_]+)@", lambda found: str(values[found[1]]), (HERE / name).read_text())


class Fleet:
    """All parts. The data for start() is in fleet.json, so that another process can start parts again."""

    def __init__(self, path, facts):
        self.path, self.facts = pathlib.Path(path), facts

    @classmethod
    def plan(cls, **options):
        """With an empty directory. Options: rate, maxAge, gateway and drain (further arguments)."""
        https, admin, *ports = free_ports(2 + 3 * len(STREAMS) + 2 * len(GATEWAYS))
        facts = {"pids": {}, "begun": {}, "https": https, "drain": admin,
                 "dashboard": free_ports(1, socket.SOCK_DGRAM)[0], "options": options,
                 "streams": {name: ports[3 * at:3 * at + 3] for at, name in enumerate(STREAMS)},
                 "gateways": {name: ports[9 + 2 * at:11 + 2 * at] for at, name in enumerate(GATEWAYS)}}
        return cls(tempfile.mkdtemp(prefix="veltra-fleet-"), facts)

    @classmethod
    def make(cls, **options):
        """Makes a fleet with everything that the parts read."""
        fleet = cls.plan(**options)
        try:
            fleet.configure()
        except BaseException:
            fleet.remove()
            raise
        return fleet

    @classmethod
    def at(cls, path):
        return cls(path, json.loads((pathlib.Path(path) / "fleet.json").read_text()))

    def secret(self, user):
        return self.path / "secrets" / user

    def save(self):
        new = self.path / "fleet.json.new"
        new.write_text(json.dumps(self.facts))
        new.rename(self.path / "fleet.json")

    @property
    def url(self):
        return f"https://localhost:{self.facts['https']}"

    @property
    def dsn(self):
        return f"host={self.path}/postgres port=5432 user=veltra dbname=veltra"

    def line(self):
        """What those who use the fleet need, as one object."""
        http = "http://127.0.0.1:{}".format
        return {"dir": str(self.path), "url": self.url, "ca": str(self.path / "tls/certificate.pem"), "dsn": self.dsn,
                "files": str(self.path / "files"), "dashboard": f"127.0.0.1:{self.facts['dashboard']}",
                "gateways": [{"listen": http(listen), "admin": http(admin)} for listen, admin in self.facts["gateways"].values()],
                "drain": http(self.facts["drain"]), "root": str(self.path / "root"), "bags": str(self.path / "bags"),
                "parts": {name: self.facts["pids"][name] for name in NAMES if name in self.facts["pids"]}}

    # What the parts read

    def configure(self):
        """Makes everything that the parts read."""
        self.path.chmod(0o755)
        self.save()
        for name in ("tls", "nginx/www", "bags", "logs", "postgres"):
            (self.path / name).mkdir(parents=True)
        for name in ("secrets", "files", *STREAMS):  # passwords, and what devices have sent
            (self.path / name).mkdir(0o700)
        for user in USERS:
            self.secret(user).write_text(f"{user}:{secrets.token_hex(16)}\n")
        for name in ("empty", "busy"):
            (self.path / "nginx/www" / name).touch()
        run(program("openssl"), "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", "tls/key.pem", "-out", "tls/certificate.pem", "-days", "30", "-subj", "/CN=localhost",
            "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", cwd=self.path)
        gateways = "\n".join(f"    server 127.0.0.1:{listen} max_fails=0;" for listen, _ in self.facts["gateways"].values())
        options = self.facts["options"]
        (self.path / "nginx/nginx.conf").write_text(filled("nginx.conf", {
            "DIR": self.path, "LISTEN": f"127.0.0.1:{self.facts['https']}", "GATEWAYS": gateways,
            "RATE": options.get("rate", "100000r/s"), "CONNECTIONS": 20000, "MAX_AGE": options.get("maxAge", 3600)}))
        passwords = {user.upper() + "_PASSWORD": self.secret(user).read_text().strip().split(":")[1] for user in USERS}
        routes = ", ".join(f'"nats://route:{passwords["ROUTE_PASSWORD"]}@127.0.0.1:{route}"'
                           for _, _, route in self.facts["streams"].values())
        for name, (port, monitor, route) in self.facts["streams"].items():
            (self.path / name / "stream.conf").write_text(filled("stream.conf", {
                "NAME": name, "PORT": port, "MONITOR": monitor, "ROUTE": route, "ROUTES": routes, "DIR": self.path, "STORE": "8GB",
                **passwords}))
        self.make_database()
        self.make_root()

    def as_postgres(self, *command):
        """PostgreSQL refuses to run as root."""
        if os.getuid() != 0:
            return list(command)
        return [program("setpriv"), "--reuid=postgres", "--regid=postgres", "--init-groups", *command]

    def make_database(self):
        """Everybody who can reach its socket is its superuser, so its folder is closed to others."""
        folder = self.path / "postgres"
        folder.chmod(0o700)
        if os.getuid() == 0:
            os.chown(folder, pwd.getpwnam("postgres").pw_uid, pwd.getpwnam("postgres").pw_gid)
        run(*self.as_postgres(program("initdb"), "-D", str(folder / "data"), "-U", "veltra", "--auth-local=trust",
                              "--auth-host=reject", "--encoding=UTF8", "--locale=C.UTF-8", "--no-instructions"), cwd="/")
        with (folder / "data/postgresql.conf").open("a") as file:
            file.write(filled("postgresql.conf", {"DIR": self.path}))

    def make_root(self):
        root = self.path / "root"

        def write(name, content):
            path = root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(content if isinstance(content, bytes) else plistlib.dumps(content))
        rights = {"com.florn.private.veltrad": True, "com.florn.veltrad.observe": True, "com.florn.veltrad.control": True}
        write("etc/veltrad/entitlements.plist", [{"uid": os.getuid(), "entitlements": rights}])
        write("etc/veltrad/ca.pem", (self.path / "tls/certificate.pem").read_bytes())
        write("var/lib/veltrad/preferences/com.florn.veltra.plist",
              {"veltra_storebag_url": self.url + "/bags/maple", "environmentType": 4, "DiagnosticLogSubmissionEnabled": True})
        keys = self.path / "keys"
        run(program("veltra-storebag"), "keygen", str(keys))
        write("usr/share/veltra/publicKey.der", (keys / "publicKey.der").read_bytes())

    def publish(self, name, text):
        """Signs a storebag (JSON, with the lab's placeholders) and puts it where nginx serves it."""
        text = text.replace('"${dashboardPort}"', str(self.facts["dashboard"])).replace("${url}", self.url)
        source = self.path / f"{name}.json"
        source.write_text(text)
        self.storebag("sign", "--key", "keys/private.pem", str(source), "-o", name)
        self.storebag("publish", "--key", "keys/publicKey.der", name, "bags")

    def storebag(self, *arguments):
        run(program("veltra-storebag"), *arguments, cwd=self.path)

    # The parts

    def command(self, name):
        servers = [word for port, _, _ in self.facts["streams"].values() for word in ("--server", f"nats://127.0.0.1:{port}")]
        if name == "nginx":
            folder = self.path / "nginx"
            return [program("nginx"), "-e", str(folder / "error.log"), "-c", str(folder / "nginx.conf"),
                    "-g", f"daemon off; pid {folder}/nginx.pid;"]
        if name in STREAMS:
            return [program("nats-server"), "-c", str(self.path / name / "stream.conf")]
        if name in GATEWAYS:
            listen, admin = self.facts["gateways"][name]
            return [program("veltra-gateway"), *servers, "--credentials", str(self.secret("gateway")), "--listen", f"127.0.0.1:{listen}", "--admin", f"127.0.0.1:{admin}",
                    "--dashboard", f"127.0.0.1:{self.facts['dashboard']}", *self.facts["options"].get("gateway", [])]
        if name == "drain":
            return [program("veltra-gateway"), "drain", *servers, "--credentials", str(self.secret("drain")),
                    "--admin", f"127.0.0.1:{self.facts['drain']}", "--database", self.dsn, "--files", str(self.path / "files"), *self.facts["options"].get("drain", [])]
        if name == "postgres":
            return self.as_postgres(program("postgres"), "-D", str(self.path / "postgres/data"))
        return [program("veltrad")]

    def begin(self, name):
        environment = {key: value for key, value in os.environ.items() if not key.startswith("VELTRA_") and key != "NOTIFY_SOCKET"}
        if name == "daemon":
            environment.update(VELTRA_ROOT=str(self.path / "root"), VELTRA_LOG_TARGET="stderr", LANG="en_US.UTF-8")
        command = self.command(name)
        with signals.whole(), (self.path / "logs" / f"{name}.log").open("ab") as log:
            self.end(name)
            started = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=log, cwd="/",
                                       env=environment, start_new_session=True)
            self.facts["pids"][name], self.facts["begun"][name] = started.pid, stat(started.pid)[BEGIN]
            self.save()
        return started

    def runs(self, name):
        """False also if the process ID now belongs to another process."""
        found = stat(self.facts["pids"].get(name, -1))
        return bool(found) and found[STATE] != "Z" and found[BEGIN] == self.facts["begun"][name]

    def end(self, name):
        """Kills the part and all processes that it has started, which may have outlived it."""
        pid = self.facts["pids"].get(name, -1)
        if alive(pid) and not self.runs(name):
            return
        for one in filter(str.isdigit, os.listdir("/proc")):
            found = stat(one)
            if found and found[SESSION] == str(pid):
                with contextlib.suppress(ProcessLookupError):
                    os.kill(int(one), signal.SIGKILL)

    def is_ready(self, name):
        if name == "nginx":
            return connects(self.facts["https"])
        if name in STREAMS:
            return answers(f"http://127.0.0.1:{self.facts['streams'][name][1]}/healthz")
        if name in GATEWAYS:
            return answers(f"http://127.0.0.1:{self.facts['gateways'][name][1]}/ready")
        if name == "drain":
            return answers(f"http://127.0.0.1:{self.facts['drain']}/ready")
        if name == "postgres":
            return subprocess.run([program("pg_isready"), "-q", "-d", self.dsn], start_new_session=True).returncode == 0
        return (self.path / "root/run/veltrad/com.florn.veltrad.sock").exists()

    def start(self, names):
        """Starts the parts that do not run, and waits until all given are ready."""
        children = {}

        def ready(name):
            child = children.get(name)
            if child and child.poll() is not None or not self.runs(name):
                # Processes that a killed server has left behind may have to end first.
                children[name] = self.begin(name)
                time.sleep(0.1)
            return self.is_ready(name)
        names = [name for name in START_ORDER if name in names]
        if "daemon" in names and not self.runs("daemon"):
            (self.path / "root/run/veltrad/com.florn.veltrad.sock").unlink(missing_ok=True)
        # The servers of the stream wait for each other.
        for group in ([n for n in names if n == "postgres" or n in STREAMS], [n for n in names if n not in ("postgres", *STREAMS)]):
            for name in group:
                if not self.runs(name):
                    children[name] = self.begin(name)
            for name in group:
                wait_until(lambda: ready(name), f"{name} is ready; its log is {self.path}/logs/{name}.log")
                if name == "postgres":
                    self.make_tables()
        return children

    def make_tables(self):
        server = self.dsn.replace("dbname=veltra", "dbname=postgres")
        if not run(program("psql"), "-AtqXc", "SELECT 1 FROM pg_database WHERE datname = 'veltra'", server).strip():
            run(program("createdb"), "--maintenance-db", server, "veltra")

    def query(self, sql):
        """The rows of a query, as lists of texts."""
        rows = run(program("psql"), "-AtqX", "-F", "\x1f", "-c", sql, self.dsn)
        return [line.split("\x1f") for line in rows.split("\n")[:-1]]

    def table(self, sql):
        """The same, formatted as by psql."""
        return run(program("psql"), "-qX", "-c", sql, self.dsn)

    def is_carried(self):
        """Whether the tables hold everything that the stream has taken."""
        last = 0
        for _, monitor, _ in self.facts["streams"].values():
            with contextlib.suppress(OSError):
                facts = json.load(urllib.request.urlopen(f"http://127.0.0.1:{monitor}/jsz?accounts=1&streams=1", timeout=2))
                streams = [stream for account in facts.get("account_details", []) for stream in account.get("stream_detail", [])]
                last = max([last, *(stream["state"]["last_seq"] for stream in streams if stream["name"] == "VELTRA")])
        return last > 0 and self.query("SELECT seq FROM veltra.position") == [[str(last)]]

    def kill(self, name, number=signal.SIGKILL):
        with contextlib.suppress(ProcessLookupError):
            if self.runs(name):
                os.kill(self.facts["pids"][name], number)

    def stop(self):
        """Ends every part, those first that send to the others."""
        for name in reversed(START_ORDER):
            with contextlib.suppress(FileNotFoundError):
                self.facts = Fleet.at(self.path).facts  # another process may have brought it back
            self.kill(name, signal.SIGINT if name == "postgres" else signal.SIGTERM)
            with contextlib.suppress(AssertionError):
                wait_until(lambda: not self.runs(name), f"{name} ends", 20)
            self.end(name)

    def remove(self):
        """Processes that a killed server has left behind may still write for a moment."""
        wait_until(lambda: shutil.rmtree(self.path, ignore_errors=True) or not self.path.exists(), f"{self.path} is gone", 10)


def connects(port):
    with contextlib.suppress(OSError):
        socket.create_connection(("127.0.0.1", port), 1).close()
        return True
    return False
