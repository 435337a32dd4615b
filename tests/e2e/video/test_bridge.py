"""halvix-video end to end: what the page posts through hxVideo, as the host reads it on stdout.

One page posts a table of messages in order. After each it posts a report of what its
`await window.hxVideo(...)` gave, so every row is delimited: a row's page line, if any, must come
right before its report, and a dropped message shows as a report with nothing before it.
"""

import json
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
import hxtest  # noqa: E402

# (label, the arguments of the hxVideo call as a JS array literal, the m member as written on
# the page line or None when no line may be written). Strings go through json.dumps, which gives
# JS string literals, so the page receives exactly the Python string.
js = json.dumps
ROWS = [
    ("empty string", js([""]), b""),
    ("JSON text", js(['{"t":"ready","n":[1,2]}']), rb'{\"t\":\"ready\",\"n\":[1,2]}'),
    ("two-character escapes", js(["a\tb\nc\rd\"e\\f"]), rb'a\tb\nc\rd\"e\\f'),
    ("backspace and form feed as \\u escapes", js(["\b\f"]), rb"\u0008\u000c"),
    ("other control bytes as \\u escapes", js(["\x01\x1f"]), rb"\u0001\u001f"),
    # The web view library's own JSON reader refuses a raw DEL; hxVideo sends it escaped.
    ("DEL arrives, copied as it is", js(["a\x7fb"]), b"a\x7fb"),
    ("slash and UTF-8 unchanged", js(["/a/é日本😀"]), "/a/é日本😀".encode()),
    ("U+0000 in the middle, the rest follows", js(["a\x00b\x00"]), rb"a\u0000b\u0000"),
    # Surrogates are not paired up: a lone one comes through as its three bytes, unvalidated.
    ("lone surrogate passed on as bytes", "['\\ud800']", b"\xed\xa0\x80"),
    ("encoded 1004 bytes: written", js(["x" * 1004]), b"x" * 1004),
    ("encoded 1005 bytes: dropped", js(["x" * 1005]), None),
    ("1004 counting six-byte escapes: written", js(["\x01" * 167 + "xx"]), rb"\u0001" * 167 + b"xx"),
    ("1005 counting six-byte escapes: dropped", js(["\x01" * 167 + "xxx"]), None),
    ("1004 counting two-byte escapes: written", js(['"' * 502]), rb"\"" * 502),
    ("1005 counting two-byte escapes: dropped", js(['"' * 502 + "x"]), None),
    ("1004 counting UTF-8 bytes: written", js(["é" * 502]), "é".encode() * 502),
    ("no argument", "[]", None),
    ("number", "[42]", None),
    ("null", "[null]", None),
    ("boolean", "[true]", None),
    ("object", js([{"m": "x"}]), None),
    ("array", js([["x"]]), None),
    ("number before a string", js([1, "x"]), None),
    ("two strings: only the first", js(["first", "second"]), b"first"),
    # Encoded as the webview library would encode it without hxVideo in between.
    ("String object, as its string", "[new String('s\\x7f')]", b"s\x7f"),
]

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>bridge</title></head><body><script>
  const rows = [%s];
  (async () => {
    for (let i = 0; i < rows.length; i++) {
      const got = await window.hxVideo(...rows[i]);
      await window.hxVideo(JSON.stringify({t: 'report', i, got: got === undefined ? 'undefined' : got}));
    }
  })();
</script></body></html>
""" % ",\n".join(args for _, args, _ in ROWS)


class PageMessages(hxtest.VideoCase):
    def test_each_message_as_a_page_line_and_every_call_resolved_with_null(self):
        self.site.add_page("/app/video", PAGE)
        with self.open("id=bridge", sanitizer_log=True) as prog:
            for i, (label, _, m) in enumerate(ROWS):
                line = prog.read_raw()
                if m is not None:
                    self.assertEqual(line, b'{"t":"page","m":"' + m + b'"}', label)
                    if len(m) == 1004:
                        self.assertEqual(len(line), 1023, label)
                    line = prog.read_raw()
                report = json.loads(json.loads(line)["m"])
                self.assertEqual(report, {"t": "report", "i": i, "got": None}, label)
            prog.close_stdin()
            self.expect_closed(prog)


# Every UTF-16 code unit alone, then paired and reversed surrogates and DEL inside longer texts,
# each between < and >. All are posted at once; the last message counts the promises that
# resolved to null.
SWEEP_EXTRA = [r"\ud83d\ude00", r"\udbff\udfff", r"\ud800\udc00", r"\ude00\ud83d", r"a\x7fb",
               r"\x7f\x7f\x7f", r"\x7f\"\\\x00\x7f", "x" * 200 + r"\x7f", r"\x7f\ud800\x7f"]
SWEEP_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>sweep</title></head><body><script>
  const texts = [];
  for (let c = 0; c < 0x10000; c++) texts.push(String.fromCharCode(c));
  texts.push(%s);
  Promise.all(texts.map((t) => window.hxVideo('<' + t + '>'))).then((got) =>
    window.hxVideo('done ' + got.filter((g) => g === null).length));
</script></body></html>
""" % ", ".join("'%s'" % t for t in SWEEP_EXTRA)


def utf16_units(js_escaped):
    """The UTF-16 code units of a JS string literal body written with \\uXXXX and \\xXX escapes."""
    text = js_escaped.encode().decode("unicode_escape")
    return [ord(ch) for ch in text]


def page_line(units):
    """The page line for a text given as UTF-16 code units: pairs become one character, lone
    surrogates stay as their three bytes, and the bytes are escaped as the program does."""
    raw = struct.pack("<%dH" % len(units), *units).decode("utf-16-le", "surrogatepass")
    out = bytearray(b'{"t":"page","m":"')
    for b in raw.encode("utf-8", "surrogatepass"):
        if b == 0x22 or b == 0x5C:
            out += b"\\" + bytes([b])
        elif b in (9, 10, 13):
            out += {9: b"\\t", 10: b"\\n", 13: b"\\r"}[b]
        elif b < 0x20:
            out += b"\\u%04x" % b
        else:
            out.append(b)
    return bytes(out + b'"}')


class Sweep(hxtest.VideoCase):
    def test_every_code_unit_arrives_unchanged(self):
        texts = [[c] for c in range(0x10000)] + [utf16_units(t) for t in SWEEP_EXTRA]
        want = [page_line([0x3C] + t + [0x3E]) for t in texts]
        self.site.add_page("/app/video", SWEEP_PAGE)
        with self.open("id=sweep") as prog:
            got = []
            while not (line := prog.read_raw()).startswith(b'{"t":"page","m":"done '):
                got.append(line)
            got_set, want_set = set(got), set(want)
            lost = [w for w in want if w not in got_set]
            changed = [g for g in got if g not in want_set]
            self.assertEqual((lost[:5], changed[:5]), ([], []), f"{len(lost)} lost, {len(changed)} changed")
            self.assertEqual(got, want, "order")
            self.assertEqual(json.loads(line)["m"], f"done {len(texts)}", "every promise resolved to null")
            prog.close_stdin()
            self.expect_closed(prog)


if __name__ == "__main__":
    hxtest.main()
