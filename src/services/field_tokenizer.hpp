#pragma once
// The grammar of comma-separated fields over a channel's byte source: where a field begins, which
// bytes are its raw text and what ends it. It counts lines as they are taken, the way an editor
// counts them (a line ends at CR LF, CR or LF alone), so a field's place can be shown.

#include "services/channels.hpp"

namespace veldrano {

class FieldTokenizer {
 public:
  // Lines are counted only when asked for: the field reader has no use for them.
  enum class Lines { kUncounted, kCounted };
  explicit FieldTokenizer(ByteSource source, Lines lines = Lines::kUncounted)
      : source_(source), counted_(lines == Lines::kCounted) {}

  // Takes the next field, and with it what ends it: a comma, or a CR with an LF directly after
  // it. Its raw text goes to text when one is given, else it is only passed over: every byte up
  // to the closing quote mark of a quoted field but NULs; every byte of an unquoted field but
  // LFs, NULs and CRs, and a CR right after dropped LFs does not end it. More than 32,766 bytes
  // of text raise 5. False, with only blanks taken, at the end of data.
  bool next(String* text, Site site);

  // Whether the last field began with a quote mark.
  bool quoted() const { return quoted_; }
  // Counted lines: the line the last field began on, counting from 1.
  int start_line() const { return start_line_; }

 private:
  struct LineCount {
    int line = 1;  // the line of the next byte
    int previous = ByteSource::kEnd;
  };

  int take(Site site);
  void give_back();
  void consume_line_feed(Site site);
  void read_quoted(String* text, Site site);
  void read_unquoted(int first, String* text, Site site);

  ByteSource source_;
  const bool counted_;
  LineCount count_;
  LineCount before_last_;  // as it was before the last byte taken, for giving that byte back
  int line_of_last_ = 1;
  int start_line_ = 0;
  bool quoted_ = false;
};

}  // namespace veldrano
