"""The messages flow inside the real window, driven through WebKit's WebDriver.

Run by run.sh inside Xvfb, openbox and a private D-Bus session. The program starts its own
backend; the data comes from the views suite's Kafka fixture under a name of this run's own.
Prints one line per check and exits non-zero when any check fails.
"""
import os
import secrets
import subprocess
import sys
import time

from webdriver_client import BUILD, ELEMENT, WebDriver, WebDriverError, check, eventually, failures

BOOTSTRAP = os.environ.get("RAVLIN_KAFKA_PLAINTEXT", "127.0.0.1:19092")
FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib", "ViewsFixture.java")


class Window(WebDriver):
    """A session on the program, with the messages view's table and run button."""

    def column(self, index):
        return self.script("""
            return [...document.querySelectorAll('.messages-table .el-table-v2__main .el-table-v2__row')]
              .map((row) => row.querySelectorAll('.el-table-v2__row-cell')[arguments[0]].innerText.trim());
        """, index)

    def query(self):
        self.click('[data-test="query"]')
        eventually(lambda: self.script(
            "return document.querySelector('[data-test=\"query\"]').dataset.running === 'false'"))


def make_fixture(prefix):
    classpath = os.environ["RAVLIN_KAFKA_CLI_CLASSPATH"]
    done = subprocess.run(["java", "-cp", classpath, FIXTURE, "setup", BOOTSTRAP, prefix],
                          capture_output=True, text=True, timeout=120)
    if "ready" not in done.stdout.split("\n"):
        raise RuntimeError(f"fixture failed: {done.stdout}{done.stderr}")


def connected(window):
    return window.call("POST", f"/session/{window.session}/execute/async", {"script": """
        const done = arguments[0];
        window.__RAVLIN__.invoke('backend_status', {}).then((s) => done(s.ready === true), () => done(false));
    """, "args": []})


def messages_flow(window, prefix):
    orders = f"{prefix}-orders"
    window.click(".conn-item .conn-name", f"Window {prefix}")
    window.click('.tab-btn[data-tab="messages"]')
    window.find(".messages-page")
    failed = eventually(lambda: window.script(
        "return document.querySelector('.el-message--error')?.innerText ?? null"), 2)
    check(failed is None, "the topic list loads without an error", failed)

    window.click('[data-test="query-topic"] .el-select__wrapper')
    window.type('[data-test="query-topic"] input', orders)
    window.click(".el-select-dropdown__item", orders)
    window.query()
    check(eventually(lambda: len(window.column(1)) == 9), "latest over all partitions lists every record",
          window.column(1))

    window.choose('[data-test="query-partition"]', "0")
    window.choose('[data-test="query-position"]', "First records")
    window.query()
    check(eventually(lambda: window.column(1) == ["0", "1", "2", "3", "4"]),
          "earliest on partition 0 lists its offsets in order", window.column(1))

    window.click('[data-test="row-value"]')
    indented = '{\n  "n": 0,\n  "id": 12345678901234567891,\n  "items": [\n    "a",\n    "b"\n  ]\n}'
    shown = window.text('[data-test="detail-value"]')
    check(shown == indented, "the detail shows the JSON value indented, numbers as written", shown)
    check(window.find('[data-test="json-tag"]') is not None, "the detail marks the value JSON")
    time.sleep(0.5)  # let the dialog finish fading in before the picture
    window.screenshot(os.path.join(BUILD, "views-window-detail.png"))
    window.click(".el-dialog__headerbtn")

    window.click('[data-test="open-produce"]')
    window.type('[data-test="produce-partition"] input', "2")
    window.type('[data-test="produce-key"]', "from-the-window")
    window.type('textarea[data-test="produce-value"]', "made in the window")
    window.type('textarea[data-test="produce-headers"]', "a=1\nb = x=y\njunk")
    window.click('[data-test="produce-send"]')
    landed = window.text('[data-test="produce-result-text"]')
    check(landed.startswith("Record produced to partition 2 at offset "), "produce says where", landed)
    window.click(".el-dialog__headerbtn")

    window.choose('[data-test="query-partition"]', "2")
    window.query()
    check(eventually(lambda: window.column(3) == ["from-the-window"]), "the produced record reads back",
          window.column(3))
    window.click('[data-test="row-key"]')
    headers = window.text('[data-test="detail-headers"]')
    check(headers == "a: 1\nb: x=y", "its headers are parsed as typed", headers)
    window.click(".el-dialog__headerbtn")

    window.choose('[data-test="query-partition"]', "0")
    window.query()
    eventually(lambda: len(window.column(1)) == 5)
    deletes = window.script("return document.querySelectorAll('[data-test=\"row-delete\"]')")
    window.call("POST", f"/session/{window.session}/element/{deletes[1][ELEMENT]}/click")
    message = window.text(".el-message-box__message")
    check("2 records of partition 0" in message and "offset 1" in message,
          "the delete asks with the count, the row's offset and partition", message)
    window.click(".el-message-box__btns .el-button--primary")
    check(window.toast("success") == "Records deleted", "delete reports success")
    check(eventually(lambda: window.column(1) == ["2", "3", "4"]),
          "the query runs again and starts after the deleted records", window.column(1))
    window.screenshot(os.path.join(BUILD, "views-window-messages.png"))


# The window's minimum, its default size, and a large screen.
WINDOW_SIZES = ((960, 640), (1280, 820), (1920, 1080))


def sizes_flow(window):
    """The messages view at each window size: every column and the query button in view, and
    one picture per size."""
    for width, height in WINDOW_SIZES:
        window.call("POST", f"/session/{window.session}/window/rect", {"width": width, "height": height})
        size = lambda: window.script("return [innerWidth, innerHeight]")  # noqa: E731
        check(eventually(lambda: size() == [width, height], 10), f"the window takes {width}x{height}",
              size())
        # Asked until it holds: the table settles into its new width, and a closing dialog's
        # overlay fades out, a moment after the window takes its size.
        hidden = lambda: window.script("""
            const inView = (el) => {
              const r = el.getBoundingClientRect();
              const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
              return r.width > 0 && r.right <= innerWidth && hit !== null && el.contains(hit);
            };
            const named = [...document.querySelectorAll('.messages-table .el-table-v2__header-cell'),
                           document.querySelector('[data-test="query"]')];
            return named.filter((el) => !inView(el)).map((el) => el.innerText.trim());
        """)  # noqa: E731
        check(eventually(lambda: hidden() == [], 10),
              f"at {width}x{height} every column and the query button are in view", hidden())
        time.sleep(0.3)  # let the table settle into its new width before the picture
        window.screenshot(os.path.join(BUILD, f"views-window-{width}x{height}.png"))


def main():
    prefix = "views-window-" + secrets.token_hex(3)
    make_fixture(prefix)
    window = Window()
    try:
        check(eventually(lambda: connected(window), 60), "the page's backend is ready")
        profile = {
            "id": f"profile-{prefix}", "createdAt": int(time.time() * 1000), "name": f"Window {prefix}",
            "bootstrapServers": BOOTSTRAP, "securityProtocol": "PLAINTEXT", "saslMechanism": "PLAIN",
            "saslUsername": "", "saslPassword": "", "sslTruststoreLocation": "",
            "sslTruststorePassword": "", "sslKeystoreLocation": "", "sslKeystorePassword": "",
        }
        window.script("""
            localStorage.setItem('ravlin.clusters.v1', JSON.stringify([arguments[0]]));
            localStorage.setItem('ravlin.lang.v1', 'en');
            location.reload();
        """, profile)
        window.find(".conn-item", seconds=30)
        check(eventually(lambda: connected(window), 30), "the reloaded page is connected")
        messages_flow(window, prefix)
        sizes_flow(window)
    except (WebDriverError, RuntimeError) as error:
        check(False, "the messages flow ran to its end", error)
        try:
            window.screenshot(os.path.join(BUILD, "views-window-failed.png"))
        except (WebDriverError, OSError):
            pass
    finally:
        window.quit()
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        sys.exit(1)
    print("views-window passed")


if __name__ == "__main__":
    main()
