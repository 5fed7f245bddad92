"""Tonalign for Python test harnesses.

    import tonalign
    result = tonalign.compare("reference.wav", recording_array, gain_db=-6, skip=480)
    assert result.passed, result

``compare`` runs tonalign's own comparison and the report's analysis (the
same compiled code as the ``tonalign`` and ``tonalign-report`` programs) on
files or arrays, and gives a :class:`Result`.
"""
import json
import os

from . import _core

__all__ = ["compare", "tone", "fit", "Watcher", "watch_file", "Result", "ChannelResult",
           "ToneError"]

ToneError = _core.ToneError
ToneError.__module__ = __name__
ToneError.__doc__ = ("A tone that cannot be made, in tone()'s words: a ValueError naming the "
                     "argument at fault.")

_ARRAY_HINT = "a path (str or os.PathLike), a NumPy array or an object with the buffer protocol"


class ChannelResult:
    """The comparison of one channel: tonalign's verdict and the report's findings."""

    def __init__(self, channel):
        self._channel = channel
        self._dict = json.loads(channel.json())

    passed = property(lambda self: self.status == 0, doc="True when tonalign passes.")
    status = property(lambda self: self._dict["status"], doc="tonalign's exit status: 0 or 1.")
    ending = property(lambda self: self._dict["ending"], doc="How the run ended, as in the JSON.")
    verdict = property(lambda self: self._dict["verdict"], doc="The ending in words.")
    samples = property(lambda self: self._dict["ending_sample"],
                       doc="The position tonalign's last line names (the sample count of a pass).")
    errors = property(lambda self: self._dict["error_lines"], doc="tonalign's error lines, counted.")
    error_positions = property(lambda self: self._dict["first_errors"],
                               doc="The positions of tonalign's first 100 error lines.")
    events = property(lambda self: [dict(e, index=e["first"] - 1) for e in self._dict["events"]],
                      doc="Runs of differing samples: first and last (1-based sample numbers, as "
                          "tonalign prints them), index (first - 1, 0-based, for slicing an "
                          "array), differing, largest_difference, class.")
    measured_gain_db = property(lambda self: self._dict["measured_gain_db"])
    passing_tolerance_db = property(lambda self: self._dict["passing_tolerance_db"])
    advice = property(lambda self: self._dict.get("advice"),
                      doc="Criteria that pass the recording where it has no faults, checked by a "
                          "second run: command (argv), error_limit, gain_db, tolerance_db, "
                          "skip_samples, reference_trim, input_trim_end, hides_faults; None "
                          "without a tone to fit.")
    suggested_command = property(lambda self: self._dict.get("suggested_command"),
                                 doc="The advised command as one shell line.")

    @property
    def advice_keywords(self):
        """The advice as compare()'s keyword arguments, for arrays as for
        files: ``tonalign.compare(reference, recording, **result.advice_keywords)``;
        None without advice."""
        advice = self.advice
        if advice is None:
            return None
        keywords = {"error_limit": advice["error_limit"], "gain_db": advice["gain_db"],
                    "tolerance_db": advice["tolerance_db"], "skip": advice["skip_samples"]}
        for key, name in (("reference_trim", "reference_start"), ("input_trim_end", "trim_end")):
            if advice.get(key):
                keywords[name] = advice[key]
        for key in ("max_offset_ppm", "max_level_db", "fitted_reference", "same_polarity"):
            if advice.get(key):
                keywords[key] = advice[key]
        return keywords
    delay = property(lambda self: (self._dict.get("delay") or {}).get("samples"),
                     doc="The recording's delay against the reference, in samples (fractional).")
    alignment = property(lambda self: self._dict.get("alignment"),
                         doc="Where each file's alignment landed and how far apart the pairs are.")
    sine = property(lambda self: self._dict.get("sine"),
                    doc="Both files' fitted tones: frequency, amplitude, DC, SNR, THD+N; and "
                        "the frequency offset in ppm.")
    frequency_offset_ppm = property(lambda self: self._dict["frequency_offset_ppm"])
    warnings = property(lambda self: self._dict["warnings"])

    def to_dict(self):
        """The report's JSON object for this comparison (the same schema)."""
        return json.loads(self._channel.json())

    def html(self, title="tonalign"):
        """The report's HTML page for this comparison."""
        return self._channel.html(title)

    def __str__(self):
        return self._channel.summary()

    def __repr__(self):
        first = ", ".join(f"{e['class']} at {e['first']}" for e in self.events[:3])
        more = f"; events: {first}" if first else ""
        return f"<tonalign {self.verdict}{more}>"


class Result(ChannelResult):
    """The comparison: a :class:`ChannelResult` for the recording's channel, or
    with several channels the first failing one (or the first), all of them
    in ``channels``; ``passed`` only when every channel passes."""

    def __init__(self, channels):
        self.channels = [ChannelResult(c) for c in channels]
        failing = [c for c in self.channels if not c.passed]
        chosen = (failing or self.channels)[0]
        super().__init__(chosen._channel)

    passed = property(lambda self: all(c.passed for c in self.channels))
    status = property(lambda self: 0 if self.passed else 1)

    def __str__(self):
        return "\n".join(str(c) for c in self.channels)


_INT32_MIN, _INT32_MAX = -2 ** 31, 2 ** 31 - 1


def _check_int(name, value, low, what="an int"):
    # The command line's ranges: its integers are 32-bit.
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be {what}, not {type(value).__name__}")
    if not low <= value <= _INT32_MAX:
        raise ValueError(f"{name} must be from {low} to {_INT32_MAX}, not {value}")


def _check_number(name, value):
    # A string that reads as a number is a mistake in a caller, not a value.
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")


def _is_path(value):
    return isinstance(value, (str, os.PathLike))


def _readable(path):
    """The path as text, raising as compare() does for a file that is not there
    or cannot be read."""
    path = os.fsdecode(os.fspath(path))
    if not os.path.exists(path):
        raise FileNotFoundError(2, "No such file or directory", path)
    if not os.access(path, os.R_OK):
        raise PermissionError(13, "Permission denied", path)
    return path


def _channel_criteria(given):
    """{channel: (E, G, T, S[, R])} as the core takes it: a list of 6-tuples."""
    if given is None:
        return []
    if not isinstance(given, dict):
        raise TypeError(f"channel_criteria must be a dict, not {type(given).__name__}")
    rows = []
    for channel, values in given.items():
        _check_int("channel_criteria's channel", channel, 1, what="a channel number")
        if not isinstance(values, (tuple, list)) or len(values) not in (4, 5):
            raise ValueError("channel_criteria's values must be (error_limit, gain_db, "
                             "tolerance_db, skip) or with reference_start")
        error_limit, gain_db, tolerance_db, skip = values[:4]
        reference_start = values[4] if len(values) == 5 else 0
        for name, value in (("error_limit", error_limit), ("skip", skip)):
            _check_int(name, value, _INT32_MIN)
        for name, value in (("gain_db", gain_db), ("tolerance_db", tolerance_db)):
            _check_number(name, value)
        _check_int("reference_start", reference_start, 0, what="a count of samples")
        rows.append((int(channel), int(error_limit), float(gain_db), float(tolerance_db),
                     int(skip), int(reference_start)))
    return rows


def _channel_map(given):
    """{channel: reference_channel} as the core takes it: a list of pairs."""
    if given is None:
        return []
    if not isinstance(given, dict):
        raise TypeError(f"channel_map must be a dict, not {type(given).__name__}")
    pairs = []
    for channel, reference in given.items():
        _check_int("channel_map's channel", channel, 1, what="a channel number")
        _check_int("channel_map's reference channel", reference, 1, what="a channel number")
        pairs.append((int(channel), int(reference)))
    return pairs


def compare(reference, recording, error_limit=1, gain_db=0.0, tolerance_db=-40.0, skip=0, *,
            channel=None, ref_channel=None, rate=None, reference_start=0, trim_end=0,
            max_offset_ppm=None, max_level_db=None, fitted_reference=False,
            channel_criteria=None, same_polarity=False, channel_map=None, min_snr=None,
            max_thdn=None):
    """Compare a recording of a sine tone with its reference, as tonalign does.

    reference, recording: each a path (headerless 16-bit PCM or an audio file
    such as WAV or FLAC), or an array of samples, 1-D or 2-D (frames x
    channels): int16 (exactly tonalign's semantics), int32 (24 bits in 32),
    float32 or float64 (full scale 1.0), read in place.
    error_limit, gain_db, tolerance_db, skip: tonalign's ErrorLimit, Gain,
    Tolerance and SkipSamples.
    channel, ref_channel: the channel to compare (from 1); by default every
    channel of the recording against the reference's of the same number, or
    its only one. rate: the sample rate in Hz, for times (a file's header
    gives its own). reference_start, trim_end: the comparison as if the
    reference's first reference_start samples and the recording's last
    trim_end samples were cut, without touching either (the advice's
    reference_trim and input_trim_end; tonalign-report's --reference-start
    and --trim-end). max_offset_ppm, max_level_db: bounds on the recording's
    tone against the reference's, its frequency in ppm and its level in dB
    against gain_db (--max-offset-ppm, --max-level-db): outside them the
    comparison fails, whatever the samples. fitted_reference: compare the
    recording with its own fitted sine instead of the reference's samples
    (--fitted-reference), the reference still defining the tone.
    channel_criteria: {channel: (error_limit, gain_db, tolerance_db, skip)} or
    with a fifth, reference_start: those channels of the recording compared
    with their own criteria (--channel-criteria), as the advice of a
    recording whose channels differ gives them. same_polarity: fail a
    recording whose tone is the reference's inverted, as told where its tone
    starts sharply from silence (--same-polarity). channel_map: {channel:
    reference_channel}: those channels of the recording compared with
    another channel of the reference (--channel-map), as the advice gives it
    where channels are swapped. min_snr, max_thdn: bounds in dB on the
    tone's worst period over the compared span, its SNR and its THD+N
    (--min-snr, --max-thdn): a noisier recording fails, whatever the
    samples; the advice gives them (min_snr_db, max_thd_n_db) where its
    tolerance misses a click of a fifth of the tone.

    Raises TypeError for an unsupported array, FileNotFoundError or OSError
    for a path, ValueError for bad criteria (a gain or tolerance whose factor
    overflows, channel_criteria with a negative count or for a channel the
    recording lacks) or a file that allows no verdict (not an audio file
    it can read, an input from a pipe that runs past 2^31 samples). A file
    whose reads fail once it is open (a directory) fails, as tonalign fails it.
    Ctrl-C stops a compare within a fraction of a second (KeyboardInterrupt),
    also one waiting for a FIFO's writer.
    """
    for name, value in (("error_limit", error_limit), ("skip", skip)):
        _check_int(name, value, _INT32_MIN)
    for name, value in (("channel", channel), ("ref_channel", ref_channel)):
        if value is not None:
            _check_int(name, value, 1, what="a channel number")
    for name, value in (("gain_db", gain_db), ("tolerance_db", tolerance_db)):
        _check_number(name, value)
    if rate is not None:
        _check_number("rate", rate)
        if not rate > 0:
            raise ValueError("rate must be above 0")
    for name, value in (("reference_start", reference_start), ("trim_end", trim_end)):
        _check_int(name, value, 0, what="a count of samples")
    for name, value in (("max_offset_ppm", max_offset_ppm), ("max_level_db", max_level_db),
                        ("min_snr", min_snr), ("max_thdn", max_thdn)):
        if value is not None:
            _check_number(name, value)
    criteria = (int(error_limit), float(gain_db), float(tolerance_db), int(skip), channel or 0,
                ref_channel or 0, float(rate or 0.0), int(reference_start), int(trim_end),
                max_offset_ppm, max_level_db, bool(fitted_reference),
                _channel_criteria(channel_criteria), bool(same_polarity),
                _channel_map(channel_map), min_snr, max_thdn)
    if _is_path(reference) and _is_path(recording):
        paths = [os.fspath(reference), os.fspath(recording)]
        for path in paths:
            if isinstance(path, bytes):
                path = os.fsdecode(path)
            if not os.path.exists(path):
                raise FileNotFoundError(2, "No such file or directory", path)
            if not os.access(path, os.R_OK):
                raise PermissionError(13, "Permission denied", path)
        channels = _core.compare_files(os.fsdecode(paths[0]), os.fsdecode(paths[1]), *criteria)
    elif _is_path(reference) or _is_path(recording):
        raise TypeError("give both as paths, or both as arrays")
    else:
        for name, value in (("reference", reference), ("recording", recording)):
            try:
                memoryview(value)
            except TypeError:
                raise TypeError(f"{name} must be {_ARRAY_HINT}, not {type(value).__name__}") from None
        channels = _core.compare_arrays(reference, recording, *criteria)
    return Result(channels)


def fit(recording, skip=0, *, channel=1, bits=16):
    """The recording's ideal tone, as ``tonegen --fit`` writes it: frequency,
    phase and amplitude fitted to the recording from sample ``skip + 1`` on
    (a dropout, a slip or a burst cannot bend the fit), sampled at its own
    instants from there and a period longer than its rest. Compare the
    recording against it with the same ``skip``::

        ideal = tonalign.fit(recording, skip=240)
        tonalign.compare(ideal, recording, tolerance_db=-70, skip=240)

    ``recording`` is a path or an array as for :func:`compare`; ``bits`` as for
    :func:`tone`. Raises FileNotFoundError for a missing file and ValueError for
    one without a tone."""
    if _is_path(recording):
        path = os.fspath(recording)
        if not os.path.exists(path):
            raise FileNotFoundError(2, "No such file or directory", path)
        return _core.fit(os.fsdecode(path), None, skip, channel, bits)
    try:
        memoryview(recording)
    except TypeError:
        raise TypeError(f"recording must be {_ARRAY_HINT}, not {type(recording).__name__}") from None
    return _core.fit(None, recording, skip, channel, bits)


def tone(samples=48000, *, faults=(), **options):
    """The samples tonegen writes for the same options, as a NumPy array:
    int16 (bits=16, the default), int32 holding 24 bits (bits=24) or float32
    in full scale 1.0 (bits="float"); 1-D, or frames x channels with
    channels=N.

    Options are tonegen's, with underscores for dashes: frequency, rate,
    period, amplitude (dBFS), phase, gain, noise, seed, lead, channels,
    fault_channel, bits, values (a list). Faults are tuples of a tonegen
    fault and its fields: ("dropout", 3000, 48), ("drop", 3000, 5),
    ("repeat", 3000, 5), ("invert", 3000, 1), ("gain_step", 3000, -1),
    ("burst", 3000, 480, -40), ("glitch", 3010) or ("glitch", 3010, value),
    ("dc", -50), ("drift", 20). Raises :class:`ToneError` (a ValueError) where
    tonegen refuses, naming the argument as tone() does.
    """
    if "values" in options:
        samples = 0
    return _core.tone(samples, options, list(faults))


class Watcher:
    """A tone watched as it streams, in process: the watcher tonalign-watch
    runs. Give the expected tone by its frequency and level, or by a
    reference file whose fitted tone it is::

        watcher = tonalign.Watcher(rate=48000, frequency=997, level=-6)
        for block in capture:                 # 1-D arrays of one channel
            for event in watcher.feed(block):
                print(event["class"], event["first"])
        totals = watcher.close()

    Each event is a dict with the keys of tonalign-watch's JSON records:
    "class" (dropout, slip, impulse, inversion, gain_step, clipping, noise,
    tone_lost), "first" and "last" (1-based sample numbers from the first
    sample fed), "index" (the 0-based index of "first", for slicing), "time"
    (seconds), "largest_difference" (units of full scale) and the class's
    figures ("samples_lost", "db", "slip_samples", known modulo "period").
    Blocks are int16, int32 (24 bits in 32), float32 or float64 arrays.
    """

    def __init__(self, rate=None, *, frequency=None, level=-6.0, reference=None, channel=1):
        if reference is not None:
            if frequency is not None:
                raise TypeError("give frequency or reference, not both")
            _check_int("channel", channel, 1, what="a channel number")
            self._core = _core.watcher_of_reference(_readable(reference), channel - 1,
                                                    float(rate or 0.0))
        else:
            if frequency is None or rate is None:
                raise TypeError("give rate and frequency, or a reference")
            for name, value in (("rate", rate), ("frequency", frequency), ("level", level)):
                _check_number(name, value)
            self._core = _core.watcher_of_level(float(rate), float(frequency), float(level))

    def feed(self, block):
        """The events that the block completes, in order."""
        try:
            memoryview(block)
        except TypeError:
            raise TypeError(f"block must be {_ARRAY_HINT}, not {type(block).__name__}") from None
        return self._core.feed(block)

    def stats(self):
        """The running figures: frames, events by class, longest clean span,
        level, SNR and drift, samples without the tone, and "settled_at":
        the sample from which faults are told apart, None while the tone has
        not held long enough. A stream faulty from its start never settles
        and gives no event: check "settled_at" before taking none for a
        pass (tonalign-watch says "no tone found", status 2)."""
        return self._core.stats()

    def close(self):
        """The end of the stream: the totals, with the events still open
        given out as they stand under "last_events"."""
        return self._core.close()


def watch_file(path, *, frequency=None, level=None, reference=None, rate=48000, channels=1,
               format="s16", max_events=None, max_rate=None, max_silence=0.0, lock_timeout=5.0,
               stats_every=60.0, duration=None, min_snr=None, max_offset_ppm=None,
               max_level_db=None):
    """A whole watch of a recording or capture file (headerless PCM as
    rate, channels and format describe it, or a WAV file), as
    ``tonalign-watch`` runs it: every channel watched, the verdict judged
    by the same criteria (``max_events``, ``max_rate``, ``max_silence``,
    ``min_snr``, ``max_offset_ppm``, ``max_level_db``). Returns a dict:
    "status" (0 passed, 1 failed, 2 no verdict), "records" (the JSON records
    as dicts: start, event, lost, back, stats, end) and "lines" (the lines
    it would print). ``lock_timeout`` and ``stats_every`` take None for
    never. Raises ValueError for settings it cannot watch with, OSError for
    a file it cannot open."""
    if (frequency is None) == (reference is None):
        raise TypeError("give frequency or reference (not both)")
    options = {"frequency": frequency, "level": level, "rate": rate, "channels": channels,
               "format": format, "max_events": max_events, "max_rate": max_rate,
               "max_silence": max_silence, "lock_timeout": lock_timeout,
               "stats_every": stats_every, "duration": duration, "min_snr": min_snr,
               "max_offset_ppm": max_offset_ppm, "max_level_db": max_level_db}
    for name, value in options.items():
        if name not in ("format", "channels") and value is not None:
            _check_number(name, value)
    _check_int("channels", channels, 1, what="a channel count")
    if reference is not None:
        options["reference"] = _readable(reference)
    return _core.watch_file(_readable(path), options)
