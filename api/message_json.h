#pragma once
// The answer of a message query written straight into one string: each key, value and header
// is escaped into place once, instead of passing through a JSON value tree and its dump. The
// text is the same, member for member, as dumping to_json(record) for each record.
#include <string>
#include <vector>

#include "kafka/records.h"

namespace ravlin {

// {"messages":[...]}; takes the records and frees each one as soon as it is written.
std::string messages_answer_text(std::vector<MessageRecord>&& records);

void append_record_json(std::string& out, const MessageRecord& record);

}  // namespace ravlin
