#include "tasklist-bridge/linux/ical/calendar_parse.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tasklist {
namespace {

bool named(const char* line, std::string_view name) {
  if (strncasecmp(line, name.data(), name.size()) != 0) return false;
  const char* after = line + name.size();
  after += strspn(after, " \t\n\v\f\r");
  return *after == ':' || *after == ';';
}

// Where libical's string reader is in the text.
struct TextReader {
  const char* text;
  const char* next = nullptr;  // none before the first read
};

// Hands libical's line reader the text as icalparser_string_line_generator
// does (its position is private to libical): up to the next line feed, or,
// after the last one, up to the next carriage return, which becomes a line
// feed (files that end lines with CR alone); a byte order mark skipped.
char* readText(char* out, size_t size, void* data) {
  auto* reader = static_cast<TextReader*>(data);
  if (!reader->next) {
    reader->next = reader->text;
    if (std::string_view(reader->next).starts_with("\xEF\xBB\xBF")) reader->next += 3;
  }
  if (*reader->next == '\0') return nullptr;
  const char* cut = strchr(reader->next, '\n');
  bool crAlone = false;
  if (!cut) {
    cut = strchr(reader->next, '\r');
    crAlone = cut != nullptr;
  }
  size_t length = cut ? static_cast<size_t>(cut - reader->next) + 1 : strlen(reader->next);
  length = std::min(length, size - 1);
  memcpy(out, reader->next, length);
  if (crAlone) out[length - 1] = '\n';
  out[length] = '\0';
  reader->next += length;
  return out;
}

}  // namespace

bool isBeginLine(const char* line) {
  return named(line, "BEGIN");
}

bool isEndLine(const char* line) {
  return named(line, "END");
}

Component parseCalendarText(const std::string& text) {
  TextReader reader{text.c_str()};
  std::unique_ptr<icalparser, decltype(&icalparser_free)> parser(icalparser_new(), icalparser_free);
  if (!parser) return nullptr;
  icalparser_set_gen_data(parser.get(), &reader);
  Component root;
  long depth = 0;  // as libical's parser counts it
  while (char* line = icalparser_get_line(parser.get(), readText)) {
    bool unmatchedEnd = false;
    if (isBeginLine(line)) {
      ++depth;
    } else if (isEndLine(line)) {
      unmatchedEnd = depth == 0;
      if (depth > 0) --depth;
    }
    icalcomponent* done = unmatchedEnd ? nullptr : icalparser_add_line(parser.get(), line);
    icalmemory_free_buffer(line);
    if (!done) continue;
    // A second component and more go under an XROOT, as libical's parse puts them.
    if (!root) {
      root.reset(done);
    } else {
      if (icalcomponent_isa(root.get()) != ICAL_XROOT_COMPONENT) {
        Component container(icalcomponent_new(ICAL_XROOT_COMPONENT));
        icalcomponent_add_component(container.get(), root.release());
        root = std::move(container);
      }
      icalcomponent_add_component(root.get(), done);
    }
  }
  return root;
}

}  // namespace tasklist
