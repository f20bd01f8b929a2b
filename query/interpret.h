// The query interpreter: runs the statements of a parsed program, in order, in one fresh variable
// environment that holds TIMEINTERVAL and the built-in functions, and yields the value the
// program left in RETURN. It consumes the program, keeps nothing after the run and logs nothing;
// the first error anywhere ends the run and is its result.
#pragma once

#include <cstddef>
#include <expected>

#include "models/timeinterval.h"
#include "query/ast.h"
#include "query/datatype.h"
#include "query/query_error.h"

namespace zv::query {

// Deepest nesting of expressions (brackets, calls, list and dict literals, if blocks) that an
// evaluation follows; a deeper program fails with InvalidType instead of exhausting the stack.
// Chains of infix operators are evaluated without nesting and may be of any length.
inline constexpr std::size_t kMaxEvalDepth = 500;

// Runs `program` for `period` against `store`. EmptyQuery when RETURN was never assigned. The
// memory of the values it builds is taken from `memory` before they are built; a value that
// does not fit fails the run. Afterwards `memory` still holds the result's bytes, nothing else.
QueryResult interpret_program(Program program, const models::TimeInterval& period,
                              const datastore::Datastore& store, QueryMemory& memory);

// The rule of "==" and of if conditions: Bool(true or false) for two values of the same kind,
// InvalidType "Cannot compare values of different types {} and {}" when the kinds differ or
// either value is a Function.
QueryResult compare_equal(const DataType& left, const DataType& right);

}  // namespace zv::query
