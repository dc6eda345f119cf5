"""Target-driven smoke in two dimensions: the scenes and solver of
nebrix-render, with the fields as NumPy arrays."""
import os
from typing import Callable, Literal, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

PathLike = Union[str, os.PathLike[str]]
# A path (raw, PNG, PGM/PPM, JPEG, TIFF or OpenEXR) or an N x N array of levels 0 to 255.
Picture = Union[PathLike, npt.ArrayLike]
Gathering = Literal["literal", "sharp"]
Pressure = Literal["literal", "converged"]
Limiter = Literal["literal", "standard"]
FrameFormat = Literal["png", "png16", "exr"]
Colour = Union[str, Tuple[int, int, int]]
# Counts and steps: an int, or a NumPy integer scalar.
Int = Union[int, np.integer]
Size = Union[Int, Tuple[Int, Int], str]
# What state() gave, in any bytes-like object.
State = Union[bytes, bytearray, memoryview]


class RawPictureWarning(UserWarning):
    """A picture file did not open like a PNG, JPEG, PGM/PPM, TIFF or OpenEXR
    picture and is read as raw levels, byte for byte."""


class Simulation:
    """A running scene; its fields are read-only views of the solver's arrays."""

    def __init__(
        self,
        *,
        N: Int = 64,
        width: Optional[Int] = None,
        height: Optional[Int] = None,
        fit: Optional[Literal["contain", "cover", "stretch"]] = None,
        vf: float = 1.0,
        vd: float = 0.5,
        vg: float = 0.0,
        sigma: float = 1.5,
        dt: float = 0.001,
        source: Picture,
        target: Picture,
        threads: Int = 1,
        first_order: bool = False,
        gathering: Gathering = "literal",
        gathering_reach: Optional[float] = None,
        gathering_ramp: Optional[int] = None,
        pressure: Optional[Pressure] = None,
        limiter: Optional[Limiter] = None,
        arrive: Optional[Int] = None,
        colors: Optional[Literal["off", "carry", "target"]] = None,
        quiet: bool = False,
    ) -> None: ...
    @staticmethod
    def from_scene(
        path: PathLike,
        *,
        N: Int = ...,
        width: Optional[Int] = None,
        height: Optional[Int] = None,
        fit: Optional[Literal["contain", "cover", "stretch"]] = None,
        vf: float = ...,
        vd: float = ...,
        vg: float = ...,
        sigma: float = ...,
        dt: float = ...,
        source: Picture = ...,
        target: Picture = ...,
        threads: Int = ...,
        first_order: bool = ...,
        gathering: Gathering = ...,
        gathering_reach: Optional[float] = ...,
        gathering_ramp: Optional[int] = ...,
        pressure: Optional[Pressure] = ...,
        limiter: Optional[Limiter] = ...,
        arrive: Optional[Int] = ...,
        colors: Optional[Literal["off", "carry", "target"]] = ...,
        quiet: bool = ...,
    ) -> "Simulation": ...
    @staticmethod
    def from_state(state: State) -> "Simulation": ...
    def state(self) -> bytes: ...
    def step(
        self,
        count: Int = 1,
        first_order: Optional[bool] = None,
        callback: Optional[Callable[["Simulation"], Optional[bool]]] = None,
        every: Int = 1,
    ) -> None: ...
    def set_target(self, picture: Picture, blend: Int = 0, quiet: bool = False) -> None: ...
    def save_frame(
        self,
        path: PathLike,
        format: Optional[FrameFormat] = None,
        size: Optional[Size] = None,
        color: Optional[Colour] = None,
        alpha: bool = False,
        exposure: Union[str, float, None] = None,
    ) -> None: ...
    def render(
        self,
        out: Optional[PathLike] = None,
        steps: Union[int, str] = ...,
        every: int = 10,
        format: Optional[FrameFormat] = None,
        video: Optional[PathLike] = None,
        metrics: Optional[PathLike] = None,
        callback: Optional[Callable[["Simulation"], Optional[bool]]] = None,
        size: Optional[Size] = None,
        overwrite: bool = False,
        fps: Optional[int] = None,
        exposure: Union[str, float, None] = None,
    ) -> None: ...
    def interior(self) -> npt.NDArray[np.float64]: ...
    def metrics(self) -> dict[str, float]: ...
    @property
    def density(self) -> npt.NDArray[np.float64]: ...
    @property
    def color(self) -> Optional[npt.NDArray[np.float64]]: ...
    @property
    def target_color(self) -> Optional[npt.NDArray[np.float64]]: ...
    @property
    def target(self) -> npt.NDArray[np.float64]: ...
    @property
    def u(self) -> npt.NDArray[np.float64]: ...
    @property
    def v(self) -> npt.NDArray[np.float64]: ...
    @property
    def steps(self) -> int: ...
    @property
    def N(self) -> int: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def sigma(self) -> float: ...
    @property
    def threads(self) -> int: ...
    @property
    def first_order(self) -> bool: ...
    vf: float
    vd: float
    vg: float
    dt: float
    gathering: Gathering
    gathering_reach: float
    gathering_ramp: int
    pressure: Pressure
    limiter: Limiter
    @property
    def arrive(self) -> Optional[int]: ...


def import_picture(path: PathLike, N: int) -> npt.NDArray[np.uint8]: ...
