/*
 * Answers whether a page may be inserted, replaced or deleted, reading the working copy and
 * changing nothing. Both checks first settle what needs no page count, then take the count from
 * the icon directory and hold the asked page against it. A refusal made here leaves its words with
 * setRefusal and returns the code; a full icon, or a directory that cannot be read for another
 * reason, comes back as the bare code.
 */
#include "imgkernel/host/page_edit.hpp"

#include <cerrno>
#include <cstring>

#include "format/rules.hpp"
#include "imgkernel/files/file_size.hpp"
#include "imgkernel/files/icon_file.hpp"
#include "imgkernel/host/target_rules.hpp"

namespace imgk {

namespace {

int32_t refuse(int32_t code, std::string words) {
  setRefusal(code, std::move(words));
  return code;
}

// The pages of the icon or cursor at `path`; a refusal for another kind.
int32_t pagesOf(const std::string& path, const char* refusedEdit, int32_t& pages) {
  IconDirectory dir;
  const int32_t result = readIconDirectory(path, dir);
  if (result == ERR_FILE_FORMAT)
    return refuse(HOST_NOT_ICON_OR_CURSOR,
                  std::string("not an icon or cursor file, so ") + refusedEdit);
  // The count is set even when the read failed, so callers look at the result before they use it.
  pages = static_cast<int32_t>(dir.entries.size());
  return result;
}

// The request's insert flag wins over SAVEOPT_REPLACE. Asked after asksPageEdit has said yes, so a
// target without SAVEOPT_REPLACE carries one of the insert flags.
bool inserts(const SaveTarget& target) {
  return (target.requestFlags & SAVEFLAG_INSERT) != 0 ||
         (target.optionFlags & SAVEOPT_REPLACE) == 0;
}

}  // namespace

bool asksPageEdit(const SaveTarget& target) {
  return (target.requestFlags & SAVEFLAG_INSERT) != 0 ||
         (target.optionFlags & (SAVEOPT_INSERT | SAVEOPT_REPLACE)) != 0;
}

int32_t checkPageEdit(const std::string& work, bool existed, const SaveTarget& target) {
  if (!asksPageEdit(target)) return SUCCESS;
  const TargetRule* rule = targetRuleFor(target.format);
  if (!rule || !takesPageEdits(*rule))
    return refuse(HOST_NOT_EDITABLE,
                  (rule ? rule->description : std::string("the target")) +
                      " holds one image, so no page can be inserted or replaced; an icon or "
                      "cursor target takes page edits");
  if (!existed || regularFileSize(work) <= 0) return SUCCESS;
  int32_t pages = 0;
  if (const int32_t result = pagesOf(work, "no page can be added to it", pages); result != SUCCESS)
    return result;
  const int32_t page = target.page;
  if (!inserts(target)) {
    if (page < 1 || page > pages)
      return refuse(ERR_PAGE_OUT_OF_RANGE, noSuchPageWords(page, pages));
    return SUCCESS;
  }
  // In a file of 3 pages, 1 to 4 and -1 pass, while 0 and 5 are refused.
  if (page != -1 && (page < 1 || page > pages + 1))
    return refuse(ERR_PAGE_OUT_OF_RANGE,
                  "there is no place " + std::to_string(page) + " for a new page; the file has " +
                      pageCountText(pages) + ", so one goes at 1 to " + std::to_string(pages + 1));
  // Tested after the place, so a bad place in a full file is reported as out of range.
  if (pages >= flt::ICON_MAX_PAGE_COUNT) return HOST_ICON_FULL;
  return SUCCESS;
}

int32_t checkPageDeletion(const std::string& work, bool existed, int32_t page) {
  if (!existed)
    return refuse(ERR_OPEN_READ, resultMessage(ERR_OPEN_READ) + ": " + std::strerror(ENOENT));
  int32_t pages = 0;
  if (const int32_t result = pagesOf(work, "it has no pages to delete", pages); result != SUCCESS)
    return result;
  if (page < 1 || page > pages) return refuse(ERR_PAGE_OUT_OF_RANGE, noSuchPageWords(page, pages));
  // The range check above has left page 1 as the one possibility here; page 2 of a one-page file
  // was refused as out of range.
  if (pages == 1)
    return refuse(ERR_ONLY_PAGE, "page 1 is the only page of the file and cannot be deleted");
  return SUCCESS;
}

}  // namespace imgk
