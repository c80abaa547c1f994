"""The window suites' WebDriver client: WebKitWebDriver driving the real program, and the checks.

The suites' run.sh start it through desktop_session.sh, which puts this folder on PYTHONPATH and
sets RAVLIN_TEST_BUILD (the build folder) and RAVLIN_TEST_WORK (a scratch folder of the run's own).
"""
import base64
import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request

BUILD = os.environ["RAVLIN_TEST_BUILD"]
WORK = os.environ["RAVLIN_TEST_WORK"]
RAVLIN = os.path.join(BUILD, "ravlin")
# The key under which WebDriver answers name an element.
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

failures = []


def check(condition, what, detail=""):
    """Prints one line for the check; a failed one is remembered in `failures`."""
    print(("ok    " if condition else "FAIL  ") + what + ("" if condition or not detail else f"  ({detail})"), flush=True)
    if not condition:
        failures.append(what)
    return condition


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


def eventually(probe, seconds=15.0):
    """Polls `probe` until it answers something truthy; returns the last answer.

    A WebDriver error counts as "not yet": the page may be reloading or a widget sliding in.
    """
    deadline = time.time() + seconds
    while True:
        try:
            value = probe()
        except WebDriverError:
            value = None
        if value or time.time() > deadline:
            return value
        time.sleep(0.1)


def http(url, headers=None, method="GET", body=None, timeout=10):
    request = urllib.request.Request(url, headers=headers or {}, method=method,
                                     data=None if body is None else json.dumps(body).encode())
    try:
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            return answer.status, dict(answer.headers), answer.read()
    except urllib.error.HTTPError as error:
        return error.code, dict(error.headers), error.read()


class WebDriver:
    """One WebKitWebDriver process and one session on the program (build/ravlin by default)."""

    def __init__(self, env=None, binary=RAVLIN):
        env = env if env is not None else dict(os.environ, NO_AT_BRIDGE="1")
        self.port = free_port()
        self.log = open(os.path.join(WORK, f"webdriver-{self.port}.log"), "w")
        self.process = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        if not eventually(lambda: self._ready(), 10):
            raise WebDriverError("WebKitWebDriver did not start")
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": binary, "args": ["--automation"]}}}}
        self.session = self.call("POST", "/session", caps)["sessionId"]

    def _ready(self):
        try:
            return http(f"http://127.0.0.1:{self.port}/status", timeout=1)[0] == 200
        except OSError:
            return False

    def call(self, method, path, body=None, timeout=90):
        status, _, data = http(f"http://127.0.0.1:{self.port}{path}", {"Content-Type": "application/json"},
                               method, body if body is not None else ({} if method == "POST" else None), timeout)
        value = json.loads(data or b"{}").get("value")
        if status != 200:
            raise WebDriverError(f"{method} {path}: {status} {value}")
        return value

    def script(self, source, *args):
        return self.call("POST", f"/session/{self.session}/execute/sync", {"script": source, "args": list(args)})

    def invoke(self, name, args=None):
        """Calls the page's bridge; answers {'ok': value} or {'error': text}."""
        return self.call("POST", f"/session/{self.session}/execute/async", {"script": """
            const [name, args, done] = arguments;
            window.__RAVLIN__.invoke(name, args).then((v) => done({ ok: v }), (e) => done({ error: e }));
        """, "args": [name, args]})

    def find(self, css, text=None, seconds=15):
        """The first visible element matching `css` (and whose text is `text`), waiting for it."""
        found = eventually(lambda: self.script("""
            const [css, text] = arguments;
            return [...document.querySelectorAll(css)].find((e) =>
              e.getClientRects().length > 0 && (text === null || e.innerText.trim() === text)) ?? null;
        """, css, text), seconds)
        if not found:
            raise WebDriverError(f"no visible {css}" + (f" reading {text!r}" if text else ""))
        return found

    def click(self, css, text=None, seconds=10):
        # A dropdown or dialog that is still sliding in refuses clicks for a moment.
        deadline = time.time() + seconds
        while True:
            element = self.find(css, text)[ELEMENT]
            try:
                return self.call("POST", f"/session/{self.session}/element/{element}/click")
            except WebDriverError as error:
                busy = "not interactable" in str(error) or "click intercepted" in str(error)
                if not busy or time.time() > deadline:
                    raise WebDriverError(f"click on {css} {text or ''}: {error}") from None
                time.sleep(0.2)

    def type(self, css, text):
        element = self.find(css)[ELEMENT]
        self.call("POST", f"/session/{self.session}/element/{element}/clear")
        # WebDriver types a line break as the Enter key.
        keys = text.replace("\n", "\ue007")
        self.call("POST", f"/session/{self.session}/element/{element}/value", {"text": keys})

    def text(self, css):
        return self.script("return arguments[0].innerText", self.find(css))

    def choose(self, host_css, option):
        """Picks `option` in the page's select inside `host_css`."""
        self.click(f"{host_css} .el-select__wrapper")
        self.click(".el-select-dropdown__item", option)
        eventually(lambda: not self.script(
            "return [...document.querySelectorAll('.el-select-dropdown__item')]"
            ".some((e) => e.getClientRects().length > 0)"), 5)

    def toast(self, kind):
        """The text of the page's message of `kind` (success, error...), which is then removed."""
        message = self.find(f".el-message--{kind}")
        text = self.script("return arguments[0].innerText.trim()", message)
        self.script("document.querySelectorAll('.el-message').forEach((m) => m.remove())")
        return text

    def screenshot(self, path):
        png = self.call("GET", f"/session/{self.session}/screenshot")
        with open(path, "wb") as f:
            f.write(base64.b64decode(png))

    def quit(self):
        try:
            self.call("DELETE", f"/session/{self.session}", timeout=10)
        except (WebDriverError, OSError):
            pass
        self.process.terminate()
        self.process.wait(10)


def wait_for_page(wd):
    """True once the page has loaded in the window with the shell's bridge."""
    return eventually(lambda: wd.script(
        "return document.readyState === 'complete' && typeof window.__RAVLIN__?.invoke === 'function'"), 30)
