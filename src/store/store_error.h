#pragma once
// The one error of the account database layer: the worker, the schema, the store functions and
// the blocking calls all report it. Callers map it to their own reply codes.
#include <string>
#include <string_view>

namespace telv::store {

struct StoreError {
  enum class Kind {
    // The first read of the file failed with "file is not a database": a wrong key, or a file
    // that is no database at all.
    NotADatabase,
    // Any other failure: SQLite's result code (primary and extended) with its message, or a
    // description (no row where one was required, a column of an unexpected type, a file-system
    // error) with both codes 0.
    Sqlite,
    // A stored document that does not parse, or a document that cannot be written out.
    Json,
    // The database cannot be reached at all (no key, no worker, no reply). No detail.
    Unavailable,
    // A document that could not be merged with its stored copy; the message is the merge's text.
    Merge,
  };

  Kind kind = Kind::Unavailable;
  int code = 0;
  int extended_code = 0;
  std::string message;

  static StoreError not_a_database(std::string message = {});
  static StoreError sqlite(int extended_code, std::string message);
  static StoreError described(std::string message);
  static StoreError json(std::string message);
  static StoreError unavailable();
  static StoreError merge(std::string message);

  bool operator==(const StoreError&) const = default;
};

// Snake_case code of each kind, for diagnostics.
std::string_view to_code(StoreError::Kind kind);

// One line for stderr: the kind's code, then the SQLite codes and message when there are any.
std::string describe(const StoreError& e);

}  // namespace telv::store
