from os import PathLike
from typing import Any, Optional, TypedDict, Union

Samples = Any  # a NumPy array or any object with the buffer protocol
Source = Union[str, PathLike[str], Samples]

# An event: first and last are 1-based sample numbers, as tonalign prints
# positions; index is first - 1, 0-based, for slicing an array. "class" is
# dropout, clipping, inversion, slip, gain_step, impulse or noise (and
# tone_lost from a Watcher), so the functional form.
Event = TypedDict("Event", {
    "first": int, "last": int, "index": int, "differing": int,
    "largest_difference": float, "class": str, "slip": int, "gain_step_db": float,
}, total=False)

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
    worst_period: Optional[dict[str, Any]]  # the tone's worst period, where measured
    channel_map: Optional[int]  # compare(channel_map={channel: this})
    hides_faults: bool
    settling_events: int  # events of a slow start the skip leaves out
    smallest_click_dbfs: Optional[float]
    shortest_dropout: Optional[int]
    smallest_click_snr_dbfs: Optional[float]  # what min_snr_db fails
    smallest_click_thd_n_dbfs: Optional[float]  # what max_thd_n_db fails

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
    delay: Optional[float]
    alignment: Optional[dict[str, Any]]
    sine: Optional[dict[str, Any]]
    frequency_offset_ppm: Optional[float]
    warnings: list[str]
    def to_dict(self) -> dict[str, Any]: ...
    def html(self, title: str = ...) -> str: ...

class Result(ChannelResult):
    channels: list[ChannelResult]

def compare(reference: Source, recording: Source, error_limit: int = ..., gain_db: float = ...,
            tolerance_db: float = ..., skip: int = ..., *, channel: Optional[int] = ...,
            ref_channel: Optional[int] = ..., rate: Optional[float] = ...,
            reference_start: int = ..., trim_end: int = ...,
            max_offset_ppm: Optional[float] = ..., max_level_db: Optional[float] = ...,
            fitted_reference: bool = ...,
            channel_criteria: Optional[dict[int, tuple[Any, ...]]] = ...,
            same_polarity: bool = ...,
            channel_map: Optional[dict[int, int]] = ...,
            min_snr: Optional[float] = ..., max_thdn: Optional[float] = ...) -> Result: ...

def tone(samples: int = ..., *, faults: Any = ..., **options: Any) -> Any: ...

def fit(recording: Source, skip: int = ..., *, channel: int = ..., bits: Union[int, str] = ...) -> Any: ...

class Watcher:
    def __init__(self, rate: Optional[float] = ..., *, frequency: Optional[float] = ...,
                 level: float = ..., reference: Optional[Source] = ..., channel: int = ...) -> None: ...
    def feed(self, block: Any) -> list[dict[str, Any]]: ...
    def stats(self) -> dict[str, Any]: ...
    def close(self) -> dict[str, Any]: ...

class WatchResult(TypedDict):
    status: int  # 0 passed, 1 failed, 2 no verdict
    records: list[dict[str, Any]]  # start, event, lost, back, stats, end
    lines: list[str]

def watch_file(path: Source, *, frequency: Optional[float] = ..., level: Optional[float] = ...,
               reference: Optional[Source] = ..., rate: float = ..., channels: int = ...,
               format: str = ..., max_events: Optional[int] = ..., max_rate: Optional[float] = ...,
               max_silence: float = ..., lock_timeout: Optional[float] = ...,
               stats_every: Optional[float] = ..., duration: Optional[float] = ...,
               min_snr: Optional[float] = ..., max_offset_ppm: Optional[float] = ...,
               max_level_db: Optional[float] = ...) -> WatchResult: ...
