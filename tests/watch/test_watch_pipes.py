"""tonalign-watch on live streams made here with NumPy: events reported while
the writer still writes, a slip that does not blind it to later faults,
SIGINT and SIGTERM, and hostile input that must end in a clear line and
status 1 or 2, never a hang."""

import json
import os
import select
import signal
import struct
import subprocess
import tempfile
import time

import numpy as np
import pytest

from streams import AMPLITUDE, BIN, HZ, RATE, TIMEOUT, s16, tone


def start(*args, **kwargs):
    return subprocess.Popen([BIN, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, **kwargs)


def read_lines_until(stream, wanted, timeout=10):
    """Lines from a pipe until one holds each word in wanted, or the timeout."""
    lines, buffer, deadline = [], b"", time.monotonic() + timeout
    remaining = list(wanted)
    while remaining and time.monotonic() < deadline:
        ready, _, _ = select.select([stream], [], [], deadline - time.monotonic())
        if not ready:
            break
        chunk = os.read(stream.fileno(), 65536)
        if not chunk:
            break
        buffer += chunk
        *done, buffer = buffer.split(b"\n")
        for line in done:
            text = line.decode()
            lines.append(text)
            remaining = [w for w in remaining if w not in text]
    return lines, remaining


def records(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def records_so_far(path):
    """The whole records of a file still being written."""
    if not path.exists():
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.endswith("\n")]


def test_events_are_reported_while_the_writer_pauses(tmp_path):
    jsonl = tmp_path / "watch.jsonl"
    x = tone(4, [("dropout", 1.0, 96), ("drop", 1.5, 7), ("click", 3.0, 0.3)])
    watch = start("--frequency", str(HZ), "--level", "-6", "--jsonl", str(jsonl), "-")
    try:
        # The first 2 s, then a pause: the dropout and the slip must be out.
        watch.stdin.write(s16(x[:2 * RATE]))
        watch.stdin.flush()
        lines, missing = read_lines_until(watch.stdout, ["dropout", "slip"])
        assert not missing, lines
        assert lines[0].startswith("0:00:01.000  sample 48001  dropout: 96 samples")
        assert lines[1].startswith("0:00:01.500  sample 72001  slip: +7.00 samples (modulo 48.14)")
        events = [r for r in records(jsonl) if r["type"] == "event"]
        assert [(e["class"], e["first"]) for e in events] == [("dropout", 48001), ("slip", 72001)]
        assert events[0]["samples_lost"] == 96 and events[0]["time"] == 1.0
        assert abs(events[1]["slip_samples"] - 7) < 0.05
        assert watch.poll() is None  # still watching
        watch.stdin.write(s16(x[2 * RATE:]))
        watch.stdin.close()
        assert watch.wait(TIMEOUT) == 1
    finally:
        watch.kill()
    out = watch.stdout.read().decode()
    assert "impulse" in out and out.rstrip().endswith("failed: 3 events")
    all_records = records(jsonl)
    assert all_records[0]["type"] == "start" and all_records[0]["rate"] == RATE
    end = all_records[-1]
    assert end["type"] == "end" and end["verdict"] == "failed" and end["events"] == 3
    assert end["by_class"]["impulse"] == 1 and end["stopped_by"] == "end of input"


def test_a_slip_does_not_blind_it_to_later_faults():
    faults = [("drop", 1.0, 11), ("click", 1.5, -0.25), ("dropout", 2.0, 48), ("invert", 2.5, 0),
              ("drop", 3.0, -4), ("gain", 3.5, -3), ("click", 4.0, 0.2)]
    run = subprocess.run([BIN, "--frequency", str(HZ), "--jsonl", "-", "-"],
                         input=s16(tone(5, faults)), capture_output=True, timeout=TIMEOUT)
    assert run.returncode == 1
    found = [(r["class"], r["first"]) for r in map(json.loads, run.stdout.decode().splitlines())
             if r["type"] == "event"]
    want = ["slip", "impulse", "dropout", "inversion", "slip", "gain_step", "impulse"]
    assert [c for c, _ in found] == want, found
    for (cls, first), (_, at, _) in zip(found, faults):
        # Within a quarter period of the fault.
        assert abs(first - (int(at * RATE) + 1)) <= 12, (cls, first, at)


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP])
def test_a_stop_signal_gives_the_summary_and_the_status(sig, tmp_path):
    # With every file output: none of them may cost the verdict.
    jsonl, page, metrics = tmp_path / "watch.jsonl", tmp_path / "watch.html", tmp_path / "m.prom"
    watch = start("--frequency", str(HZ), "--jsonl", str(jsonl), "--stats-every", "0.5",
                  "--html", str(page), "--metrics", str(metrics), "-")
    try:
        watch.stdin.write(s16(tone(1.2)))
        watch.stdin.flush()
        # Wait until the second stats record shows the samples were read.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if jsonl.exists() and sum(r["type"] == "stats" for r in records(jsonl)) >= 2:
                break
            time.sleep(0.05)
        watch.send_signal(sig)
        assert watch.wait(TIMEOUT) == 0  # the writer has not closed: the signal ended it
    finally:
        watch.kill()
    out = watch.stdout.read().decode()
    assert "watched 0:00:01.200 (57600 frames), 0 events" in out and out.rstrip().endswith("passed")
    end = records(jsonl)[-1]
    assert end["type"] == "end" and end["stopped_by"] == "signal" and end["verdict"] == "passed"
    stats = [r for r in records(jsonl) if r["type"] == "stats"]
    assert [s["frames"] for s in stats] == [24000, 48000]
    assert stats[-1]["locked"] and abs(stats[-1]["level_dbfs"] + 6.02) < 0.1
    html = page.read_text(encoding="utf-8")
    assert "PASS" in html and "still watching" not in html
    assert 'tonalign_watch_frames_total{channel="1"} 57600' in metrics.read_text()
    assert sorted(f.name for f in tmp_path.iterdir()) == ["m.prom", "watch.html", "watch.jsonl"]


def test_a_stop_signal_ends_a_watch_whose_input_is_always_ready(tmp_path):
    # A file never makes the watch wait for input, and a record and a page
    # every 10 ms keep it busy for seconds: the stop must still be taken.
    recording, jsonl = tmp_path / "long.pcm", tmp_path / "watch.jsonl"
    recording.write_bytes(s16(tone(60)))
    watch = subprocess.Popen([BIN, "--frequency", str(HZ), "--stats-every", "0.01", "--jsonl",
                              str(jsonl), "--html", str(tmp_path / "watch.html"), str(recording)],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        # Stopped once a second has been judged (before the tone settles a
        # stop gives no verdict).
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not any(
                r["type"] == "stats" and r["frames"] >= RATE for r in records_so_far(jsonl)):
            time.sleep(0.01)
        watch.send_signal(signal.SIGTERM)
        assert watch.wait(TIMEOUT) == 0
    finally:
        watch.kill()
    end = records(jsonl)[-1]
    assert end["type"] == "end" and end["stopped_by"] == "signal" and end["frames"] < 60 * RATE


def wav_stream(x, channels, bits, sized=False):
    """A WAV header as a writer on a pipe leaves it (sizes unknown, unless
    sized), then samples."""
    frames = x.reshape(-1, channels)
    if bits == 24:
        ints = np.clip(np.round(frames * 2 ** 23), -2 ** 23, 2 ** 23 - 1).astype("<i4")
        data = ints.view(np.uint8).reshape(-1, 4)[:, :3].tobytes()
    else:
        data = s16(frames.reshape(-1))
    fmt = struct.pack("<HHIIHH", 1, channels, RATE, RATE * channels * bits // 8,
                      channels * bits // 8, bits)
    size = len(data) if sized else 0xFFFFFFFF
    return (b"RIFF" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + b"fmt " + struct.pack("<I", 16)
            + fmt + b"data" + struct.pack("<I", size) + data)


def rf64(wav):
    """The same file as RF64: its data's length in a ds64 chunk."""
    size = struct.unpack("<I", wav[40:44])[0]
    ds64 = b"ds64" + struct.pack("<IQQQI", 28, len(wav) + 28, size, size // 2, 0)
    return b"RF64" + wav[4:12] + ds64 + wav[12:40] + struct.pack("<I", 0xFFFFFFFF) + wav[44:]


def part_frame(wav):
    """The file with a stray byte in its data chunk, and the pad byte after it."""
    size = struct.unpack("<I", wav[40:44])[0]
    return wav[:40] + struct.pack("<I", size + 1) + wav[44:] + b"\x7f\x00"


TAGS = b"LIST" + struct.pack("<I", 22) + b"INFOISFT" + struct.pack("<I", 9) + b"recorder\0\0"


def test_a_wav_stream_each_channel_on_its_own():
    clean, faulty = tone(2), tone(2, [("click", 1.0, 0.3)])
    stereo = np.stack([clean, faulty], axis=1).reshape(-1)
    run = subprocess.run([BIN, "--frequency", str(HZ), "--jsonl", "-", "-"],
                         input=wav_stream(stereo, 2, 24), capture_output=True, timeout=TIMEOUT)
    assert run.returncode == 1
    recs = [json.loads(line) for line in run.stdout.decode().splitlines()]
    assert recs[0]["container"] == "wav" and recs[0]["format"] == "s24"
    assert [(r["channel"], r["class"], r["first"]) for r in recs if r["type"] == "event"] == [
        (2, "impulse", RATE + 1)]
    # A header whose sizes could not be filled in is no cause for a warning.
    assert "channel 2  impulse" in run.stderr.decode()
    assert "warning" not in run.stderr.decode().lower()


@pytest.mark.parametrize("stream", [
    # Tags after a file's samples are not watched as samples.
    wav_stream(tone(2), 1, 16, sized=True) + TAGS,
    rf64(wav_stream(tone(2), 1, 16, sized=True)) + TAGS,
    # A recorder restarted on the same pipe: the second file's header is
    # skipped and its samples watched on.
    wav_stream(tone(2)[:RATE], 1, 16, sized=True) + TAGS + wav_stream(tone(2)[RATE:], 1, 16),
    # Padding after the samples, no chunk at all: junk, for the stream ends.
    wav_stream(tone(2), 1, 16, sized=True) + bytes(100),
    # An empty chunk between two files.
    wav_stream(tone(2)[:RATE], 1, 16, sized=True) + b"LIST" + bytes(4)
    + wav_stream(tone(2)[RATE:], 1, 16),
    # A data chunk one byte into a frame (and its pad byte): the next file's
    # frames still start on a frame.
    part_frame(wav_stream(tone(2)[:RATE], 1, 16, sized=True)) + wav_stream(tone(2)[RATE:], 1, 16),
], ids=["tags_after_the_samples", "rf64", "a_second_file_on_the_pipe", "junk_after_the_samples",
        "an_empty_chunk_between_files", "a_part_frame_before_a_second_file"])
def test_only_a_wav_files_samples_are_watched(stream):
    run = subprocess.run([BIN, "--frequency", str(HZ), "--jsonl", "-", "-"], input=stream,
                         capture_output=True, timeout=TIMEOUT)
    assert run.returncode == 0, run.stderr
    recs = [json.loads(line) for line in run.stdout.decode().splitlines()]
    assert [r["class"] for r in recs if r["type"] == "event"] == []
    assert recs[-1]["frames"] == 2 * RATE


def test_a_fifo_and_a_reference(tmp_path):
    reference = tmp_path / "reference.pcm"
    reference.write_bytes(s16(tone(0.5, noise=0)))
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    watch = subprocess.Popen([BIN, "--reference", str(reference), str(fifo)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        with open(fifo, "wb") as writer:
            writer.write(s16(tone(2, [("gain", 1.0, 2)])))
        assert watch.wait(TIMEOUT) == 1
    finally:
        watch.kill()
    out = watch.stdout.read().decode()
    assert "sample 48001  gain step: +2.00 dB" in out or "gain step: +2.0" in out, out


@pytest.mark.parametrize("options,events,status", [
    (["--max-events", "1"], 1, 0),
    (["--max-events", "0"], 1, 1),
    (["--max-rate", "3600"], 1, 0),    # one in 2 s is 1800 an hour
    (["--max-rate", "1000"], 1, 1),
    (["--duration", "0.9"], 0, 0),      # stops before the click
])
def test_criteria_and_duration(options, events, status):
    run = subprocess.run([BIN, "--frequency", str(HZ), "--jsonl", "-", *options, "-"],
                         input=s16(tone(2, [("click", 1.0, 0.3)])), capture_output=True,
                         timeout=TIMEOUT)
    assert run.returncode == status, run.stderr
    end = json.loads(run.stdout.decode().splitlines()[-1])
    assert end["events"] == events
    if "--duration" in options:
        assert end["stopped_by"] == "duration" and end["frames"] == int(0.9 * RATE)


@pytest.mark.parametrize("options,status,says", [
    (["--max-level-db", "1", "--max-offset-ppm", "50", "--min-snr", "50"], 0, "passed"),
    (["--level", "-3", "--max-level-db", "1"], 1, "level is more than 1 dB off"),
    (["--max-offset-ppm", "100"], 1, "more than 100 ppm off"),  # played 300 ppm high
    (["--min-snr", "90"], 1, "SNR is below 90.0 dB"),
])
def test_bounds_on_the_tone_itself(options, status, says):
    # A clean tone at -6 dBFS; the offset row's device plays it 300 ppm high (0.3 %
    # off is another tone, which the watch does not lock onto at all).
    hz = HZ * 1.0003 if "--max-offset-ppm" in options and "100" in options else HZ
    run = subprocess.run([BIN, "--frequency", str(HZ), "--level", "-6", *options, "-"],
                         input=s16(tone(2, hz=hz)), capture_output=True, timeout=TIMEOUT)
    assert run.returncode == status, run.stderr
    assert says in run.stdout.decode().splitlines()[-1]


def test_metrics_for_a_textfile_collector(tmp_path):
    # Replaced whole at each stats record and at the end: a collector reads
    # the figures as they stand, one sample a line, labelled by channel.
    metrics = tmp_path / "tonalign.prom"
    run = subprocess.run([BIN, "--frequency", str(HZ), "--stats-every", "1", "--metrics",
                          str(metrics), "-"], input=s16(tone(3, [("dropout", 1.5, 240)])),
                         capture_output=True, timeout=TIMEOUT)
    assert run.returncode == 1, run.stderr
    samples = {}
    for line in metrics.read_text().splitlines():
        if not line.startswith("#"):
            name, value = line.rsplit(" ", 1)
            samples[name] = float(value)
    assert samples['tonalign_watch_frames_total{channel="1"}'] == 3 * RATE
    assert samples['tonalign_watch_events_total{channel="1",class="dropout"}'] == 1
    assert samples['tonalign_watch_events_total{channel="1",class="impulse"}'] == 0
    assert samples['tonalign_watch_locked{channel="1"}'] == 1
    assert list(tmp_path.iterdir()) == [metrics]  # no temporary file left


def test_snippets_keep_each_events_waveform(tmp_path):
    # Two clicks; at most one file: the first click's waveform, the click
    # at its place within 10 ms of context.
    run = subprocess.run([BIN, "--frequency", str(HZ), "--snippets", str(tmp_path),
                          "--snippets-max", "1", "-"],
                         input=s16(tone(4, [("click", 1.0, 0.3), ("click", 2.5, 0.3)])),
                         capture_output=True, timeout=TIMEOUT)
    assert run.returncode == 1, run.stderr
    files = sorted(tmp_path.iterdir())
    assert [f.name for f in files] == [f"event-1-{int(RATE) + 1}-impulse.wav"]
    data = files[0].read_bytes()
    samples = np.frombuffer(data[data.index(b"data") + 8:], dtype="<f4")
    assert samples.size == 481 + 480 and abs(int(np.argmax(np.abs(samples))) - 480) <= 1


def test_a_snippet_never_replaces_the_input(tmp_path):
    # The input in the snippets' folder under the first snippet's name: it
    # stays, and the watch ends as an error, for an output went unwritten.
    stream = s16(tone(2, [("click", 1.0, 0.3)]))
    watched = tmp_path / f"event-1-{int(RATE) + 1}-impulse.wav"
    watched.write_bytes(stream)
    run = subprocess.run([BIN, "--frequency", str(HZ), "--format", "s16", "--rate", str(RATE),
                          "--snippets", str(tmp_path), str(watched)],
                         capture_output=True, text=True, timeout=TIMEOUT)
    assert run.returncode == 2, run.stderr
    assert "not written over it" in run.stderr
    assert watched.read_bytes() == stream and list(tmp_path.iterdir()) == [watched]


def raw(x, fmt):
    if fmt == "s16":
        return s16(x)
    if fmt == "f32":
        return x.astype("<f4").tobytes()
    bits = 24 if fmt == "s24" else 32
    ints = np.clip(np.round(x * 2.0 ** (bits - 1)), -2 ** (bits - 1), 2 ** (bits - 1) - 1)
    ints = ints.astype("<i8").view(np.uint8).reshape(-1, 8)
    return ints[:, :bits // 8].tobytes()


@pytest.mark.parametrize("fmt", ["s16", "s24", "s32", "f32"])
@pytest.mark.parametrize("channels", [1, 3])
def test_each_raw_format_and_channel_count(fmt, channels):
    # The click on the last channel only, the others clean.
    columns = [tone(2)] * (channels - 1) + [tone(2, [("click", 1.25, 0.3)])]
    x = np.stack(columns, axis=1).reshape(-1)
    run = subprocess.run([BIN, "--frequency", str(HZ), "--rate", str(RATE), "--channels",
                          str(channels), "--format", fmt, "--jsonl", "-", "-"],
                         input=raw(x, fmt), capture_output=True, timeout=TIMEOUT)
    assert run.returncode == 1, run.stderr
    recs = [json.loads(line) for line in run.stdout.decode().splitlines()]
    assert recs[0]["format"] == fmt and recs[0]["channels"] == channels
    assert [(r["channel"], r["class"], r["first"]) for r in recs if r["type"] == "event"] == [
        (channels, "impulse", int(1.25 * RATE) + 1)]


def square(seconds):
    n = np.arange(int(seconds * RATE))
    return AMPLITUDE * np.sign(np.sin(2 * np.pi * HZ / RATE * n) + 1e-9)


HOSTILE = {
    "silence": (s16(np.zeros(RATE)), 2, "no tone found"),
    "noise": (s16(np.random.default_rng(2).normal(0, 0.2, RATE)), 2, "no tone found"),
    "square_wave": (s16(square(1)), 2, "no tone found"),
    "wrong_frequency": (s16(tone(1, hz=1100)), 2, "no tone found at 997 Hz"),
    "too_quiet": (s16(tone(1) * 0.05), 2, "no tone found at 997 Hz and -26.0 dBFS or louder"),
    "tone_that_stops": (s16(tone(3, [("stop", 1.0, 0)])), 1, "tone lost"),
    "writer_closes_early": (s16(tone(0.01)), 2, "no tone found"),
    "empty": (b"", 2, "the input held no samples"),
    "garbage": (np.random.default_rng(3).integers(0, 256, 96000, dtype=np.uint8).tobytes(), 2,
                "no tone found"),
    "half_a_frame_left": (s16(tone(1)) + b"\x01", 0, "inside a frame (1 bytes left over)"),
    "wav_header_cut_short": (wav_stream(tone(1), 1, 16)[:30], 2, "bad WAV header"),
    "wav_65535_channels": (wav_stream(tone(1), 1, 16)[:22] + struct.pack("<H", 65535)
                           + wav_stream(tone(1), 1, 16)[24:], 2, "at most 64 are watched"),
    "wav_absurd_rate": (wav_stream(tone(1), 1, 16)[:24] + struct.pack("<I", 4000000000)
                        + wav_stream(tone(1), 1, 16)[28:], 2, "out of range"),
    "wav_8_bit": (wav_stream(tone(1), 1, 16)[:34] + b"\x08" + wav_stream(tone(1), 1, 16)[35:], 2,
                  "are not 16-, 24- or 32-bit"),
    "wav_cut_short": (wav_stream(tone(2), 1, 16, sized=True)[:44 + 2 * RATE], 0,
                      "the input ended 96000 bytes before its WAV header's data size"),
    "wav_big_endian": (b"RIFX" + wav_stream(tone(1), 1, 16)[4:], 2, "big-endian (RIFX)"),
    "a_second_wav_of_another_rate": (
        wav_stream(tone(1), 1, 16, sized=True)
        + wav_stream(tone(1), 1, 16)[:24] + struct.pack("<I", 44100)
        + wav_stream(tone(1), 1, 16)[28:], 2, "a WAV file of another layout"),
}


@pytest.mark.parametrize("name", HOSTILE)
def test_hostile_input_ends_clearly(name):
    data, status, says = HOSTILE[name]
    run = subprocess.run([BIN, "--frequency", str(HZ), "--level", "-6", "-"], input=data,
                         capture_output=True, timeout=TIMEOUT)
    assert run.returncode == status, (run.stdout, run.stderr)
    said = run.stdout.decode() + run.stderr.decode()
    assert says in said, said
    if status == 2:
        errors = run.stderr.decode().splitlines()
        assert len(errors) == 1 and errors[0].startswith("tonalign-watch: "), errors


@pytest.mark.parametrize("options,says", [
    ([], "give the expected tone"),
    (["--frequency", "1000", "--reference", "x.pcm"], "not both"),
    (["--frequency", "30000"], "below half the"),
    (["--frequency", "1000", "--format", "s8"], "bad --format"),
    (["--frequency", "1000", "--channels", "0"], "bad value for --channels"),
    (["--frequency", "abc"], "bad number for --frequency"),
    (["--freq", "1000"], "unknown option '--freq'"),
    (["--frequency", "1000", "--jack=1"], "option '--jack' takes no value"),
    (["-x", "--frequency", "1000"], "unknown option '-x'"),
    (["--frequency", "1000", "--stats-every", "0"], "bad value for --stats-every"),
    (["--reference", "/nonexistent/ref.pcm"], "cannot open"),
    # Values the watch cannot honour, refused rather than an abort, a
    # division by zero or a record every sample.
    (["--frequency", "1000", "--duration", "1e15"], "bad value for --duration"),
    (["--frequency", "1000", "--stats-every", "1e15"], "bad value for --stats-every"),
    (["--frequency", "1000", "--rate", "1e300"], "bad value for --rate"),
    (["--frequency", "1e-300"], "too low for the sample rate"),
    (["--frequency", "0.001"], "too low for the sample rate"),
    (["--frequency", "1000", "--level", "1e300"], "the level must be"),
    (["--frequency", "1000", "--lock-timeout", "-1"], "bad value for --lock-timeout"),
    (["--frequency", "1000", "--max-silence", "nan"], "bad number for --max-silence"),
    (["--frequency", "1000", "--snippets", "/nonexistent/folder"], "--snippets '/nonexistent"),
    (["--frequency", "1000", "--snippets", ""], "give --snippets a folder's name"),
    # A value shown in a message cannot break its line or reach the terminal.
    (["--frequency", "1000", "--format", "s8\nFAIL\x1b[2J"], "bad --format: 's8\\x0AFAIL\\x1B[2J'"),
])
def test_bad_options(options, says):
    run = subprocess.run([BIN, *options, "-"], input=b"", capture_output=True, timeout=TIMEOUT)
    assert run.returncode == 2
    errors = run.stderr.decode().splitlines()
    assert len(errors) == 1 and says in errors[0], errors
    assert run.stdout == b""


@pytest.mark.parametrize("stream, options, status, says", [
    # A silent device never passes, whatever the event criteria allow.
    ([("silence", 2), ("tone", 2)], ["--max-events", "5"], 1, "the tone was lost for 0:00:02"),
    ([("silence", 2), ("tone", 2)], ["--max-events", "5", "--max-silence", "3"], 0, "passed"),
    ([("tone", 2), ("silence", 1.5), ("tone", 2)], ["--max-rate", "1000000"], 1,
     "the tone was lost for 0:00:01.5"),
    ([("tone", 2), ("silence", 20)], ["--max-rate", "120"], 1, "the tone was lost for 0:00:20"),
    ([("tone", 2), ("silence", 0.5), ("tone", 2)], ["--max-events", "1"], 0, "passed"),
])
def test_time_without_the_tone_is_judged(stream, options, status, says):
    x = np.concatenate([tone(sec, seed=i) if kind == "tone" else np.zeros(int(sec * RATE))
                        for i, (kind, sec) in enumerate(stream)])
    run = subprocess.run([BIN, "--frequency", str(HZ), "--jsonl", "-", *options, "-"],
                         input=s16(x), capture_output=True, timeout=TIMEOUT)
    assert run.returncode == status, run.stderr
    assert says in run.stderr.decode().splitlines()[-1]
    recs = [json.loads(line) for line in run.stdout.decode().splitlines()]
    lost = [r for r in recs if r["type"] == "event" and r["class"] == "tone_lost"]
    for event in lost:
        # One event for the whole outage, however long, and when it ended.
        assert event["samples_lost"] >= RATE
    backs = [r for r in recs if r["type"] == "back"]
    assert len(backs) == sum(e["back"] for e in lost)


@pytest.mark.parametrize("ppm", [100, -100, 6000])
def test_a_frequency_step_is_followed(ppm):
    # The tone's frequency steps after 2 s: a few slips, then the loop is on
    # the new frequency, which the drift shows and --max-offset-ppm judges.
    run = subprocess.run([BIN, "--frequency", str(HZ), "--jsonl", "-", "--stats-every", "1",
                          "--max-events", "1000", "--max-offset-ppm", "50", "-"],
                         input=s16(tone(6, [("step", 2.0, ppm)])), capture_output=True,
                         timeout=TIMEOUT)
    assert run.returncode == 1
    assert "more than 50 ppm off" in run.stderr.decode().splitlines()[-1]
    recs = [json.loads(line) for line in run.stdout.decode().splitlines()]
    events = [r for r in recs if r["type"] == "event"]
    assert 1 <= len(events) <= 20 and all(e["first"] > 2 * RATE for e in events), events
    drift = [r for r in recs if r["type"] == "stats"][-1]["drift_ppm"]
    assert abs(drift - ppm) < 0.01 * abs(ppm), drift


def test_a_tone_that_never_holds_is_no_pass():
    # A sample lost every tenth of a second: the watch locks on, but the tone
    # never holds as predicted long enough to be judged, even with no lock
    # timeout: no verdict, never a pass.
    drops = [("drop", 0.1 + k / 10, 1) for k in range(50)]
    run = subprocess.run([BIN, "--frequency", str(HZ), "--lock-timeout", "never", "-"],
                         input=s16(tone(5, drops)), capture_output=True, timeout=TIMEOUT)
    assert run.returncode == 2 and "no tone found" in run.stderr.decode(), run.stderr


def test_two_slips_the_same_way_are_no_frequency_step():
    # Two lost buffers 0.2 s apart: two slips, and the loop's frequency kept.
    run = subprocess.run([BIN, "--frequency", str(HZ), "--jsonl", "-", "--stats-every", "1", "-"],
                         input=s16(tone(5, [("drop", 2.0, 5), ("drop", 2.2, 5)])),
                         capture_output=True, timeout=TIMEOUT)
    recs = [json.loads(line) for line in run.stdout.decode().splitlines()]
    assert [r["class"] for r in recs if r["type"] == "event"] == ["slip", "slip"], recs
    assert abs([r for r in recs if r["type"] == "stats"][-1]["drift_ppm"]) < 1


def test_no_tone_within_the_lock_timeout_ends_the_watch_at_once():
    # The writer stays open: the watch must not wait for the end of the input.
    watch = start("--frequency", str(HZ), "--lock-timeout", "1", "-")
    try:
        try:
            watch.stdin.write(s16(np.zeros(2 * RATE)))
            watch.stdin.flush()
        except BrokenPipeError:
            pass  # the watch ended after its first second, as it should
        assert watch.wait(TIMEOUT) == 2
    finally:
        watch.kill()
    errors = watch.stderr.read().decode().splitlines()
    assert len(errors) == 1 and "no tone found within 1 s" in errors[0], errors


def test_outputs_never_replace_an_input_or_a_link(tmp_path):
    recording = tmp_path / "rec.pcm"
    recording.write_bytes(s16(tone(2)))
    original = recording.read_bytes()
    for option in ("--metrics", "--html", "--jsonl"):
        for spelling in (str(recording), "/dev/stdin"):
            with open(recording, "rb") as stdin:
                run = subprocess.run([BIN, "--frequency", str(HZ), option, spelling, "-"],
                                     stdin=stdin, capture_output=True, timeout=TIMEOUT)
            assert run.returncode == 2 and b"names an input" in run.stderr, (option, spelling)
            assert recording.read_bytes() == original
    # An output that is a symlink is written through: the link stays.
    target, link = tmp_path / "real.prom", tmp_path / "link.prom"
    link.symlink_to(target.name)
    run = subprocess.run([BIN, "--frequency", str(HZ), "--metrics", str(link), str(recording)],
                         capture_output=True, timeout=TIMEOUT)
    assert run.returncode == 0, run.stderr
    assert link.is_symlink() and "tonalign_watch_frames_total" in target.read_text()


@pytest.mark.parametrize("options, says", [
    (["--jsonl", "/dev/full"], "cannot write the records to '/dev/full'"),
    (["--metrics", "/dev/full"], "cannot write '/dev/full'"),
])
def test_a_failed_write_is_said_and_ends_with_status_2(options, says):
    run = subprocess.run([BIN, "--frequency", str(HZ), *options, "-"],
                         input=s16(tone(2, [("click", 1.0, 0.3)])), capture_output=True,
                         timeout=TIMEOUT)
    assert run.returncode == 2
    errors = [line for line in run.stderr.decode().splitlines() if says in line]
    assert len(errors) == 1, run.stderr
    assert b"impulse" in run.stdout  # the watch went on


def test_a_standard_output_that_fails_ends_with_status_2():
    with open("/dev/full", "wb") as full:
        run = subprocess.run([BIN, "--frequency", str(HZ), "-"], input=s16(tone(1)),
                             stdout=full, stderr=subprocess.PIPE, timeout=TIMEOUT)
    assert run.returncode == 2 and b"cannot write the lines to standard output" in run.stderr


def test_a_name_that_is_not_utf8_stays_valid_json(tmp_path):
    name = os.path.join(os.fsencode(tmp_path), b"rec\xff.pcm")
    with open(name, "wb") as f:
        f.write(s16(tone(1)))
    run = subprocess.run([BIN, "--frequency", str(HZ), "--jsonl", "-", name],
                         capture_output=True, timeout=TIMEOUT)
    assert run.returncode == 0, run.stderr
    start_record = json.loads(run.stdout.decode("utf-8").splitlines()[0])
    assert start_record["input"].lower().endswith("rec\\xff.pcm")


@pytest.mark.parametrize("quiet", [False, True])
def test_a_status_line_on_a_terminal_only(quiet):
    # Standard error on a terminal: one line redrawn in place between events;
    # --quiet, or a pipe (every other test here), shows none.
    import pty
    leader, follower = pty.openpty()
    options = ["--quiet"] if quiet else []
    try:
        run = subprocess.run([BIN, "--frequency", str(HZ), *options, "-"], input=s16(tone(2)),
                             stdout=subprocess.PIPE, stderr=follower, timeout=TIMEOUT)
        os.close(follower)
        said = b""
        while True:
            try:
                chunk = os.read(leader, 65536)
            except OSError:
                break
            if not chunk:
                break
            said += chunk
    finally:
        os.close(leader)
    assert run.returncode == 0
    assert (b"\rwatching 0:00:0" in said) != quiet, said
    assert run.stdout.decode().rstrip().endswith("passed")
