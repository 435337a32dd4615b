"""Test clips in the formats a video page serves, made offline with gst-launch-1.0.

Nothing here is committed media: tests, the demo and the benchmark make what they need into a
folder of their own, in about a second per format at 320x180 (scripts/setup installs the tools:
gstreamer1.0-tools, -x for timeoverlay, -plugins-bad for openh264enc, voaacenc and hlssink2).

    python3 tests/support/hxtest/clips.py OUT_DIR [FORMAT ...] [--seconds 8] [--size 320x180] [--fps 30]

Every format gets a folder OUT_DIR/FORMAT holding what a page loads, named by `entry()`:

    webm      clip.webm             VP9 + Opus
    mp4       clip.mp4              H.264 (constrained baseline) + AAC-LC, progressive
    hls-ts    index.m3u8            MPEG-TS segments of about 1 s (hlssink2)
    hls-fmp4  index.m3u8            init.mp4 + fragmented MP4 segments (EXT-X-MAP)
    mse-fmp4  manifest.json         {"type": MIME with codecs, "urls": [init.mp4, seg....m4s]}
    mse-webm  manifest.json         {"type": ..., "urls": [clip.webm]}

Each frame shows SMPTE bars and the clip's running time, so a screenshot proves decoded video.
"""

from __future__ import annotations

import argparse
import json
import math
import shutil
import struct
import subprocess
import sys
import time
from pathlib import Path
from typing import Callable

FORMATS = ("webm", "mp4", "hls-ts", "hls-fmp4", "mse-fmp4", "mse-webm")
ENTRY = {"webm": "clip.webm", "mp4": "clip.mp4", "hls-ts": "index.m3u8", "hls-fmp4": "index.m3u8",
         "mse-fmp4": "manifest.json", "mse-webm": "manifest.json"}
WEBM_TYPE = 'video/webm; codecs="vp9, opus"'

# hlssink2 once failed to exit after the end of the stream: every run is bounded.
_RUN_LIMIT = 120.0


class ClipError(RuntimeError):
    pass


def entry(fmt: str) -> str:
    """The file a page loads for this format, relative to its folder."""
    return f"{fmt}/{ENTRY[fmt]}"


def make(out_dir: Path | str, formats=FORMATS, seconds: int = 8, size: tuple[int, int] = (320, 180),
         fps: int = 30) -> Path:
    """Makes each format's folder under out_dir (existing ones are replaced); returns out_dir."""
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    for fmt in formats:
        if fmt not in ENTRY:
            raise ClipError(f"unknown format {fmt!r}; known: {', '.join(FORMATS)}")
        d = out / fmt
        shutil.rmtree(d, ignore_errors=True)
        d.mkdir()
        _MAKERS[fmt](d, seconds, size, fps)
    return out


# --------------------------------------------------------------------------------------------
# Pipelines

def _video(seconds: int, size: tuple[int, int], fps: int) -> list[str]:
    w, h = size
    # 8-bit 4:2:0, what the web's VP9 (profile 0) and H.264 are. Left open, GStreamer 1.26's
    # vp9enc takes videotestsrc's first format and writes 12-bit 4:4:4 (profile 3), which
    # WebKitGTK 2.54's GL video path cannot negotiate (error 4 with GL on, Debian 13).
    return [f"videotestsrc", f"num-buffers={seconds * fps}", "pattern=smpte75", "!",
            f"video/x-raw,format=I420,width={w},height={h},framerate={fps}/1", "!",
            "timeoverlay", f"font-desc=Sans {max(12, h // 8)}", "halignment=center", "valignment=center"]


def _audio(seconds: int) -> list[str]:
    # 10 ms buffers: the count is exact for any whole number of seconds.
    return ["audiotestsrc", f"num-buffers={seconds * 100}", "samplesperbuffer=480", "freq=440", "volume=0.2",
            "!", "audio/x-raw,rate=48000,channels=2"]


def _h264(size: tuple[int, int], fps: int) -> list[str]:
    # A key frame each second, so every segment and fragment can start on one; 0.1 bit per pixel
    # (2.8 Mbit/s at 720p30), about what a streaming service sends at that size.
    rate = int(size[0] * size[1] * fps * 0.1)
    return ["openh264enc", f"gop-size={fps}", "rate-control=bitrate", f"bitrate={rate}", "!",
            "h264parse", "!", "queue"]


_AAC = ["voaacenc", "bitrate=64000", "!", "aacparse", "!", "queue"]


def _gst(args: list[str], cwd: Path, finished: Callable[[], bool] | None = None) -> None:
    """Runs one pipeline. With `finished`, a run whose output is complete may be ended: hlssink2
    writes the whole playlist and then, in 8 runs of 40 here, never exits."""
    cmd = ["gst-launch-1.0", "-q", *args]
    try:
        proc = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL)
    except FileNotFoundError:
        raise ClipError("gst-launch-1.0 is missing: run scripts/setup (Debian package gstreamer1.0-tools)") from None
    deadline = time.monotonic() + _RUN_LIMIT
    done_at = None
    while proc.poll() is None:
        now = time.monotonic()
        if finished is not None and done_at is None and finished():
            done_at = now
        if done_at is not None and now > done_at + 2.0:
            proc.kill()
            proc.wait()
            proc.stdout.close()
            return
        if now > deadline:
            proc.kill()
            proc.wait()
            proc.stdout.close()
            raise ClipError(f"gst-launch-1.0 did not finish within {_RUN_LIMIT:g} s: {' '.join(cmd)}")
        time.sleep(0.05)
    out = proc.stdout.read()  # small: -q prints only errors
    proc.stdout.close()
    if proc.returncode != 0:
        err = out.decode(errors="replace").strip()
        raise ClipError(f"gst-launch-1.0 failed ({proc.returncode}); a missing element means a plugin "
                        f"package is missing (scripts/setup installs them): {err[-1500:]}\n  {' '.join(cmd)}")


def _webm(d: Path, seconds, size, fps, name="clip.webm") -> None:
    _gst([*_video(seconds, size, fps), "!", "vp9enc", "deadline=1", "cpu-used=8", "!", "queue", "!",
          "webmmux", "name=m", "!", "filesink", f"location={name}",
          *_audio(seconds), "!", "opusenc", "!", "queue", "!", "m."], d)


def _mp4(d: Path, seconds, size, fps, name="clip.mp4", fragmented=False) -> None:
    mux = ["mp4mux", "name=m"] + (["fragment-duration=1000"] if fragmented else ["faststart=true"])
    _gst([*_video(seconds, size, fps), "!", *_h264(size, fps), "!", *mux, "!", "filesink", f"location={name}",
          *_audio(seconds), "!", *_AAC, "!", "m."], d)


def _hls_ts(d: Path, seconds, size, fps) -> None:
    _gst([*_video(seconds, size, fps), "!", *_h264(size, fps), "!",
          "hlssink2", "name=h", "target-duration=1", "max-files=0", "playlist-length=0",
          "location=seg%05d.ts", "playlist-location=index.m3u8",
          *_audio(seconds), "!", *_AAC, "!", "h.audio"], d, finished=lambda: _playlist_ended(d / "index.m3u8"))
    if not _playlist_ended(d / "index.m3u8"):
        raise ClipError(f"hlssink2 wrote an unfinished playlist in {d}")


def _playlist_ended(playlist: Path) -> bool:
    """The playlist is final and every segment it names is on disk."""
    try:
        text = playlist.read_text()
    except OSError:
        return False
    segments = [line for line in text.splitlines() if line and not line.startswith("#")]
    return "#EXT-X-ENDLIST" in text and all((playlist.parent / s).is_file() for s in segments)


def _hls_fmp4(d: Path, seconds, size, fps) -> None:
    init, segments = _fragmented(d, seconds, size, fps)
    lines = ["#EXTM3U", "#EXT-X-VERSION:7", f"#EXT-X-TARGETDURATION:{math.ceil(max(s for _, s in segments))}",
             "#EXT-X-MEDIA-SEQUENCE:0", "#EXT-X-PLAYLIST-TYPE:VOD", f'#EXT-X-MAP:URI="{init}"']
    for name, dur in segments:
        lines += [f"#EXTINF:{dur:.3f},", name]
    lines.append("#EXT-X-ENDLIST")
    (d / "index.m3u8").write_text("\n".join(lines) + "\n")


def _mse_fmp4(d: Path, seconds, size, fps) -> None:
    init, segments = _fragmented(d, seconds, size, fps)
    mime = f'video/mp4; codecs="{_avc_codec(d / init)}, mp4a.40.2"'
    (d / "manifest.json").write_text(json.dumps({"type": mime, "urls": [init, *(n for n, _ in segments)]}))


def _mse_webm(d: Path, seconds, size, fps) -> None:
    _webm(d, seconds, size, fps)
    (d / "manifest.json").write_text(json.dumps({"type": WEBM_TYPE, "urls": ["clip.webm"]}))


_MAKERS = {"webm": _webm, "mp4": _mp4, "hls-ts": _hls_ts, "hls-fmp4": _hls_fmp4,
           "mse-fmp4": _mse_fmp4, "mse-webm": _mse_webm}


# --------------------------------------------------------------------------------------------
# Fragmented MP4: one file from mp4mux, cut into an init segment and media segments

def _boxes(data: bytes, start: int = 0, end: int | None = None, whole: bool = False):
    """(type, payload start, box end) of each box in data[start:end]; with whole, the box's own
    start instead of its payload's."""
    end = len(data) if end is None else end
    i = start
    while i + 8 <= end:
        size, kind = struct.unpack_from(">I4s", data, i)
        head = 8
        if size == 1:
            size = struct.unpack_from(">Q", data, i + 8)[0]
            head = 16
        elif size == 0:
            size = end - i
        if size < head or i + size > end:
            raise ClipError(f"malformed MP4 box {kind!r} at {i}")
        yield kind.decode("latin-1"), i if whole else i + head, i + size
        i += size


def _payload(data: bytes, box_start: int) -> int:
    return box_start + (16 if struct.unpack_from(">I", data, box_start)[0] == 1 else 8)


def _child(data: bytes, start: int, end: int, kind: str):
    return next(((s, e) for k, s, e in _boxes(data, start, end) if k == kind), None)


def _fragmented(d: Path, seconds, size, fps) -> tuple[str, list[tuple[str, float]]]:
    """Writes init.mp4 and segNNNNN.m4s (one per video fragment: about 1 s, mp4mux's fragment
    duration, which the one-second key frame interval makes start on a key frame); returns the init segment's name and each media segment's name and duration in seconds."""
    src = d / "fragmented.mp4"
    _mp4(d, seconds, size, fps, name=src.name, fragmented=True)
    data = src.read_bytes()
    src.unlink()

    top = list(_boxes(data, whole=True))
    moov = _child(data, 0, len(data), "moov")
    if moov is None:
        raise ClipError("mp4mux wrote no moov box")
    video_track, timescale = None, None
    for k, s, e in _boxes(data, *moov):
        if k != "trak":
            continue
        tkhd = _child(data, s, e, "tkhd")
        mdia = _child(data, s, e, "mdia")
        hdlr = _child(data, *mdia, "hdlr") if mdia else None
        mdhd = _child(data, *mdia, "mdhd") if mdia else None
        if not (tkhd and hdlr and mdhd) or data[hdlr[0] + 8:hdlr[0] + 12] != b"vide":
            continue
        v1 = data[tkhd[0]] == 1
        video_track = struct.unpack_from(">I", data, tkhd[0] + (20 if v1 else 12))[0]
        timescale = struct.unpack_from(">I", data, mdhd[0] + (20 if data[mdhd[0]] == 1 else 12))[0]
    if video_track is None:
        raise ClipError("no video track in the fragmented MP4")

    first_moof = next((i for i, (k, _, _) in enumerate(top) if k == "moof"), None)
    if first_moof is None:
        raise ClipError("mp4mux wrote no fragments")
    init = data[:top[first_moof][1]]  # ftyp + moov
    (d / "init.mp4").write_bytes(init)

    # Each moof+mdat pair holds one track's fragment; a segment starts at each video fragment and
    # takes the audio fragments that follow it.
    segs: list[tuple[float, bytearray]] = []
    pending = bytearray()  # audio before the first video fragment
    for k, s, e in top[first_moof:]:
        if k == "moof":
            t = _video_time(data, _payload(data, s), e, video_track)
            if t is not None:
                segs.append((t / timescale, pending if not segs else bytearray()))
        if k in ("moof", "mdat"):
            (segs[-1][1] if segs else pending).extend(data[s:e])
        # mfra (the random access index at the end) belongs to no segment
    out = []
    for n, (t0, body) in enumerate(segs):
        t1 = segs[n + 1][0] if n + 1 < len(segs) else float(seconds)
        name = f"seg{n:05d}.m4s"
        (d / name).write_bytes(bytes(body))
        out.append((name, max(0.001, t1 - t0)))
    if not out:
        raise ClipError("no media fragments in the fragmented MP4")
    return "init.mp4", out


def _video_time(data: bytes, s: int, e: int, track: int) -> int | None:
    """baseMediaDecodeTime of this moof's fragment of the video track, or None."""
    for k, ts, te in _boxes(data, s, e):
        if k != "traf":
            continue
        tfhd = _child(data, ts, te, "tfhd")
        if not tfhd or struct.unpack_from(">I", data, tfhd[0] + 4)[0] != track:
            continue
        tfdt = _child(data, ts, te, "tfdt")
        if not tfdt:
            raise ClipError("a video fragment without tfdt")
        v1 = data[tfdt[0]] == 1
        return struct.unpack_from(">Q" if v1 else ">I", data, tfdt[0] + 4)[0]
    return None


def _avc_codec(init: Path) -> str:
    """avc1.PPCCLL from the init segment's avcC record (profile, constraints, level)."""
    data = init.read_bytes()
    i = data.find(b"avcC")
    if i < 0:
        raise ClipError(f"no avcC record in {init}")
    return "avc1." + data[i + 5:i + 8].hex()


def main(argv: list[str] | None = None) -> None:
    ap = argparse.ArgumentParser(description="Makes test clips (see the module's docstring).")
    ap.add_argument("out_dir")
    ap.add_argument("formats", nargs="*", default=list(FORMATS), help=f"default: all of {', '.join(FORMATS)}")
    ap.add_argument("--seconds", type=int, default=8)
    ap.add_argument("--size", default="320x180", help="WIDTHxHEIGHT")
    ap.add_argument("--fps", type=int, default=30)
    a = ap.parse_args(argv)
    try:
        w, h = (int(x) for x in a.size.split("x"))
        make(a.out_dir, a.formats, a.seconds, (w, h), a.fps)
    except (ClipError, ValueError) as e:
        sys.exit(f"clips: {e}")
    for fmt in a.formats:
        print(Path(a.out_dir) / entry(fmt))


if __name__ == "__main__":
    main()
