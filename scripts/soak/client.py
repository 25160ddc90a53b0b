"""Timed HTTP requests to the server under test, one fresh loopback
connection each, so that every request also goes through accept."""

import http.client
import socket
import threading
import time
import urllib.parse
from dataclasses import dataclass

# The internal-error page's title (Russian UI).
INTERNAL_ERROR_TEXT = "Внутренняя ошибка"


@dataclass
class Reply:
    kind: str
    path: str
    started: float  # time.monotonic() when the request began
    seconds: float  # until the whole answer was read, or the failure
    status: int = 0  # 0: no answer at all
    body: str = ""
    location: str = ""
    set_cookie: str = ""
    error: str = ""
    normal: bool = False  # the answer a working server gives (set by the caller)

    @property
    def ended(self):
        return self.started + self.seconds

    @property
    def internal_error_page(self):
        return self.status == 500 and INTERNAL_ERROR_TEXT in self.body


class Client:
    def __init__(self, port, cookie="", timeout=15.0):
        self.port = port
        self.cookie = cookie
        self.timeout = timeout

    def request(self, method, path, form=None, kind=""):
        headers = {"Connection": "close"}
        if self.cookie:
            headers["Cookie"] = self.cookie
        body = None
        if form is not None:
            body = urllib.parse.urlencode(form).encode()
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        started = time.monotonic()
        reply = Reply(kind=kind, path=path, started=started, seconds=0.0)
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=self.timeout)
        try:
            conn.request(method, path, body=body, headers=headers)
            answer = conn.getresponse()
            data = answer.read()
            reply.status = answer.status
            reply.body = data.decode("utf-8", "replace")
            reply.location = answer.getheader("Location", "")
            reply.set_cookie = answer.getheader("Set-Cookie", "")
        except (OSError, http.client.HTTPException) as err:
            reply.error = f"{type(err).__name__}: {err}"
        finally:
            conn.close()
        reply.seconds = time.monotonic() - started
        return reply

    def get(self, path, kind=""):
        return self.request("GET", path, kind=kind)

    def post(self, path, form, kind=""):
        return self.request("POST", path, form=form, kind=kind)


class Probe(threading.Thread):
    """GET `path` every 50 ms on a fresh connection, for as long as it runs."""

    def __init__(self, port, path="/", interval=0.05):
        super().__init__(daemon=True)
        # Long enough that a stall shows as its length, not as a failure.
        self.client = Client(port, timeout=30.0)
        self.path = path
        self.interval = interval
        self.stop_event = threading.Event()
        self.replies = []

    def run(self):
        while not self.stop_event.is_set():
            started = time.monotonic()
            self.replies.append(self.client.get(self.path, kind="probe"))
            self.stop_event.wait(max(0.0, self.interval - (time.monotonic() - started)))

    def stop(self):
        self.stop_event.set()
        self.join(10)


def sign_in(port, user, password, attempts=20):
    """The authentication cookie ("name=value") of a fresh sign-in."""
    client = Client(port)
    last = None
    for _ in range(attempts):
        last = client.post("/admin/login", [("username", user), ("password", password)])
        if last.status == 302 and last.set_cookie:
            return last.set_cookie.split(";", 1)[0]
        time.sleep(0.5)
    raise RuntimeError(f"sign-in failed: status {last.status} {last.error}")


def wait_for(port, path, status=200, seconds=15.0, cookie=""):
    """Polls until `path` answers `status`; True when it did in time."""
    client = Client(port, cookie=cookie, timeout=5.0)
    limit = time.monotonic() + seconds
    while time.monotonic() < limit:
        if client.get(path).status == status:
            return True
        time.sleep(0.1)
    return False


def raw_connection(port, rcvbuf=None, timeout=60.0):
    """A plain socket to the server, optionally with a small receive buffer
    (set before connecting, so the advertised window stays small)."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    sock.settimeout(timeout)
    sock.connect(("127.0.0.1", port))
    return sock
