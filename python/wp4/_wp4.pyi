# The extension under the package wp4 (python/_wp4.cpp); the package's
# __init__ gives the public interface.
from typing import Any, Dict, List, Optional, Tuple

version: str
formats: List[Tuple[str, bool]]
codepages: List[int]
filter_limit: int

ErrorTuple = Tuple[str, str, int, int]
BookmarkTuple = Tuple[int, int, bytes, bytes, int]

def convert(src: object, name: str, format: str, subdocs: str, from_paragraph: int,
            bookmark: Optional[BookmarkTuple], title: str, module: str, timeout: float, force: bool,
            codepage: int, wrap: int, eol: str, form_feeds: str, encoding: str, pandoc_api: int, password: Optional[str],
            strict: bool, out: object) -> Dict[str, Any]: ...
def identify(src: object, name: str, module: str, password: Optional[str]) -> Dict[str, Any]: ...
def describe(module: str) -> Dict[str, Any]: ...

class Paragraphs:
    def __init__(self, src: object, name: str, subdocs: str, module: str, codepage: int,
                 password: Optional[str], strict: bool) -> None: ...
    def error(self) -> Optional[ErrorTuple]: ...
    def next(self) -> Optional[Tuple[int, bytes, BookmarkTuple]]: ...
    def state(self) -> Dict[str, Any]: ...
