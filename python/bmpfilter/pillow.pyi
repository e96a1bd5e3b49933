from PIL import ImageFile

ID: str

class BmpfilterImageFile(ImageFile.ImageFile):
    n_frames: int
    is_animated: bool
    def seek(self, frame: int) -> None: ...
    def tell(self) -> int: ...

def register() -> None: ...
