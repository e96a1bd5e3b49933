/*
 * Turns result codes into words and builds the failure lines shown for files and pages. One list,
 * BMPF_CODE_LIST, is expanded twice: into an array that the compile-time checks search, and into
 * the switch that supplies the texts. Both lookups pass the code through publicCode first. A
 * thread-local record holds the more specific words of the latest refusal; failureLine prefers
 * them when their code matches and otherwise falls back to the code's own text.
 */
#include "imgkernel/results/results.hpp"

#include "bmpfilter/codes.h"
#include "imgkernel/files/system_error.hpp"

namespace imgk {

namespace {

// The host's and the filter's codes are the list's numbers (publicCode).
#define BMPF_LISTED_CODE(name, cName, value, words) value,
constexpr int32_t LISTED_CODES[] = {BMPF_CODE_LIST(BMPF_LISTED_CODE)};
#undef BMPF_LISTED_CODE

// The code is mapped by publicCode before the comparison, so SUCCESS is sought as 0 and FAILURE as
// -2.
constexpr bool listed(int32_t result) {
  for (int32_t code : LISTED_CODES)
    if (code == publicCode(result)) return true;
  return false;
}

// Keeps codes and list in step at build time: a code named here but absent from the list stops
// compilation. A new code is covered only once it is added to one of these assertions.
static_assert(listed(SUCCESS) && listed(FAILURE) && listed(ERR_NO_MEMORY) &&
              listed(ERR_FILE_SEEK) && listed(ERR_FILE_WRITE) && listed(ERR_FILE_READ) &&
              listed(ERR_FILE_FORMAT) && listed(ERR_OPEN_READ) && listed(ERR_IMAGE_TOO_LARGE) &&
              listed(ERR_INVALID_PARAMETER) && listed(ERR_OPEN_WRITE) &&
              listed(ERR_BPP_UNSUPPORTED) && listed(ERR_PAGE_OUT_OF_RANGE) &&
              listed(ERR_ONLY_PAGE));
static_assert(listed(HOST_PIXEL_LIMIT) && listed(HOST_NO_FILTER) && listed(HOST_BAD_IMAGE) &&
              listed(HOST_PNG_READ) && listed(HOST_PNG_WRITE) && listed(HOST_BAD_ROW) &&
              listed(HOST_READ_ONLY_FILE) && listed(HOST_READ_ONLY_FOLDER) &&
              listed(HOST_NOT_REGULAR) && listed(HOST_WORK_COPY) && listed(HOST_REPLACE) &&
              listed(HOST_BAD_HOT_SPOT) && listed(HOST_MEMORY_LIMIT) && listed(HOST_EMPTY_IMAGE) &&
              listed(HOST_SHORT_DATA) && listed(HOST_LINK_LOOP) && listed(HOST_CANCELLED) &&
              listed(HOST_UNSUPPORTED_COMPRESSION) && listed(HOST_BAD_SETTING) &&
              listed(HOST_BAD_BUFFER) && listed(HOST_NOT_ICON_OR_CURSOR) &&
              listed(HOST_NOT_EDITABLE) && listed(HOST_ICON_FULL) && listed(HOST_JPEG_READ) &&
              listed(HOST_PICTURE_READ) && listed(HOST_CODEC_MISSING));

// The refusal handed up on this thread.
struct Refusal {
  int32_t code = SUCCESS;
  std::string words;
};
thread_local Refusal lastRefusal;

}  // namespace

const char* resultText(int32_t code) noexcept {
  // Each list entry becomes a case label, so two entries with one value would not compile.
  switch (publicCode(code)) {
#define BMPF_CODE_WORDS(name, cName, value, words) \
  case value: return words;
    BMPF_CODE_LIST(BMPF_CODE_WORDS)
#undef BMPF_CODE_WORDS
    default: return nullptr;
  }
}

std::string writeFailureMessage(int32_t code) {
  // Anything but a regular file is left alone rather than written over.
  const std::string words = code == HOST_NOT_REGULAR
                                ? resultMessage(code) + ", so it is not written"
                                : resultMessage(code);
  const std::string reason = systemErrorText();
  return reason.empty() ? words : words + ": " + reason;
}

std::string resultMessage(int32_t code) {
  const char* text = resultText(code);
  return text ? text : "failed with code " + std::to_string(code);
}

void setRefusal(int32_t code, std::string words) {
  lastRefusal.code = code;
  lastRefusal.words = std::move(words);
}

std::string refusalWords(int32_t code) {
  // Codes are compared as given, so words left by an earlier refusal with the same code are still
  // returned until setRefusal replaces them or clearRefusal drops them.
  return lastRefusal.code == code ? lastRefusal.words : std::string();
}

void clearRefusal() { lastRefusal = Refusal{}; }

std::string failureLine(const std::string& name, int32_t code, bool writing) {
  const std::string words = refusalWords(code);
  if (!words.empty()) return name + ": " + words;
  return name + ": " + (writing ? writeFailureMessage(code) : resultMessage(code));
}

std::string pageFailureLine(const std::string& name, std::optional<int32_t> page,
                            const std::string& words) {
  return page ? name + ", page " + std::to_string(*page) + ": " + words : name + ": " + words;
}

std::string pageCountText(int32_t pages) {
  return std::to_string(pages) + (pages == 1 ? " page" : " pages");
}

std::string noSuchPageWords(int32_t page, int32_t pages) {
  return "there is no page " + std::to_string(page) + "; the file has " + pageCountText(pages);
}

int32_t refuseNoSuchPage(int32_t page, int32_t pages) {
  // The words are stored before the code is returned, so a caller that passes this code to
  // failureLine on the same thread gets the page numbers too.
  setRefusal(ERR_PAGE_OUT_OF_RANGE, noSuchPageWords(page, pages));
  return ERR_PAGE_OUT_OF_RANGE;
}

}  // namespace imgk
