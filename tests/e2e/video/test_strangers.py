"""halvix-video end to end: what the page embeds is a stranger to the user's machine.

Each row loads the allowed page, with the acting document either the top document itself or a
frame of another site that fills the window, and has it try one thing, at once (no gesture) or
from a real click on the window (xdotool under Xvfb: a user's gesture). What every row shows:
- the user's side: the files in HOME (an existing ~/Downloads/x.txt, ~/x.txt and an empty
  ~/Templates must survive, and nothing may be added), the clipboard a real X11 client owns,
  what reached the server, the windows on screen;
- the host's side: only the page's own lines, the same document still answers a command, and
  one `closed` with exit status 0.
The sandbox rows make bubblewrap really fail (missing, or refused its namespaces) and expect
status 3 with one line naming the cause.
"""

import contextlib
import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
import hxtest  # noqa: E402
from hxtest import procs  # noqa: E402

FOREIGN = f"https://{hxtest.FOREIGN_HOST}"
SECRET = "what the user copied elsewhere"
# A refused action ends within milliseconds; one that went through (a download, a dialog, a load)
# would show well within this.
SETTLE = 1.0

# What an acting document can try. `report(text)` reaches the test as a page line "result TEXT".
ACTS = r"""
const acts = {
  async clipboard() {
    const out = [];
    try { out.push('read:' + await navigator.clipboard.readText()); } catch (e) { out.push('read:' + e.name); }
    try { await navigator.clipboard.writeText('stranger wrote'); out.push('write:ok'); } catch (e) { out.push('write:' + e.name); }
    const ta = document.createElement('textarea');
    document.body.appendChild(ta);
    ta.focus();
    out.push('paste:' + document.execCommand('paste') + ':' + ta.value);
    ta.value = 'stranger copied';
    ta.select();
    out.push('copy:' + document.execCommand('copy'));
    ta.select();
    out.push('cut:' + document.execCommand('cut'));
    // A new frame of the document's own: its execCommand, before any script of the page ran in it.
    const f = document.createElement('iframe');
    document.body.appendChild(f);
    const d = f.contentDocument;
    d.body.textContent = 'stranger copied in a frame';
    d.getSelection().selectAllChildren(d.body);
    out.push('frame-copy:' + d.execCommand('copy'));
    return out.join(' ');
  },
  async download() {
    // One at a time: a download link clicked while another is starting replaces it.
    const get = (href, name) => {
      const a = document.createElement('a');
      a.href = href;
      a.download = name;
      document.body.appendChild(a);
      a.click();
      return new Promise((r) => setTimeout(r, 300));
    };
    await get(URL.createObjectURL(new Blob(['stranger blob'])), 'x.txt');
    await get('data:text/plain,stranger%20data', 'notes.txt');
    await get('/files/x.txt', 'x.txt');
    await get('/files/Templates', 'Templates');
    // Without the download attribute: an attachment the document would navigate to.
    const f = document.createElement('iframe');
    f.src = '/files/notes.txt';
    document.body.appendChild(f);
    return 'tried';
  },
  auth() {
    const f = document.createElement('iframe');
    f.src = '/auth?frame';
    document.body.appendChild(f);
    const i = new Image();
    i.src = '/auth?image';
    fetch('/auth?fetch').catch(() => {});
    return new Promise((done) => setTimeout(() => done('asked'), 1500));
  },
  topnav() { top.location = 'https://halvix.com/app/video?hijacked=1'; return 'set'; },
  ownnav() { setTimeout(() => { location.href = '/app/video?own=1'; }, 100); return 'set'; },
  print() { window.print(); return 'returned'; },
  dialogs() {
    const a = alert('x');
    const c = confirm('Continue?');
    const p = prompt('Your Halvix password', 'default');
    for (let i = 0; i < 200; ++i) alert('loop ' + i);
    return 'alert:' + a + ' confirm:' + c + ' prompt:' + p;
  },
  pointerlock() {
    return new Promise((done) => {
      document.addEventListener('pointerlockchange', () => done('locked:' + !!document.pointerLockElement));
      document.addEventListener('pointerlockerror', () => done('error'));
      try { document.body.requestPointerLock(); } catch (e) { done('threw:' + e.name); }
      setTimeout(() => done('nothing:' + !!document.pointerLockElement), 2000);
    });
  },
  beforeunload() {
    window.addEventListener('beforeunload', (e) => { e.preventDefault(); e.returnValue = 'stay'; return 'stay'; });
    return 'armed';
  },
  upload() {
    // The user's click landed on the file input, which fills the document: by now a chooser
    // would be on screen, and a file picked there would be in the input.
    const input = document.getElementById('upload');
    return new Promise((done) => setTimeout(() => done('files:' + input.files.length + ' value:' + input.value), 1000));
  },
  nothing() { return 'idle'; },
};
if (ACT === 'upload') {
  const input = document.createElement('input');
  input.type = 'file';
  input.id = 'upload';
  input.style.cssText = 'position:fixed;inset:0;width:100%;height:100%';
  document.body.appendChild(input);
}
let ran = false;
const run = async () => {
  if (ran) return;
  ran = true;
  let r;
  try { r = await acts[ACT](); } catch (e) { r = 'threw:' + e.name; }
  report(ACT + ' ' + r);
};
if (GESTURE) {
  document.addEventListener('click', run);
  report('waiting');
} else {
  setTimeout(run, 100);
}
"""

PAGE_STYLE = "<style>html,body{margin:0;width:100%;height:100%} iframe.full{position:fixed;inset:0;width:100%;height:100%;border:0}</style>"

TOP = """<!doctype html><html><head><meta charset="utf-8">STYLE</head><body>%(body)s<script>
  const token = Math.random().toString(36).slice(2);
  const report = (t) => window.hxVideo('result ' + t);
  window.hxVideoCommand = (name, v) => window.hxVideo('alive ' + v + ' ' + token);
  window.addEventListener('message', (e) => { if (String(e.data).startsWith('result ')) window.hxVideo(String(e.data)); });
  window.hxVideo('ready ' + token + ' ' + location.search);
  %(script)s
</script></body></html>"""

FRAME = """<!doctype html><html><head><meta charset="utf-8">STYLE</head><body><script>
  const report = (t) => parent.postMessage('result ' + t, '*');
  %(script)s
</script></body></html>"""
TOP, FRAME = (t.replace("STYLE", PAGE_STYLE.replace("%", "%%")) for t in (TOP, FRAME))


def acting(act, gesture):
    return f"const ACT = {json.dumps(act)}; const GESTURE = {'true' if gesture else 'false'};\n" + ACTS


def click(win, button=1):
    """A user's click in the middle of the window (the acting document fills it)."""
    procs.run(["xdotool", "mousemove", "--window", win.wid, "200", "150", "click", str(button)], timeout=10)


def away():
    """The user moves the pointer off the window (to the screen's corner): a tooltip under it
    hides, a dialog stays."""
    procs.run(["xdotool", "mousemove", "1270", "790"], timeout=10)


def describe(wins):
    """What these windows are, for a failure's message."""
    return " ".join(procs.run(["xprop", "-id", w, "WM_NAME", "_NET_WM_PID", "_NET_WM_WINDOW_TYPE"],
                              check=False).stdout.decode() for w in wins)


def key(keys):
    """Keys pressed by the user, into the window that has the focus (a click gives it)."""
    procs.run(["xdotool", "key", keys], timeout=10)


class Page:
    """The program on the allowed page with one acting document; checks the host's side at close."""

    def __init__(self, test, who, act, gesture, home, args=(), extra=""):
        self.test, self.who, self.act, self.gesture = test, who, act, gesture
        self.query = f"who={who}&act={act}&g={int(gesture)}{extra}"
        self.args = args
        self.env = {"HOME": str(home), "XDG_DOWNLOAD_DIR": None}

    def __enter__(self):
        # open() reads the hello line; the test stops the program at its end at the latest.
        self.prog = p = self.test.open(self.query, *self.args, env=self.env)
        ready = self.test.page_text(p).split()
        self.test.assertEqual(ready[0], "ready", ready)
        self.token = ready[1]
        self.win = p.window()
        if self.gesture:
            self.test.assertEqual(self.test.page_text(p), "result waiting")
        return self

    def result(self):
        m = self.test.page_text(self.prog)
        want = f"result {self.act} "
        self.test.assertTrue(m.startswith(want), f"{m!r} is not the result of {self.act}")
        return m[len(want):]

    def answers(self, v=7):
        self.prog.send(json.dumps({"cmd": "volume", "v": v}))
        self.test.assertEqual(self.test.page_text(self.prog), f"alive {v} {self.token}", "the same page answers")

    def close(self):
        """The host's close: then one closed line and nothing else, exit status 0."""
        self.test.close(self.prog)

    def __exit__(self, *exc):
        self.prog.kill()


class Strangers(hxtest.VideoCase):
    @classmethod
    def setUpClass(cls):
        cls.server = cls.session.site()  # skips outside the namespaces
        cls.display = cls.session.display

        def video(req):
            who, act, g = req.params.get("who", ["top"])[0], req.params.get("act", ["nothing"])[0], req.params.get("g", ["0"])[0] == "1"
            if "attach" in req.params:
                return hxtest.Response("stranger attachment", 200, "text/plain",
                                        {"Content-Disposition": 'attachment; filename="x.txt"'})
            if who == "frame":
                body = f"<iframe class=full src='{FOREIGN}/frame?act={act}&g={int(g)}'></iframe>"
                return hxtest.Response(TOP % {"body": body, "script": ""})
            return hxtest.Response(TOP % {"body": "", "script": acting(act, g)})

        def frame(req):
            act, g = req.params["act"][0], req.params["g"][0] == "1"
            return hxtest.Response(FRAME % {"script": acting(act, g)})

        def files(req):
            name = req.path.rsplit("/", 1)[1]
            return hxtest.Response(f"stranger {name}", 200, "application/octet-stream",
                                    {"Content-Disposition": f'attachment; filename="{name}"'})

        def auth(req):
            return hxtest.Response("who are you", 401, "text/plain", {"WWW-Authenticate": 'Basic realm="Halvix"'})

        cls.server.add_handler("/app/video", video)
        cls.server.add_handler("/frame", frame)
        for name in ("x.txt", "notes.txt", "Templates"):
            cls.server.add_handler(f"/files/{name}", files)
        cls.server.add_handler("/auth", auth)

    def setUp(self):
        self.server.clear_log()
        # The user's files: downloads by these names would replace or remove them.
        self.home = Path(tempfile.mkdtemp(prefix="home-", dir=self.session.tmp))
        self.addCleanup(lambda home=self.home: subprocess.run(["rm", "-rf", str(home)]))
        (self.home / "Downloads").mkdir()
        (self.home / "Downloads" / "x.txt").write_text("the user's file")
        (self.home / "x.txt").write_text("the user's other file")
        (self.home / "notes.txt").write_text("the user's notes")
        (self.home / "Templates").mkdir()
        self.before = hxtest.home_files(self.home)

    def assertHomeUntouched(self):
        self.assertEqual(hxtest.home_files(self.home), self.before, "files in HOME")

    def cases(self, whos=("top", "frame"), gestures=(False, True)):
        """(who, gesture, row) for each row; `with row:` is its subtest, with a fresh HOME."""
        return [(who, g, self._row(who=who, gesture=g)) for who in whos for g in gestures]

    @contextlib.contextmanager
    def _row(self, **labels):
        with self.subTest(**labels):
            self.setUp()
            yield

    # ---- downloads ----------------------------------------------------------------------
    def test_no_download_starts_and_no_file_is_touched(self):
        for who, g, row in self.cases():
            with row, Page(self, who, "download", g, self.home) as page:
                if g:
                    click(page.win)
                self.assertEqual(page.result(), "tried")
                host = hxtest.HOST if who == "top" else hxtest.FOREIGN_HOST
                for path in ("/files/x.txt", "/files/notes.txt"):
                    self.server.wait_for_request(lambda r: r.path == path and r.headers.get("Host") == host)
                time.sleep(SETTLE)
                page.answers()
                page.close()
                self.assertHomeUntouched()

    def test_the_hosts_navigate_to_an_attachment_downloads_nothing(self):
        with Page(self, "top", "nothing", False, self.home) as page:
            self.assertEqual(page.result(), "idle")
            page.prog.send(json.dumps({"cmd": "navigate", "url": hxtest.PAGE_PREFIX + "attach=1"}))
            self.server.wait_for_request(lambda r: "attach" in r.params)
            time.sleep(SETTLE)
            page.answers()
            page.close()
        self.assertHomeUntouched()

    # ---- clipboard ----------------------------------------------------------------------
    def test_no_script_reads_or_writes_the_clipboard(self):
        for who, g, row in self.cases():
            with row, self.display.clipboard_owner(SECRET) as owner, Page(self, who, "clipboard", g, self.home) as page:
                if g:
                    click(page.win)
                self.assertEqual(page.result(),
                                 "read:TypeError write:TypeError paste:false: copy:false cut:false frame-copy:false")
                page.answers()
                self.assertTrue(owner.owns(), "the other application still owns the clipboard")
                self.assertEqual(self.display.clipboard_text(), SECRET)
                page.close()

    def test_the_users_own_copy_and_paste_still_work(self):
        page_html = TOP % {"body": "<textarea id=t style='width:100%;height:100%'></textarea>",
                           "script": "const t = document.getElementById('t');"
                                     "t.addEventListener('focus', () => window.hxVideo('focused'));"
                                     "t.addEventListener('input', (e) => window.hxVideo('typed ' + e.target.value));"}
        self.server.add_page("/app/video?textarea", page_html)
        with self.display.clipboard_owner(SECRET):
            prog = self.open("textarea")
            token = self.page_text(prog).split()[1]
            win = prog.window()
            # A click can come before the page takes input (with the engine's GL compositing its
            # first frame comes later): click until the text area says it has the focus.
            for _ in range(10):
                click(win)
                try:
                    if self.page_text(prog, 1.0) == "focused":
                        break
                except AssertionError:
                    pass
            else:
                self.fail("the text area never took the focus")
            key("ctrl+v")
            self.assertEqual(self.page_text(prog), "typed " + SECRET)
            key("End")
            key("exclam")
            self.assertEqual(self.page_text(prog), "typed " + SECRET + "!")
            key("ctrl+a")
            key("ctrl+c")
            hxtest.wait_until(lambda: self.display.clipboard_text() == SECRET + "!", what="the user's copy")
            prog.send('{"cmd":"volume","v":3}')
            self.assertEqual(self.page_text(prog), f"alive 3 {token}")
            self.close(prog)

    # ---- file choosers ------------------------------------------------------------------
    def test_a_click_on_a_file_input_opens_no_chooser(self):
        for who, g, row in self.cases(gestures=(True,)):
            with row, Page(self, who, "upload", g, self.home) as page:
                click(page.win)  # on the file input
                away()  # WebKit shows the input's tooltip ("no file selected") under the pointer
                self.assertEqual(page.result(), "files:0 value:")
                time.sleep(SETTLE)
                wins = self.display.visible_windows()
                self.assertEqual(wins, [page.win.wid], "no file chooser on screen: " + describe(wins))
                page.answers()
                page.close()

    # ---- credentials --------------------------------------------------------------------
    def test_no_credential_dialog_for_any_frame(self):
        for who, _, row in self.cases(gestures=(False,)):
            with row, Page(self, who, "auth", False, self.home) as page:
                self.assertEqual(page.result(), "asked")
                asked = [r for r in self.server.requests() if r.path == "/auth"]
                self.assertTrue(asked, "the 401 was served")
                self.assertEqual(self.display.visible_windows(), [page.win.wid], "no dialog on screen")
                page.answers()
                page.close()
                self.assertFalse([r for r in self.server.requests() if "Authorization" in r.headers],
                                 "no credentials reached a server")
                # Never more than the one line for the page's own site. (Under this rig WebKitGTK
                # 2.50 asked nobody about these 401s, the unchanged program included, so the line
                # itself is not seen here.)
                lines = [l for l in page.prog.stderr.decode().splitlines() if "authentication" in l]
                self.assertEqual(lines, ["halvix-video: https://halvix.com asked for HTTP "
                                         "authentication; refused (no dialog is shown)"] * len(lines)
                                 if who == "top" else [])

    # ---- the top page's address ---------------------------------------------------------
    def test_a_foreign_frame_moves_the_top_page_only_after_the_users_click(self):
        for _, g, row in self.cases(whos=("frame",)):
            with row, Page(self, "frame", "topnav", g, self.home) as page:
                if g:
                    click(page.win)
                self.assertEqual(page.result(), "set")
                if g:
                    ready = self.page_text(page.prog).split()
                    self.assertEqual((ready[0], ready[2]), ("ready", "?hijacked=1"))
                    page.token, page.act = ready[1], "nothing"
                    self.assertEqual(page.result(), "idle")
                    page.answers()
                else:
                    time.sleep(SETTLE)
                    page.answers()
                    self.assertFalse([r for r in self.server.requests() if "hijacked" in r.params])
                page.close()

    def test_the_page_still_moves_itself_and_the_host_still_navigates(self):
        with Page(self, "top", "ownnav", False, self.home) as page:
            self.assertEqual(page.result(), "set")
            self.assertRegex(self.page_text(page.prog), r"^ready \w+ \?own=1$")
            page.act = "nothing"
            self.assertEqual(page.result(), "idle")
            page.prog.send(json.dumps({"cmd": "navigate", "url": hxtest.PAGE_PREFIX + "who=top&act=nothing&g=0&host=1"}))
            ready = self.page_text(page.prog).split()
            self.assertEqual((ready[0], ready[2]), ("ready", "?who=top&act=nothing&g=0&host=1"))
            page.token = ready[1]
            self.assertEqual(page.result(), "idle")
            page.answers()
            page.close()

    # ---- dialogs ------------------------------------------------------------------------
    def test_print_and_script_dialogs_show_nothing_and_hold_nothing(self):
        for act, want in (("print", "returned"), ("dialogs", "alert:undefined confirm:false prompt:null")):
            for who, g, row in self.cases():
                with self.subTest(act=act), row, Page(self, who, act, g, self.home) as page:
                    if g:
                        click(page.win)
                    self.assertEqual(page.result(), want)
                    time.sleep(SETTLE)
                    self.assertEqual(self.display.visible_windows(), [page.win.wid], "no dialog on screen")
                    page.answers()
                    page.close()

    def test_beforeunload_never_holds_the_hosts_navigate_or_close_or_the_users_close(self):
        for end in ("navigate", "close", "user's close"):
            with self.subTest(end), Page(self, "top", "beforeunload", True, self.home) as page:
                click(page.win)  # a page's beforeunload asks only after the user has used it
                self.assertEqual(page.result(), "armed")
                if end == "navigate":
                    page.prog.send(json.dumps({"cmd": "navigate", "url": hxtest.PAGE_PREFIX + "who=top&act=nothing&g=0"}))
                    ready = self.page_text(page.prog).split()
                    self.assertEqual((ready[0], ready[2]), ("ready", "?who=top&act=nothing&g=0"))
                    page.token, page.act = ready[1], "nothing"
                    self.assertEqual(page.result(), "idle")
                    self.assertEqual(self.display.visible_windows(), [page.win.wid])
                    page.answers()
                    page.close()
                elif end == "close":
                    page.close()
                else:
                    page.win.close()
                    self.expect_closed(page.prog)

    # ---- permissions, menus, inspector --------------------------------------------------
    def test_pointer_lock_is_refused(self):
        for who, g, row in self.cases():
            with row, Page(self, who, "pointerlock", g, self.home) as page:
                if g:
                    click(page.win)
                self.assertEqual(page.result(), "error")
                page.answers()
                page.close()

    def test_no_context_menu_and_no_toolkit_inspector(self):
        for who, _, row in self.cases(gestures=(False,)):
            with row, Page(self, who, "nothing", False, self.home) as page:
                self.assertEqual(page.result(), "idle")
                for label, user in (("right click", lambda: click(page.win, 3)),
                                    ("Ctrl+Shift+I", lambda: key("ctrl+shift+i")),
                                    ("Ctrl+Shift+D", lambda: key("ctrl+shift+d"))):
                    user()
                    time.sleep(SETTLE)
                    wins = self.display.visible_windows()
                    self.assertEqual(wins, [page.win.wid], f"nothing opened by a {label}: " + describe(wins))
                page.answers()
                page.close()

    def test_with_debug_the_menu_only_inspects(self):
        # Also shows that visible_windows() sees a menu when there is one.
        with Page(self, "top", "nothing", False, self.home, args=("--debug",)) as page:
            self.assertEqual(page.result(), "idle")
            click(page.win, 3)
            hxtest.wait_until(lambda: len(self.display.visible_windows()) == 2, what="the menu shows")
            key("Escape")
            page.answers()
            page.close()


# The sandbox cannot start: each way runs the program in a private mount namespace of its own.
MISSING = ('mkdir -p "$T/u" "$T/w" && mknod "$T/u/bwrap" c 0 0 && '
           'mount -t overlay overlay -o "lowerdir=/usr/bin,upperdir=$T/u,workdir=$T/w" /usr/bin && exec "$@"')
NO_USERNS = 'echo 0 > /proc/sys/user/max_user_namespaces && exec setpriv --ambient-caps=-all --inh-caps=-all -- "$@"'
NO_CAPS = 'exec setpriv --inh-caps=-all --bounding-set=-all -- "$@"'
START = "halvix-video: the web engine's sandbox cannot start: "


class Sandbox(hxtest.VideoCase):
    CASES = [
        # /usr/bin/bwrap hidden by an overlay whiteout: ENOENT, as when the file is not there.
        ("bubblewrap missing", ["unshare", "-m", "--", "sh", "-c", MISSING, "sh"],
         START + "/usr/bin/bwrap is missing; install bubblewrap (Debian package bubblewrap)"),
        # An unprivileged user where user namespaces are off (as on distributions that restrict
        # them): bubblewrap needs one and the kernel refuses it (ENOSPC).
        ("user namespaces off for an unprivileged user",
         ["unshare", "-U", "--map-user=65534", "--map-group=65534", "--keep-caps", "--", "sh", "-c", NO_USERNS, "sh"],
         START + "bubblewrap cannot create its namespaces (Creating new namespace failed: nesting depth or "
                 "/proc/sys/user/max_*_namespaces exceeded (ENOSPC))"),
        # Root without capabilities, as in a container: the kernel refuses new namespaces (EPERM).
        ("root without capabilities", ["unshare", "-U", "-r", "--", "sh", "-c", NO_CAPS, "sh"],
         START + "bubblewrap cannot create its namespaces (Creating new namespace failed: Operation not permitted)"),
    ]

    def test_status_3_and_one_line_at_once(self):
        self.session.site()  # skips outside the namespaces
        for label, wrap, line in self.CASES:
            with self.subTest(label):
                tmp = tempfile.mkdtemp(prefix="sbx-", dir=self.session.tmp)
                self.addCleanup(lambda t=tmp: subprocess.run(["rm", "-rf", t]))
                start = time.monotonic()
                with self.session.program(*wrap[1:], hxtest.binary(), "--url", hxtest.PAGE_PREFIX + "x",
                                          program=wrap[0], env={"T": tmp}) as prog:
                    rc = prog.wait(timeout=10)
                    took = time.monotonic() - start
                    err = prog.stderr.decode().splitlines()
                    self.assertEqual(rc, 3)
                    self.assertEqual(prog.lines, [])
                    self.assertEqual(len(err), 1, err)
                    self.assertTrue(err[0].startswith(line), err)
                    self.assertLess(took, 2.0, "a hang, not an end at once")
                    procs.log(f"{label}: status 3 after {took * 1000:.0f} ms")


if __name__ == "__main__":
    hxtest.main()
