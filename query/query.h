// The front door of the query language: runs one query text for one time period against the
// event store. The text is lexed and parsed anew at every call; the program then runs in a fresh
// environment holding TIMEINTERVAL and the built-in functions, and the value of RETURN is the
// result. Everything runs on the caller's thread; built-ins that read buckets block it on the
// store's worker.
#pragma once

#include <string_view>

#include "models/timeinterval.h"
#include "query/datatype.h"

namespace zv::query {

// The value of RETURN, or the first error. A text that does not parse logs the warning
// "ParsingError: {}" (target zv_query) and fails with ParsingError carrying the syntax error's
// text; nothing of it is evaluated. EmptyQuery when RETURN is never assigned.
// Its values take their memory from `memory` (memory_budget.h), which the periods of one request
// share and which still holds the result afterwards; without it, from a QueryMemory of the call's
// own on the process's account.
QueryResult evaluate_query(std::string_view text, const models::TimeInterval& period,
                           const datastore::Datastore& store, QueryMemory& memory);
QueryResult evaluate_query(std::string_view text, const models::TimeInterval& period,
                           const datastore::Datastore& store);

}  // namespace zv::query
