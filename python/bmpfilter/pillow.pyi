from PIL import ImageFile

import bmpfilter

ID: str

class DecodeError(bmpfilter.FormatError, OSError): ...

class BmpfilterImageFile(ImageFile.ImageFile):
    n_frames: int
    is_animated: bool
    @property
    def size(self) -> tuple[int, int]: ...
    @size.setter
    def size(self, value: tuple[int, int]) -> None: ...
    def seek(self, frame: int) -> None: ...
    def tell(self) -> int: ...

ANIMATION_ID: str

class AnimatedCursorImageFile(ImageFile.ImageFile):
    n_frames: int
    is_animated: bool
    def seek(self, frame: int) -> None: ...
    def tell(self) -> int: ...

def register() -> None: ...
