from os import PathLike
from typing import Literal, Optional, Sequence, TypedDict, Union, overload

import numpy as np
import numpy.typing as npt

# A NumPy array of int16, int32 (24 bits in 32), float32 or float64
# samples, 1-D or frames x channels; or a memoryview of such samples (of
# format "h", "i", "f" or "d": bytes as they stand are no samples).
Samples = Union[npt.NDArray[np.int16], npt.NDArray[np.int32], npt.NDArray[np.float32],
                npt.NDArray[np.float64], memoryview]
Source = Union[str, PathLike[str], Samples]
Json = Union[None, bool, int, float, str, list["Json"], dict[str, "Json"]]

class ToneError(ValueError):
    """A tone that cannot be made, in tone()'s words."""

# An event: first and last are 1-based sample numbers, as tonalign prints
# positions; index is first - 1, 0-based, for slicing an array. "class" is
# dropout, clipping, inversion, slip, gain_step, impulse or noise, so the
# functional form.
Event = TypedDict("Event", {
    "first": int, "last": int, "index": int, "differing": int,
    "largest_difference": float, "class": str, "slip": int, "gain_step_db": float,
}, total=False)

# An event of a Watcher, under tonalign-watch's JSON keys; "class" may also
# be tone_lost.
WatchEvent = TypedDict("WatchEvent", {
    "class": str, "first": int, "last": int, "index": int, "time": float,
    "largest_difference": float, "samples_lost": int, "db": float, "slip_samples": float,
    "back": bool, "period": float,
}, total=False)

class WatchStats(TypedDict):
    frames: int
    events: int
    events_by_class: dict[str, int]
    longest_clean: int
    locked: bool
    level_dbfs: Optional[float]
    snr_db: Optional[float]
    drift_ppm: Optional[float]
    samples_without_tone: int
    settled_at: Optional[int]

class WatchTotals(WatchStats, total=False):
    last_events: list[WatchEvent]

class Advice(TypedDict, total=False):
    command: list[str]  # one command that changes no file
    error_limit: int
    gain_db: float
    tolerance_db: float
    skip_samples: int
    reference_trim: int  # compare(reference_start=...)
    input_trim_end: int  # compare(trim_end=...)
    max_offset_ppm: float  # compare(max_offset_ppm=...)
    max_level_db: float  # compare(max_level_db=...)
    fitted_reference: bool  # compare(fitted_reference=...)
    same_polarity: bool  # compare(same_polarity=...)
    min_snr_db: Optional[float]  # compare(min_snr=...)
    max_thd_n_db: Optional[float]  # compare(max_thdn=...)
    worst_period: Optional[dict[str, Json]]  # the tone's worst period, where measured
    channel_map: Optional[int]  # compare(channel_map={channel: this})
    hides_faults: bool
    settling_events: int  # events of a slow start the skip leaves out
    smallest_click_dbfs: Optional[float]
    shortest_dropout: Optional[int]
    smallest_click_snr_dbfs: Optional[float]  # what min_snr_db fails
    smallest_click_thd_n_dbfs: Optional[float]  # what max_thd_n_db fails

# The advice as compare()'s keyword arguments.
class AdviceKeywords(TypedDict, total=False):
    error_limit: int
    gain_db: float
    tolerance_db: float
    skip: int
    reference_start: int
    trim_end: int
    max_offset_ppm: float
    max_level_db: float
    fitted_reference: bool
    same_polarity: bool

class ChannelResult:
    passed: bool
    status: int
    ending: str
    verdict: str
    samples: int
    errors: int
    error_positions: list[int]
    events: list[Event]
    measured_gain_db: Optional[float]
    passing_tolerance_db: Optional[float]
    advice: Optional[Advice]
    suggested_command: Optional[str]
    advice_keywords: Optional[AdviceKeywords]
    delay: Optional[float]
    alignment: Optional[dict[str, Json]]
    sine: Optional[dict[str, Json]]
    frequency_offset_ppm: Optional[float]
    warnings: list[str]
    def to_dict(self) -> dict[str, Json]: ...
    def html(self, title: str = ...) -> str: ...

class Result(ChannelResult):
    channels: list[ChannelResult]

# (error_limit, gain_db, tolerance_db, skip) or with reference_start.
ChannelCriteria = Union[tuple[int, float, float, int], tuple[int, float, float, int, int]]

def compare(reference: Source, recording: Source, error_limit: int = ..., gain_db: float = ...,
            tolerance_db: float = ..., skip: int = ..., *, channel: Optional[int] = ...,
            ref_channel: Optional[int] = ..., rate: Optional[float] = ...,
            reference_start: int = ..., trim_end: int = ...,
            max_offset_ppm: Optional[float] = ..., max_level_db: Optional[float] = ...,
            fitted_reference: bool = ...,
            channel_criteria: Optional[dict[int, ChannelCriteria]] = ...,
            same_polarity: bool = ...,
            channel_map: Optional[dict[int, int]] = ...,
            min_snr: Optional[float] = ..., max_thdn: Optional[float] = ...) -> Result: ...

# A fault: its name and fields, ("dropout", 3000, 48), ("glitch", 3010).
Fault = tuple[Union[str, int, float], ...]

@overload
def tone(samples: int = ..., *, faults: Sequence[Fault] = ..., bits: Literal[16] = ...,
         frequency: float = ..., rate: float = ..., period: float = ..., amplitude: float = ...,
         phase: float = ..., gain: float = ..., noise: float = ..., seed: int = ...,
         lead: int = ..., channels: int = ..., fault_channel: int = ...,
         values: Sequence[int] = ...) -> npt.NDArray[np.int16]: ...
@overload
def tone(samples: int = ..., *, faults: Sequence[Fault] = ..., bits: Literal[24],
         frequency: float = ..., rate: float = ..., period: float = ..., amplitude: float = ...,
         phase: float = ..., gain: float = ..., noise: float = ..., seed: int = ...,
         lead: int = ..., channels: int = ..., fault_channel: int = ...,
         values: Sequence[int] = ...) -> npt.NDArray[np.int32]: ...
@overload
def tone(samples: int = ..., *, faults: Sequence[Fault] = ..., bits: Literal["float"],
         frequency: float = ..., rate: float = ..., period: float = ..., amplitude: float = ...,
         phase: float = ..., gain: float = ..., noise: float = ..., seed: int = ...,
         lead: int = ..., channels: int = ..., fault_channel: int = ...,
         values: Sequence[int] = ...) -> npt.NDArray[np.float32]: ...

@overload
def fit(recording: Source, skip: int = ..., *, channel: int = ...,
        bits: Literal[16] = ...) -> npt.NDArray[np.int16]: ...
@overload
def fit(recording: Source, skip: int = ..., *, channel: int = ...,
        bits: Literal[24]) -> npt.NDArray[np.int32]: ...
@overload
def fit(recording: Source, skip: int = ..., *, channel: int = ...,
        bits: Literal["float"]) -> npt.NDArray[np.float32]: ...

class Watcher:
    """A tone watched as it streams, in process (see the module's Watcher)."""
    def __init__(self, rate: Optional[float] = ..., *, frequency: Optional[float] = ...,
                 level: float = ..., reference: Optional[Union[str, PathLike[str]]] = ...,
                 channel: int = ...) -> None: ...
    def feed(self, block: Samples) -> list[WatchEvent]: ...
    def stats(self) -> WatchStats: ...
    def close(self) -> WatchTotals: ...

class WatchResult(TypedDict):
    status: int  # 0 passed, 1 failed, 2 no verdict
    records: list[dict[str, Json]]  # start, event, lost, back, stats, end
    lines: list[str]

def watch_file(path: Union[str, PathLike[str]], *, frequency: Optional[float] = ...,
               level: Optional[float] = ..., reference: Optional[Union[str, PathLike[str]]] = ...,
               rate: float = ..., channels: int = ..., format: str = ...,
               max_events: Optional[int] = ..., max_rate: Optional[float] = ...,
               max_silence: float = ..., lock_timeout: Optional[float] = ...,
               stats_every: Optional[float] = ..., duration: Optional[float] = ...,
               min_snr: Optional[float] = ..., max_offset_ppm: Optional[float] = ...,
               max_level_db: Optional[float] = ...) -> WatchResult: ...
