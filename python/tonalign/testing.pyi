from os import PathLike
from typing import Optional, Union

from . import ChannelCriteria, Result, Source

def assert_tone_matches(reference: Source, recording: Source, *,
                        html: Optional[Union[str, PathLike[str]]] = ...,
                        error_limit: int = ..., gain_db: float = ..., tolerance_db: float = ...,
                        skip: int = ..., channel: Optional[int] = ...,
                        ref_channel: Optional[int] = ..., rate: Optional[float] = ...,
                        reference_start: int = ..., trim_end: int = ...,
                        max_offset_ppm: Optional[float] = ..., max_level_db: Optional[float] = ...,
                        fitted_reference: bool = ...,
                        channel_criteria: Optional[dict[int, ChannelCriteria]] = ...,
                        same_polarity: bool = ...) -> Result: ...
