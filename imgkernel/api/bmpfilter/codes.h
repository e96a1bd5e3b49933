/*
 * The result codes of the integrator's API and their plain words: the one
 * list that C's enum bmpf_code (bmpfilter.h), C++'s bmpfilter::Code
 * (bmpfilter.hpp), Python's bmpfilter.CODES and the words of every face are
 * made from. 0 is success and every failure is negative, so that `if (code)`
 * means a failure.
 *
 * BMPF_CODE_LIST(X) calls X(C++ name, C name, value, words) once a code.
 */
#ifndef BMPFILTER_CODES_H
#define BMPFILTER_CODES_H

/* clang-format off */
#define BMPF_CODE_LIST(X) \
  X(Success, BMPF_OK, 0, "success") \
  X(NoMemory, BMPF_E_NO_MEMORY, -1, "out of memory") \
  X(HeaderUnreadable, BMPF_E_HEADER, -2, "the file's header cannot be described") \
  X(FileSeek, BMPF_E_FILE_SEEK, -4, "cannot reach a position in the file") \
  X(FileWrite, BMPF_E_FILE_WRITE, -5, "cannot write the file") \
  X(FileRead, BMPF_E_FILE_READ, -7, "the file ends too early or cannot be read") \
  X(FileFormat, BMPF_E_FILE_FORMAT, -9, "not a supported BMP, OS/2 bitmap, icon or cursor file") \
  X(OpenRead, BMPF_E_OPEN_READ, -10, "cannot open the file for reading") \
  X(ImageTooLarge, BMPF_E_IMAGE_TOO_LARGE, -11, \
    "too large for the target: icons and cursors are at most 256 pixels wide and high, " \
    "OS/2 1.x bitmaps at most 65535") \
  X(InvalidParameter, BMPF_E_INVALID_PARAMETER, -13, "invalid parameter") \
  X(OpenWrite, BMPF_E_OPEN_WRITE, -14, "cannot create or open the file for writing") \
  X(DepthUnsupported, BMPF_E_DEPTH_UNSUPPORTED, -27, \
    "bits per pixel not supported for this format") \
  X(PageOutOfRange, BMPF_E_PAGE_OUT_OF_RANGE, -310, "no such page in the file") \
  X(OnlyPage, BMPF_E_ONLY_PAGE, -311, "the only page of a file cannot be deleted") \
  X(PixelLimit, BMPF_E_PIXEL_LIMIT, -1001, "the image has more pixels than the limit allows") \
  X(NoFilter, BMPF_E_NO_FILTER, -1002, "the filter library is not loaded") \
  X(BadImage, BMPF_E_BAD_IMAGE, -1003, "the image's size or depth cannot be set up") \
  X(PngRead, BMPF_E_PNG_READ, -1004, "cannot read the PNG file") \
  X(PngWrite, BMPF_E_PNG_WRITE, -1005, "cannot write the PNG file") \
  X(BadRow, BMPF_E_BAD_ROW, -1006, "a delivered row does not fit the image") \
  X(ReadOnlyFile, BMPF_E_READ_ONLY_FILE, -1007, "the file is read-only, so it is left as it is") \
  X(ReadOnlyFolder, BMPF_E_READ_ONLY_FOLDER, -1008, \
    "its folder is read-only, so the file cannot be replaced") \
  X(NotRegular, BMPF_E_NOT_REGULAR, -1009, "not a regular file") \
  X(WorkCopy, BMPF_E_WORK_COPY, -1010, "cannot write the working copy beside the file") \
  X(Replace, BMPF_E_REPLACE, -1011, "cannot flush the new file or put it in place") \
  X(BadHotSpot, BMPF_E_BAD_HOT_SPOT, -1012, "the hot spot lies outside the image") \
  X(MemoryLimit, BMPF_E_MEMORY_LIMIT, -1013, \
    "the image would take more memory than the limit allows") \
  X(EmptyImage, BMPF_E_EMPTY_IMAGE, -1014, "the image has no pixels: its width or height is 0") \
  X(ShortData, BMPF_E_SHORT_DATA, -1015, \
    "the file is too short for the pixel data its header describes") \
  X(LinkLoop, BMPF_E_LINK_LOOP, -1016, \
    "its symbolic links lead round in a loop, so it is not written") \
  X(Cancelled, BMPF_E_CANCELLED, -1017, "cancelled") \
  X(UnsupportedCompression, BMPF_E_UNSUPPORTED_COMPRESSION, -1018, \
    "the pixel data are stored with a compression that is not supported") \
  X(BadSetting, BMPF_E_BAD_SETTING, -1019, "a setting holds a value that cannot be used") \
  X(BadBuffer, BMPF_E_BAD_BUFFER, -1020, "the pixel buffer does not fit the image") \
  X(NotIconOrCursor, BMPF_E_NOT_ICON_OR_CURSOR, -1021, \
    "not an icon or cursor file, so it has no pages to edit") \
  X(NotEditable, BMPF_E_NOT_EDITABLE, -1022, \
    "only an icon or cursor target takes a page edit") \
  X(IconFull, BMPF_E_ICON_FULL, -1023, \
    "the file holds 65535 pages, the most an icon or cursor can") \
  X(JpegRead, BMPF_E_JPEG_READ, -1030, "cannot decode the JPEG stream") \
  X(PictureRead, BMPF_E_PICTURE_READ, -1031, "cannot decode the picture") \
  X(CodecMissing, BMPF_E_CODEC_MISSING, -1032, \
    "the library that reads this kind of picture cannot be loaded") \
  X(NoSource, BMPF_E_NO_SOURCE, -1100, "no source is set, or it cannot be used")
/* clang-format on */

#endif
