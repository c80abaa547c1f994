"""Drives the real desktop program through WebKit's WebDriver, then checks the browser mode.

Run by run.sh inside Xvfb, openbox and a private D-Bus session holding an unlocked keyring.
Prints one line per check and exits non-zero when any check fails.
"""
import os
import re
import signal
import subprocess
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

from webdriver_client import BUILD, RAVLIN, WORK, WebDriver, check, eventually, failures, free_port, http, wait_for_page

TEST_PAGE_PROGRAM = os.path.join(BUILD, "shell", "ravlin_test_page")


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def parent_of(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def preflight(base_url):
    """The CORS headers of the backend's answer to the page's preflight, for failure details."""
    request = urllib.request.Request(base_url + "/api/health", method="OPTIONS", headers={
        "Origin": "ravlin://app", "Access-Control-Request-Method": "GET",
        "Access-Control-Request-Headers": "authorization"})
    try:
        with urllib.request.urlopen(request, timeout=5) as answer:
            return {k: answer.headers.get_all(k) for k in set(answer.headers.keys()) if k.startswith("Access-Control")}
    except (urllib.error.URLError, OSError) as error:
        return repr(error)


def window_id():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Ravlin$"],
                         capture_output=True, text=True).stdout.split()
    return out[0] if out else None


def geometry(wid):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], capture_output=True, text=True).stdout
    return {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", out)}


# The first run's window geometry before it was maximized and closed, for the second run.
placed = {}


def cancel_native_dialog(wd, slot, command, args, title, what):
    """Opens a native dialog through the page's bridge, closes it with Escape, and checks that
    the page's call answers null."""
    wd.script(f"window.{slot} = window.__RAVLIN__.invoke('{command}', {args}); return true")
    dialog = []

    def shown():
        dialog[:] = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                                   capture_output=True, text=True).stdout.split()
        return bool(dialog)

    if not check(eventually(shown, 10), f"the {what} opens"):
        return
    time.sleep(0.5)
    subprocess.run(["xdotool", "windowactivate", "--sync", dialog[0]], check=True)
    subprocess.run(["xdotool", "key", "Escape"], check=True)
    picked = wd.call("POST", f"/session/{wd.session}/execute/async", {"script": f"""
        window.{slot}.then((v) => arguments[0]({{ ok: v }}), (e) => arguments[0]({{ error: e }}));
    """, "args": []}, timeout=20)
    check(picked == {"ok": None}, f"a cancelled {what} answers null", picked)


def first_window_session():
    env = dict(os.environ, NO_AT_BRIDGE="1")
    wd = WebDriver(env)
    try:
        check(wait_for_page(wd), "the page loads in the window with the bridge injected")
        href = wd.script("return location.href")
        check(href.startswith("ravlin://app/"), "the page is served from ravlin://app", href)
        check(wd.script("return Object.isFrozen(window.__RAVLIN__)"), "the bridge object is frozen")

        status = wd.call("POST", f"/session/{wd.session}/execute/async", {"script": """
            window.__RAVLIN__.invoke('backend_status', { port: 1 }).then((v) => arguments[0](Object.keys(v)));
        """, "args": []})
        check(status == [
            "running", "ready", "pid", "port", "base_url", "jar_path", "jar_exists", "java_path", "token", "message"],
            "invoke reaches backend_status and answers a BackendStatus", status)
        # The page itself starts the backend at load; wait until it is connected.
        connected = {}
        def is_connected():
            connected.update(wd.invoke("backend_status").get("ok") or {})
            return connected.get("message") == "connected"
        check(eventually(is_connected, 60), "the backend the page started is connected", connected)
        backend_pid = connected.get("pid")
        if backend_pid:
            code, _, _ = http(connected["base_url"] + "/api/health", {"Authorization": "Bearer " + connected["token"]})
            check(code == 200, "the backend's health accepts the token handed to the page", code)
            fetched = wd.call("POST", f"/session/{wd.session}/execute/async", {"script": """
                const [url, token, done] = arguments;
                fetch(url + '/api/health', { headers: { Authorization: 'Bearer ' + token } })
                  .then((r) => done(r.status), (e) => done(String(e)));
            """, "args": [connected["base_url"], connected["token"]]})
            check(fetched == 200, "the page itself reaches the backend (policy and CORS admit it)",
                  f"{fetched}; the backend's preflight answer: {preflight(connected['base_url'])}")
        shell_pid = parent_of(backend_pid) if backend_pid else None
        blocked = wd.call("POST", f"/session/{wd.session}/execute/async", {"script": """
            const done = arguments[0];
            document.addEventListener('securitypolicyviolation', (e) => done(e.violatedDirective), { once: true });
            fetch('http://192.0.2.1:9/').catch(() => {});
            setTimeout(() => done('no violation'), 3000);
        """, "args": []})
        check(blocked == "connect-src", "the policy of the ravlin://app answer is enforced by the web view", blocked)
        # The page holds the token and cluster passwords: no https origin may receive them either.
        blocked_https = wd.call("POST", f"/session/{wd.session}/execute/async", {"script": """
            const done = arguments[0];
            document.addEventListener('securitypolicyviolation', (e) => done(e.violatedDirective), { once: true });
            fetch('https://192.0.2.1:9/').catch(() => {});
            setTimeout(() => done('no violation'), 3000);
        """, "args": []})
        check(blocked_https == "connect-src", "the policy admits no https origin", blocked_https)

        refused = wd.invoke("window_set_title", {"title": "x"})
        check(refused == {"error": {"error": "Command window_set_title not allowed by ACL",
                                    "code": "command_not_allowed", "command": "window_set_title"}},
              "an ungranted window operation is refused", refused)
        unknown = wd.invoke("no_such_command")
        check(unknown == {"error": {"error": "Command no_such_command not found", "code": "command_not_found",
                                    "command": "no_such_command"}},
              "an unknown command is not found", unknown)
        bad = wd.invoke("open_path", {})
        check(bad == {"error": {"error": "invalid args `path` for command `open_path`: command open_path missing required key path",
                                "code": "invalid_arguments", "command": "open_path", "argument": "path"}},
              "argument errors reach the page with their sentence, code and values", bad)
        as_text = wd.call("POST", f"/session/{wd.session}/execute/async", {"script": """
            window.__RAVLIN__.invoke('no_such_command').catch((e) => arguments[0]([String(e), Object.isFrozen(e)]));
        """, "args": []})
        check(as_text == ["Command no_such_command not found", True],
              "a failure reads as its sentence when shown as text, and cannot be changed", as_text)

        wid = window_id()
        check(wid is not None, "the window is on screen")
        if wid:
            g = geometry(wid)
            check(1280 <= g["WIDTH"] <= 1300 and 820 <= g["HEIGHT"] <= 840, "the window opens at 1280 x 820", g)
            # A drag region of the test's own: the shell honours data-window-drag.
            wd.script("""const bar = document.createElement('div');
                bar.setAttribute('data-window-drag', ''); bar.id = 'test-drag';
                bar.style.cssText = 'position:fixed;left:400px;top:4px;width:200px;height:40px;z-index:2147483647';
                document.body.appendChild(bar);""")
            time.sleep(0.3)
            before = geometry(wid)
            x, y = before["X"] + 500, before["Y"] + 20
            subprocess.run(["xdotool", "mousemove", str(x), str(y), "sleep", "0.2", "mousedown", "1", "sleep", "0.3",
                            "mousemove", str(x + 40), str(y + 30), "sleep", "0.2", "mousemove", str(x + 120), str(y + 90),
                            "sleep", "0.3", "mouseup", "1"], check=True)
            time.sleep(0.5)
            after = geometry(wid)
            check(abs(after["X"] - before["X"] - 120) <= 10 and abs(after["Y"] - before["Y"] - 90) <= 10,
                  "dragging the marked region moves the window", f"{before} -> {after}")
            wd.script("document.getElementById('test-drag').remove()")

            subprocess.run(["xdotool", "windowsize", wid, "400", "300"], check=True)
            time.sleep(0.5)
            g = geometry(wid)
            check(g["WIDTH"] >= 960 and g["HEIGHT"] >= 640, "the window cannot shrink below 960 x 640", g)
            subprocess.run(["xdotool", "windowsize", wid, "1280", "820"], check=True)

        check(wd.invoke("window_toggle_maximize") == {"ok": None}, "toggle maximize is granted")
        check(eventually(lambda: wd.invoke("window_is_maximized") == {"ok": True}, 5), "the window is maximized")
        wd.invoke("window_toggle_maximize")
        check(eventually(lambda: wd.invoke("window_is_maximized") == {"ok": False}, 5), "the window is restored")

        # The native pickers open with the page's title and answer null when cancelled.
        cancel_native_dialog(wd, "__pick", "dialog_open",
                             "{ directory: true, multiple: false, title: 'Pick a test folder' }",
                             "Pick a test folder", "folder picker")
        cancel_native_dialog(wd, "__file", "dialog_open_file",
                             "{ title: 'Pick a store', filters: [{ name: 'Stores', patterns: ['*.jks', '*.p12'] }, "
                             "{ name: 'All', patterns: ['*'] }] }",
                             "Pick a store", "file picker")
        bad_filter = wd.invoke("dialog_open_file", {"filters": [{"name": "x", "patterns": ["/etc/*"]}]})
        check(str(bad_filter.get("error", {}).get("error", "")).startswith("invalid args `filters` for command `dialog_open_file`"),
              "a file type that is not a plain extension is refused", bad_filter)
        refused = wd.invoke("dialog_message", {"message": "hi"})
        check(refused.get("error", {}).get("code") == "command_not_allowed", "the message box is refused", refused)

        key = {"profileId": "profile-1", "field": "saslPassword"}
        check(wd.invoke("secret_get", key) == {"ok": None}, "no secret stored at first")
        check(wd.invoke("secret_set", dict(key, value="alice-secret")) == {"ok": None}, "a secret is stored")
        check(wd.invoke("secret_get", key) == {"ok": "alice-secret"}, "the stored secret reads back")
        looked_up = subprocess.run(["secret-tool", "lookup", "profileId", "profile-1", "field", "saslPassword"],
                                   capture_output=True, text=True).stdout
        check(looked_up == "alice-secret", "the secret is in the Secret Service itself", repr(looked_up))
        check(wd.invoke("secret_delete", key) == {"ok": None}, "a secret is deleted")
        check(wd.invoke("secret_get", key) == {"ok": None}, "a deleted secret is gone")
        wd.invoke("secret_set", dict(key, value="kept-secret"))

        # Where the window is, how big, and that it is maximized are kept for the next start.
        if wid:
            subprocess.run(["xdotool", "windowsize", wid, "1100", "700"], check=True)
            subprocess.run(["xdotool", "windowmove", wid, "60", "50"], check=True)
            time.sleep(0.8)
            placed.update(geometry(wid))
        wd.invoke("window_toggle_maximize")
        check(eventually(lambda: wd.invoke("window_is_maximized") == {"ok": True}, 5), "maximized before closing")

        wd.script("localStorage.setItem('ravlin.test.persist', 'kept-value')")
        time.sleep(1)  # local storage is written to disk asynchronously
        shot = os.environ["RAVLIN_TEST_SCREENSHOT"]
        subprocess.run(["import", "-window", "root", shot], check=True)
        print(f"      screenshot: {shot}")

        # The page goes away with the window, so the call is not awaited.
        wd.script("setTimeout(() => window.__RAVLIN__.invoke('window_close'), 200); return true")
        if backend_pid:
            check(eventually(lambda: not alive(backend_pid), 10), "closing the window stops the backend")
            check(eventually(lambda: not alive(shell_pid), 10), "the program ends after its window closed")
    finally:
        wd.quit()


def second_window_session():
    # The same home, but no Secret Service reachable.
    env = dict(os.environ, NO_AT_BRIDGE="1", DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(WORK, "no-bus"))
    wd = WebDriver(env)
    try:
        check(wait_for_page(wd), "the program starts a second time")
        kept = wd.script("return localStorage.getItem('ravlin.test.persist')")
        check(kept == "kept-value", "local storage survives a restart", kept)
        stored = os.path.join(os.environ["XDG_CONFIG_HOME"], "ravlin", "window.json")
        check(os.path.exists(stored), "the window's placement was stored", stored)
        check(eventually(lambda: wd.invoke("window_is_maximized") == {"ok": True}, 5),
              "the window opens maximized, as it was closed")
        wd.invoke("window_toggle_maximize")
        check(eventually(lambda: wd.invoke("window_is_maximized") == {"ok": False}, 5), "and restores")
        wid = window_id()
        if wid and placed:
            time.sleep(0.8)
            g = geometry(wid)
            check(all(abs(g[k] - placed[k]) <= 12 for k in ("X", "Y", "WIDTH", "HEIGHT")),
                  "it restores to the size and place it had before", f"{placed} -> {g}")
        answer = wd.invoke("secret_get", {"profileId": "profile-1", "field": "saslPassword"}).get("error", {})
        check(str(answer.get("error")).startswith("Secret store unavailable: ")
              and answer.get("code") == "secret_store_unavailable" and answer.get("reason"),
              "an unreachable secret store fails with its sentence, a code and the system's reason", answer)
        connected = {}
        def is_connected():
            connected.update(wd.invoke("backend_status").get("ok") or {})
            return connected.get("message") == "connected"
        eventually(is_connected, 60)
        backend_pid = connected.get("pid")
        shell_pid = parent_of(backend_pid) if backend_pid else None

        # Another page in the same view gets no bridge and no answer.
        wd.call("POST", f"/session/{wd.session}/url", {"url": "about:blank"})
        check(wd.script("return typeof window.__RAVLIN__") == "undefined", "another page gets no bridge object")
        settings = os.path.join(os.environ["XDG_CONFIG_HOME"], "ravlin", "settings.json")
        answer = wd.call("POST", f"/session/{wd.session}/execute/async", {"script": """
            const [folder, done] = arguments;
            const channel = window.webkit?.messageHandlers?.ravlin;
            if (!channel) return done('no channel');
            channel.postMessage(JSON.stringify({ name: 'set_output_root', args: { outputDir: folder } }))
              .then((v) => done(v === undefined ? 'nothing' : 'answered ' + v), () => done('rejected'));
            setTimeout(() => done('no answer'), 1500);
        """, "args": [WORK]})
        check(answer in ("nothing", "rejected", "no answer", "no channel") and not os.path.exists(settings),
              "another page's call to the shell is neither run nor answered", answer)

        wd.call("DELETE", f"/session/{wd.session}/window")
        if check(backend_pid is not None, "the second run started its backend", connected):
            check(eventually(lambda: not alive(backend_pid), 10), "closing the window through WebDriver stops the backend")
            check(eventually(lambda: not alive(shell_pid), 10), "the program ends after WebDriver closed its window")
    finally:
        wd.quit()


def window_policy_check():
    """The test page in the window: the web view enforces the policy of the ravlin://app answer."""
    wd = WebDriver(dict(os.environ, NO_AT_BRIDGE="1"), TEST_PAGE_PROGRAM)
    try:
        check(eventually(lambda: wd.script("return document.documentElement.dataset.module === 'ran'"), 20),
              "the test page's module runs in the window")
        marks = wd.script("return Object.assign({}, document.documentElement.dataset)")
        check(marks.get("hashed") == "ran", "in the window the inline script with its hash in the table runs", marks)
        check("unhashed" not in marks and marks.get("blocked") == "script-src-elem",
              "in the window an inline script without its hash is blocked", marks)
        wd.call("DELETE", f"/session/{wd.session}/window")
    finally:
        wd.quit()


def start_serving(program, port, env):
    process = subprocess.Popen([program, f"--port={port}"] + ([] if "DISPLAY" not in env else ["--serve"]),
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    lines = []
    deadline = time.time() + 90
    while time.time() < deadline:
        line = process.stdout.readline()
        if not line:
            break
        lines.append(line)
        if line.strip().startswith("http://"):
            return process, line.strip(), lines
    return process, None, lines


def stop_serving(process):
    process.send_signal(signal.SIGTERM)
    try:
        return process.wait(15)
    except subprocess.TimeoutExpired:
        process.kill()
        return None


def browser_policy_check():
    port = free_port()
    process, address, lines = start_serving(TEST_PAGE_PROGRAM, port, dict(os.environ))
    try:
        if not check(address is not None, "the test page is served for a browser", "".join(lines)):
            return
        profile = os.path.join(WORK, "chromium-profile")
        dom = subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                              "--no-first-run", "--disable-background-networking", "--disable-component-update",
                              "--disable-sync", f"--user-data-dir={profile}", "--virtual-time-budget=3000",
                              "--dump-dom", address], capture_output=True, text=True, timeout=60).stdout
        check('data-hashed="ran"' in dom, "the inline script whose hash is in the table runs", dom[:300])
        check('data-module="ran"' in dom, "the page's module script runs")
        check("data-unhashed" not in dom, "an inline script whose hash is not in the table is blocked")
        check('data-blocked="script-src-elem"' in dom, "the browser reports the blocked script against script-src")
    finally:
        stop_serving(process)


def serve_mode_check():
    port = free_port()
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    process, address, lines = start_serving(RAVLIN, port, env)
    try:
        check(any("no display available" in line for line in lines), "without a display the program serves a browser",
              "".join(lines))
        if not check(address is not None and "#backend=" in address and "&token=" in address,
                     "the printed address carries the backend in its fragment", address):
            return
        fragment = urllib.parse.parse_qs(address.split("#", 1)[1])
        base_url, token = fragment["backend"][0], fragment["token"][0]
        code, _, _ = http(base_url + "/api/health", {"Authorization": "Bearer " + token})
        check(code == 200, "the backend of the browser mode accepts the printed token", code)
        page = address.split("#", 1)[0]
        code, headers, body = http(page)
        policy = headers.get("Content-Security-Policy", "")
        check(code == 200 and headers.get("Content-Type", "").startswith("text/html") and
              re.search(r"script-src 'self' 'sha256-[A-Za-z0-9+/]+=*'", policy),
              "the entry is served with the policy and its script hash", policy)
        script = re.search(rb'src="(/assets/[^"]+\.js)"', body)
        if check(script is not None, "the entry names its module"):
            code, headers, _ = http(page.rstrip("/") + script.group(1).decode())
            check(code == 200 and headers.get("Content-Type") == "text/javascript" and
                  "Content-Security-Policy" not in headers, "a module is served without a policy header", headers)
        backend_pid = None
        for pid in os.listdir("/proc"):
            if pid.isdigit():
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        if token.encode() in f.read():
                            backend_pid = int(pid)
                except OSError:
                    pass
    finally:
        code = stop_serving(process)
    check(code == 0, "the browser mode ends cleanly on SIGTERM", code)
    if backend_pid:
        check(eventually(lambda: not alive(backend_pid), 10), "ending the browser mode stops its backend")


def main():
    for section in (first_window_session, second_window_session, window_policy_check, browser_policy_check,
                    serve_mode_check):
        try:
            section()
        except Exception as error:  # a section that breaks is a failure, and the next still runs
            check(False, f"{section.__name__} ran to the end", repr(error))
    print(f"{len(failures)} check(s) failed" if failures else "all checks passed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
