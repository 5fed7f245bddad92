from os import PathLike
from typing import Any, Optional, Union

Samples = Any  # a NumPy array or any object with the buffer protocol
Source = Union[str, PathLike[str], Samples]

class ChannelResult:
    passed: bool
    status: int
    ending: str
    verdict: str
    samples: int
    errors: int
    error_positions: list[int]
    events: list[dict[str, Any]]
    measured_gain_db: Optional[float]
    passing_tolerance_db: Optional[float]
    advice: Optional[dict[str, Any]]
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
            ref_channel: Optional[int] = ..., rate: Optional[float] = ...) -> Result: ...

def tone(samples: int = ..., *, faults: Any = ..., **options: Any) -> Any: ...

def fit(recording: Source, skip: int = ..., *, channel: int = ..., bits: Union[int, str] = ...) -> Any: ...

class Watcher:
    def __init__(self, rate: Optional[float] = ..., *, frequency: Optional[float] = ...,
                 level: float = ..., reference: Optional[Source] = ..., channel: int = ...) -> None: ...
    def feed(self, block: Any) -> list[dict[str, Any]]: ...
    def stats(self) -> dict[str, Any]: ...
    def close(self) -> dict[str, Any]: ...
