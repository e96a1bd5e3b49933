// Every verb of bmpf with its command-line forms, its description and its
// options, in one table: the parser, --help, `bmpf help VERB` and the manual
// page all read it. A new option is one line in its verb's list.
#include "tool/commands.hpp"

#include "tool/verbs.hpp"

namespace bmpf {

namespace {
// Shared by the --png rows of convert and add-page, the two verbs that have this flag. The parser
// does not turn --png into --png-pages all: it puts "--png" into flags_, while --png-pages goes
// into values_ with its word. A verb that takes both has to ask for each and settle what they mean
// together. Asking has("--png") for another verb, such as icon, aborts the tool, because that
// verb's table does not declare it.
constexpr const char* PNG_PAGE_HELP =
    "store the icon or cursor page as a PNG stream (--png-pages all)";
// Shared by convert and add-page, which also take --bpp and so need the part about depth; icon and
// add-frame have no --bpp and carry a shorter text of their own. The words a user may type stand
// in the placeholder "none|large|all" of each row, which shell completion splits at the bars. The
// parser does not compare a value with that list: "--png-pages some" is stored as "some", and
// refusing it is left to the verb. A new word has to go into the rows of all four verbs as well as
// into the texts.
constexpr const char* PNG_PAGES_HELP =
    "icon and cursor pages stored as PNG streams: none, those of 256 pixels (large, the "
    "default) or all; the others are bitmaps, 32-bit with alpha when the image has "
    "transparency, unless --bpp asks for another depth, which makes a bitmap page of that "
    "depth at 256 pixels too";
// Shared by convert, add-frame, icon and favicon. The filter names appear in this text alone, not
// in the placeholder: "FILTER" has no bar, so valueCompletion finds no words in it and the shell
// offers nothing after --resample. Renaming or adding a filter therefore means editing this text
// by hand. Adjacent literals are joined without a separator, so a piece that goes on in the next
// line must end in a space, or "or" and "mitchell" would print as one word.
constexpr const char* RESAMPLE_HELP =
    "the resampling filter: box (area averaging), triangle, bspline, catmull-rom or "
    "mitchell (default: box to reduce, catmull-rom to enlarge)";
// Shared by convert, add-page, delete-page and icon. favicon has the option too but words it for
// itself, as there it concerns the touch icon and has a default, white. The parser keeps the
// colour as typed and does not check it. In a shell where "#" at the start of a word opens a
// comment, "--background #FFF" reaches the tool without its value and ends in "needs a value
// (COLOUR)"; "--background=#FFF" arrives whole, since there the "#" stands inside the word.
constexpr const char* BACKGROUND_HELP =
    "flatten transparency onto COLOUR (#RRGGBB, #RGB or a name) wherever the file drops it: "
    "bitmaps without alpha, and the pixels an icon page's mask shows below 32 bits";
// Shared by the same four verbs as the background text: convert, add-page, delete-page and icon.
// The limits and the default are only words here; no code reads them from this string, so they
// must be kept in step by hand with the code that applies them. Arguments stores
// "--alpha-threshold 0" or "--alpha-threshold 300" like any other value, and leaves the range to
// whoever reads the value. The bound is worded as inclusive: at the default, alpha 128 shows and
// 127 does not.
constexpr const char* THRESHOLD_HELP =
    "the alpha from which an icon or cursor page's AND mask shows a pixel, 1 to 255 "
    "(default 128)";
// Used by every verb in the table but info, the one that only describes files. It is therefore
// repeated row by row instead of standing in commonOptions(), which would make info accept it too.
// Code that serves info as well as the writing verbs must ask takes("--sync") before
// has("--sync"), since has() aborts on an option the verb does not declare, while takes() just
// answers false.
constexpr const char* SYNC_HELP =
    "wait until each file written, and its folder, are on disk (by default only a file "
    "that replaces another is flushed first)";
// Shared by convert and extract, whose --jobs rows are the only ones that fill the fourth member
// of Option, the short name "-j". The parser matches a short name as a whole word and swaps in the
// long one, so "-j 4" and "--jobs=4" both store "4" under "--jobs". In the other verbs "-j"
// matches no short name and counts as an ordinary argument. The value is kept as text, and the
// default named here is not filled in by the parser: without the option, value("--jobs") is empty.
constexpr const char* JOBS_HELP =
    "work on N inputs at once (default: one per processor available); messages come in the "
    "order of the inputs, and the files are the same for any N";
}  // namespace

// Each row fills Command by position: name, forms, summary, description, options, run. An Option
// goes by position too: name, placeholder, help, short name. These are nearly all string views, so
// two swapped texts still compile. An empty placeholder is what makes an option a flag; with "" in
// place of "N", "--page 2" would leave the 2 as a positional argument. In a placeholder with bars,
// lower-case words are offered by the shell and capitals stand for something to type: "N|end"
// offers only "end". Row order is the order of verbs in the completion scripts.
const std::vector<Command>& commands() {
  static const std::vector<Command> all = {
      {"info",
       {"[options] FILE..."},
       "describe files: format, header, size, depth, compression, pages",
       "Prints what the filter reports about each FILE: format name and code, the header the "
       "file has, width, height, bits per pixel, compression, bit-field masks, view "
       "perspective (which stored row comes first), colour order, page and total pages, "
       "resolution and the uncompressed image size. A file of several pages (an icon or "
       "cursor) gives a line a page, as --brief does; --long or --page N gives the records. A "
       "page stored as an embedded PNG, and a PNG file, are described as convert reads them. "
       "Records are separated by a blank line.",
       {
           {"--page", "N", "describe only page N of an icon or cursor"},
           {"--frame", "N", "describe only frame N of an animated cursor (.ani), page by page"},
           {"--json", "", "print JSON (an array for an icon, a cursor or several files)"},
           {"--brief", "",
            "one line a page: size, depth, storage (bitmap or PNG), palette size, hot spot"},
           {"--long", "", "the whole record of every page, also of a file of several pages"},
       },
       runInfo},
      {"convert",
       {"[options] IN OUT", "[options] --out-dir DIR --to TARGET IN...",
        "--raw --width W --height H --bpp N [options] IN OUT"},
       "convert a file of the family, a PNG, JPEG, WebP, GIF or SVG, to another target",
       "Reads any file of the BMP family, a PNG, a JPEG, a WebP, a GIF (its first frame) or an "
       "SVG (drawn at its own size, or at the size --resize or --fit asks for), and writes the "
       "target given by --to or by "
       "the extension of OUT (.bmp or .dib, .rle for bmp-rle, .ico, .cur, .png). bmp-rle writes "
       "RLE4 or RLE8, os2 and os2v2 the two OS/2 bitmap headers. The depth is the source's "
       "when the target takes it, else the nearest one the target takes. A --bpp the target "
       "cannot hold is a mistake on the command line, refused with the depths it takes, for "
       "every target alike. With --out-dir, every IN is written into "
       "DIR under its own name with the extension of the target. With --raw, IN is read as "
       "headerless pixel data of the given size, depth and compression. IN or OUT given as - "
       "is standard input or output. OUT is written aside and renamed into place, so a failed "
       "conversion leaves an existing OUT as it was.",
       {
           {"--to", "TARGET", "write bmp, bmp-rle, os2, os2v2, ico, cur or png"},
           {"--bpp", "N", "write N bits per pixel (1, 4, 8, 16, 24 or 32)"},
           {"--page", "N",
            "read page N of an icon or cursor (default: the largest, the deepest among equals)"},
           {"--frame", "N",
            "read frame N of an animated cursor (.ani; default 1), its page --page"},
           {"--dither", "", "diffuse the error when colours must be reduced"},
           {"--png-pages", "none|large|all", PNG_PAGES_HELP},
           {"--png", "", PNG_PAGE_HELP},
           {"--hotspot", "X,Y", "the hot spot of a cursor written (default: the source's)"},
           {"--png-level", "N",
            "PNG output: zlib level 0 (stored, fastest) to 9 (smallest, slowest); default 4"},
           {"--png-threads", "N",
            "PNG output: compress on N threads (default: one per core available); the file "
            "is the same for any N"},
           {"--out-dir", "DIR", "convert every IN into DIR, named after it"},
           {"--jobs", "N", JOBS_HELP, "-j"},
           {"--raw", "", "read IN as headerless pixel data (the raw: options)"},
           {"--width", "W", "raw: pixels per row"},
           {"--height", "H", "raw: rows"},
           {"--offset", "O", "raw: the data begin at byte O of IN (default 0)"},
           {"--compression", "none|rle4|rle8|bitfields",
            "raw: how the data are compressed (default none)"},
           {"--masks", "565|R,G,B",
            "565: write a 16-bit Windows bitmap of 5-6-5 bit fields; raw: the red, green and "
            "blue masks of bit-field data"},
           {"--palette", "FILE",
            "raw: colour entries of 4 bytes each (blue, green, red, 0); without it 8-bit data "
            "are greys, 4-bit the 16 VGA colours, 1-bit black and white"},
           {"--top-down", "", "raw: rows are stored top row first"},
           {"--resize", "WxH", "resize the picture to W x H pixels (an SVG is drawn at that size)"},
           {"--fit", "N",
            "resize the picture so that its longer side is N pixels, keeping its proportions"},
           {"--resample", "FILTER", RESAMPLE_HELP},
           {"--background", "COLOUR", BACKGROUND_HELP},
           {"--alpha-threshold", "N", THRESHOLD_HELP},
           {"--sync", "", SYNC_HELP},
       },
       runConvert},
      {"extract",
       {"[options] ICONFILE..."},
       "write every page of an icon or cursor to a file of its own",
       "Writes each page of every ICONFILE to a file named after the icon, the page number "
       "and the page's size, such as badge-3-32x32.png: bitmap pages as PNG, pages that hold "
       "a PNG byte for byte as they are stored. Prints the name of each file written. Of two "
       "ICONFILEs of one name, the second is refused, since its pages would overwrite the "
       "first's, as convert --out-dir refuses two INs of one name. The pages of - (standard "
       "input) are named after stdin.",
       {
           {"--out-dir", "DIR", "write the files into DIR (default: the current folder)"},
           {"--sync", "", SYNC_HELP},
           {"--jobs", "N", JOBS_HELP, "-j"},
       },
       runExtract},
      {"add-page",
       {"[options] ICONFILE IMAGE"},
       "add an image to an icon or cursor file, or replace one of its pages",
       "Adds IMAGE to an icon or cursor file; a file that does not exist yet is created with "
       "this one image. The edit is made on a copy beside the file, which replaces it only when "
       "complete, and the file is then compacted (see --keep-layout). Pages are numbered in "
       "directory order. Then lists the pages, a line each, as info --brief does. ICONFILE given "
       "as - is read from standard input and the edited file goes to standard output, in place "
       "of the listing; IMAGE given as - is read from standard input.",
       {
           {"--at", "N|end", "insert as page N, or after the last page (default)"},
           {"--replace", "N", "put the image in the place of page N"},
           {"--bpp", "N", "store the image at N bits per pixel (1, 4, 8, 24 or 32)"},
           {"--png-pages", "none|large|all", PNG_PAGES_HELP},
           {"--png", "", PNG_PAGE_HELP},
           {"--page", "N",
            "take page N of IMAGE when it is an icon or cursor itself (default: the largest)"},
           {"--hotspot", "X,Y",
            "the new cursor page's hot spot (default: IMAGE's, the replaced page's, or 0,0)"},
           {"--keep-layout", "", "keep the file as edited in place, without compacting it"},
           {"--background", "COLOUR", BACKGROUND_HELP},
           {"--alpha-threshold", "N", THRESHOLD_HELP},
           {"--json", "", "list the pages as info --json does"},
           {"--quiet", "", "list nothing"},
           {"--sync", "", SYNC_HELP},
       },
       runAddPage},
      {"delete-page",
       {"[options] ICONFILE N"},
       "remove page N of an icon or cursor file",
       "Removes page N from an icon or cursor file, on a copy that replaces it only when "
       "complete, and compacts the file (see --keep-layout); the only page of a file is never "
       "removed. Then lists the pages, a line each, as info --brief does. ICONFILE given as - is "
       "read from standard input and the edited file goes to standard output, in place of the "
       "listing.",
       {
           {"--keep-layout", "", "keep the file as edited in place, without compacting it"},
           {"--background", "COLOUR", BACKGROUND_HELP},
           {"--alpha-threshold", "N", THRESHOLD_HELP},
           {"--json", "", "list the pages as info --json does"},
           {"--quiet", "", "list nothing"},
           {"--sync", "", SYNC_HELP},
       },
       runDeletePage},
      {"add-frame",
       {"[options] ANIFILE SOURCE"},
       "add a frame to an animated cursor, or put one in place of a frame",
       "Adds SOURCE to the animated cursor ANIFILE as a frame of its own, after the last "
       "(--at N: before frame N) with a step that shows it (in its place when the steps show "
       "each frame once in order, else after the last step), or puts it in place of frame N "
       "(--replace N). A cursor file given whole is stored as it is; any other SOURCE becomes a "
       "cursor of the --sizes asked for, as icon makes one. The edit is made on a copy that "
       "replaces the file only when complete. Then lists the frames and steps as info does.",
       {
           {"--at", "N", "put the frame before frame N"},
           {"--replace", "N", "put the frame in place of frame N"},
           {"--rate", "MS", "how long the new frame's step shows (default: the file's rate)"},
           {"--sizes", "LIST", "the sizes of the cursor made (default: the cursor set)"},
           {"--hotspot", "X,Y", "the hot spot in pixels of SOURCE, scaled to every size"},
           {"--crop", "", "crop a SOURCE that is not square to its centre instead of padding it"},
           {"--resample", "FILTER", RESAMPLE_HELP},
           {"--png-pages", "none|large|all",
            "store none, large (256 pixels, the default) or all pages as PNG streams"},
           {"--legacy", "", "add 8-bit and 4-bit bitmap pages of the sizes up to 48"},
           {"--dither", "", "diffuse the error when the legacy pages' colours are reduced"},
           {"--json", "", "list the frames as info --json does"},
           {"--quiet", "", "list nothing"},
           {"--sync", "", SYNC_HELP},
       },
       runAddFrame},
      {"delete-frame",
       {"[options] ANIFILE N"},
       "remove frame N of an animated cursor",
       "Removes frame N and the steps that show it from the animated cursor ANIFILE, on a copy "
       "that replaces it only when complete; the only frame of a file is never removed. Then "
       "lists the frames and steps as info does.",
       {
           {"--json", "", "list the frames as info --json does"},
           {"--quiet", "", "list nothing"},
           {"--sync", "", SYNC_HELP},
       },
       runDeleteFrame},
      {"icon",
       {"[options] OUT SOURCE..."},
       "make a whole icon or cursor of many sizes from one picture or a few",
       "Writes OUT, an icon (.ico), a cursor (.cur) or an animated cursor (.ani: one frame a "
       "SOURCE, each a cursor of the sizes asked for; a cursor file given whole, without "
       "--sizes, is kept as it is), with a square page of every size of "
       "--sizes, all in one write: OUT is replaced only when every page is made. A SOURCE is a "
       "PNG, any file of the family, or one page of an icon or cursor as FILE:N; an icon or "
       "cursor given whole offers all its pages. A JPEG, WebP, GIF (its first frame) or SVG is a "
       "picture too, and an SVG is drawn at every size from its shapes. Each size is made from the "
       "source of exactly "
       "that size when there is one (copied, not resampled; a bitmap page of 24 bits or fewer "
       "keeps its depth, and a PNG page copied from a square PNG file or PNG page is its stream "
       "as it is), else from the smallest larger one, else from the largest. A source that "
       "is not square is centred on transparent "
       "padding, or cropped to its centre with --crop. Resampling works in linear light with "
       "premultiplied alpha, so that edges against transparency keep their colour. Pages below "
       "256 pixels are 32-bit bitmaps with their mask, pages of 256 PNG streams (see "
       "--png-pages). Then lists the pages, a line each, as info --brief does. OUT given as - "
       "(with --to) is standard output, in place of the listing; a SOURCE given as - (or -:N) "
       "is read from standard input.",
       {
           {"--sizes", "LIST",
            "the sizes, such as 16,32,48,256, or a set: windows (16, 20, 24, 32, 40, 48, 64, 96, "
            "128, 256; the default for an icon), favicon (16, 32, 48) or cursor (32, 48, 64, "
            "96, 128; the default for a cursor)"},
           {"--to", "ico|cur|ani",
            "write an icon, a cursor or an animated cursor (default: by the extension of OUT)"},
           {"--crop", "", "crop a source that is not square to its centre instead of padding it"},
           {"--resample", "FILTER", RESAMPLE_HELP},
           {"--png-pages", "none|large|all",
            "store none, large (256 pixels, the default) or all pages as PNG streams"},
           {"--legacy", "",
            "add 8-bit and 4-bit bitmap pages of the sizes up to 48, for old systems"},
           {"--dither", "", "diffuse the error when the legacy pages' colours are reduced"},
           {"--hotspot", "X,Y",
            "the cursor's hot spot in pixels of the largest source, scaled to every size "
            "(default: that source's own, or 0,0)"},
           {"--background", "COLOUR", BACKGROUND_HELP},
           {"--alpha-threshold", "N", THRESHOLD_HELP},
           {"--json", "", "list the pages as info --json does"},
           {"--quiet", "", "list nothing"},
           {"--sync", "", SYNC_HELP},
           {"--rate", "MS[,MS...]",
            "an animated cursor (.ani): how long each step shows, in milliseconds (stored in "
            "1/60 s); one for every step, or a rate per step (default 100)"},
           {"--sequence", "N,N...",
            "an animated cursor: the frames the steps show, counted from 0 in the order of "
            "the sources (default: each once, in order)"},
           {"--title", "TEXT", "an animated cursor's title"},
           {"--author", "TEXT", "an animated cursor's author"},
       },
       runIcon},
      {"favicon",
       {"[options] DIR SOURCE"},
       "make the icons of a web site from one picture, with the HTML that points to them",
       "Writes into DIR (made if need be) favicon.ico (16, 32 and 48 pixels, as icon --sizes "
       "favicon makes it), apple-touch-icon.png (180 pixels, opaque: flattened onto "
       "--background, white by default), icon-192.png and icon-512.png, and site.webmanifest, "
       "which names the last two; then prints the HTML lines to paste into the pages' head. "
       "SOURCE is any picture icon takes; an SVG is drawn at every size. A SOURCE that is not "
       "square is centred on transparent padding, or cropped to its centre with --crop.",
       {
           {"--background", "COLOUR",
            "the colour under the touch icon's transparency: #RRGGBB, #RGB or a name "
            "(default white)"},
           {"--crop", "", "crop a source that is not square to its centre instead of padding it"},
           {"--resample", "FILTER", RESAMPLE_HELP},
           {"--sync", "", SYNC_HELP},
       },
       runFavicon},
      {"sheet",
       {"[options] ICONFILE OUT"},
       "draw every page of an icon or cursor side by side into a PNG",
       "Writes OUT, a PNG contact sheet of ICONFILE: every page at its own size on a "
       "checkerboard, so that transparency shows, with pages below 48 pixels also magnified by "
       "a whole factor. Each page is labelled with its size, its depth and how it is stored "
       "(bitmap or PNG); a cursor page's hot spot is marked by ticks above and left of it and "
       "given in its label. An animated cursor (.ani) gives a cell a step, in the order they "
       "play: the largest page of the step's frame, labelled with the step, the frame and its "
       "time. ICONFILE given as - is read from standard input, OUT given as - is "
       "standard output.",
       {
           {"--sync", "", SYNC_HELP},
       },
       runSheet},
  };
  // Returned by reference, and it has to stay so: findCommand hands out pointers to these rows,
  // Arguments keeps a reference to one, and completion collects pointers to their options. With a
  // copy per call all of those would dangle. The static is set up once, on the first call, safely
  // even if several threads arrive together, and is const, so no row moves afterwards. The string
  // views in it point at literals, which live as long as the program.
  return all;
}

// Finds a verb by its exact name, in the case the table uses: "add-page" is found, "add" and
// "Add-Page" are not. "help" gives null as well, because it has no row; completion adds it to the
// verbs by itself, and other code that accepts it has to treat it apart from this lookup. The
// pointer belongs to the table, stays valid until the program ends and must not be deleted.
const Command* findCommand(std::string_view name) {
  // The loop variable must be a reference, since its address is returned: with a copy, the pointer
  // would lead to a local that is gone once the function returns. A plain scan is enough for a
  // table of ten rows. Names are expected to be unique; of two rows with one name only the first
  // could be reached here, although the completion scripts would list both.
  for (const Command& command : commands())
    if (command.name == name) return &command;
  // An unknown name is answered with null, not with a thrown UsageError, so the caller chooses how
  // to report it and must test the pointer before using it. This differs from Arguments::declared,
  // which aborts on an option missing from the table because only a mistake in the tool itself can
  // lead there. An empty name ends here too, as no row has one.
  return nullptr;
}

}  // namespace bmpf
