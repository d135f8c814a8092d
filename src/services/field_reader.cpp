/*
 * Reads one field per call by running a fresh FieldTokenizer over the channel's byte source, then
 * trimming unquoted text.
 */
#include "services/field_reader.hpp"

#include <new>

#include "services/field_tokenizer.hpp"

namespace veldrano {

namespace {

constexpr char kQuote = 0x22;

// Leading blanks and tabs go; a quote mark then starts a quoted value, else trailing blanks go.
void clean(String& field) {
  std::size_t start = field.find_first_not_of(" \t");
  if (start == String::npos) {
    field.clear();
  } else if (field[start] == kQuote) {
    // The tokenizer skips blanks but not tabs, so a quote after a tab arrives here. Cutting the
    // tail first keeps start valid: <tab>"abc"def becomes abc.
    std::size_t end = field.find(kQuote, start + 1);
    if (end != String::npos) field.erase(end);
    field.erase(0, start + 1);
  } else {
    field.erase(field.find_last_not_of(' ') + 1);
    field.erase(0, start);
  }
}

}  // namespace

void read_field(Channels& channels, int number, String& destination, Site site) {
  const ByteSource source = channels.input(number, site);
  FieldTokenizer fields(source);
  String field;
  try {
    if (!fields.next(&field, site)) raise_failure(err::kInputPastEndOfFile, site, source.file());
    if (!fields.quoted()) clean(field);
  } catch (const std::bad_alloc&) {
    raise_failure(err::kOutOfStringSpace, site);
  }
  // Swapping last leaves destination untouched by any failure above.
  destination.swap(field);
}

}  // namespace veldrano
