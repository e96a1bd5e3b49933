import os
from typing import Any, BinaryIO, Literal, Optional, Sequence, Tuple, TypedDict, Union

import numpy as np
import numpy.typing as npt

Source = Union[str, os.PathLike[str], bytes, bytearray, memoryview, BinaryIO]
Path = Union[str, os.PathLike[str]]
Format = Literal["bmp", "bmp-rle", "os2", "os2v2", "ico", "cur", "png"]
PngPages = Literal["none", "large", "all"]
Pixels = npt.NDArray[np.uint8]

TARGETS: dict[str, Tuple[int, ...]]
CODES: dict[str, int]

class PageRecord(TypedDict, total=False):
    file: str
    pageNumber: int
    totalPages: int
    kind: Literal["bmp", "os2", "os2v2", "ico", "cur", "png"]
    formatName: str
    storage: Literal["bitmap", "png"]
    width: int
    height: int
    bitsPerPixel: int
    topDown: bool
    xResolution: int
    yResolution: int
    compressionCode: int
    compressionCodeName: str
    compressionName: str
    format: int
    header: str
    headerBytes: int
    bitFieldMasks: list[int]
    imageSize: int
    embeddedPng: bool
    pngFile: bool
    pngBitDepth: int
    pngColourType: int
    convertsAsBitsPerPixel: int
    convertsWithTransparency: bool
    reader: Literal["filter", "png", "bitFields", "twoBitPalette", "embeddedPng",
                    "embeddedJpeg"]
    fileBytes: int
    hasAlpha: bool
    paletteSize: int
    bitmapArray: bool
    order: int
    orderName: str
    viewPerspective: int
    viewPerspectiveName: str
    hotSpot: Optional[Tuple[int, int]]
    loadable: bool
    problem: Optional[str]
    problemCode: int

class Error(Exception):
    code: int
    code_name: str
    message: str
    def __init__(self, code: int, message: str) -> None: ...

class FormatError(Error, ValueError): ...
class OutOfMemoryError(Error, MemoryError): ...

class SystemFailure(Error, OSError):
    def __init__(self, code: int, message: str, errnum: Optional[int],
                 filename: Optional[str]) -> None: ...

def info(source: Source) -> list[PageRecord]: ...
def animation(source: Source) -> dict[str, Any]: ...
__version__: str

def load(source: Source, page: Optional[int] = ..., channels: Optional[Literal[3, 4]] = ...,
         out: Optional[Pixels] = ...) -> Tuple[Pixels, PageRecord]: ...
def pick_page(source: Source, width: int, height: int) -> Optional[int]: ...
def load_raw(source: Source, width: int, height: int, bpp: int = ..., offset: int = ...,
             compression: Literal["none", "rle4", "rle8", "bitfields"] = ...,
             masks: Optional[Sequence[int]] = ...,
             palette: Union[None, bytes, npt.ArrayLike] = ..., top_down: bool = ...,
             channels: Literal[3, 4] = ...) -> Pixels: ...
def delete_page(path: Path, page: int) -> list[PageRecord]: ...
def save(path: Union[Path, BinaryIO], array: npt.ArrayLike, format: Optional[Format] = ...,
         bpp: Optional[int] = ..., hotspot: Optional[Tuple[int, int]] = ...,
         dither: bool = ..., masks: Optional[Literal["565", "555"]] = ...,
         png_pages: PngPages = ...,
         dpi: Optional[Tuple[float, float]] = ...) -> None: ...
def encode(array: npt.ArrayLike, format: Format = ..., bpp: Optional[int] = ...,
           hotspot: Optional[Tuple[int, int]] = ..., dither: bool = ...,
           masks: Optional[Literal["565", "555"]] = ..., png_pages: PngPages = ...,
           dpi: Optional[Tuple[float, float]] = ...) -> bytes: ...
def add_page(path: Path, image: Union[npt.ArrayLike, Source], page: Optional[int] = ...,
             at: Optional[int] = ..., replace: Optional[int] = ..., bpp: Optional[int] = ...,
             hotspot: Optional[Tuple[int, int]] = ...,
             png_pages: PngPages = ...) -> list[PageRecord]: ...
def extract(source: Source, out_dir: Path = ...) -> list[str]: ...

ICON_SIZES: dict[str, list[int]]
RESAMPLE_FILTERS: Tuple[str, ...]
IconSource = Union[Source, Tuple[Source, int]]

def icon(path: Path, sources: Union[IconSource, list[IconSource]],
         sizes: Union[None, str, Sequence[int]] = ...,
         format: Optional[Literal["ico", "cur"]] = ..., png_pages: PngPages = ...,
         resample: Optional[str] = ..., crop: bool = ..., legacy: bool = ...,
         dither: bool = ..., hotspot: Optional[Tuple[int, int]] = ...) -> list[PageRecord]: ...
def sheet(source: Source, path: Path) -> list[PageRecord]: ...
