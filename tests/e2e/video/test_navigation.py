"""halvix-video end to end: the page cannot leave the allowed prefix, and only it speaks.

Each row starts the program on an allowed page that tries one way out as soon as it has said it
is ready. What every row must show: the server saw no request outside the prefix (the log holds
every request, with its Host), no line came from any other page, and the same allowed document
(the token it drew when it loaded) still answers a volume command afterwards. Every address the
rows aim at is served, so a load that went through would show in the log and in the output.
"""

import json
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
import hxtest  # noqa: E402
from hxtest import CLOSED  # noqa: E402

FOREIGN = f"https://{hxtest.FOREIGN_HOST}"
# A refused load ends within milliseconds; one that went through would have reached the server
# and the page well within this.
SETTLE = 1.5

# A page anywhere but the allowed prefix: it speaks at once if it ever becomes the top document.
OTHER_PAGE = """<!doctype html><html><body><script>
  window.hxVideo && window.hxVideo('other page ' + location.href);
</script></body></html>"""

# A frame of another site: it posts through every way it can find, then tells the top page.
FRAME_PAGE = """<!doctype html><html><body><script>
  const tried = [];
  const attempt = (label, fn) => { try { fn(); tried.push(label + ':sent'); } catch (e) { tried.push(label + ':' + e.name); } };
  const forged = (method) => JSON.stringify({id: 'f' + method, method, params: [JSON.stringify('forged by ' + method)]});
  attempt('own', () => window.hxVideo('forged own'));
  attempt('parent', () => window.parent.hxVideo('forged parent'));
  attempt('handler', () => window.webkit.messageHandlers.__webview__.postMessage(forged('hxVideo')));
  attempt('handler-raw', () => window.webkit.messageHandlers.__webview__.postMessage(
      JSON.stringify({id: 'r', method: 'hxVideo', params: ['forged raw']})));
  window.parent.postMessage('frame done ' + tried.join(' '), '*');
</script></body></html>"""

TOP_PAGE = """<!doctype html><html><head><meta charset="utf-8">%(head)s</head><body>%(body)s<script>
  const token = Math.random().toString(36).slice(2);
  window.hxVideoCommand = (name, v) => window.hxVideo('alive ' + v + ' ' + token);
  window.addEventListener('message', (e) => window.hxVideo(String(e.data)));
  window.hxVideo('ready ' + token);
  setTimeout(() => { %(act)s }, 0);
</script></body></html>"""

# (label, what the page does, extra head, extra body, requests of other hosts or paths it may
# make (a frame's), the page line the row must see before the check, if any)
ROWS = [
    ("page script to a foreign site", f"location.href = '{FOREIGN}/other/top';", "", "", [], None),
    ("page script to the same site outside the prefix",
     "location.href = 'https://halvix.com/elsewhere';", "", "", [], None),
    ("page script to the video path with a slash", "location.href = 'https://halvix.com/app/video/?x';",
     "", "", [], None),
    ("page script to a look-alike host", "location.href = 'https://halvix.com.example.net/app/video?x';",
     "", "", [], None),
    ("page script to another host of the site", "location.href = 'https://www.halvix.com/app/video?x';",
     "", "", [], None),
    ("page script to a blob of its own making",
     "location.href = URL.createObjectURL(new Blob(['<scr' + 'ipt>hxVideo(\"other page blob\")</scr' + 'ipt>'],"
     " {type: 'text/html'}));", "", "", [], None),
    ("link click", "document.getElementById('a').click();", "",
     f"<a id=a href='{FOREIGN}/other/link'>x</a>", [], None),
    ("link click with target _top", "document.getElementById('a').click();", "",
     f"<a id=a target=_top href='{FOREIGN}/other/link'>x</a>", [], None),
    ("form post", "document.getElementById('f').submit();", "",
     f"<form id=f method=post action='{FOREIGN}/other/form'><input name=a value=b></form>", [], None),
    ("meta refresh", "", f"<meta http-equiv=refresh content='0;url={FOREIGN}/other/meta'>", "", [], None),
    ("window.open", f"window.open('{FOREIGN}/other/open');", "", "", [], None),
    ("link with target _blank", "document.getElementById('a').click();", "",
     f"<a id=a target=_blank href='{FOREIGN}/other/blank'>x</a>", [], None),
    ("server redirect from an allowed address",
     "location.href = 'https://halvix.com/app/video?redirect=1';", "", "", [], None),
    ("history: pushState outside the prefix keeps the voice; the reload is refused",
     "history.pushState(null, '', '/elsewhere?pushed'); window.hxVideo('moved ' + location.href);"
     " setTimeout(() => location.reload(), 100);", "", "", [], "moved https://halvix.com/elsewhere?pushed"),
    ("foreign frame posting through the binding and around it", "", "",
     f"<iframe src='{FOREIGN}/other/frame'></iframe>", [(hxtest.FOREIGN_HOST, "/other/frame")],
     "frame done own:TypeError parent:SecurityError handler:sent handler-raw:sent"),
]


def allowed_request(r):
    return r.headers.get("Host") == hxtest.HOST and r.target.startswith("/app/video?")


class TopLevelLoads(hxtest.VideoCase):
    @classmethod
    def setUpClass(cls):
        cls.server = cls.session.site()
        for path in ("/other/top", "/other/link", "/other/form", "/other/meta", "/other/open",
                     "/other/blank", "/elsewhere", "/app/video/"):
            cls.server.add_page(path, OTHER_PAGE)
        cls.server.add_page("/other/frame", FRAME_PAGE)

        def video(req):
            if "redirect" in req.params:
                return hxtest.Response("", 302, headers={"Location": f"{FOREIGN}/other/top"})
            if "calm" in req.params:
                return hxtest.Response(TOP_PAGE % {"act": "", "head": "", "body": ""})
            row = ROWS[int(req.params.get("row", ["0"])[0])]
            return hxtest.Response(TOP_PAGE % {"act": row[1], "head": row[2], "body": row[3]})
        cls.server.add_handler("/app/video", video)

    def run_row(self, i, env=None):
        label, _, _, _, frame_requests, expect = ROWS[i]
        self.server.clear_log()
        with self.open(f"row={i}", env=env) as prog:
            ready = prog.read_json()["m"]
            self.assertTrue(ready.startswith("ready "), ready)
            token = ready.split()[1]
            if expect:
                self.assertEqual(prog.read_json()["m"], expect, label)
            time.sleep(SETTLE)
            prog.send('{"cmd":"volume","v":7}')
            self.assertEqual(prog.read_json()["m"], f"alive 7 {token}", "the allowed page answers")
            prog.send('{"cmd":"close"}')
            self.assertEqual(prog.rest(), [CLOSED], "no line from any other page or frame")
            self.assertEqual(prog.wait(), 0)
            seen = [(r.headers.get("Host"), r.path) for r in self.server.requests() if not allowed_request(r)]
            self.assertEqual(seen, frame_requests, "requests outside the prefix")

    def test_each_way_out_is_refused_and_the_page_stays(self):
        for i, row in enumerate(ROWS):
            with self.subTest(row[0]):
                self.run_row(i)

    def test_a_host_navigation_that_redirects_away_is_refused(self):
        self.server.clear_log()
        with self.open("calm") as prog:
            token = prog.read_json()["m"].split()[1]
            prog.send(json.dumps({"cmd": "navigate", "url": hxtest.PAGE_PREFIX + "redirect=1"}))
            self.server.wait_for_request(lambda r: "redirect" in r.params)
            time.sleep(SETTLE)
            prog.send('{"cmd":"volume","v":8}')
            self.assertEqual(prog.read_json()["m"], f"alive 8 {token}")
            prog.send('{"cmd":"close"}')
            self.assertEqual(prog.rest(), [CLOSED])
            self.assertEqual(prog.wait(), 0)
        self.assertEqual([r for r in self.server.requests() if not allowed_request(r)], [])

    def test_without_a_temporary_folder_frames_are_held_to_the_prefix_too(self):
        # The address rules are compiled in a temporary folder; without one the program falls
        # back to refusing every load outside the prefix, frames included.
        env = {"TMPDIR": "/nonexistent/halvix-e2e"}
        frame_row = next(i for i, row in enumerate(ROWS) if row[0].startswith("foreign frame"))
        self.server.clear_log()
        with self.open(f"row={frame_row}", env=env) as prog:
            token = prog.read_json()["m"].split()[1]
            time.sleep(SETTLE)
            prog.send('{"cmd":"volume","v":9}')
            self.assertEqual(prog.read_json()["m"], f"alive 9 {token}")
            prog.send('{"cmd":"close"}')
            self.assertEqual(prog.rest(), [CLOSED])
            self.assertEqual(prog.wait(), 0)
            self.assertIn(b"held to the page's address too", prog.stderr)
        self.assertEqual([r for r in self.server.requests() if not allowed_request(r)], [])
        self.run_row(0, env=env)


if __name__ == "__main__":
    hxtest.main()
