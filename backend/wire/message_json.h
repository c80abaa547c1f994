#pragma once
// The answer of a message query written straight into one string: each key, value and header
// is escaped into place once, instead of passing through a JSON value tree and its dump. The
// text is the same, member for member, as dumping to_json(record) for each record.
#include <string>
#include <vector>

#include "kafka/records.h"

namespace ravlin {

// How a key or value whose bytes are not UTF-8 is written.
enum class InvalidUtf8 {
  TextAndBase64,  // `value` with each bad byte replaced by U+FFFD, and the bytes in `valueBase64`
  Base64Only,     // the bytes in `valueBase64` alone, `value` left out: they travel once
};

// {"messages":[...]}; takes the records and frees each one as soon as it is written.
std::string messages_answer_text(std::vector<MessageRecord>&& records,
                                 InvalidUtf8 invalid = InvalidUtf8::TextAndBase64);

void append_record_json(std::string& out, const MessageRecord& record,
                        InvalidUtf8 invalid = InvalidUtf8::TextAndBase64);

}  // namespace ravlin
