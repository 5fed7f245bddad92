"""tonalign-watch --jack against a private JACK server of its own (the dummy
driver, no audio device) whose loopback ports carry the played tone back to
the capture: the tone is found and watched, xruns come as records of their
own, and a missing server or a stop signal ends the watch cleanly."""

import contextlib
import json
import os
import signal
import subprocess
import time

import pytest

BIN = os.path.join(os.environ["TONALIGN_BIN"], "tonalign-watch")
JACKD = os.environ.get("JACKD", "jackd")
TIMEOUT = 60


def server_ready(name):
    """True once a client can open the server."""
    check = subprocess.run(["jack_wait", "-c", "-s", name], capture_output=True, text=True,
                           timeout=10)
    return check.returncode == 0 and check.stdout.strip() == "running"


@contextlib.contextmanager
def private_server(name):
    """A server on the dummy driver, ready, stopped by its own process id."""
    jackd = subprocess.Popen([JACKD, "-n", name, "-L", "2", "-d", "dummy", "-r", "48000",
                              "-p", "256"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 20
        while not server_ready(name):
            assert jackd.poll() is None, "jackd ended at its start"
            assert time.monotonic() < deadline, "jackd did not start within 20 s"
            time.sleep(0.1)
        yield jackd
    finally:
        jackd.send_signal(signal.SIGCONT)  # in case a test stopped it
        jackd.terminate()
        try:
            jackd.wait(10)
        except subprocess.TimeoutExpired:
            jackd.kill()
            jackd.wait()


@pytest.fixture(scope="module")
def server():
    name = "tonalign_watch_test_%d" % os.getpid()
    with private_server(name):
        yield name


def jack_watch(server, *options, **kwargs):
    return [BIN, "--jack", "--jack-server", server, "--jack-out", "loopback:playback_1",
            "--jack-in", "loopback:capture_1", "--frequency", "1000", "--level", "-6",
            "--jsonl", "-", *options]


def test_the_played_tone_comes_back_and_is_watched(server, tmp_path):
    page = tmp_path / "watch.html"
    run = subprocess.run(jack_watch(server, "--duration", "3", "--stats-every", "1",
                                    "--max-rate", "1000000", "--html", str(page)),
                         capture_output=True, text=True, timeout=TIMEOUT)
    assert run.returncode == 0, run.stderr
    records = [json.loads(line) for line in run.stdout.splitlines()]
    assert records[0]["type"] == "start" and records[0]["input"] == "jack"
    assert records[0]["rate"] == 48000
    end = records[-1]
    # --duration is wall time here: a loaded machine's dummy driver may run
    # a little slow, never fast.
    assert end["type"] == "end" and end["stopped_by"] == "duration"
    assert 0 < end["frames"] <= 144000 + 4 * 256
    stats = [r for r in records if r["type"] == "stats"]
    assert [s["frames"] for s in stats] == list(range(48000, end["frames"] + 1, 48000))
    if stats:
        assert stats[-1]["locked"] and abs(stats[-1]["level_dbfs"] + 6) < 0.1
        assert abs(stats[-1]["drift_ppm"]) < 1
    xruns = [r for r in records if r["type"] == "xrun"]
    events = [r for r in records if r["type"] == "event"]
    # A loaded machine may miss the dummy driver's deadlines: a glitch then
    # has an xrun to go with it. Without one, the loop is clean.
    if not xruns:
        assert events == [], events
    for x in xruns:
        assert x["xruns"] >= 1 and x["dropped"] >= 0
    # The loop's round trip from the onset and the phase: the dummy driver's
    # loopback gives the captured period one period (256 frames) late.
    latency = [r for r in records if r["type"] == "latency"]
    if not xruns and stats:
        assert abs(latency[0]["latency_frames"] - 256) < 0.1, latency
        assert abs(end["latency_ms"] - 256 / 48) < 0.01
    assert all(e["class"] != "tone_lost" for e in events)
    # The page counts the loop's own trouble beside the tone's figures.
    html = page.read_text(encoding="utf-8")
    assert "<code>jack</code>" in html and "<th>xruns</th><th>samples dropped</th>" in html


def test_a_stop_signal_ends_the_watch_with_its_summary(server):
    watch = subprocess.Popen(jack_watch(server), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    try:
        time.sleep(1)
        watch.send_signal(signal.SIGINT)
        out, err = watch.communicate(timeout=TIMEOUT)
    finally:
        watch.kill()
    end = json.loads(out.splitlines()[-1])
    assert end["type"] == "end" and end["stopped_by"] == "signal", err
    assert "watched 0:00:0" in err  # with --jsonl -, the lines go to standard error


def test_no_server_is_a_clear_error():
    run = subprocess.run([BIN, "--jack", "--jack-server", "tonalign_watch_no_such_server",
                          "--frequency", "1000"], capture_output=True, text=True,
                         timeout=TIMEOUT)
    assert run.returncode == 2
    errors = run.stderr.strip().splitlines()
    assert len(errors) == 1
    assert errors[0] == ("tonalign-watch: cannot reach the JACK server "
                          "'tonalign_watch_no_such_server': is it running?")


def test_without_ports_it_says_what_it_connected(server):
    # The dummy driver's system ports are physical: the loop through them
    # carries nothing back, so the watch says what it wired and finds no tone.
    run = subprocess.run([BIN, "--jack", "--jack-server", server, "--frequency", "1000",
                          "--lock-timeout", "1"], capture_output=True, text=True,
                         timeout=TIMEOUT)
    assert "tonalign-watch: playing into system:playback_1, watching system:capture_1" in \
        run.stderr, run.stderr
    assert run.returncode == 2 and "no tone found within 1 s" in run.stderr


def test_a_frozen_server_ends_the_watch():
    # A server of its own, stopped (SIGSTOP) while the watch runs: the watch
    # must end within seconds with status 2, not wait for ever.
    name = "tonalign_watch_frozen_%d" % os.getpid()
    with private_server(name) as jackd:
        watch = subprocess.Popen(jack_watch(name), stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        time.sleep(1)
        jackd.send_signal(signal.SIGSTOP)
        try:
            out, err = watch.communicate(timeout=15)
        finally:
            jackd.send_signal(signal.SIGCONT)
            watch.kill()
        assert watch.returncode == 2, err
        assert "stopped running the loop" in err
        assert json.loads(out.splitlines()[-1])["stopped_by"] == "server frozen"
