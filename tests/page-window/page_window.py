"""A SASL profile survives a restart of the program, its password in the Secret Service only.

Run by run.sh inside Xvfb, openbox and a private D-Bus session with an unlocked keyring.
"""
import json
import os
import sys
import time

from webdriver_client import BUILD, WebDriver, check, eventually, failures, wait_for_page

SASL = os.environ["RAVLIN_KAFKA_SASL_PLAINTEXT"]
USER = os.environ.get("RAVLIN_KAFKA_USER", "alice")
PASSWORD = os.environ.get("RAVLIN_KAFKA_PASSWORD", "alice-secret")
NAME = "window sasl"

# Small page helpers, run inside the page.
HELPERS = r"""
window.__t = {
  q: (css) => document.querySelector(css),
  fill(css, value) {
    const input = document.querySelector(css);
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));
  },
  item: (name) => [...document.querySelectorAll('.conn-item')].find((i) => i.querySelector('.conn-name').textContent.trim() === name),
  option(text) {
    const o = [...document.querySelectorAll('.el-select-dropdown__item')].find((li) => li.textContent.trim() === text);
    if (o) o.click();
    return !!o;
  },
  alert() {
    const a = document.querySelector('.profile-dialog [data-test=test-alert]');
    return a ? a.innerText : null;
  },
};
return true;
"""


def page(wd, source, *args):
    return wd.script(source, *args)


def stored_profiles(wd):
    return json.loads(page(wd, "return localStorage.getItem('ravlin.clusters.v1') || '[]'"))


def test_until_answered(wd):
    """Presses Test until the alert shows; the backend may still be starting."""
    def answered():
        page(wd, "__t.q('.profile-dialog [data-test=profile-test]').click()")
        return eventually(lambda: page(wd, "return __t.alert()"), 5)
    eventually(answered, 90)
    return page(wd, "return __t.alert()") or ""


def screenshot(wd, name):
    target = os.path.join(BUILD, name)
    time.sleep(1)  # let the window paint what the page shows
    wd.screenshot(target)
    print(f"      screenshot: {target}")


def fill_sasl_profile(wd, name):
    """Opens the new-profile dialog and fills in a SASL profile with its password."""
    page(wd, "__t.q('[data-test=add-cluster]').click()")
    eventually(lambda: page(wd, "return !!__t.q('.profile-dialog input[name=name]')"))
    page(wd, "__t.fill('.profile-dialog input[name=name]', arguments[0])", name)
    page(wd, "__t.fill('.profile-dialog input[name=bootstrapServers]', arguments[0])", SASL)
    page(wd, "__t.q('.profile-dialog [data-test=security-protocol] .el-select__wrapper').click()")
    check(eventually(lambda: page(wd, "return __t.option('SASL_PLAINTEXT')")), "the protocol can be chosen")
    eventually(lambda: page(wd, "return !!__t.q('.profile-dialog input[name=saslPassword]')"))
    page(wd, "__t.fill('.profile-dialog input[name=saslUsername]', arguments[0])", USER)
    page(wd, "__t.fill('.profile-dialog input[name=saslPassword]', arguments[0])", PASSWORD)


def first_run():
    wd = WebDriver()
    try:
        check(wait_for_page(wd), "the page loads in the window")
        page(wd, HELPERS)
        check(page(wd, "return !!__t.q('.window-controls')"), "the window controls show inside the shell")

        fill_sasl_profile(wd, NAME)
        alert = test_until_answered(wd)
        check("Connection successful" in alert or "连接成功" in alert, "the SASL test succeeds inside the shell", alert)
        page(wd, "__t.q('.profile-dialog [data-test=profile-save]').click()")
        check(eventually(lambda: page(wd, "return !!__t.item(arguments[0])", NAME)), "the profile is listed")

        profiles = stored_profiles(wd)
        check(len(profiles) == 1 and profiles[0].get("name") == NAME, "the profile is in local storage", profiles)
        raw = page(wd, "return JSON.stringify(Object.assign({}, localStorage))")
        check(PASSWORD not in raw and "saslPassword" not in raw, "no password in local storage")
        key = {"profileId": profiles[0]["id"] if profiles else "", "field": "saslPassword"}
        check(eventually(lambda: wd.invoke("secret_get", key) == {"ok": PASSWORD}),
              "the password is in the secret store", wd.invoke("secret_get", key))
        time.sleep(1)  # local storage reaches the disk asynchronously
        return key
    finally:
        wd.quit()


def second_run(key):
    wd = WebDriver()
    try:
        check(wait_for_page(wd), "the program starts again")
        page(wd, HELPERS)
        check(eventually(lambda: page(wd, "return !!__t.item(arguments[0])", NAME)), "the profile survives the restart")
        check(page(wd, "return !!__t.q('[data-test=empty-create]') && !__t.q('.conn-item.is-active')"),
              "a fresh start has no selection")

        page(wd, "__t.item(arguments[0]).click()", NAME)
        check(eventually(lambda: page(wd, "return (__t.q('.workspace-name') || {}).textContent") == NAME),
              "selecting the profile opens its workspace")
        screenshot(wd, "page-window-frame.png")

        page(wd, "__t.item(arguments[0]).querySelector('[data-test=edit-cluster]').click()", NAME)
        shown = lambda: page(wd, "const i = __t.q('.profile-dialog input[name=saslPassword]'); return i ? i.value : null")
        eventually(lambda: shown() == PASSWORD)
        check(shown() == PASSWORD, "the edit dialog shows the password from the secret store", shown())
        alert = test_until_answered(wd)
        check("Connection successful" in alert or "连接成功" in alert, "the restored password logs in", alert)

        screenshot(wd, "page-window-dialog.png")

        page(wd, "__t.q('.profile-dialog [data-test=profile-cancel]').click()")
        time.sleep(0.5)
        page(wd, "__t.item(arguments[0]).querySelector('[data-test=delete-cluster]').click()", NAME)
        eventually(lambda: page(wd, "return !!__t.q('.el-message-box .el-button--primary')"))
        page(wd, "__t.q('.el-message-box .el-button--primary').click()")
        check(eventually(lambda: not page(wd, "return !!__t.item(arguments[0])", NAME)), "the profile is deleted")
        check(eventually(lambda: wd.invoke("secret_get", key) == {"ok": None}),
              "deleting the profile deletes its password", wd.invoke("secret_get", key))
    finally:
        wd.quit()


# The shell's failure arrives with a code, and the page says it in the chosen language.
KEYRING_UNAVAILABLE = {"zh": "系统密钥环不可用：", "en": "The system keyring is unavailable: "}


def keyring_failure_run():
    """No Secret Service: saving a password says why in the page's language, at both sizes."""
    no_bus = "unix:path=" + os.path.join(os.environ["RAVLIN_TEST_WORK"], "no-bus")
    wd = WebDriver(dict(os.environ, DBUS_SESSION_BUS_ADDRESS=no_bus))
    try:
        check(wait_for_page(wd), "the program starts without a keyring")
        for lang, sentence in KEYRING_UNAVAILABLE.items():
            page(wd, "localStorage.setItem('ravlin.lang.v1', arguments[0]); location.reload()", lang)
            time.sleep(0.5)
            wait_for_page(wd)
            page(wd, HELPERS)
            # The profiles saved so far have passwords the keyring cannot give back: the page
            # says so once after the reload; the pictures show the saving's own message.
            time.sleep(1.5)
            page(wd, "document.querySelectorAll('.el-message').forEach((m) => m.remove())")
            for width, height in ((1280, 820), (960, 640)):
                wd.call("POST", f"/session/{wd.session}/window/rect", {"width": width, "height": height})
                eventually(lambda: page(wd, "return [innerWidth, innerHeight]") == [width, height], 10)
                name = f"no keyring {lang} {width}"
                fill_sasl_profile(wd, name)
                page(wd, "__t.q('.profile-dialog [data-test=profile-save]').click()")
                shown = lambda: page(wd, "return (__t.q('.el-message--warning') || {}).innerText || ''")  # noqa: E731
                check(eventually(lambda: sentence in shown(), 10),
                      f"in {lang} the keyring's failure is worded by the page", shown())
                check("Secret store unavailable" not in shown(), "not in the shell's English", shown())
                screenshot(wd, f"page-window-keyring-{lang}-{width}x{height}.png")
                page(wd, "document.querySelectorAll('.el-message').forEach((m) => m.remove())")
    finally:
        wd.quit()


def main():
    key = first_run()
    second_run(key)
    keyring_failure_run()
    if failures:
        print(f"page-window: {len(failures)} check(s) failed")
        sys.exit(1)
    print("page-window: all checks passed")


if __name__ == "__main__":
    main()
