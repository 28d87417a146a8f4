#pragma once
// Which folders, decks and tests of the personal library count as gone. A deletion is a
// tombstone that an edit made inside the item after it brings back; an item in a gone folder is
// gone too. Reads only; callers drop every document whose id is in the set of its kind.
#include "common/result.h"
#include "store/store_error.h"

#include <set>
#include <string>

namespace telv::store {
class Connection;
}

namespace telv::study {

struct LibraryLiveness {
  std::set<std::string> dead_folders;  // libraryFolders
  std::set<std::string> dead_decks;    // flashcardDecks
  std::set<std::string> dead_tests;    // aiQuizzes
};

common::Result<LibraryLiveness, store::StoreError> compute_library_liveness(store::Connection& conn);

}  // namespace telv::study
